// settings.json on disk: the exact written form, saves that refuse or keep a damaged file, and
// failures that leave the previous file and no temporary file behind.
#include "app/settings/settings_file.h"

#include "app/settings/settings_reader.h"
#include "common/atomic_file.h"
#include "common/bounded_file_read.h"
#include "common/log.h"
#include "support/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tsl::app {
namespace {

namespace fs = std::filesystem;

// Runs the settings save and load functions against real files in a fresh temporary folder and
// compares the resulting bytes, folder listings, error texts and log lines exactly. Most tests put
// something at the settings path first, such as valid text, damaged text, a folder or a pipe, then
// load, save and look at what is left under each name. The two expected documents and full_records
// are shared, so a change to the written form has to be made in them as well.
std::string read_bytes(const fs::path& path) {
    return read_whole_file(path).value();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the next read
// sees all the bytes. An existing file is truncated. The parent folder must already exist, because
// a stream does not create it, and a failed open goes unreported here.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Compared byte for byte, so indentation, key order and the lack of a final newline all count.
// Unset values are written as null, but an empty list of pending credential deletions leaves its
// key out entirely.
constexpr std::string_view kDefaultFile = R"({
  "version": 2,
  "audio": {
    "inputDevice": null,
    "outputDevice": null,
    "headsetMode": false
  },
  "transcription": {
    "model": "automatic"
  },
  "hotkeys": {
    "push": null,
    "pause": null,
    "hide": null,
    "mode": null
  },
  "window": {
    "hud": null,
    "full": null
  },
  "provider": {
    "selectedProvider": "mock",
    "selectedModels": {}
  }
})";

// Holds values that the written form must change as well as values it must keep. The empty output
// device, the hide binding that is only a tab and the full geometry of zero width become null. The
// push binding loses its surrounding spaces. The negative x stays.
SettingsRecords full_records() {
    SettingsRecords r;
    r.audio = {"Mic \"USB\" é", "", true};
    r.transcription.model = SttPreference::Nemotron;
    r.hotkeys = {"  CmdOrCtrl+Shift+Space ", std::nullopt, "\t", "Alt+M"};
    r.window = {WindowGeometry{-5, 10, 800, 600}, WindowGeometry{0, 0, 0, 100}};
    r.provider.selected_provider = "anthropic";
    r.provider.selected_models = {{"openai-live", "gpt"}, {"anthropic", "claude\\x"}};
    r.provider.pending_credential_deletions = {"openai-live"};
    return r;
}

// The quotes and the backslash are escaped while é stays as plain UTF-8. The models come out in
// key order, anthropic before openai-live, although full_records lists them the other way round.
constexpr std::string_view kFullFile = R"({
  "version": 2,
  "audio": {
    "inputDevice": "Mic \"USB\" é",
    "outputDevice": null,
    "headsetMode": true
  },
  "transcription": {
    "model": "nemotron"
  },
  "hotkeys": {
    "push": "CmdOrCtrl+Shift+Space",
    "pause": null,
    "hide": null,
    "mode": "Alt+M"
  },
  "window": {
    "hud": {
      "x": -5,
      "y": 10,
      "width": 800,
      "height": 600
    },
    "full": null
  },
  "provider": {
    "selectedProvider": "anthropic",
    "selectedModels": {
      "anthropic": "claude\\x",
      "openai-live": "gpt"
    },
    "pendingCredentialDeletions": [
      "openai-live"
    ]
  }
})";

TEST(SettingsFile, FirstSaveOnAnEmptyFolderIsByteExact) {
    struct Case {
        std::string_view name;
        SettingsRecords records;
        std::string_view file;
    };
    // The second case pairs raw records with their cleaned form, so it fails if a save writes the
    // values as given.
    const Case cases[] = {{"defaults", SettingsRecords{}, kDefaultFile},
                          {"every section set", full_records(), kFullFile}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // Neither of these two folder levels exists yet, so the save has to create both.
        const fs::path folder = fs::path(dir.path()) / "config/app.tessaline.desktop";
        const fs::path path = settings_path_in(folder);
        ASSERT_TRUE(save_settings(path, c.records));
        EXPECT_EQ(read_bytes(path), c.file);
        // The lock file stays behind after a successful save, while the temporary file must be
        // gone.
        EXPECT_EQ(test::file_names_in(folder),
                  (std::vector<std::string>{"settings.json", "settings.json.lock"}));
    }
}

