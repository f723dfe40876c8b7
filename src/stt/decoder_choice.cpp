/*
 * Converts a decoder choice to its text and back. The two functions must keep the same four
 * spellings, or a printed choice could no longer be parsed.
 */
#include "stt/decoder_choice.h"

namespace tsl::stt {

std::string_view to_string(DecoderChoice choice) {
    switch (choice) {
        case DecoderChoice::Shipped:
            return "shipped";
        case DecoderChoice::Greedy:
            return "greedy";
        case DecoderChoice::Beam:
            return "beam";
        case DecoderChoice::Temperature:
            return "temperature";
    }
    return "shipped";
}

Result<DecoderChoice> parse_decoder(std::string_view text) {
    if (text == "shipped") {
        return DecoderChoice::Shipped;
    }
    if (text == "greedy") {
        return DecoderChoice::Greedy;
    }
    if (text == "beam") {
        return DecoderChoice::Beam;
    }
    if (text == "temperature") {
        return DecoderChoice::Temperature;
    }
    // Nothing is trimmed or lower-cased first, so "Beam" and " beam" end here too, and the message
    // quotes the text exactly as given.
    return fail(
        fmt::format("unknown decoder '{}'; expected shipped, greedy, beam or temperature", text));
}

}  // namespace tsl::stt
