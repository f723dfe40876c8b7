#pragma once
// Makes ID3v2 tags, the metadata block an MP3 file may begin with, for test and benchmark files.
#include <cstddef>
#include <string>

namespace tsl::test {

/// A tag of `size` bytes (at least 40) of version 2.`version` (3 or 4) holding one PRIV frame of
/// filler; with `footer` (version 4 only), the copy of its header that may end it.
std::string id3v2_tag(int version, std::size_t size, bool footer = false);

}  // namespace tsl::test
