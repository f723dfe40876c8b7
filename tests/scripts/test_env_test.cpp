// scripts/test-env keeps the caller's desktop out: whatever display, Wayland socket or sound
// server the caller names, the command it runs sees only the environment's own, or none.
#include "support/process.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace tsl::test {
namespace {

/// The three variables as the command sees them (absent when unset), with the caller's set.
std::map<std::string, std::optional<std::string>> seen_by_command(
    const std::map<std::string, std::optional<std::string>>& parts) {
    ProcessOptions options;
    options.env = parts;
    // Set after the caller's parts are copied, so these three values win over any in the parts and
    // the script is always started with a foreign desktop.
    options.env["DISPLAY"] = ":97";
    options.env["WAYLAND_DISPLAY"] = "wayland-caller";
    options.env["PULSE_SERVER"] = "unix:/run/user/caller/pulse/native";
    options.timeout = std::chrono::milliseconds(60000);
    const ProcessResult result =
        run_process({std::string(TSL_SOURCE_DIR) + "/scripts/test-env", "env"}, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Starting with all three names unset keeps the map at three entries, so a variable missing
    // from the output reads as none and at() cannot throw.
    std::map<std::string, std::optional<std::string>> seen{{"DISPLAY", std::nullopt},
                                                           {"WAYLAND_DISPLAY", std::nullopt},
                                                           {"PULSE_SERVER", std::nullopt}};
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The split is at the first equals sign, so a value may contain more of them. Lines
        // without one, such as the rest of a value that spans lines, are skipped.
        const auto equals = line.find('=');
        if (equals != std::string::npos && seen.contains(line.substr(0, equals))) {
            seen[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return seen;
}

TEST(TestEnv, TheCallersDisplayAndSoundServerNeverReachTheCommand) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> parts;
        bool own_display;
        bool own_sound;
    };
    const Case cases[] = {
        {"without display and sound server",
         {{"TSL_TEST_ENV_NO_X", "1"}, {"TSL_TEST_ENV_NO_PULSE", "1"}},
         false,
         false},
        {"with its own display and sound server", {}, true, true},
    };
    // The first case turns both servers off through the script's switches, the second leaves them
    // on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen = seen_by_command(c.parts);
        ASSERT_EQ(seen.size(), 3u);
        const auto& display = seen.at("DISPLAY");
        if (c.own_display) {
            ASSERT_TRUE(display.has_value());
            EXPECT_NE(*display, ":97");
        } else {
            EXPECT_EQ(display, std::nullopt);
        }
        // The Wayland socket is removed in both cases, since the environment offers none of its
        // own.
        EXPECT_EQ(seen.at("WAYLAND_DISPLAY"), std::nullopt);
        const auto& sound = seen.at("PULSE_SERVER");
        // The sound variable is set even when there is no server: it then names a path ending in
        // /no-sound-server, so the caller's server is not reached.
        ASSERT_TRUE(sound.has_value());
        EXPECT_NE(*sound, "unix:/run/user/caller/pulse/native");
        // Position 5 is just after the five characters of "unix:", so the socket path must begin
        // there.
        EXPECT_EQ(sound->find("/tmp/tsl-env-"), 5u) << *sound;
        EXPECT_EQ(sound->ends_with(c.own_sound ? "/runtime/pulse/native" : "/no-sound-server"),
                  true)
            << *sound;
    }
}

}  // namespace
}  // namespace tsl::test
