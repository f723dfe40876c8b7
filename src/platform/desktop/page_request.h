#pragma once
// How a request to the embedded scheme maps onto the page table: which served path an address
// names, the content type of a served file, and the origin of a page address. Pure; thread-safe.
#include "common/error.h"

#include <string>
#include <string_view>

namespace tsl::platform::desktop {

inline constexpr std::string_view kPageScheme = "tessaline";
inline constexpr std::string_view kPageHost = "app";
/// The address the window opens.
inline constexpr std::string_view kPageStartUri = "tessaline://app/index.html";

/// The served path ("/index.html") that a "tessaline://app/..." address names; "/" and an empty
/// path name "/index.html"; the query and fragment are ignored. Fails for another scheme or
/// host, and for a path that is not plain (percent-escapes, "..", "." or empty segments), since
/// the table is never searched by anything but a clean path.
Result<std::string> served_path_for(std::string_view uri);

/// The Content-Type of a served file, by its extension.
std::string_view content_type_for(std::string_view path);

/// "scheme://host[:port]" of an absolute address, or "null" when it has none (opaque addresses).
std::string origin_of(std::string_view uri);

}  // namespace tsl::platform::desktop
