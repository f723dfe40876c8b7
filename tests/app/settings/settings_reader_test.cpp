// Reading settings.json text: which damage resets which unit, and the exact notes it leaves.
#include "app/settings/settings_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tsl::app {
namespace {

struct DamagedFile {
    std::string_view name;
    std::string text;
    std::optional<std::string> issue;
    bool unreadable = false;
};

// A complete, valid file that the cases below damage in one place each.
std::string file_with(std::string_view version, std::string_view audio, std::string_view hotkeys,
                      std::string_view window, std::string_view provider,
                      std::string_view transcription = R"({"model":"qwen"})") {
    return fmt::format(
        R"({{"version":{},"audio":{},"transcription":{},"hotkeys":{},"window":{},"provider":{}}})",
        version, audio, transcription, hotkeys, window, provider);
}

constexpr std::string_view kAudio =
    R"({"inputDevice":"Mic","outputDevice":"Speakers","headsetMode":true})";
constexpr std::string_view kHotkeys =
    R"({"push":"CmdOrCtrl+Alt+G","pause":null,"hide":null,"mode":null})";
constexpr std::string_view kWindow =
    R"({"hud":{"x":1,"y":2,"width":300,"height":200},"full":null})";
constexpr std::string_view kProvider = R"({"selectedProvider":"anthropic","selectedModels":{}})";

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) {
        out += piece;
    }
    return out;
}

