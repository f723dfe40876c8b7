// The preference arguments as the page sends them, and save_audio_preferences through the
// dispatcher.
#include "app/audio_settings_state.h"
#include "app/command_test_host.h"
#include "app/settings/preference_argument_readers.h"
#include "app/settings/settings_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

namespace tsl::app {
namespace {

// Checks how JSON from the page turns into preference records, first at the readers alone and then
// through a whole command call. Tables of JSON texts go straight into each reader, and a refusal
// must match its expected message word for word. The second test sends commands to one host whose
// audio settings state carries over from call to call, so its steps depend on their order: the
// refusal without a folder has to come before the settings path is set.
struct ArgumentCase {
    std::string_view json;
    std::optional<std::string_view> error;  // none: accepted
};

template <class Reader>
void expect_arguments(Reader reader, std::initializer_list<ArgumentCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The parse throws on malformed text, so each case has to be valid JSON; a bare string
        // needs its own quotes, as in "x".
        const auto read = reader(nlohmann::json::parse(c.json));
        if (c.error) {
            // Returns from this helper before error() is read on an accepted value. The rest of
            // this table is skipped, but the calling test goes on to its next table.
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), *c.error);
        } else {
            EXPECT_TRUE(read) << read.error();
        }
    }
}

TEST(PreferenceArguments, AcceptedAndRefusedForms) {
    // An array fills the fields by position and may stop early, so [] passes while a fourth value
    // is one too many. Null stands for no device, but the boolean does not take it.
    expect_arguments(read_audio_preferences_argument,
                     {{R"({"headsetMode":true,"unknown":1})", std::nullopt},
                      {R"(["In", null, true])", std::nullopt},
                      {"[]", std::nullopt},
                      {R"(["In", null, true, 4])",
                       "expected struct AudioPreferences with at most 3 values, got an array of 4"},
                      {R"({"inputDevice":3})", "expected a string or null, got the number 3"},
                      {R"({"headsetMode":null})", "expected a boolean, got null"},
                      {R"("x")", R"(expected struct AudioPreferences, got the string "x")"}});
    expect_arguments(
        read_hotkey_preferences_argument,
        {{R"({"push":"  Alt+P  ","mode":null})", std::nullopt},
         {R"(["a","b","c","d"])", std::nullopt},
         {R"(["a","b","c","d","e"])",
          "expected struct HotkeyPreferences with at most 4 values, got an array of 5"},
         {R"({"hide":false})", "expected a string or null, got the boolean false"}});
    // A name matches by exact case, and the object form counts only with a single known key
    // holding null. Leaving the model out is accepted, while an explicit null is refused.
    expect_arguments(
        read_transcription_preferences_argument,
        {{R"({"model":{"qwen":null}})", std::nullopt},
         {R"(["nemotron"])", std::nullopt},
         {"{}", std::nullopt},
         {R"({"model":"whisper"})",
          R"(unknown name "whisper", expected one of "automatic", "qwen", "parakeet", "nemotron")"},
         {R"({"model":"Qwen"})",
          R"(unknown name "Qwen", expected one of "automatic", "qwen", "parakeet", "nemotron")"},
         {R"({"model":{"qwen":1}})",
          R"(expected one of "automatic", "qwen", "parakeet", "nemotron", got an object)"},
         {R"({"model":{"qwen":null,"parakeet":null}})",
          R"(expected one of "automatic", "qwen", "parakeet", "nemotron", got an object)"},
         {R"({"model":null})",
          R"(expected one of "automatic", "qwen", "parakeet", "nemotron", got null)"}});

    const auto headset_only =
        read_audio_preferences_argument(nlohmann::json::parse(R"({"headsetMode":true})"));
    EXPECT_EQ(headset_only.value(), (AudioPreferences{std::nullopt, std::nullopt, true}));
    const auto tagged = read_transcription_preferences_argument(
        nlohmann::json::parse(R"({"model":{"qwen":null}})"));
    EXPECT_EQ(tagged.value().model, SttPreference::Qwen);
}

TEST(PreferenceCommands, SaveAudioPreferencesThroughTheDispatcher) {
    test::CommandTestHost host;
    const auto no_folder = host.call("save_audio_preferences", R"({"preferences":{}})");
    EXPECT_FALSE(no_folder.ok);
    EXPECT_EQ(no_folder.body,
              "this run has no configuration directory, so device choices cannot be saved");

    test::TempDir dir;
    const auto path = settings_path_in(dir.path());
    host.state<AudioSettingsState>().settings.lock()->settings_path = path;
    const auto refused =
        host.call("save_audio_preferences", R"({"preferences":{"outputDevice":"Out\u0007"}})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body, "output device name contains control characters");
    EXPECT_FALSE(std::filesystem::exists(path));

    // The dispatcher puts the key and command in front of the reader's own message.
    const auto wrong = host.call("save_stt_preferences", R"({"preferences":{"model":"whisper"}})");
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.body,
              "invalid value for key preferences of command save_stt_preferences: unknown name "
              R"("whisper", expected one of "automatic", "qwen", "parakeet", "nemotron")");

    // The empty output name ends up as no device, both on disk and in memory.
    const auto saved = host.call("save_audio_preferences", R"({"preferences":["Mic", "", true]})");
    EXPECT_TRUE(saved.ok) << saved.body;
    EXPECT_EQ(saved.body, "null");
    EXPECT_EQ(load_settings(path).records.audio, (AudioPreferences{"Mic", std::nullopt, true}));
    EXPECT_EQ(host.state<AudioSettingsState>().settings.lock()->preferences,
              (AudioPreferences{"Mic", std::nullopt, true}));
    // An exact match, so the refused calls before must have logged nothing here.
    EXPECT_EQ(host.log().out(), "[audio] device preferences saved\n");
}

}  // namespace
}  // namespace tsl::app
