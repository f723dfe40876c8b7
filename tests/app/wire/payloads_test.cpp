// Serialised forms of the page payloads and command replies, compared byte for byte.
#include "app/wire/command_payloads.h"
#include "app/wire/event_payloads.h"
#include "app/wire/serialised_enums.h"
#include "vad/vad_config_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tsl::app {
namespace {

constexpr std::uint64_t kAbove2To53 = (std::uint64_t{1} << 53) + 1;

TEST(CaptureStatePayload, FailureOnlyForLostAndDegraded) {
    struct Case {
        CaptureState state;
        CaptureFailure stored;
        std::string_view json;
    };
    constexpr Case cases[] = {
        {CaptureState::Idle, CaptureFailure::Transcription, R"({"state":"idle","failure":null})"},
        {CaptureState::CheckingMicrophone, CaptureFailure::AudioDevice,
         R"({"state":"checking-microphone","failure":null})"},
        {CaptureState::Running, CaptureFailure::Transcription,
         R"({"state":"running","failure":null})"},
        // A failure kind left from an earlier loss is not reported for Paused.
        {CaptureState::Paused, CaptureFailure::Transcription,
         R"({"state":"paused","failure":null})"},
        {CaptureState::Stopped, CaptureFailure::Transcription,
         R"({"state":"stopped","failure":null})"},
        {CaptureState::DeviceLost, CaptureFailure::AudioDevice,
         R"({"state":"device-lost","failure":"audio-device"})"},
        {CaptureState::DeviceLost, CaptureFailure::Transcription,
         R"({"state":"device-lost","failure":"transcription"})"},
        {CaptureState::DeviceDegraded, CaptureFailure::Transcription,
         R"({"state":"device-degraded","failure":"transcription"})"},
        {CaptureState::DeviceDegraded, CaptureFailure::AudioDevice,
         R"({"state":"device-degraded","failure":"audio-device"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(to_json(CaptureStatePayload{c.state, c.stored, std::nullopt}), c.json);
    }
    EXPECT_EQ(to_json(CaptureStatePayload{CaptureState::Running, CaptureFailure::AudioDevice,
                                          "connecting to 127.0.0.1:9: Connection refused"}),
              R"({"state":"running","failure":null,)"
              R"("cloudFailure":"connecting to 127.0.0.1:9: Connection refused"})");
}

TEST(TranscriptSegmentPayload, FullNumbersAndEscapedText) {
    TranscriptSegmentPayload segment;
    segment.speaker = Speaker::Other;
    segment.text = "say \"hi\" \\ now\nCafé";
    segment.t_start_ms = 0;
    segment.t_end_ms = 30;
    segment.is_final = true;
    segment.timing = {7, kAbove2To53, kAbove2To53 + 2, std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(to_json(segment),
              R"({"speaker":"other","text":"say \"hi\" \\ now\nCafé","tStartMs":0,"tEndMs":30,)"
              R"("isFinal":true,"timing":{"segmentToken":7,"vadFlushMonotonicNs":9007199254740993,)"
              R"("sttStartedMonotonicNs":9007199254740995,)"
              R"("sttFinalMonotonicNs":18446744073709551615}})");
}

TEST(TranscriptSegmentPayload, ControlCharactersAreEscaped) {
    TranscriptSegmentPayload segment;
    segment.text = std::string("a\x01\tb", 4);
    EXPECT_EQ(to_json(segment),
              R"({"speaker":"user","text":"a\u0001\tb","tStartMs":0,"tEndMs":0,"isFinal":false,)"
              R"("timing":{"segmentToken":0,"vadFlushMonotonicNs":0,"sttStartedMonotonicNs":0,)"
              R"("sttFinalMonotonicNs":0}})");
}

TEST(MicrophoneLevel, BareFloatWithNullForNonFinite) {
    struct Case {
        float level;
        std::string_view json;
    };
    const Case cases[] = {
        {0.0f, "0.0"},   {1.0f, "1.0"},           {0.1f, "0.1"},
        {0.25f, "0.25"}, {std::nanf(""), "null"}, {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(microphone_level_json(c.level), c.json);
    }
}

TEST(SmallEventPayloads, KeysInOrder) {
    EXPECT_EQ(to_json(AudioDeviceSelection{AudioDeviceKind::Output, std::nullopt, "Speakers", false,
                                           true}),
              R"({"kind":"output","requestedName":null,"selectedName":"Speakers",)"
              R"("fellBack":false,"usedDefault":true})");
    EXPECT_EQ(
        to_json(AudioDeviceSelection{AudioDeviceKind::Input, "Headset", "Microphone", true, true}),
        R"({"kind":"input","requestedName":"Headset","selectedName":"Microphone",)"
        R"("fellBack":true,"usedDefault":true})");
    EXPECT_EQ(to_json(WindowModePayload{WindowMode::Hud}), R"({"mode":"hud"})");
    EXPECT_EQ(to_json(ActionPayload{"window-mode"}), R"({"action":"window-mode"})");
}

TEST(AudioSettingsPayload, DefaultsAndMissingSampleRate) {
    AudioSettingsPayload empty;
    EXPECT_EQ(to_json(empty),
              R"({"devices":[],"preferences":{"inputDevice":null,"outputDevice":null,)"
              R"("headsetMode":false},"issue":null,"path":null})");

    AudioSettingsPayload listed;
    listed.devices = {{"Microphone", AudioDeviceKind::Input, true, 48000},
                      {"HDMI", AudioDeviceKind::Output, false, std::nullopt}};
    listed.preferences = {"Microphone", std::nullopt, true};
    listed.issue = "a; b";
    listed.path = "/home/u/.config/app.tessaline.desktop/settings.json";
    EXPECT_EQ(to_json(listed),
              R"({"devices":[{"name":"Microphone","kind":"input","isDefault":true,)"
              R"("sampleRate":48000},{"name":"HDMI","kind":"output","isDefault":false,)"
              R"("sampleRate":null}],"preferences":{"inputDevice":"Microphone",)"
              R"("outputDevice":null,"headsetMode":true},"issue":"a; b",)"
              R"("path":"/home/u/.config/app.tessaline.desktop/settings.json"})");
}

TEST(AudioPreferences, PrettyLayoutKeepsKeyOrder) {
    JsonWriter w(JsonWriter::Layout::Pretty);
    write_json(w, AudioPreferences{std::nullopt, "Speakers", false});
    EXPECT_EQ(w.text(),
              "{\n  \"inputDevice\": null,\n  \"outputDevice\": \"Speakers\",\n"
              "  \"headsetMode\": false\n}");
}

TEST(HotkeySettingsPayload, EntriesInOrder) {
    HotkeySettingsPayload payload;
    payload.actions = {
        {"push", "CmdOrCtrl+Alt+G", "CmdOrCtrl+Alt+G", true, std::nullopt},
        {"pause", "Ctrl+Space+", "CmdOrCtrl+Alt+H", false,
         "'Ctrl+Space+' is not a usable key combination (unknown key)"},
    };
    payload.session_live = true;
    EXPECT_EQ(to_json(payload),
              R"({"actions":[{"action":"push","binding":"CmdOrCtrl+Alt+G",)"
              R"("defaultBinding":"CmdOrCtrl+Alt+G","globalActive":true,"issue":null},)"
              R"({"action":"pause","binding":"Ctrl+Space+","defaultBinding":"CmdOrCtrl+Alt+H",)"
              R"("globalActive":false,)"
              R"j("issue":"'Ctrl+Space+' is not a usable key combination (unknown key)"}],)j"
              R"("sessionLive":true})");
}

TEST(SttSettingsPayload, EveryKeyInOrder) {
    SttSettingsPayload payload;
    payload.requested = SttPreference::Automatic;
    payload.recommended = SttPreference::Parakeet;
    payload.effective = std::nullopt;
    payload.active = std::nullopt;
    payload.fallback_reason = "no model";
    payload.hardware = {8, 16, kAbove2To53, true, true, false, true, false};
    payload.catalog = {{SttPreference::Nemotron, "Nemotron", ModelTier::Recommended, "fast"}};
    payload.availability = {{SttPreference::Qwen, false, "missing runtime"},
                            {SttPreference::Parakeet, true, std::nullopt}};
    payload.can_change = true;
    EXPECT_EQ(to_json(payload),
              R"({"requested":"automatic","recommended":"parakeet","effective":null,)"
              R"("active":null,"fallbackReason":"no model","issue":null,)"
              R"("hardware":{"physicalCores":8,"logicalCores":16,)"
              R"("totalMemoryBytes":9007199254740993,"sse42":true,"avx2":true,"fma":false,)"
              R"("f16c":true,"bmi2":false},"catalog":[{"id":"nemotron","name":"Nemotron",)"
              R"("tier":"recommended","qualification":"fast"}],"availability":[{"model":"qwen",)"
              R"("available":false,"reason":"missing runtime"},{"model":"parakeet",)"
              R"("available":true,"reason":null}],"canChange":true})");
}

TEST(NativeClockSample, AboveTwoToThe53IsAPlainInteger) {
    EXPECT_EQ(to_json(NativeClockSample{kAbove2To53}), R"({"monotonicNs":9007199254740993})");
    EXPECT_EQ(to_json(NativeClockSample{std::numeric_limits<std::uint64_t>::max()}),
              R"({"monotonicNs":18446744073709551615})");
}

TEST(VadConfig, CompactAndIndented) {
    const vad::VadConfig config{600, 5000};
    EXPECT_EQ(to_json(config), R"({"hangoverMs":600,"maxUtteranceMs":5000})");
    JsonWriter pretty(JsonWriter::Layout::Pretty);
    write_json(pretty, config);
    EXPECT_EQ(pretty.text(), "{\n  \"hangoverMs\": 600,\n  \"maxUtteranceMs\": 5000\n}");
}

TEST(SerialisedEnums, NamesAndDebugForms) {
    EXPECT_EQ(to_string(CaptureState::CheckingMicrophone), "checking-microphone");
    EXPECT_EQ(to_string(BrokerKind::DevFallback), "dev-fallback");
    EXPECT_EQ(to_string(ModelTier::Recommended), "recommended");
    EXPECT_EQ(to_string(AudioDeviceKind::Output), "output");
    EXPECT_EQ(debug_form(CaptureState::DeviceLost, CaptureFailure::AudioDevice),
              "DeviceLost(AudioDevice)");
    EXPECT_EQ(debug_form(CaptureState::DeviceDegraded, CaptureFailure::Transcription),
              "DeviceDegraded(Transcription)");
    EXPECT_EQ(debug_form(CaptureState::Paused, CaptureFailure::Transcription), "Paused");
    EXPECT_EQ(debug_form(Speaker::Other), "Other");
    EXPECT_EQ(debug_form(SttPreference::Nemotron), "Nemotron");
}

TEST(SerialisedEnums, ReadingPreferencesAndModes) {
    struct Case {
        std::string_view json;
        std::optional<SttPreference> read;
        std::string_view message;
    };
    const Case cases[] = {
        {R"("qwen")", SttPreference::Qwen, ""},
        {R"("automatic")", SttPreference::Automatic, ""},
        {R"({"qwen":null})", SttPreference::Qwen, ""},
        {R"("Nemotron")", std::nullopt,
         R"(unknown name "Nemotron", expected one of "automatic", "qwen", "parakeet", "nemotron")"},
        {R"("whisper")", std::nullopt,
         R"(unknown name "whisper", expected one of "automatic", "qwen", "parakeet", "nemotron")"},
        {R"(" qwen")", std::nullopt,
         R"(unknown name " qwen", expected one of "automatic", "qwen", "parakeet", "nemotron")"},
        {R"({"qwen":1})", std::nullopt,
         R"(expected one of "automatic", "qwen", "parakeet", "nemotron", got an object)"},
        {R"({"qwen":null,"nemotron":null})", std::nullopt,
         R"(expected one of "automatic", "qwen", "parakeet", "nemotron", got an object)"},
        {"2", std::nullopt,
         R"(expected one of "automatic", "qwen", "parakeet", "nemotron", got the number 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto read = read_stt_preference(nlohmann::json::parse(c.json));
        if (c.read) {
            ASSERT_TRUE(read.has_value()) << read.error();
            EXPECT_EQ(*read, *c.read);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.message);
        }
    }
    EXPECT_EQ(read_window_mode(nlohmann::json::parse(R"({"full":null})")), WindowMode::Full);
    EXPECT_EQ(read_window_mode(nlohmann::json("HUD")).error(),
              R"(unknown name "HUD", expected "hud" or "full")");
}

}  // namespace
}  // namespace tsl::app
