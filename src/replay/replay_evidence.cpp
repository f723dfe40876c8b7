/*
 * Sorts each delivered segment into rejected or accepted and updates the counts and timings of a
 * replay. Rejection comes first and ends the call, so a rejected segment touches no other figure.
 * An accepted one is compared with its own speaker's previous end, then measured by speaker, by
 * resume boundary and by punctuation. Two time scales meet here: segment times lie on the replay's
 * timeline, visibility times are wall-clock time since the start, and the delay subtracts one from
 * the other.
 */
#include "replay/replay_evidence.h"

#include "common/text.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tsl::replay {
namespace {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto elapsed = std::chrono::steady_clock::now() - since;
    if (elapsed.count() <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

bool rejected(const ReplayEvidence& evidence, const stt::Segment& segment,
              const audio::CaptureGate& gate) {
    if (!segment.final || gate->paused.load() || gate->stopped.load()) {
        return true;
    }
    // The boundary counts only once a pause has happened. With a boundary of 9000, a final
    // starting at 8990 is accepted before the first pause and rejected after it.
    return evidence.resume_boundary_ms && gate->pause_epoch.load() > 0 &&
           segment.start_ms < *evidence.resume_boundary_ms;
}

// The code point of a well-formed multi-byte sequence.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The mask keeps the lead byte's payload bits, 0x0F for three bytes. E2 80 93 gives 0x2, then
    // 0x80, then 0x2013, the en dash.
    char32_t value = lead & (0x7FU >> length);
    for (std::size_t i = 1; i < length; ++i) {
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
    }
    return value;
}

}  // namespace

bool has_punctuation(std::string_view text) {
    static constexpr std::array<char32_t, 11> kMarks{0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D,
                                                     0x2026, 0x3001, 0x3002, 0xFF01, 0xFF1F};
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (std::ispunct(byte) != 0) {
                return true;
            }
            ++at;
            continue;
        }
        const Utf8Sequence sequence = utf8_sequence_at(text, at);
        if (sequence.valid && std::find(kMarks.begin(), kMarks.end(),
                                        code_point(text, at, sequence.length)) != kMarks.end()) {
            return true;
        }
        // Moves on by at least one byte, so a sequence reported with length 0 cannot hold the loop
        // in place.
        at += std::max<std::size_t>(sequence.length, 1);
    }
    return false;
}

void record_replay_evidence(ReplayEvidence& evidence, const stt::Segment& segment,
                            const audio::CaptureGate& gate) {
    if (rejected(evidence, segment, gate)) {
        ++evidence.rejected_outputs;
        return;
    }
    const std::size_t speaker = segment.source == stt::Speaker::Other ? 1 : 0;
    std::optional<std::uint64_t>& last_end = evidence.last_final_end_ms[speaker];
    // Touching segments are fine: a start equal to the previous end is no regression. The speakers
    // are tracked apart, so overlap between them does not count.
    if (segment.end_ms < segment.start_ms || (last_end && segment.start_ms < *last_end)) {
        ++evidence.timestamp_regressions;
    }
    // Replaced even after a regression, so the next final is compared with the latest end rather
    // than the highest. After an end of 5000, a final from 4000 to 4500 counts once, and one
    // starting at 4600 does not.
    last_end = segment.end_ms;
    ++evidence.finals;
    const std::uint64_t visible = elapsed_ms(evidence.start);
    if (speaker == 1) {
        ++evidence.other_finals;
        if (!evidence.first_other_visible_ms) {
            evidence.first_other_visible_ms = visible;
        }
        if (!evidence.other_visible_delay_ms) {
            // Measured for the first "other" final only. Seen at 3200 with the excerpt ending at
            // 2500, it gives 700; seen before that end, it gives 0.
            evidence.other_visible_delay_ms =
                minus_or_zero(visible, evidence.exact_source_endpoint_ms.value_or(segment.end_ms));
        }
    } else {
        ++evidence.user_finals;
        if (!evidence.first_user_visible_ms) {
            evidence.first_user_visible_ms = visible;
        }
        const std::uint64_t length = minus_or_zero(segment.end_ms, segment.start_ms);
        evidence.min_user_final_ms = std::min(evidence.min_user_final_ms.value_or(length), length);
    }
    if (evidence.resume_boundary_ms && segment.start_ms >= *evidence.resume_boundary_ms) {
        ++evidence.post_resume_finals;
    }
    if (has_punctuation(segment.text)) {
        ++evidence.punctuation_finals;
    }
}

}  // namespace tsl::replay
