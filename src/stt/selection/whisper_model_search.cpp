/*
 * Builds an ordered list of candidate paths and returns the first that exists, so a bundled copy
 * wins over one in a source checkout. Failed candidates are collected as text and appear only in
 * the final error.
 */
#include "stt/selection/whisper_model_search.h"

#include "stt/transcript_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>
#include <vector>

namespace tsl::stt {

Result<std::string> find_whisper_model(const std::optional<std::filesystem::path>& resource_dir) {
    struct Place {
        std::string label;
        std::string path;
    };
    std::vector<Place> places;
    if (resource_dir) {
        places.push_back({"bundle resource", (*resource_dir / kWhisperModelRelativePath).string()});
    }
    places.push_back({"dev path, relative to the working directory", kWhisperModelRelativePath});

    std::vector<std::string> looked;
    for (const auto& place : places) {
        std::error_code ec;
        const auto status = std::filesystem::status(place.path, ec);
        // A failing status query, such as a folder that may not be searched, counts as a miss like
        // an absent file. A folder at this path is still returned, because only existence is
        // tested.
        if (ec || !std::filesystem::exists(status)) {
            looked.push_back(
                fmt::format("{}: {} ({})", place.label, utf8_lossy(place.path), "not there"));
            continue;
        }
        return place.path;
    }
    return fail(
        fmt::format("whisper model '{}' not usable. Looked in — {}. Reinstalling Tessaline "
                    "restores the bundled "
                    "model; in a source checkout, fetch it once (~141 MB) with scripts/fetch-model",
                    kWhisperModelRelativePath, fmt::join(looked, "; ")));
}

}  // namespace tsl::stt
