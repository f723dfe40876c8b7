/*
 * Turns a folder's ignore settings into compiled rules and tests walk entries against them. Rule
 * strings, the fixed ones from `builtin_ignore_rules` among them, pass through
 * `compile_ignore_rules`, which lower-cases them and sorts them into three kinds, and `is_ignored`
 * then compares those with an entry's path. Neither `is_ignored` nor `wildcard_match` folds case,
 * so the caller has to pass names and folder components already lower-cased. A settings file that
 * can't be used only means one rule fewer and is not reported. The document test by extension
 * stands apart from the rules and shares nothing with them.
 */
#include "kb/kb_ignore_rules.h"

#include "common/text.h"
#include "kb/kb_beneath_open.h"
#include "kb/kb_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <optional>

namespace tsl::kb {
namespace {

// Bounds both the size reported by `fstat` and the bytes really read, so a settings file can't
// make the rule lookup hold an unbounded string.
constexpr std::uint64_t kMaxTemplateSettingsBytes = 1024 * 1024;

// Where to look for one template folder setting: a path below the knowledge folder, held as
// separate components so that each level can be checked for links, and the top-level JSON key
// whose string value names the folder.
struct TemplateSettingsFile {
    std::array<std::string_view, 4> components;
    // Slots of `components` in use; the rest stay empty. The first table entry uses 2 of 4, and a
    // count too high would append an empty component to the path.
    std::size_t count;
    std::string_view key;
};

constexpr TemplateSettingsFile kTemplateSettingsFiles[] = {
    {{".obsidian", "templates.json"}, 2, "folder"},
    {{".obsidian", "plugins", "templater-obsidian", "data.json"}, 4, "templates_folder"},
};

// Decodes UTF-8 so that "?" in a pattern stands for one whole character: "é" is two bytes but one
// element here. Pure ASCII text is widened byte by byte and never reaches ICU.
std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    bool ascii = true;
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        out.push_back(static_cast<char32_t>(c));
    }
    if (ascii) {
        return out;
    }
    // Drops the ASCII prefix already copied, because the ICU loop starts again from the first
    // character.
    out.clear();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // `moveIndex32` steps over a surrogate pair as one unit; a plain `++i` would emit a character
    // above U+FFFF twice.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        out.push_back(static_cast<char32_t>(text.char32At(i)));
    }
    return out;
}

