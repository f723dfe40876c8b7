/*
 * Copies a runtime's C string into an owned string, testing for null before strlen reads it and
 * refusing bytes that are not UTF-8, so callers get valid text or an error.
 */
#include "stt/runtime_string.h"

#include "common/text.h"

#include <fmt/format.h>

#include <cstring>

namespace tsl::stt {

Result<std::string> read_runtime_string(const char* text, std::string_view label) {
    if (text == nullptr) {
        return fail(fmt::format("{} pointer is null", label));
    }
    std::string copy(text, std::strlen(text));
    if (!is_valid_utf8(copy)) {
        return fail(Error(fmt::format("{} is not valid UTF-8", label))
                        .caused_by("the bytes are not a valid UTF-8 sequence"));
    }
    return copy;
}

}  // namespace tsl::stt
