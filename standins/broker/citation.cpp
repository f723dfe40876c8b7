/*
 * Finds the passage an answer cites and strips the marks that close it. The two results are worked
 * out separately: the citation may stand anywhere in the answer, while only the run of marks at
 * its end is cut, so a mark inside a sentence stays in the text. Both paths recognise marks
 * through mark_at.
 */
#include "citation.h"

#include "common/text.h"

namespace tsl::standin {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

/// The number of a "[n]" mark (one to three digits) that starts at `at`, and its length.
std::optional<std::pair<std::size_t, std::size_t>> mark_at(std::string_view text, std::size_t at) {
    // Indexes without a bounds test, so `at` must be below text.size().
    if (text[at] != '[') {
        return std::nullopt;
    }
    std::size_t end = at + 1;
    std::size_t number = 0;
    // Stops after three digits, so "[1234]" meets '4' where ']' is needed and is no mark.
    while (end < text.size() && is_digit(text[end]) && end - at <= 3) {
        number = number * 10 + static_cast<std::size_t>(text[end] - '0');
        ++end;
    }
    if (end == at + 1 || end >= text.size() || text[end] != ']') {
        return std::nullopt;
    }
    return std::pair(number, end + 1 - at);
}

/// `text` without the marks (and the blanks and commas between them) at its end.
std::string_view without_closing_marks(std::string_view text) {
    for (;;) {
        std::string_view rest = text;
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == ',')) {
            rest.remove_suffix(1);
        }
        const auto open = rest.rfind('[');
        if (open == std::string_view::npos) {
            return text;
        }
        const auto mark = mark_at(rest, open);
        // The last mark must reach the very end; otherwise text follows it and nothing more is
        // cut.
        if (!mark || open + mark->second != rest.size()) {
            return text;
        }
        // One mark goes per round: "Open it [1], [2]" becomes "Open it [1]," and then "Open it".
        text = trim(rest.substr(0, open));
    }
}

}  // namespace

CitedAnswer take_citation(std::string_view answer, std::size_t passages) {
    CitedAnswer cited;
    for (std::size_t at = 0; at < answer.size() && !cited.passage; ++at) {
        const auto mark = mark_at(answer, at);
        // Out-of-range marks are passed over: with 3 passages, "[7] [2]" yields index 1.
        if (mark && mark->first >= 1 && mark->first <= passages) {
            cited.passage = mark->first - 1;
        }
    }
    const std::string_view trimmed = trim(answer);
    std::string_view closing;
    std::string_view core = trimmed;
    if (!core.empty() && (core.back() == '.' || core.back() == '!' || core.back() == '?')) {
        closing = core.substr(core.size() - 1);
        core.remove_suffix(1);
    }
    const std::string_view body = without_closing_marks(trim(core));
    // Equal sizes mean no mark was cut, so the answer keeps its own ending.
    if (body.size() == trim(core).size()) {
        cited.text = std::string(trimmed);
    } else if (!body.empty() && (body.back() == '.' || body.back() == '!' || body.back() == '?')) {
        cited.text = std::string(body);  // "Open Settings. [2]" keeps its own full stop
    } else {
        cited.text = std::string(body) + std::string(closing);  // "Open Settings [2]."
    }
    return cited;
}

}  // namespace tsl::standin
