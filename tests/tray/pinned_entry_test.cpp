// Pinned-entry matching: known-folder entries compared as a suffix, whole paths compared after
// normalisation (slashes, case, the verbatim prefix), entries not promoted never match.
#include "tray/pinned_entry.h"

#include <gtest/gtest.h>

namespace tsl::tray {
namespace {

// With the escapes undone, the first input is \\?\C:/Tools/App.EXE. Lower-casing has to reach
// beyond ASCII, as the second line shows.
TEST(PinnedEntry, NormalisesSlashesCaseAndTheVerbatimPrefix) {
    EXPECT_EQ(normalize_exe_path("\\\\?\\C:/Tools/App.EXE"), "c:\\tools\\app.exe");
    EXPECT_EQ(normalize_exe_path("C:\\Ünïcode\\ÄPP.exe"), "c:\\ünïcode\\äpp.exe");
    // The prefix is removed only at the start, after the slashes were turned.
    EXPECT_EQ(normalize_exe_path("//?/c:/a"), "c:\\a");
    // The same characters after a drive are part of the path and stay.
    EXPECT_EQ(normalize_exe_path("c:\\\\?\\a"), "c:\\\\?\\a");
}

// The flag beside each entry's path says whether it is promoted; without it even an equal path
// does not match.
TEST(PinnedEntry, Matching) {
    struct Case {
        const char* name;
        std::vector<PinnedEntry> entries;
        std::string_view exe;
        bool matches;
    };
    // None of the executables below contains this id, so a match can come just from what follows
    // the closing brace. That rest keeps its leading backslash: \App\app.exe is no suffix of
    // \VendorApp\app.exe. An entry with nothing after the backslash must not match, or it would
    // fit any path ending in one.
    const std::string guid = "{6D809377-6AF0-444B-8957-A3773F02200E}";
    const Case cases[] = {
        {"known folder suffix",
         {{guid + "\\Vendor\\App\\app.exe", true}},
         "C:\\Program Files\\Vendor\\App\\APP.EXE",
         true},
        {"known folder suffix must start at a backslash",
         {{guid + "\\App\\app.exe", true}},
         "C:\\Program Files\\VendorApp\\app.exe",
         false},
        {"whole path with verbatim prefix",
         {{"C:/Tools/App.exe", true}},
         "\\\\?\\C:\\TOOLS\\APP.EXE",
         true},
        {"not promoted", {{"C:/Tools/App.exe", false}}, "C:\\Tools\\App.exe", false},
        {"brace without backslash is compared whole",
         {{"{abc}app.exe", true}},
         "x\\app.exe",
         false},
        {"brace without backslash, equal whole", {{"{abc}app.exe", true}}, "{ABC}APP.EXE", true},
        {"brace and backslash but nothing after", {{"{abc}\\", true}}, "c:\\{abc}\\", false},
        {"second entry matches",
         {{"c:\\other.exe", true}, {"c:\\app.exe", true}},
         "C:\\App.exe",
         true},
        {"no entries", {}, "c:\\app.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exe_matches_pinned_entry(c.entries, c.exe), c.matches);
    }
}

}  // namespace
}  // namespace tsl::tray
