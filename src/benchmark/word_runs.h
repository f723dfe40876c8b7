#pragma once
// Which runs of words occur in a text of words: all runs found in one pass over the text, in
// time linear in the text and the runs together; and critical terms as such runs. Pure functions.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::benchmark {

/// For each run, whether its words occur as a contiguous run of `words`; an empty run never does.
std::vector<bool> runs_present(std::span<const std::string_view> words,
                               std::span<const std::vector<std::string_view>> runs);

/// Terms normalised as transcripts are, and the words of each. Move-only: the words are views
/// into `normalized`.
struct TermRuns {
    std::vector<std::string> normalized;
    std::vector<std::vector<std::string_view>> words;

    TermRuns() = default;
    TermRuns(TermRuns&&) = default;
    TermRuns& operator=(TermRuns&&) = default;
    TermRuns(const TermRuns&) = delete;
    TermRuns& operator=(const TermRuns&) = delete;
};

TermRuns term_runs(std::span<const std::string> terms);

}  // namespace tsl::benchmark
