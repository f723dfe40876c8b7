/*
 * Puts paths and text into the forms that the knowledge-base code compares, shows and opens. The
 * comparison key and the containment test work on bytes alone, while resolving a path asks the
 * file system through realpath. ICU is used only for text that plain byte handling cannot deal
 * with.
 */
#include "kb/kb_paths.h"

#include "common/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace tsl::kb {
namespace {

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

struct FreeDeleter {
    void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

std::string normalize_path_key(std::string_view path) {
    std::string key(trim(path));
    // The size check stops at one character, so "//" becomes "/" and "/notes//" becomes "/notes".
    while (key.size() > 1 && key.back() == '/') {
        key.pop_back();
    }
    return key;
}

std::string display_path(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // Names that differ only in their invalid bytes can come out as the same shown text, so this
    // form does not identify a file.
    if (is_valid_utf8(bytes)) {
        return bytes;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes);
    std::string out;
    text.toUTF8String(out);
    return out;
}

tl::expected<std::filesystem::path, std::error_code> canonical_path(const std::string& path) {
    if (path.empty()) {
        return tl::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // With a null buffer realpath allocates the result with malloc, so it has to be released with
    // free rather than delete.
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) {
        return tl::unexpected(std::error_code(errno, std::generic_category()));
    }
    return std::filesystem::path(resolved.get());
}

bool is_same_or_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const std::string& p = path.native();
    const std::string& f = folder.native();
    if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) {
        return false;
    }
    // A matching prefix is not enough: "/a/notes" holds "/a/notes/x.md" but not "/a/notes2", whose
    // next byte is no separator. The test of the folder's last byte covers "/", which already ends
    // in one.
    return p.size() == f.size() || f.back() == '/' || p[f.size()] == '/';
}

std::string to_lower_unicode(std::string_view text) {
    // Invalid UTF-8 has to take the byte-wise route, because ICU would replace the bad bytes.
    if (is_ascii(text) || !is_valid_utf8(text)) {
        return to_lower_ascii(text);
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; Turkish rules, for instance,
    // would turn "I" into a dotless i.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace tsl::kb
