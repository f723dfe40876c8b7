/*
 * Exports the samples of a reference set as numbered WAV files plus a JSON index that maps entry
 * IDs to file names. The manifest and target folder are resolved first, a folder with content is
 * refused, and the entries are then loaded and written one at a time in manifest order. The index
 * is built from the rows gathered on the way, and the first error ends the export.
 */
#include "benchmark/export_mode.h"

#include "audio/audio_file_loader.h"
#include "audio/wav_writer.h"
#include "benchmark/private_output.h"
#include "benchmark/reference_manifest.h"
#include "common/json_writer.h"
#include "common/log.h"
#include "common/private_folder.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

namespace tsl::benchmark {
namespace {

// One exported entry: its manifest ID and the WAV file name relative to the export folder.
struct IndexRow {
    std::string id;
    std::string audio;
};

// Rows keep the order they were added in, which is manifest order. The text ends with a newline.
std::string index_text(const std::vector<IndexRow>& rows) {
    JsonWriter w(JsonWriter::Layout::Pretty);
    w.object([&] {
        w.key("schemaVersion").u64(1);
        w.key("utterances").array([&] {
            for (const auto& row : rows) {
                w.object([&] {
                    w.key("id").string(row.id);
                    w.key("audio").string(row.audio);
                });
            }
        });
    });
    return w.take() + "\n";
}

}  // namespace

Status run_benchmark_export(const std::string& manifest_path, const std::string& output_folder) {
    auto loaded = load_reference_manifest(manifest_path);
    if (!loaded) {
        return tl::unexpected(std::move(loaded).error());
    }
    auto folder = resolve_private_output(loaded->folder, output_folder);
    if (!folder) {
        return tl::unexpected(std::move(folder).error());
    }
    std::error_code code;
    if (std::filesystem::exists(*folder, code)) {
        // If the path exists but is not a directory, the listing sets the error code, and its
        // message is returned.
        std::filesystem::directory_iterator listing(*folder, code);
        if (code) {
            return fail(code.message());
        }
        // A default-constructed iterator marks the end, so a listing that differs from it has at
        // least one entry.
        if (listing != std::filesystem::directory_iterator()) {
            return fail(
                fmt::format("benchmark export directory is not empty: '{}'", folder->string()));
        }
    }
    // The exported samples are private: the folder is this user's alone.
    if (auto made = create_private_folders(*folder); !made) {
        return fail(
            Error(made.error().message())
                .context(fmt::format("creating benchmark export folder '{}'", folder->string())));
    }
    std::vector<IndexRow> rows;
    const auto& entries = loaded->manifest.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto sample = resolve_sample_path(loaded->folder, entries[i].audio);
        if (!sample) {
            return tl::unexpected(std::move(sample).error());
        }
        auto samples = audio::load_audio_file(*sample);
        if (!samples) {
            return tl::unexpected(std::move(samples).error());
        }
        // Names come from the position, not the ID, so they stay unique and need no escaping:
        // entry 12 becomes "0012.wav". Four digits is a minimum width, so entry 10000 becomes
        // "10000.wav".
        std::string name = fmt::format("{:04}.wav", i);
        if (auto written = audio::write_wav_i16(*folder / name, *samples); !written) {
            return written;
        }
        // The name is moved only after the file was written under it.
        rows.push_back({entries[i].id, std::move(name)});
    }
    // Written last, so the index appears only once all samples are in place. A failure halfway
    // leaves the WAV files written so far, and a new run into that folder is then refused as not
    // empty.
    if (auto written = write_private_file(*folder / "index.json", index_text(rows)); !written) {
        return written;
    }
    log::info("exported {} private benchmark WAV files to {}", rows.size(), folder->string());
    return {};
}

}  // namespace tsl::benchmark
