#pragma once
// Which numbered note of the prompt a cloud model's answer names as its source: the model is
// asked to end its answer with the note's number in square brackets ("... [2]"). Pure.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::standin {

struct CitedAnswer {
    /// The answer without the citation marks at its end.
    std::string text;
    /// The index (from 0) of the cited passage; none when the answer cites none of the
    /// `passages` notes.
    std::optional<std::size_t> passage;
};

/// The first "[n]" of the answer with n from 1 to `passages` is its citation. Marks at the end
/// of the answer (before a closing ".", "!" or "?") are removed from the text.
CitedAnswer take_citation(std::string_view answer, std::size_t passages);

}  // namespace tsl::standin
