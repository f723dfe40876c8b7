#pragma once
// Decodes an MP3 file (MPEG audio layer III, through libmpg123) to mono 32-bit float samples at
// 16 kHz, frame by frame: each decoded frame is mixed down and resampled before the next is
// decoded, so the memory it takes follows the 16 kHz output. Thread-compatible: each call has its
// own decoder.
#include "common/error.h"

#include <filesystem>
#include <vector>

namespace tsl::audio {

/// Malformed frames are skipped and the decoder resynchronises on the next good one, within
/// bounds: a stream with no frame in its first 64 KiB (past an ID3v2 tag) fails with "probing MP3
/// '{}'" over the decoder's text, and decoding ends, keeping what it decoded, after 64 losses of
/// sync in a row (each a search of a few frames' worth of bytes) without a frame between; it then
/// prints "[stt] MP3 '{}': decoding stopped at byte {}, where a long stretch holds no frame; kept
/// {:.1f} s of audio" on standard error (the byte where the last frame ended). A frame whose rate
/// or channel count differs from the stream's counts as a change only once 8 frames of that
/// format follow one another; fewer are headers found by chance in damaged bytes and are dropped.
/// Frames of MPEG layers I and II (what the decoder finds in a file that only resembles an MPEG
/// stream) are skipped too, and a file with nothing else fails with "'{}' is not an MP3 stream".
/// Errors (each naming the path): "opening MP3 '{}'", "creating MP3 decoder for '{}'", "probing
/// MP3 '{}'", "reading MP3 packet from '{}'" and "decoding MP3 '{}'" over the cause; "MP3 '{}' has
/// no audio track", "MP3 '{}' has no audio codec parameters", "MP3 '{}' changes sample rate
/// mid-stream" (a confirmed change of rate; one of channels is followed), "MP3 '{}' contained no
/// decodable audio" and file_longer_than_an_hour for the first frame that takes the stream past one
/// hour, before its audio is added. ID3v2 tags are skipped without being read into memory.
Result<std::vector<float>> load_mp3_file(const std::filesystem::path& path);

}  // namespace tsl::audio
