#pragma once
// The page's files as the build embeds them: each file brotli-compressed under its served path
// (a leading "/"), with the CSP script hashes the page is served with. The table is compiled in
// and read-only; lookups and decompression are thread-safe.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::app::web {

struct EmbeddedFile {
    std::string_view path;                     // "/index.html"
    std::span<const std::uint8_t> compressed;  // brotli stream
    std::size_t size = 0;                      // bytes after decompression
};

/// A script the host injects at the start of every page it serves.
struct InjectedScript {
    std::string_view name;
    std::string_view source;
};

/// The descriptor the start-up hands to build_generated_context.
struct EmbeddedPage {
    std::vector<EmbeddedFile> files;  // sorted by path
    /// Hashes of the scripts the host injects into every page ("'sha256-<Base64>'").
    std::vector<std::string> global_script_hashes;
    /// The injected scripts themselves, in injection order (built together with their hashes, so
    /// the two always agree).
    std::vector<InjectedScript> injected_scripts;
    /// Hashes of each page's inline scripts, by served path.
    std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
};

/// The file served under `path`, or null.
const EmbeddedFile* find_embedded_file(const EmbeddedPage& page, std::string_view path);

/// The file's content. Fails when the stored stream is damaged or its length differs from the
/// recorded size (a broken build).
Result<std::string> decompress_embedded_file(const EmbeddedFile& file);

/// The hashes a response for `path` adds to the policy: the global ones, then the page's own.
std::vector<std::string> script_hashes_for(const EmbeddedPage& page, std::string_view path);

/// The page table compiled into this program by the build (library tsl_embedded_page).
EmbeddedPage compiled_embedded_page();

}  // namespace tsl::app::web
