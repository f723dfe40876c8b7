#pragma once
// The ignore rules of a knowledge folder: the built-in names, the template folders that the note
// application's settings files inside the folder name, and the source's own entries; and which
// file names count as documents. Pure apart from `builtin_ignore_rules`, which reads the two
// settings files. Thread-compatible.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::kb {

struct IgnoreRule {
    enum class Kind {
        /// `pattern` against the lower-cased file name; "?" one character, "*" any run.
        NamePattern,
        /// Matches when `components[0]` equals any component of the relative path.
        ComponentName,
        /// Matches when the relative path begins with exactly `components`.
        AnchoredPath,
    };
    Kind kind = Kind::ComponentName;
    std::u32string pattern;
    std::vector<std::string> components;

    bool operator==(const IgnoreRule&) const = default;
};

/// ".obsidian", ".trash", ".git", "node_modules", then "/<folder>" for each template folder the
/// note application's settings files below `canonical_folder` name (links, oversized or damaged
/// files add nothing).
std::vector<std::string> builtin_ignore_rules(const std::filesystem::path& canonical_folder);

/// The rules in the order of the strings; strings that compile to nothing are dropped.
std::vector<IgnoreRule> compile_ignore_rules(const std::vector<std::string>& rule_strings);

/// True when any rule ignores the entry: `name` is its lower-cased file name and
/// `folder_components` the lower-cased components of its folder relative to the source folder.
bool is_ignored(const std::vector<IgnoreRule>& rules, std::string_view name,
                const std::vector<std::string>& folder_components);

/// The usual backtracking wildcard match over code points.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text);

/// True when the name's extension is "md" or "txt" in any ASCII letter case; a name that is only
/// an extension (".md") has none.
bool is_kb_document_path(std::string_view path_or_name);

}  // namespace tsl::kb
