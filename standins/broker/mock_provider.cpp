/*
 * Composes the whole answer first and only then plays it out as a stream. mock_answer takes an
 * excerpt of the first chunk or, without chunks, a fixed piece of advice; mock_deltas cuts that
 * text at blanks; suggest hands the pieces to the sink with a pause between them. The Suggestion
 * returned at the end holds the same text the pieces spell out.
 */
#include "mock_provider.h"

#include "common/text.h"

#include <fmt/format.h>

#include <thread>

namespace tsl::standin {
namespace {

constexpr std::size_t kExcerptLimit = 160;

/// The first sentence of a passage, whitespace runs folded, cut at a word near the limit.
std::string excerpt(std::string_view text) {
    std::string folded;
    bool blank = false;
    for (const char c : trim(text)) {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (space) {
            blank = true;
            continue;
        }
        // A run of blanks is written as one space when the next visible character comes, so none
        // is left at the end.
        if (blank && !folded.empty()) {
            folded += ' ';
        }
        blank = false;
        folded += c;
    }
    // A mark ends the sentence only before a space or at the end of the text: "Version 2.5 is out.
    // More" gives "Version 2.5 is out."
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const char c = folded[i];
        if ((c == '.' || c == '!' || c == '?') &&
            (i + 1 == folded.size() || folded[i + 1] == ' ')) {
            folded.resize(i + 1);
            break;
        }
    }
    if (folded.size() > kExcerptLimit) {
        // The search includes index 160, so a word that ends exactly at the limit is kept. A space
        // before index 80 would throw away more than half of the excerpt, so the text is then cut
        // at the limit itself.
        auto cut = folded.rfind(' ', kExcerptLimit);
        if (cut == std::string::npos || cut < kExcerptLimit / 2) {
            cut = kExcerptLimit;
            // Never split a UTF-8 sequence.
            while (cut > 0 && (static_cast<unsigned char>(folded[cut]) & 0xC0) == 0x80) {
                --cut;
            }
        }
        folded.resize(cut);
        folded += "...";
    }
    return folded;
}

// Used when a request has no chunks. An unknown trigger type gets the closing general advice.
std::string_view advice_for(std::string_view trigger_type) {
    if (trigger_type == "question") {
        return "Answer the question directly, then check that it resolved the concern.";
    }
    if (trigger_type == "commitment") {
        return "Write down the commitment and confirm who does what by when.";
    }
    if (trigger_type == "keyword" || trigger_type == "entity") {
        return "Check your notes on this topic before you answer.";
    }
    if (trigger_type == "turn_end") {
        return "Ask whether anything is still unclear.";
    }
    return "Sum up what you heard and propose the next step.";
}

}  // namespace

Suggestion mock_answer(const SuggestRequest& request) {
    Suggestion answer{suggestion_type_for(request.trigger_type), {}, std::nullopt};
    // The source stays unset on this path, since the answer rests on no chunk.
    if (request.chunks.empty()) {
        answer.text = std::string(advice_for(request.trigger_type));
        return answer;
    }
    const KnowledgeChunk& first = request.chunks.front();
    const std::string passage = excerpt(first.text);
    answer.text = first.source_label ? fmt::format("[{}] {}", *first.source_label, passage)
                                     : fmt::format("From your notes: {}", passage);
    answer.source = first.source;
    return answer;
}

std::vector<std::string> mock_deltas(std::string_view text) {
    // Word boundaries: each piece ends just after a blank (the last piece at the end).
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            ends.push_back(i + 1);
        }
    }
    ends.push_back(text.size());
    // At most six pieces, and fewer when the text has fewer words.
    const std::size_t pieces = std::min<std::size_t>(ends.size(), 6);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t p = 1; p <= pieces; ++p) {
        // Spreads the words evenly by integer division. With ten ends and six pieces, the first
        // piece ends at ends[0], the second at ends[2] and the sixth at ends[9], so the last piece
        // reaches the end of the text.
        const std::size_t end = ends[(ends.size() * p) / pieces - 1];
        // A text that ends in a blank lists its end twice, and an empty text has the single end 0;
        // this skips the empty piece.
        if (end > start) {
            out.emplace_back(text.substr(start, end - start));
            start = end;
        }
    }
    return out;
}

tl::expected<Suggestion, ProviderFailure> MockProvider::suggest(
    const SuggestRequest& request, const DeltaSink& on_delta, const std::atomic<bool>& cancelled) {
    Suggestion answer = mock_answer(request);
    bool first = true;
    for (const std::string& delta : mock_deltas(answer.text)) {
        if (!first) {
            std::this_thread::sleep_for(interval_);
        }
        first = false;
        // Tested after the pause, so a cancel during the sleep holds back the next piece.
        if (cancelled.load()) {
            return tl::unexpected(ProviderFailure{"cancelled", "the request was cancelled"});
        }
        on_delta(delta);
    }
    // Catches a cancel that came while the last piece was being delivered.
    if (cancelled.load()) {
        return tl::unexpected(ProviderFailure{"cancelled", "the request was cancelled"});
    }
    return answer;
}

}  // namespace tsl::standin
