/*
 * Brings transcripts into a form that can be compared word by word, and cuts that form into words.
 * normalize_transcript walks the UTF-8 bytes once, handling ASCII directly and the rest through
 * ICU, and passes what it keeps to one helper that also places the word breaks. split_words then
 * returns views, so the normalised string must outlive them. is_blank works on raw text and needs
 * no earlier step.
 */
#include "benchmark/transcript_normalization.h"

#include "common/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace tsl::benchmark {
namespace {

bool is_kept(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
    // U8_APPEND_UNSAFE does no bounds check; U8_MAX_LENGTH is room enough for one code point.
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<std::size_t>(length));
}

// Appends one kept character, with the pending word break before it.
void keep(std::string& out, bool& pending_space, UChar32 c) {
    // A break is written only once a further character is kept and something stands before it, so
    // "a, - b" gives "a b" and a trailing full stop leaves no space.
    if (pending_space && !out.empty()) {
        out.push_back(' ');
    }
    pending_space = false;
    append_utf8(out, c);
}

}  // namespace

std::string normalize_transcript(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // ASCII: letters are lower-cased, letters and digits kept, the rest drops.
            ++i;
            if (byte >= 'A' && byte <= 'Z') {
                keep(out, pending_space, byte + ('a' - 'A'));
            } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
                keep(out, pending_space, byte);
            } else {
                pending_space = true;
            }
            continue;
        }
        // Validity has to be settled first: U8_NEXT_UNSAFE trusts its input and could read past
        // the end on a truncated sequence.
        const auto sequence = utf8_sequence_at(text, i);
        if (!sequence.valid) {
            i += sequence.length;
            pending_space = true;
            continue;
        }
        UChar32 c = 0;
        // Moves i past the character, so neither the failure path below nor the end of the loop
        // has to advance it.
        U8_NEXT_UNSAFE(text.data(), i, c);
        // The full lower-case mapping of this one character (context-free, root locale).
        UChar source[U16_MAX_LENGTH];
        std::int32_t source_length = 0;
        U16_APPEND_UNSAFE(source, source_length, c);
        UChar lowered[16];
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t lowered_length =
            u_strToLower(lowered, 16, source, source_length, "", &status);
        if (U_FAILURE(status)) {
            pending_space = true;
            continue;
        }
        // Lower-casing one character may give several code points, so each is judged on its own;
        // U16_NEXT advances j by one or two units.
        for (std::int32_t j = 0; j < lowered_length;) {
            UChar32 part = 0;
            U16_NEXT(lowered, j, lowered_length, part);
            if (is_kept(part)) {
                keep(out, pending_space, part);
            } else {
                pending_space = true;
            }
        }
    }
    return out;
}

std::vector<std::string_view> split_words(std::string_view normalized) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < normalized.size()) {
        const auto end = normalized.find(' ', start);
        const auto stop = end == std::string_view::npos ? normalized.size() : end;
        if (stop > start) {
            words.push_back(normalized.substr(start, stop - start));
        }
        // After the last word stop is the size of the text, so start passes it and the loop ends:
        // "ab c" gives pieces at 0 to 2 and 3 to 4, then start is 5.
        start = stop + 1;
    }
    return words;
}

// Gives up at the first character that is not white space. Empty text is blank, while a malformed
// byte counts as content here, although normalize_transcript treats it as a break.
bool is_blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto sequence = utf8_sequence_at(text, i);
        if (!sequence.valid) {
            return false;
        }
        UChar32 c = 0;
        U8_NEXT_UNSAFE(text.data(), i, c);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            return false;
        }
    }
    return true;
}

}  // namespace tsl::benchmark
