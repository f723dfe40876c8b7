#pragma once
// The speech-to-text engine interface and the records that cross it. An engine is used by one
// thread at a time and may be moved to another thread between calls.
#include "common/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::stt {

/// 0 = microphone ("user"), 1 = loopback ("other"); the audio frame's source tag.
enum class Speaker : std::uint8_t { User = 0, Other = 1 };

/// "User" or "Other": the speaker of offending audio in engine messages and command-line output.
std::string_view speaker_name(Speaker speaker);
/// "microphone" or "loopback": an engine's own source in engine messages.
std::string_view source_label(Speaker speaker);

/// Audio handed to an engine: a whole utterance, a piece of one or a single capture frame.
struct Utterance {
    std::vector<float> samples;  // mono, 16,000 samples per second
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    Speaker source = Speaker::User;
};

/// What an engine returns; a non-final segment is replaced by a later one.
struct Segment {
    bool final = false;
    std::string text;  // UTF-8, may be empty
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    Speaker source = Speaker::User;

    bool operator==(const Segment&) const = default;
};

struct EngineCapabilities {
    bool incremental = false;  // driven by reset, push, finish rather than transcribe
    bool partials = false;     // push can return non-final segments (informational)
};

/// One engine per speaker. Every operation but capabilities and streams_live may change the
/// engine; errors are returned, never thrown, and leave the engine usable.
class SttEngine {
public:
    virtual ~SttEngine() = default;

    virtual EngineCapabilities capabilities() const { return {}; }
    /// True: fed live, frame by frame, while speech goes on.
    virtual bool streams_live() const { return false; }
    /// Expensive one-time work before a session starts.
    virtual Status preload() { return {}; }
    /// A whole utterance in, one final segment out.
    virtual Result<Segment> transcribe(const Utterance& utterance) = 0;
    /// Feeds audio; returns what became available.
    virtual Result<std::vector<Segment>> push(const Utterance& utterance) = 0;
    /// Ends the current utterance; the final segment comes last.
    virtual Result<std::vector<Segment>> finish() { return std::vector<Segment>{}; }
    /// Drops all state of the current utterance.
    virtual Status reset() { return {}; }
};

using SttEnginePtr = std::unique_ptr<SttEngine>;

/// The two engines of a session: the first for the microphone, the second for the loopback.
struct SpeakerEngines {
    SttEnginePtr user;
    SttEnginePtr other;
};

/// The push of a batch engine: its own transcribe, returned as a list of that one segment, final.
Result<std::vector<Segment>> batch_push(SttEngine& engine, const Utterance& utterance);

}  // namespace tsl::stt
