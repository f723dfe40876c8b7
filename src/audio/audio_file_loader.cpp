/*
 * Selects an audio reader from the file name alone and reports every refusal as an error in the
 * Result. load_audio_file guards load_by_extension against running out of memory; that function
 * gets the extension from file_name_extension and passes the path on to the WAV or MP3 loader.
 */
#include "audio/audio_file_loader.h"

#include "audio/mp3_file_loader.h"
#include "audio/wav_file_loader.h"
#include "common/text.h"

#include <fmt/format.h>

#include <new>
#include <string_view>

namespace tsl::audio {

std::optional<std::string> file_name_extension(const std::filesystem::path& path) {
    std::string_view text = path.native();
    // A trailing slash is ignored, so "a/b.wav/" is read as "a/b.wav"; a lone "/" is kept.
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // Without this test ".." would count as a name with an empty extension.
    if (name == "." || name == "..") {
        return std::nullopt;
    }
    const std::size_t dot = name.rfind('.');
    // ".wav" has no extension, "a.b.mp3" has "mp3", and "song." has an empty one, which is later
    // refused as unsupported rather than missing.
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    const std::string_view extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) {
        return std::nullopt;
    }
    return std::string(extension);
}

namespace {

Result<std::vector<float>> load_by_extension(const std::filesystem::path& path) {
    const std::string shown = path.string();
    const std::optional<std::string> extension = file_name_extension(path);
    if (!extension) {
        return fail(fmt::format("audio file has no extension: '{}'", shown));
    }
    if (iequals_ascii(*extension, "wav")) {
        return load_wav_file(path);
    }
    if (iequals_ascii(*extension, "mp3")) {
        return load_mp3_file(path);
    }
    return fail(fmt::format("unsupported audio extension '.{}' for '{}'; expected WAV or MP3",
                            *extension, shown));
}

}  // namespace

Result<std::vector<float>> load_audio_file(const std::filesystem::path& path) {
    try {
        return load_by_extension(path);
    } catch (const std::bad_alloc&) {
        // Unwinding has already released the reader's buffers, which leaves room to build this
        // message.
        return fail(fmt::format("not enough memory to load the audio file '{}'", path.string()));
    }
}

}  // namespace tsl::audio
