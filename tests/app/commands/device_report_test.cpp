/*
 * Checks the JSON that answers a request for the audio devices. The first test gives the report
 * builder a ready listing or an error and covers how that error joins an existing settings issue.
 * The second runs the whole reply against a scripted host and also checks what is printed. Both
 * compare the complete text, so the order of the keys counts too.
 */
#include "app/commands/device_report.h"

#include "app/wire/command_payloads.h"
#include "app/commands/audio_device_commands.h"
#include "common/log.h"
#include "platform/audio/scripted_audio_host.h"

#include <gtest/gtest.h>

namespace tsl::app {
namespace {

using platform::audio::Direction;
using platform::audio::SampleFormat;
using platform::audio::scripted_input;
using platform::audio::scripted_output;
using platform::audio::ScriptedAudioHost;

// One combination of settings issue and listing result, with the whole reply expected for it.
struct ReportCase {
    const char* name;
    std::optional<std::string> settings_issue;
    bool listing_fails;
    std::string json;
};

TEST(ListDevicesReport, PutsAListingErrorIntoTheIssueAfterTheSettingsIssue) {
    AudioSettings settings;
    settings.preferences.input_device = "Desk Mic";
    settings.preferences.headset_mode = true;
    settings.settings_path = "/home/u/.config/app.tessaline.desktop/settings.json";
    AudioDeviceInfo mic{"Desk Mic", AudioDeviceKind::Input, true, 48000};
    const std::string prefs =
        R"("preferences":{"inputDevice":"Desk Mic","outputDevice":null,"headsetMode":true})";
    const std::string path = R"("path":"/home/u/.config/app.tessaline.desktop/settings.json")";
    const std::string row =
        R"({"name":"Desk Mic","kind":"input","isDefault":true,"sampleRate":48000})";
    // When both problems are present they are joined with "; " and the settings issue comes first.
    // A failed listing gives an empty device array but leaves the preferences and the path in
    // place.
    const ReportCase cases[] = {
        {"listing works", std::nullopt, false,
         "{\"devices\":[" + row + "]," + prefs + ",\"issue\":null," + path + "}"},
        {"listing works, settings issue kept", "bad key", false,
         "{\"devices\":[" + row + "]," + prefs + ",\"issue\":\"bad key\"," + path + "}"},
        {"listing fails", std::nullopt, true,
         "{\"devices\":[]," + prefs + ",\"issue\":\"output-device enumeration failed: x\"," + path +
             "}"},
        {"listing fails after a settings issue", "bad key", true,
         "{\"devices\":[]," + prefs +
             ",\"issue\":\"bad key; output-device enumeration failed: x\"," + path + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings object is shared by the rows, so the issue is set anew each time, also back
        // to none.
        settings.settings_issue = c.settings_issue;
        Result<std::vector<AudioDeviceInfo>> listing =
            c.listing_fails
                ? Result<std::vector<AudioDeviceInfo>>(fail("output-device enumeration failed: x"))
                : Result<std::vector<AudioDeviceInfo>>({mic});
        EXPECT_EQ(to_json(list_devices_report(settings, listing)), c.json);
    }
}

TEST(ListAudioDevicesReply, AnswersWithoutAConfigurationFolderAndPrintsAFailedListing) {
    ScriptedAudioHost host;
    host.add_device(scripted_input("m", "Microphone", {16000, 1, SampleFormat::F32}));
    host.add_device(scripted_output("s", "Speakers", {48000, 2, SampleFormat::F32}));
    // Only the output side gets a default, so the microphone is reported with isDefault false and
    // the speakers with true.
    host.set_default(Direction::Output, "s");
    AudioSettingsState settings;
    log::Capture lines;
    EXPECT_EQ(
        to_json(list_audio_devices_reply(host, settings)),
        R"({"devices":[{"name":"Microphone","kind":"input","isDefault":false,"sampleRate":16000},)"
        R"({"name":"Speakers","kind":"output","isDefault":true,"sampleRate":48000}],)"
        R"("preferences":{"inputDevice":null,"outputDevice":null,"headsetMode":false},)"
        R"("issue":null,"path":null})");
    EXPECT_EQ(lines.out(), "");

    // The same capture stays open, so the last check also shows that the failure is printed
    // exactly once and the successful listing not at all.
    host.fail_enumeration("no server", 1);
    EXPECT_EQ(to_json(list_audio_devices_reply(host, settings)),
              R"({"devices":[],"preferences":{"inputDevice":null,"outputDevice":null,)"
              R"("headsetMode":false},"issue":"output-device enumeration failed: no server",)"
              R"("path":null})");
    EXPECT_EQ(lines.out(), "[audio] output-device enumeration failed: no server\n");
}

}  // namespace
}  // namespace tsl::app