// A save rewrites what the load normalised; keys this build does not know are gone and the
// version becomes 2.
TEST(SettingsFile, SectionSaveKeepsOtherSectionsAndDropsUnknownKeys) {
    test::TempDir dir;
    const fs::path path = settings_path_in(dir.path());
    ASSERT_TRUE(save_settings(path, full_records()));
    const LoadedSettings first = load_settings(path);
    EXPECT_EQ(first.issue, std::nullopt);

    std::string text = read_bytes(path);
    // The 12 characters replaced are exactly "version": 2 with its quotes. The comma after them
    // remains and now follows the added future key, so the text is still valid JSON.
    text.replace(text.find("\"version\": 2"), 12, R"("version": 7, "future": {"a": 1})");
    write_bytes(path, text);
    ASSERT_TRUE(save_transcription_preferences(path, {SttPreference::Qwen}));
    std::string expected(kFullFile);
    // Only the model differs from kFullFile. Version 7 and the future key must not show up, which
    // proves that the file is rebuilt from the records and not patched in place.
    expected.replace(expected.find("\"nemotron\""), 10, "\"qwen\"");
    EXPECT_EQ(read_bytes(path), expected);
}

TEST(SettingsFile, InvalidRecordsWriteNothing) {
    test::TempDir dir;
    const fs::path path = settings_path_in(dir.path());
    // This text is not valid JSON either, so a save that got as far as dealing with the old file
    // would have a reason to keep it aside. The missing copy checked below shows that the records
    // are rejected before that.
    write_bytes(path, "previous");
    struct Case {
        std::string_view name;
        SettingsRecords records;
        std::string_view error;
    };
    SettingsRecords long_push;
    // One character over the limit of 64 named in the error.
    long_push.hotkeys.push = std::string(65, 'k');
    SettingsRecords control_output;
    // 0x7F is the DEL character, a control character that lies above the printable ASCII range, so
    // a check for values below 0x20 alone would miss it.
    control_output.audio.output_device = "Spea\x7Fkers";
    SettingsRecords not_utf8;
    // The byte 0xFF cannot occur anywhere in valid UTF-8. This case fails when the text is
    // serialized, a later stage than the length and control character checks.
    not_utf8.provider.selected_models = {{"mock", "\xff"}};
    const Case cases[] = {
        {"push binding of 65 characters", long_push,
         "push-to-suggest binding is longer than 64 characters"},
        {"control character in the output device", control_output,
         "output device name contains control characters"},
        {"model that is not UTF-8", not_utf8,
         "could not serialize the settings: a text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture log;
        const Status saved = save_settings(path, c.records);
        ASSERT_FALSE(saved);
        EXPECT_EQ(render_joined(saved.error()), c.error);
        EXPECT_EQ(read_bytes(path), "previous");
        EXPECT_FALSE(fs::exists(unreadable_copy_path(path)));
        EXPECT_EQ(log.out(), "");
    }
}

// Nothing unreadable is lost: the geometry save refuses, every other save keeps the damaged
// file as settings.json.unreadable (replacing an older one) before it writes a fresh file.
TEST(SettingsFile, SaveOverAnUnreadableFileKeepsItAside) {
    struct Damage {
        std::string_view name;
        std::string bytes;
        std::string_view issue;
    };
    // Each entry breaks the load in a different way. In the second, 0xC3 opens a two-byte sequence
    // but 0x28 is no continuation byte. The third is well-formed JSON text and fails only because
    // a section is repeated.
    const Damage cases[] = {
        {"not JSON", "{\"audio\": {\"inputDevice\": \"Mic\"",
         "the settings file is not valid JSON: EOF while parsing an object at line 1 column 32"},
        {"not UTF-8", "{\"version\": 2, \"audio\": {\"inputDevice\": \"\xC3\x28\"}}",
         "the settings file could not be read: stream did not contain valid UTF-8"},
        {"duplicate section", R"({"hotkeys": {}, "hotkeys": {}})",
         "the settings file is not valid JSON: the key hotkeys is given twice in struct "
         "SettingsFileIn at line 1 column 17"},
        // A device name with an undecodable byte, as other programs' JSON writers escape it.
        {"byte escape in a device name", R"({"audio": {"inputDevice": "Mic \udce9"}})",
         "the settings file is not valid JSON: lone trailing surrogate in hex escape at line 1 "
         "column 38"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path path = settings_path_in(dir.path());
        const fs::path kept = unreadable_copy_path(path);
        write_bytes(path, c.bytes);
        // An older copy is planted so the test can tell when it is replaced: the refused geometry
        // save must leave it alone, and the next save must overwrite it.
        write_bytes(kept, "an older damaged file");
        const LoadedSettings loaded = load_settings(path);
        EXPECT_TRUE(loaded.unreadable);
        EXPECT_EQ(loaded.issue, c.issue);

        // The capture starts after the load and spans both saves. The exact comparison further
        // down therefore also shows that the refused geometry save logs nothing.
        log::Capture log;
        const Status refused = store_window_geometry(path, {WindowGeometry{1, 2, 3, 4}, {}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "the settings file could not be read, so the window geometry was not written "
                  "over it");
        EXPECT_EQ(read_bytes(path), c.bytes);
        EXPECT_EQ(read_bytes(kept), "an older damaged file");

        ASSERT_TRUE(save_transcription_preferences(path, {SttPreference::Parakeet}));
        EXPECT_EQ(read_bytes(kept), c.bytes);
        EXPECT_EQ(log.out(), fmt::format("[app] settings.json could not be read; kept it as {} "
                                         "and saved a fresh one\n",
                                         kept.string()));
        const LoadedSettings fresh = load_settings(path);
        EXPECT_FALSE(fresh.unreadable);
        // Nothing is salvaged from the damaged text, not even the readable device name in the
        // first case: the result is the defaults plus the one value just saved.
        SettingsRecords expected;
        expected.transcription.model = SttPreference::Parakeet;
        EXPECT_EQ(fresh.records, expected);
        EXPECT_EQ(test::file_names_in(path.parent_path()),
                  (std::vector<std::string>{"settings.json", "settings.json.lock",
                                            "settings.json.unreadable"}));
    }
}

// The fresh file cannot be written after the damaged one was kept: the line says it was kept and
// that the save failed, with the failure, and the damaged file is still in its place.
TEST(SettingsFile, AFailedWriteOverAnUnreadableFileSaysItWasKeptAndNotSaved) {
    test::TempDir dir;
    const fs::path path = settings_path_in(dir.path());
    const fs::path kept = unreadable_copy_path(path);
    write_bytes(path, "{\"audio\":");
    log::Capture log;
    Status saved;
    {
        // The inner block limits how long writes fail, so the checks after it run under normal
        // conditions. The status is declared outside to outlive the block.
        const test::FailingFileWrites failing;
        saved = save_transcription_preferences(path, {SttPreference::Parakeet});
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(read_bytes(path), "{\"audio\":");
    EXPECT_EQ(read_bytes(kept), "{\"audio\":");
    EXPECT_EQ(log.out(),
              fmt::format("[app] settings.json could not be read; kept it as {}, but the "
                          "fresh one was not saved: {}\n",
                          kept.string(), saved.error().message()));
    // The path in the message ends in .tmp, so the failure hit the temporary file before the
    // settings file itself was touched. The rest is the system's text for EFBIG.
    EXPECT_TRUE(saved.error().message().ends_with(".tmp: File too large"))
        << saved.error().message();
}

// A folder where the file should be cannot be read either; it is moved aside whole.
TEST(SettingsFile, FolderInTheWayIsMovedAside) {
    test::TempDir dir;
    const fs::path path = settings_path_in(dir.path());
    fs::create_directory(path);
    write_bytes(path / "inside.txt", "kept");
    const LoadedSettings loaded = load_settings(path);
    EXPECT_TRUE(loaded.unreadable);
    EXPECT_EQ(loaded.issue,
              "the settings file could not be read: '" + path.string() + "' is a directory");

    log::Capture log;
    AudioPreferences audio{"Mic", std::nullopt, false};
    ASSERT_TRUE(update_settings(path, [&](SettingsRecords& r) { r.audio = audio; }));
    // Reading the inner file through the new name shows that the folder was moved with its
    // contents.
    EXPECT_EQ(read_bytes(unreadable_copy_path(path) / "inside.txt"), "kept");
    EXPECT_EQ(load_settings(path).records.audio, audio);
}

// A named pipe in the file's place is refused at once (start-up would otherwise wait for a
// writer for good) and kept aside like any unreadable file.
TEST(SettingsFile, APipeWhereTheFileShouldBeIsUnreadableAtOnce) {
    test::TempDir dir;
    const fs::path path = settings_path_in(dir.path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const LoadedSettings loaded = load_settings(path);
    EXPECT_TRUE(loaded.unreadable);
    EXPECT_EQ(loaded.issue,
              "the settings file could not be read: '" + path.string() + "' is not a regular file");

    log::Capture log;
    AudioPreferences audio{"Mic", std::nullopt, false};
    ASSERT_TRUE(update_settings(path, [&](SettingsRecords& r) { r.audio = audio; }));
    // symlink_status looks at the name without opening it. Reading the kept pipe here would block
    // until a writer appeared.
    EXPECT_EQ(fs::symlink_status(unreadable_copy_path(path)).type(), fs::file_type::fifo);
    EXPECT_EQ(load_settings(path).records.audio, audio);
}

TEST(SettingsFile, MissingFileAndMissingFolderGiveDefaultsWithoutIssue) {
    test::TempDir dir;
    // A missing file and a missing parent folder both count as a first start, not as damage, so
    // unreadable stays false and a later save has nothing to keep aside.
    for (const fs::path& path :
         {settings_path_in(dir.path()), settings_path_in(fs::path(dir.path()) / "not/there")}) {
        SCOPED_TRACE(path.string());
        const LoadedSettings loaded = load_settings(path);
        EXPECT_FALSE(loaded.unreadable);
        EXPECT_EQ(loaded.issue, std::nullopt);
        EXPECT_EQ(loaded.records, SettingsRecords{});
    }
}

// A file on the way to the folder: the read fails and there is nothing to keep, so the save
// reports the folder it could not create.
TEST(SettingsFile, FileOnTheWayFailsTheSaveWithTheFolder) {
    test::TempDir dir;
    write_bytes(fs::path(dir.path()) / "blocker", "a file");
    const fs::path folder = fs::path(dir.path()) / "blocker/app";
    const fs::path path = settings_path_in(folder);
    // Unlike a folder that does not exist, a path that runs through a regular file counts as
    // unreadable.
    EXPECT_TRUE(load_settings(path).unreadable);
    const Status saved = save_transcription_preferences(path, {SttPreference::Qwen});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(),
              fmt::format("could not create {}: Not a directory", folder.string()));
    EXPECT_EQ(read_bytes(fs::path(dir.path()) / "blocker"), "a file");
}

// The rename step: the target stays as it was and the temporary file is removed.
TEST(SettingsFile, FailedReplaceLeavesNoTemporaryFile) {
    test::TempDir dir;
    const fs::path target = fs::path(dir.path()) / "settings.json";
    // A regular file cannot be renamed onto a folder, so the write of the temporary file succeeds
    // and only the last step fails.
    fs::create_directory(target);
    write_bytes(target / "inside.txt", "kept");
    const auto replaced = replace_file_atomically(target, "new", TemporaryName::Fixed);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().step, AtomicWriteFailure::Step::Replace);
    EXPECT_EQ(replaced.error().path, target);
    // The listing has no lock file, because this test calls the replace function directly and not
    // through a settings save.
    EXPECT_EQ(test::file_names_in(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_bytes(target / "inside.txt"), "kept");
}

}  // namespace
}  // namespace tsl::app
