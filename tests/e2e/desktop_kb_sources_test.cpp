// Knowledge sources in the real desktop window, inside the test environment: a folder of notes
// made at test time is chosen in the GTK folder dialog (driven with xdotool) from the settings
// sheet's "Add folder", stored in sources.json, and indexed; the spoken question played into the
// speakers then becomes a suggestion grounded in one of those notes, whose source badge names
// the folder, and pressing the badge hands that note's path to xdg-open (a stub on PATH).
#include "e2e/kb_road.h"
#include "e2e/session_road.h"
#include "kb/stub_opener.h"

#include <fmt/format.h>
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

// A sources.json the user broke by hand (one stray comma) outlives a folder added from the page:
// the save keeps its text as sources.json.unreadable beside the new list, and the page names the
// kept file. The control, the same list without the comma, is read and kept in the new list (its
// source switched off, so that the header keeps the same layout in both cases).
TEST(DesktopKnowledgeSources, AHandEditedListThatCannotBeReadOutlivesAFolderAddedFromThePage) {
    struct Case {
        const char* name;
        const char* comma;
        bool readable;
    };
    for (const Case& c : {Case{"one stray comma", ",", false}, Case{"the control", "", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string why;
        ASSERT_TRUE(prepare_road(dir, why)) << why;
        const fs::path notes = fs::path(dir.path()) / "Support notes";
        kb::test::write_file(notes / "billing.md", "# Billing\n\nInvoices go out monthly.\n");
        const fs::path config = fs::path(dir.path()) / "config";
        const fs::path folder = config / "app.tessaline.desktop";
        const fs::path hand_made = fs::path(dir.path()) / "Hand made";
        fs::create_directories(hand_made);
        const std::string hand_edited =
            "{\n  \"version\": 1,\n  \"sources\": [\n    {\"id\": \"hand\", \"label\": \"Hand "
            "made\", \"type\": \"folder\", \"path\": \"" +
            hand_made.string() + "\", \"weight\": 2.5, \"enabled\": false}" + c.comma +
            "\n  ]\n}\n";
        kb::test::write_file(folder / "sources.json", hand_edited);

        ProcessOptions options = road_options(dir);
        options.env["XDG_CONFIG_HOME"] = config.string();
        options.env["GTK_USE_PORTAL"] = "0";
        RunningProcess app({app_executable()}, options);
        const auto window = wait_for_app_window(app, why);
        ASSERT_TRUE(window.has_value()) << why;
        ASSERT_TRUE(app.wait_for_out(
            fmt::format("[kb] {} configured source(s) from ", c.readable ? 1 : 0), 5s))
            << logs_of(app);
        ASSERT_TRUE(press_start_listening(app, *window));
        ASSERT_TRUE(app.wait_for_out("[app] capture state: Running", 30s)) << logs_of(app);
        ASSERT_TRUE(app.wait_for_out("[webview] status: live", 10s)) << logs_of(app);

        ASSERT_TRUE(press_add_folder(app, *window));
        ASSERT_TRUE(type_folder_in_dialog(notes, 10s)) << logs_of(app);
        ASSERT_TRUE(confirm_folder_in_dialog());
        ASSERT_TRUE(
            app.wait_for_out(fmt::format("[kb] {} source(s) saved", c.readable ? 2 : 1), 15s))
            << logs_of(app);
        const fs::path kept = folder / "sources.json.unreadable";
        const std::string stored = read_text(folder / "sources.json");
        EXPECT_NE(stored.find("\"path\": \"" + notes.string() + "\""), std::string::npos) << stored;
        if (c.readable) {
            EXPECT_FALSE(fs::exists(kept));
            EXPECT_NE(stored.find("\"weight\": 2.5"), std::string::npos) << stored;
        } else {
            EXPECT_EQ(read_text(kept), hand_edited);
            EXPECT_TRUE(
                app.wait_for_out("[webview] the stored source list could not be read; the "
                                 "save kept it as " +
                                     kept.string(),
                                 10s))
                << logs_of(app);
        }
        std::this_thread::sleep_for(500ms);
        screenshot(c.readable ? "desktop_kb_hand_edited_list_control"
                              : "desktop_kb_hand_edited_list_kept");
        const ProcessResult stopped = app.stop();
        EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    }
}

}  // namespace
}  // namespace tsl::test
