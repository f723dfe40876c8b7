#pragma once
// Rules shared by the incremental engines: the open utterance, the order of its pieces, the
// isolation of the two speakers, and transcribe as reset, push, finish. Not thread-safe: one
// instance per engine.
#include "stt/engine.h"

#include <cstdint>
#include <string_view>

namespace tsl::stt {

/// "{engine} {own label} session received {speaker} audio; microphone and loopback state must
/// stay isolated".
Error source_isolation_error(std::string_view engine_name, Speaker own, Speaker offending);

/// The isolation error when the piece's source is not the engine's own; nothing else is checked.
Status check_source(std::string_view engine_name, Speaker own, const Utterance& piece);

/// Idle, or one open utterance with its start and the end of the last accepted piece.
class IncrementalUtterance {
public:
    bool is_open() const { return open_; }

    /// Opens the utterance on the first piece (start and last end = the piece's start), then
    /// accepts the piece unless its end lies before the last accepted end, which fails with the
    /// out-of-order text and changes nothing.
    Status accept(std::string_view engine_name, Speaker own, const Utterance& piece);

    /// The steps of accept, for an engine that must open its stream or feed the piece between
    /// them: the order check alone (nothing changes), opening at a start, and moving the last
    /// accepted end forward.
    Status check_order(std::string_view engine_name, Speaker own, const Utterance& piece) const;
    void open_at(std::uint64_t start_ms);
    void advance_to(std::uint64_t end_ms);

    /// A segment stamped with the utterance start and the last accepted end.
    Segment segment(bool final, std::string text, Speaker source) const;

    /// Back to idle.
    void close() { open_ = false; }

    std::uint64_t start_ms() const { return start_ms_; }
    std::uint64_t last_end_ms() const { return last_end_ms_; }

private:
    bool open_ = false;
    std::uint64_t start_ms_ = 0;
    std::uint64_t last_end_ms_ = 0;
};

/// transcribe on an incremental engine: reset, push the whole utterance as one piece, finish, and
/// the first final segment of finish; without one "{engine} stream finished without a final
/// transcript event".
Result<Segment> transcribe_incrementally(SttEngine& engine, const Utterance& utterance,
                                         std::string_view engine_name);

}  // namespace tsl::stt