TEST(SettingsReader, NotesForDamagedFiles) {
    const std::string long_name = repeat("a", 513);
    const std::string long_binding = repeat("k", 65);
    const DamagedFile cases[] = {
        {"valid", file_with("2", kAudio, kHotkeys, kWindow, kProvider), std::nullopt},
        {"version 1 is read without remark", file_with("1", kAudio, kHotkeys, kWindow, kProvider),
         std::nullopt},
        {"no version, tab in push, provider Mock",
         R"({"hotkeys":{"push":"Ctrl+\tG"},"provider":{"selectedProvider":"Mock"}})",
         "no schema version — read as version 1; push-to-suggest binding contains control "
         "characters; unknown provider selection was reset to Offline Mock"},
        {"version null", file_with("null", kAudio, kHotkeys, kWindow, kProvider),
         "no schema version — read as version 1"},
        {"version 3", file_with("3", kAudio, kHotkeys, kWindow, kProvider),
         "written by a different version of Tessaline (file 3, this build 2)"},
        {"version 0", file_with("0", kAudio, kHotkeys, kWindow, kProvider),
         "written by a different version of Tessaline (file 0, this build 2)"},
        {"long input device",
         file_with("2", fmt::format(R"({{"inputDevice":"{}","headsetMode":true}})", long_name),
                   kHotkeys, kWindow, kProvider),
         "input device name is longer than 512 characters"},
        {"control character in output device",
         file_with("2", R"({"outputDevice":"Spea\u0085kers"})", kHotkeys, kWindow, kProvider),
         "output device name contains control characters"},
        {"two failing bindings",
         file_with("2", kAudio,
                   fmt::format(R"({{"push":"a","pause":"{}","hide":"b","mode":"x\u0007"}})",
                               long_binding),
                   kWindow, kProvider),
         "pause/resume binding is longer than 64 characters; HUD/full window binding contains "
         "control characters"},
        {"hud geometry without y",
         file_with("2", kAudio, kHotkeys, R"({"hud":{"x":1,"width":3,"height":4}})", kProvider),
         "the saved window geometry was unreadable and was reset: struct WindowGeometry is "
         "missing the required key y at line 1 column 212"},
        {"hud geometry of three values",
         file_with("2", kAudio, kHotkeys, R"({"hud":[1,2,3]})", kProvider),
         "the saved window geometry was unreadable and was reset: invalid length 3, expected "
         "struct WindowGeometry with 4 elements at line 1 column 212"},
        {"full geometry of five values",
         file_with("2", kAudio, kHotkeys, R"({"full":[1,2,3,4,5]})", kProvider),
         "the saved window geometry was unreadable and was reset: invalid length 5, expected "
         "struct WindowGeometry with 4 elements at line 1 column 213"},
        {"window as a number", file_with("2", kAudio, kHotkeys, "7", kProvider),
         "the saved window geometry was unreadable and was reset: expected struct "
         "WindowPreferences, got the number 7 at line 1 column 205"},
        {"window as null", file_with("2", kAudio, kHotkeys, "null", kProvider), std::nullopt},
        {"geometry coordinate beyond 32 bits",
         file_with("2", kAudio, kHotkeys, R"({"full":{"x":2147483648,"y":0,"width":1,"height":1}})",
                   kProvider),
         "the saved window geometry was unreadable and was reset: expected a signed 32-bit "
         "integer, got the number 2147483648 at line 1 column 218"},
        {"window with three values",
         file_with("2", kAudio, kHotkeys, "[null,null,null]", kProvider),
         "the saved window geometry was unreadable and was reset: expected struct "
         "WindowPreferences with at most 2 values, got an array of 3 at line 1 column 205"},
        // Unreadable: every section back to its defaults.
        {"empty file", "",
         "the settings file is not valid JSON: EOF while parsing a value at "
         "line 1 column 1",
         true},
        {"byte-order mark", "\xEF\xBB\xBF{}",
         "the settings file is not valid JSON: expected value at line 1 column 1", true},
        {"not UTF-8", "{\"audio\":{\"inputDevice\":\"\xff\"}}",
         "the settings file could not be read: stream did not contain valid UTF-8", true},
        {"model whisper",
         file_with("2", kAudio, kHotkeys, kWindow, kProvider, R"({"model":"whisper"})"),
         "the settings file is not valid JSON: unknown name \"whisper\", expected one of "
         "\"automatic\", \"qwen\", \"parakeet\", \"nemotron\" at line 1 column 114",
         true},
        {"version as a string", file_with("\"2\"", kAudio, kHotkeys, kWindow, kProvider),
         "the settings file is not valid JSON: expected an unsigned 32-bit integer or null, got "
         "the string \"2\" at line 1 column 12",
         true},
        {"audio null", R"({"audio":null})",
         "the settings file is not valid JSON: expected struct AudioPreferences, got null at "
         "line 1 column 10",
         true},
        {"headset mode null", R"({"audio":{"headsetMode":null}})",
         "the settings file is not valid JSON: expected a boolean, got null at line 1 column 25",
         true},
        {"top-level key twice", "{\"version\":2,\n  \"audio\":{},\n  \"audio\":{}}",
         "the settings file is not valid JSON: the key audio is given twice in struct "
         "SettingsFileIn at line 3 column 3",
         true},
        {"key twice inside audio", R"({"audio":{"headsetMode":true,"headsetMode":false}})",
         "the settings file is not valid JSON: the key headsetMode is given twice in struct "
         "AudioPreferences at line 1 column 30",
         true},
        {"trailing comma", "{\"version\":2,}",
         "the settings file is not valid JSON: key must be a string at line 1 column 14", true},
        {"text after the value", "{} x",
         "the settings file is not valid JSON: trailing characters at line 1 column 4", true},
        {"audio with four values", R"({"audio":[null,null,false,1]})",
         "the settings file is not valid JSON: expected struct AudioPreferences with at most 3 "
         "values, got an array of 4 at line 1 column 10",
         true},
        // Settings texts are UTF-8: a byte escape (as a writer that escapes undecodable bytes
        // leaves it) makes the file unreadable, never a text that no save could write back.
        {"byte escape in the input device",
         file_with("2", R"({"inputDevice":"Mic \udce9"})", kHotkeys, kWindow, kProvider),
         "the settings file is not valid JSON: lone trailing surrogate in hex escape at line 1 "
         "column 48",
         true},
        {"byte escape in the output device", R"({"audio":{"outputDevice":"\udc80"}})",
         "the settings file is not valid JSON: lone trailing surrogate in hex escape at line 1 "
         "column 33",
         true},
        {"byte escape in a binding", R"({"hotkeys":{"push":"\udce80"}})",
         "the settings file is not valid JSON: lone trailing surrogate in hex escape at line 1 "
         "column 27",
         true},
        {"byte escape in a selected model",
         R"({"provider":{"selectedModels":{"anthropic":"m\udcff"}}})",
         "the settings file is not valid JSON: lone trailing surrogate in hex escape at line 1 "
         "column 52",
         true},
        {"selected model that is not a text", R"({"provider":{"selectedModels":{"mock":1}}})",
         "the settings file is not valid JSON: expected a string, got the number 1 at line 1 "
         "column 39",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedSettings loaded = read_settings_text(c.text);
        EXPECT_EQ(loaded.issue, c.issue);
        EXPECT_EQ(loaded.unreadable, c.unreadable);
        if (c.unreadable) {
            EXPECT_EQ(loaded.records, SettingsRecords{});
        }
    }
}

// Each note resets only its own unit; the rest of the file is kept.
TEST(SettingsReader, ResetsOnlyTheDamagedUnit) {
    const LoadedSettings loaded = read_settings_text(file_with(
        "3", fmt::format(R"({{"inputDevice":"{}","headsetMode":true}})", repeat("é", 513)),
        R"({"push":"  CmdOrCtrl+Alt+G  ","pause":"   ","hide":"x\u0085y","mode":"\u00a0M\u00a0"})",
        R"({"hud":{"x":1,"y":"2","width":3,"height":4},"full":null})",
        R"({"selectedProvider":"openai-live","selectedModels":{"mock":"m","other":"o","anthropic":"a","mock":"m2"},"pendingCredentialDeletions":["mock","anthropic","anthropic","Anthropic","openai-live"]})"));
    EXPECT_FALSE(loaded.unreadable);
    const SettingsRecords& r = loaded.records;
    EXPECT_EQ(r.audio, AudioPreferences{});
    EXPECT_EQ(r.hotkeys.push, "CmdOrCtrl+Alt+G");
    EXPECT_EQ(r.hotkeys.pause, std::nullopt);
    EXPECT_EQ(r.hotkeys.hide, std::nullopt);
    EXPECT_EQ(r.hotkeys.mode, "M");
    EXPECT_EQ(r.transcription.model, SttPreference::Qwen);
    EXPECT_EQ(r.window, WindowPreferences{});
    EXPECT_EQ(r.provider.selected_provider, "openai-live");
    const std::map<std::string, std::string> models{{"anthropic", "a"}, {"mock", "m2"}};
    EXPECT_EQ(r.provider.selected_models, models);
    const std::vector<std::string> pending{"anthropic", "anthropic", "openai-live"};
    EXPECT_EQ(r.provider.pending_credential_deletions, pending);
    ASSERT_TRUE(loaded.issue);
    EXPECT_TRUE(loaded.issue->starts_with(
        "written by a different version of Tessaline (file 3, this build 2); input device name is "
        "longer than 512 characters; hide/show window binding contains control characters; the "
        "saved window geometry was unreadable and was reset: expected a signed 32-bit integer, "
        "got the string \"2\""))
        << *loaded.issue;
}

TEST(SettingsReader, DeviceNameAndBindingBounds) {
    struct Bound {
        std::string_view name;
        std::string audio;
        std::string hotkeys;
        std::optional<std::string> input;
        std::optional<std::string> push;
        bool noted;
    };
    const Bound cases[] = {
        {"512 characters pass", fmt::format(R"({{"inputDevice":"{}"}})", repeat("ü", 512)), "{}",
         repeat("ü", 512), std::nullopt, false},
        {"one space stays", R"({"inputDevice":" "})", "{}", " ", std::nullopt, false},
        {"empty text reads as absent", R"({"inputDevice":""})", "{}", std::nullopt, std::nullopt,
         false},
        {"64 characters pass", "{}", fmt::format(R"({{"push":"{}"}})", repeat("ß", 64)),
         std::nullopt, repeat("ß", 64), false},
        {"65 characters fail", "{}", fmt::format(R"({{"push":"{}"}})", repeat("k", 65)),
         std::nullopt, std::nullopt, true},
        {"U+00A0 inside passes", "{}", R"({"push":"a\u00a0b"})", std::nullopt, "a\u00a0b", false},
        {"U+0085 inside fails", "{}", R"({"push":"a\u0085b"})", std::nullopt, std::nullopt, true},
        {"white space at the ends is trimmed", "{}", R"({"push":"\u2003\u0085Ctrl+K\u3000 "})",
         std::nullopt, "Ctrl+K", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedSettings loaded = read_settings_text(
            fmt::format(R"({{"version":2,"audio":{},"hotkeys":{}}})", c.audio, c.hotkeys));
        EXPECT_EQ(loaded.records.audio.input_device, c.input);
        EXPECT_EQ(loaded.records.hotkeys.push, c.push);
        EXPECT_EQ(loaded.issue.has_value(), c.noted);
    }
}

TEST(SettingsReader, UsableGeometryBounds) {
    const LoadedSettings loaded = read_settings_text(
        R"({"version":2,"window":{"hud":{"x":-32767,"y":32767,"width":32767,"height":32767},)"
        R"("full":{"x":-32768,"y":0,"width":10,"height":10}}})");
    EXPECT_EQ(loaded.issue, std::nullopt);
    EXPECT_EQ(loaded.records.window.hud, (WindowGeometry{-32767, 32767, 32767, 32767}));
    EXPECT_EQ(loaded.records.window.full, std::nullopt);

    for (const std::string_view full :
         {R"({"x":0,"y":0,"width":0,"height":5})", R"({"x":0,"y":0,"width":5,"height":32768})"}) {
        SCOPED_TRACE(full);
        const LoadedSettings dropped = read_settings_text(fmt::format(
            R"({{"version":2,"window":{{"hud":{{"x":5,"y":6,"width":7,"height":8}},"full":{}}}}})",
            full));
        EXPECT_EQ(dropped.issue, std::nullopt);
        EXPECT_EQ(dropped.records.window.hud, (WindowGeometry{5, 6, 7, 8}));
        EXPECT_EQ(dropped.records.window.full, std::nullopt);
    }
}

// Every record may be written as an array of its values in key order; inside `window` the last
// of two equal keys counts, unknown keys are ignored everywhere.
TEST(SettingsReader, ArrayFormsRepeatedWindowKeysAndUnknownKeys) {
    const LoadedSettings loaded = read_settings_text(
        R"([2, ["In"], ["parakeet"], [null, "P"],)"
        R"( {"hud":{"x":1,"y":2,"width":3,"height":4,"x":9},"hud":[5,6,7,8],"extra":1},)"
        R"( ["anthropic", {"anthropic":"claude"}]])"
        "\n\t ");
    EXPECT_EQ(loaded.issue, std::nullopt);
    EXPECT_EQ(loaded.records.audio.input_device, "In");
    EXPECT_FALSE(loaded.records.audio.headset_mode);
    EXPECT_EQ(loaded.records.transcription.model, SttPreference::Parakeet);
    EXPECT_EQ(loaded.records.hotkeys.pause, "P");
    EXPECT_EQ(loaded.records.window.hud, (WindowGeometry{5, 6, 7, 8}));
    EXPECT_EQ(loaded.records.provider.selected_provider, "anthropic");

    const LoadedSettings tagged = read_settings_text(
        R"({"version":2,"future":{"x":1},"transcription":{"model":{"nemotron":null},"other":1}})");
    EXPECT_EQ(tagged.issue, std::nullopt);
    EXPECT_EQ(tagged.records.transcription.model, SttPreference::Nemotron);
}

TEST(SettingsReader, HostileNestingIsRefusedNotFollowed) {
    const std::string deep = repeat("[", 100000);
    const LoadedSettings loaded = read_settings_text(deep);
    EXPECT_TRUE(loaded.unreadable);
    ASSERT_TRUE(loaded.issue);
    EXPECT_EQ(*loaded.issue,
              "the settings file is not valid JSON: recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace tsl::app
