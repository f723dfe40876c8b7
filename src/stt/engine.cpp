/*
 * Names a speaker in two ways for messages and adapts a whole-utterance engine to the push
 * interface.
 */
#include "stt/engine.h"

namespace tsl::stt {

std::string_view speaker_name(Speaker speaker) {
    switch (speaker) {
        case Speaker::User:
            return "User";
        case Speaker::Other:
            return "Other";
    }
    return "Other";
}

std::string_view source_label(Speaker speaker) {
    switch (speaker) {
        case Speaker::User:
            return "microphone";
        case Speaker::Other:
            return "loopback";
    }
    return "loopback";
}

Result<std::vector<Segment>> batch_push(SttEngine& engine, const Utterance& utterance) {
    // The engine's transcribe must not itself go through a push that calls batch_push, or the two
    // would call each other without end.
    auto segment = engine.transcribe(utterance);
    if (!segment) {
        return fail(std::move(segment).error());
    }
    segment->final = true;
    return std::vector<Segment>{std::move(*segment)};
}

}  // namespace tsl::stt
