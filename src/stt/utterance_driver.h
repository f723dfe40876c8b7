#pragma once
// How a driver feeds one whole utterance to an engine, chosen from its capabilities alone, and
// the check of what an incremental engine returned. Not thread-safe: the engine is used by the
// calling thread.
#include "stt/engine.h"

#include <cstddef>
#include <vector>

namespace tsl::stt {

/// 3,200 samples: 200 ms at 16 kHz.
inline constexpr std::size_t kIncrementalPieceSamples = 3200;

/// Consecutive pieces of at most 3,200 samples; piece i starts at the utterance start + 200 x i
/// ms and ends at its start + its sample count / 16. An empty utterance gives no piece.
std::vector<Utterance> split_into_pieces(const Utterance& utterance);

/// Exactly one final segment, and it is the last.
Status check_incremental_sequence(const std::vector<Segment>& segments);

/// Batch engine: one transcribe. Incremental engine: reset, push every piece, finish, the
/// segments in order, accepted only by check_incremental_sequence.
Result<std::vector<Segment>> drive_whole_utterance(SttEngine& engine, const Utterance& utterance);

}  // namespace tsl::stt