// Splits at any single character of `separators` and drops empty pieces, so "/a//b/" gives "a" and
// "b", and a text of separators alone gives an empty list.
std::vector<std::string> split_parts(std::string_view text, std::string_view separators) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find_first_of(separators, start);
        const auto piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty()) {
            parts.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

// Removes every leading mark, not just one, since a second one would make the JSON parse fail.
// `start` never passes the end of the text, and a remainder shorter than three bytes compares
// unequal and ends the loop.
std::string strip_leading_byte_order_marks(std::string text) {
    std::size_t start = 0;
    while (text.compare(start, 3, "\xEF\xBB\xBF") == 0) {
        start += 3;
    }
    return text.substr(start);
}

// The template folder named by one settings file, as an anchored rule string, if usable.
std::optional<std::string> template_rule(int folder_fd, const TemplateSettingsFile& file) {
    // Grows one component per round, for example ".obsidian" and then ".obsidian/templates.json".
    // AT_SYMLINK_NOFOLLOW covers only the last component of a path, so each prefix needs its own
    // check to refuse a linked folder in the middle.
    std::string relative;
    for (std::size_t i = 0; i < file.count; ++i) {
        if (i > 0) {
            relative += '/';
        }
        relative += file.components[i];
        struct stat attributes {};
        if (::fstatat(folder_fd, relative.c_str(), &attributes, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISLNK(attributes.st_mode)) {
            return std::nullopt;
        }
    }
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO without a writer; the
    // `fstat` below then refuses whatever is not a regular file.
    UniqueFd fd = open_beneath(folder_fd, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat attributes {};
    if (!fd || ::fstat(fd.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode) ||
        static_cast<std::uint64_t>(attributes.st_size) > kMaxTemplateSettingsBytes) {
        return std::nullopt;
    }
    std::string content;
    char buffer[16384];
    // The file can grow after `fstat`, so the loop enforces the limit too. It may overshoot by at
    // most one buffer, and the check after it then rejects the content.
    while (content.size() <= kMaxTemplateSettingsBytes) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.size() > kMaxTemplateSettingsBytes || !is_valid_utf8(content)) {
        return std::nullopt;
    }
    // With exceptions off, damaged JSON yields a discarded value, which is not an object and so
    // leaves through the next check.
    const auto document = nlohmann::json::parse(strip_leading_byte_order_marks(std::move(content)),
                                                nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto value = document.find(file.key);
    if (value == document.end() || !value->is_string()) {
        return std::nullopt;
    }
    std::string folder(trim(value->get_ref<const std::string&>()));
    // Has to come before the "//" test and the split, so that a network path written with
    // backslashes is refused and "Notes\Templates" splits in two.
    std::replace(folder.begin(), folder.end(), '\\', '/');
    folder = to_lower_unicode(folder);
    const bool drive_letter =
        folder.size() >= 2 && folder[1] == ':' &&
        ((folder[0] >= 'a' && folder[0] <= 'z') || (folder[0] >= 'A' && folder[0] <= 'Z'));
    // Absolute locations can't name a folder inside this one: "//server/share" and "c:/notes" give
    // no rule. A single leading slash is accepted and read as relative to the knowledge folder.
    if (folder.starts_with("//") || drive_letter) {
        return std::nullopt;
    }
    const auto parts = split_parts(folder, "/");
    if (parts.empty() || std::any_of(parts.begin(), parts.end(),
                                     [](const std::string& p) { return p == "." || p == ".."; })) {
        return std::nullopt;
    }
    // The leading slash matters even for one component: "/templates" is compiled as an anchored
    // path, while "templates" would ignore folders of that name at every depth.
    std::string rule;
    for (const auto& part : parts) {
        rule += '/';
        rule += part;
    }
    return rule;
}

}  // namespace

// Opens the folder once and resolves both settings files from that descriptor. If it can't be
// opened, the four fixed names are still returned.
std::vector<std::string> builtin_ignore_rules(const std::filesystem::path& canonical_folder) {
    std::vector<std::string> rules = {".obsidian", ".trash", ".git", "node_modules"};
    const UniqueFd folder_fd(::open(canonical_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) {
        return rules;
    }
    for (const auto& file : kTemplateSettingsFiles) {
        auto rule = template_rule(folder_fd.get(), file);
        // Both settings files may name the same folder; the rule is then added once.
        if (rule && std::find(rules.begin(), rules.end(), *rule) == rules.end()) {
            rules.push_back(std::move(*rule));
        }
    }
    return rules;
}

// Examples: "Drafts/" becomes the component name "drafts", "/Drafts" and "a/b" become anchored
// paths, "*.TMP" becomes the name pattern "*.tmp", and "/" or blank text is dropped.
std::vector<IgnoreRule> compile_ignore_rules(const std::vector<std::string>& rule_strings) {
    std::vector<IgnoreRule> rules;
    for (const auto& rule_string : rule_strings) {
        std::string_view text = trim(rule_string);
        while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
            text.remove_suffix(1);
        }
        const std::string lowered = to_lower_unicode(text);
        if (lowered.empty()) {
            continue;
        }
        if (lowered.find_first_of("*?") != std::string::npos) {
            rules.push_back(IgnoreRule{IgnoreRule::Kind::NamePattern, to_code_points(lowered), {}});
            continue;
        }
        auto parts = split_parts(lowered, "/\\");
        if (parts.empty()) {
            continue;
        }
        // Looks at the lowered text rather than `parts`, because splitting has already discarded
        // the empty piece before a leading separator.
        const bool leading_separator = lowered.front() == '/' || lowered.front() == '\\';
        const auto kind = (parts.size() == 1 && !leading_separator)
                              ? IgnoreRule::Kind::ComponentName
                              : IgnoreRule::Kind::AnchoredPath;
        rules.push_back(IgnoreRule{kind, {}, std::move(parts)});
    }
    return rules;
}

// Runs without recursion and remembers just the latest star, since a later star can absorb
// whatever an earlier one would have had to give back.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::u32string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = t;
        } else if (star != std::u32string_view::npos) {
            // Mismatch after a star: let the star take one more character and retry from there.
            // For "*ab" on "aab", the second "a" fails against "b", `resume` goes from 0 to 1, and
            // "ab" then matches to the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars, which may match nothing, can remain in the pattern.
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

bool is_ignored(const std::vector<IgnoreRule>& rules, std::string_view name,
                const std::vector<std::string>& folder_components) {
    // Filled by the first wildcard rule met and reused by later ones; lists without wildcards
    // never pay for the conversion.
    std::optional<std::u32string> name_code_points;
    // Presents folder components and name as one path, the name being the last component, so
    // folders and files are matched alike.
    const auto component_at = [&](std::size_t i) -> std::string_view {
        return i < folder_components.size() ? std::string_view(folder_components[i]) : name;
    };
    const std::size_t depth = folder_components.size() + 1;
    for (const auto& rule : rules) {
        switch (rule.kind) {
            case IgnoreRule::Kind::NamePattern:
                if (!name_code_points) {
                    name_code_points = to_code_points(name);
                }
                if (wildcard_match(rule.pattern, *name_code_points)) {
                    return true;
                }
                break;
            case IgnoreRule::Kind::ComponentName:
                for (std::size_t i = 0; i < depth; ++i) {
                    if (component_at(i) == rule.components.front()) {
                        return true;
                    }
                }
                break;
            case IgnoreRule::Kind::AnchoredPath:
                // A rule deeper than the entry can't be its prefix. The rule "/a/b" ignores the
                // entry "b" in folder "a" (depth 2) and also "c.md" in "a/b" (depth 3), but not
                // "a" itself (depth 1).
                if (rule.components.size() <= depth) {
                    bool all = true;
                    for (std::size_t i = 0; i < rule.components.size() && all; ++i) {
                        all = component_at(i) == rule.components[i];
                    }
                    if (all) {
                        return true;
                    }
                }
                break;
        }
    }
    return false;
}

// Uses the last dot of the last component: "notes/a.b.MD" counts, while "README",
// "notes.md/readme" and "notes/.md" do not.
bool is_kb_document_path(std::string_view path_or_name) {
    const auto slash = path_or_name.rfind('/');
    const std::string_view name =
        slash == std::string_view::npos ? path_or_name : path_or_name.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    const std::string_view extension = name.substr(dot + 1);
    return iequals_ascii(extension, "md") || iequals_ascii(extension, "txt");
}

}  // namespace tsl::kb
