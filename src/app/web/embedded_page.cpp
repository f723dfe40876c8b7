/*
 * Looks up page files in a sorted table, unpacks them with brotli and gathers the script hashes
 * that belong to a path. The functions only read the table they are given and return either a
 * pointer into it or fresh copies.
 */
#include "app/web/embedded_page.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

namespace tsl::app::web {

const EmbeddedFile* find_embedded_file(const EmbeddedPage& page, std::string_view path) {
    // Binary search, so the files must be sorted by path in byte order; an unsorted table would
    // make existing files seem absent. The result points into page.files and lives no longer than
    // that vector.
    const auto it = std::lower_bound(
        page.files.begin(), page.files.end(), path,
        [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    if (it == page.files.end() || it->path != path) {
        return nullptr;
    }
    return &*it;
}

Result<std::string> decompress_embedded_file(const EmbeddedFile& file) {
    std::string content(file.size, '\0');
    // In and out: the room available on entry, the number of bytes written on return.
    std::size_t decoded = file.size;
    // One extra byte of room would hide a stream longer than recorded; decode into exactly the
    // recorded size and require the decoder to finish there.
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                                reinterpret_cast<std::uint8_t*>(content.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
        return fail(fmt::format("the embedded page file {} is damaged", file.path));
    }
    return content;
}

std::vector<std::string> script_hashes_for(const EmbeddedPage& page, std::string_view path) {
    std::vector<std::string> hashes = page.global_script_hashes;
    if (const auto it = page.page_script_hashes.find(path); it != page.page_script_hashes.end()) {
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    }
    return hashes;
}

}  // namespace tsl::app::web
