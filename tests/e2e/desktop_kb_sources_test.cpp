// Knowledge sources in the real desktop window, inside the test environment: a folder of notes
// made at test time is chosen in the GTK folder dialog (driven with xdotool) from the settings
// sheet's "Add folder", stored in sources.json, and indexed; the spoken question played into the
// speakers then becomes a suggestion grounded in one of those notes, whose source badge names
// the folder, and pressing the badge hands that note's path to xdg-open (a stub on PATH).
#include "e2e/kb_road.h"
#include "e2e/session_road.h"
#include "kb/stub_opener.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DesktopKnowledgeSources, APickedFolderGroundsTheSuggestionAndItsBadgeOpensTheNote) {
    TempDir dir;
    std::string why;
    ASSERT_TRUE(prepare_road(dir, why)) << why;
    const fs::path notes = fs::path(dir.path()) / "Support notes";
    const fs::path password_note = notes / "password-reset.md";
    kb::test::write_file(password_note,
                         "# Password reset\n\nTo reset your password open the account page and "
                         "choose Forgot password; the link arrives by e-mail.\n");
    kb::test::write_file(notes / "billing.md",
                         "# Billing\n\nInvoices are sent on the first working day of the month.\n");
    kb::test::StubOpenerOnPath opener;

    ProcessOptions options = road_options(dir);
    const fs::path config = fs::path(dir.path()) / "config";
    options.env["XDG_CONFIG_HOME"] = config.string();
    options.env["GTK_USE_PORTAL"] = "0";
    RunningProcess app({app_executable()}, options);
    const auto window = wait_for_app_window(app, why);
    ASSERT_TRUE(window.has_value()) << why;
    ASSERT_TRUE(app.wait_for_out("[kb] 0 configured source(s) from ", 1s)) << logs_of(app);

    ASSERT_TRUE(press_start_listening(app, *window));
    ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] status: live", 10s)) << logs_of(app);

    ASSERT_TRUE(press_add_folder(app, *window));
    ASSERT_TRUE(type_folder_in_dialog(notes, 10s)) << logs_of(app);
    screenshot("desktop_kb_folder_dialog");
    ASSERT_TRUE(confirm_folder_in_dialog());
    ASSERT_TRUE(app.wait_for_out("[kb] folder admitted: " + notes.string() + "\n", 10s))
        << logs_of(app);
    ASSERT_TRUE(
        app.wait_for_out("[webview] knowledge rebuilt: Support notes (2 docs, weight 1) — ", 10s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[kb] 1 source(s) saved", 10s)) << logs_of(app);
    const std::string stored = read_text(config / "app.tessaline.desktop" / "sources.json");
    EXPECT_NE(stored.find("\"path\": \"" + notes.string() + "\""), std::string::npos) << stored;
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_kb_source_added");
    ASSERT_TRUE(press_keys(*window, {"Escape"}));

    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(play_question(dir));
    ASSERT_TRUE(app.wait_for_out("[app] Other transcript: how do i reset my password", 30s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] suggestion rendered: [answer] [Support notes] ", 15s))
        << logs_of(app);
    std::this_thread::sleep_for(1500ms);
    screenshot("desktop_kb_grounded_suggestion");

    ASSERT_TRUE(press_source_badge(app, *window));
    ASSERT_TRUE(app.wait_for_out("[kb] opened a knowledge-base file", 10s)) << logs_of(app);
    EXPECT_EQ(opener.received(), std::vector<std::string>{password_note.string()});

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

}  // namespace
}  // namespace tsl::test
