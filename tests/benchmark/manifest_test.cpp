/*
 * Checks how a reference set's manifest is loaded and how the paths around it are confined to its
 * folder. Most tests are tables: each row's text is written to a file in a temporary folder,
 * loaded, and its full error text compared, with a fixed word standing for success. The manifest
 * that loads supplies the canonical folder against which external hypotheses are then checked.
 * Sample and output paths are tested against such a folder too, with links and parent steps that
 * lead out of it.
 */
#include "benchmark/external_hypotheses.h"
#include "benchmark/private_output.h"
#include "benchmark/reference_manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace tsl::benchmark {
namespace {

namespace fs = std::filesystem;

// The entries every valid set needs: both speakers and the three required scenarios.
const std::string kRequiredEntries =
    R"({"id":"q","audio":"q.wav","speaker":"user","scenario":"quiet_onset","reference":"Hallo zusammen"},)"
    R"({"id":"s","audio":"s.wav","speaker":"other","scenario":"short_interjection","reference":"Ja, genau"},)"
    R"({"id":"c","audio":"c.wav","speaker":"user","scenario":"constant_noise","reference":"Guten Tag"})";

// Puts extra entries behind the three required ones, so a case fails for its own entry and not for
// a missing speaker or scenario. The comma is added only when there are extras, which keeps the
// JSON valid. Another `head` swaps the version and language.
std::string manifest_with(const std::string& extra_entries,
                          const std::string& head = R"("version":1,"language":"de")") {
    return "{" + head + R"(,"entries":[)" + kRequiredEntries +
           (extra_entries.empty() ? "" : "," + extra_entries) + "]}";
}

// One entry of `words` distinct words whose terms are those words, and `extra` last when given.
std::string long_entry(int words, const std::string& extra) {
    std::string reference;
    std::string terms;
    // For two words and the extra "x" this gives the reference "w0 w1" and the terms "w0", "w1"
    // and "x". With 80,000 words the last is "w79999", so "w80000" is the first one absent.
    for (int i = 0; i < words; ++i) {
        const std::string word = "w" + std::to_string(i);
        reference += (i > 0 ? " " : "") + word;
        terms += (i > 0 ? ",\"" : "\"") + word + "\"";
    }
    if (!extra.empty()) {
        terms += ",\"" + extra + "\"";
    }
    return manifest_with(
        R"({"id":"long","audio":"a","speaker":"user","scenario":"general","reference":")" +
        reference + R"(","critical_terms":[)" + terms + "]}");
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ManifestFiles : public ::testing::Test {
protected:
    // Success is turned into the text "loaded", so that one expected string per row covers both
    // outcomes. Each call overwrites the same m.json.
    std::string load_error(const std::string& text) {
        write_file(dir_ / "m.json", text);
        auto loaded = load_reference_manifest(dir_ / "m.json");
        return loaded ? std::string("loaded") : render_joined(loaded.error());
    }
    tsl::test::TempDir dir_;
};

TEST_F(ManifestFiles, ChecksAndTheirTexts) {
    const std::string m = dir_ / "m.json";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Terms are compared as words without case or punctuation: "E-Mail" and "e mail" are
    // duplicates, "mail adresse" is found inside "E-Mail-Adresse", and "--" has no word left. "ja
    // ja nein" in "ja ja ja nein" matches only from the second word, so a search must not skip
    // ahead after a failed start. The 80,000-word rows would need up to 6.4 billion comparisons if
    // each term were tried at each word. When several scenarios are missing, the first one checked
    // is named.
    const Case cases[] = {
        {"valid", manifest_with(""), "loaded"},
        {"version 2", manifest_with("", R"("version":2,"language":"de")"), "loaded"},
        {"version 3", manifest_with("", R"("version":3,"language":"de")"),
         "unsupported manifest version 3; expected 1 or 2"},
        {"language case", manifest_with("", R"("version":1,"language":"DE")"),
         "reference language must be 'de', got 'DE'"},
        {"no entries", R"({"version":1,"language":"de","entries":[]})",
         "reference manifest has no entries"},
        {"unknown entry key",
         manifest_with(
             R"({"id":"x","audio":"x.wav","speaker":"user","scenario":"general","reference":"a","notes":"n"})"),
         "parsing manifest '" + m +
             "': unknown field `notes`, expected one of `id`, `audio`, `speaker`, `source`, "
             "`scenario`, `reference`, `critical_terms` at line 1 column 422"},
        {"unknown top key", R"({"version":1,"comment":""})",
         "parsing manifest '" + m +
             "': unknown field `comment`, expected one of `version`, `language`, `entries` at "
             "line 1 column 22"},
        {"repeated key", R"({"version":1,"version":1})",
         "parsing manifest '" + m + "': duplicate field `version` at line 1 column 22"},
        {"ids differ by a space",
         manifest_with(
             R"({"id":"a","audio":"a","speaker":"user","scenario":"general","reference":"x"},)"
             R"({"id":"a ","audio":"a","speaker":"user","scenario":"general","reference":"x"})"),
         "loaded"},
        {"duplicate id",
         manifest_with(
             R"({"id":"q","audio":"a","speaker":"user","scenario":"general","reference":"x"})"),
         "reference entry IDs must be non-empty and unique: 'q'"},
        {"blank id",
         manifest_with(
             R"({"id":"  ","audio":"a","speaker":"user","scenario":"general","reference":"x"})"),
         "reference entry IDs must be non-empty and unique: '  '"},
        {"a NUL in a sample path",
         manifest_with(
             R"({"id":"z","audio":"a.wav\u0000x","speaker":"user","scenario":"general","reference":"x"})"),
         "reference entry 'z' has a sample path with an embedded NUL"},
        {"no ground truth",
         manifest_with(
             R"({"id":"g","audio":"a","speaker":"user","scenario":"general","reference":" "})"),
         "reference entry 'g' has no ground truth"},
        {"blank no-speech",
         manifest_with(
             R"({"id":"n","audio":"a","speaker":"user","scenario":"no_speech","reference":"  "})"),
         "loaded"},
        {"no-speech with words",
         manifest_with(
             R"({"id":"n","audio":"a","speaker":"user","scenario":"no_speech","reference":"hallo"})"),
         "no-speech entry 'n' must have an empty reference"},
        {"no-speech with a term",
         manifest_with(
             R"({"id":"n","audio":"a","speaker":"user","scenario":"no_speech","reference":"","critical_terms":["hallo"]})"),
         "reference entry 'n' critical term 'hallo' is absent from its ground truth"},
        {"empty term",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"x","critical_terms":["--"]})"),
         "reference entry 't' has an empty critical term"},
        {"duplicate term",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"Bitte die E-Mail-Adresse","critical_terms":["E-Mail","e mail"]})"),
         "reference entry 't' has duplicate critical term 'e mail'"},
        {"term present",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"Bitte die E-Mail-Adresse","critical_terms":["mail adresse"]})"),
         "loaded"},
        {"term out of order",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"Bitte die E-Mail-Adresse","critical_terms":["adresse mail"]})"),
         "reference entry 't' critical term 'adresse mail' is absent from its ground truth"},
        {"a term after a false start",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"ja ja ja nein","critical_terms":["ja ja nein"]})"),
         "loaded"},
        {"a term inside a longer one",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"eins zwei drei","critical_terms":["eins zwei drei","zwei"]})"),
         "loaded"},
        {"a term cut short by the end",
         manifest_with(
             R"({"id":"t","audio":"a","speaker":"user","scenario":"general","reference":"eins zwei drei","critical_terms":["zwei drei vier"]})"),
         "reference entry 't' critical term 'zwei drei vier' is absent from its ground truth"},
        {"80,000 words, each a term", long_entry(80'000, ""), "loaded"},
        {"80,000 words and a term absent from them", long_entry(80'000, "w80000"),
         "reference entry 'long' critical term 'w80000' is absent from its ground truth"},
        {"no other speaker",
         R"({"version":1,"language":"de","entries":[)"
         R"({"id":"q","audio":"q","speaker":"user","scenario":"quiet_onset","reference":"a"}]})",
         "reference set must contain speaker role Other"},
        {"no quiet onset nor noise",
         R"({"version":1,"language":"de","entries":[)"
         R"({"id":"q","audio":"q","speaker":"user","scenario":"short_interjection","reference":"a"},)"
         R"({"id":"o","audio":"o","speaker":"other","scenario":"general","reference":"a"}]})",
         "reference set must contain scenario QuietOnset"},
        {"no noise",
         R"({"version":1,"language":"de","entries":[)"
         R"({"id":"q","audio":"q","speaker":"user","scenario":"short_interjection","reference":"a"},)"
         R"({"id":"o","audio":"o","speaker":"other","scenario":"quiet_onset","reference":"a"}]})",
         "reference set must contain scenario ConstantNoise"},
        {"speaker case",
         R"({"version":1,"language":"de","entries":[{"id":"q","audio":"q","speaker":"User"}]})",
         "parsing manifest '" + m +
             "': unknown variant `User`, expected `user` or `other` at line 1 column 78"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load_error(c.text), c.error);
    }

    write_file(m, manifest_with(""));
    auto loaded = load_reference_manifest(m);
    ASSERT_TRUE(loaded);
    // The required entries give neither a source nor critical terms, so these are the defaults for
    // absent keys.
    EXPECT_EQ(loaded->manifest.entries[0].source, SampleSource::Corpus);
    EXPECT_TRUE(loaded->manifest.entries[0].critical_terms.empty());
    EXPECT_EQ(loaded->folder, fs::canonical(dir_.path()));
    EXPECT_EQ(loaded->digest.substr(0, 7), "sha256:");
    // Seven characters for "sha256:" and 64 hexadecimal digits for the 32-byte hash.
    EXPECT_EQ(loaded->digest.size(), 71u);

    auto missing = load_reference_manifest(dir_ / "none.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(render_joined(missing.error()),
              "reading manifest '" + (dir_ / "none.json") + "': No such file or directory");
}

// A bare name has no parent part, so the folder must come from the current one. The result is
// canonical and stays valid after the current folder changes back.
TEST_F(ManifestFiles, BareFileNameUsesTheCurrentFolder) {
    write_file(dir_ / "m.json", manifest_with(""));
    const auto previous = fs::current_path();
    fs::current_path(dir_.path());
    auto loaded = load_reference_manifest("m.json");
    // The current folder belongs to the whole process. It is restored before the first assertion,
    // as a failing ASSERT would leave the test at once and later tests would run in the wrong
    // place.
    fs::current_path(previous);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->folder, fs::canonical(dir_.path()));
}

TEST_F(ManifestFiles, SamplePathsStayBelowTheFolder) {
    fs::create_directories(dir_ / "set/audio");
    write_file(dir_ / "set/audio/a.wav", "x");
    write_file(dir_ / "outside.wav", "x");
    fs::create_symlink(dir_ / "outside.wav", dir_ / "set/link.wav");
    const auto folder = fs::canonical(dir_ / "set");

    // A parent step is allowed as long as the resolved path ends below the folder; the result no
    // longer contains it.
    auto inside = resolve_sample_path(folder, "audio/../audio/a.wav");
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, folder / "audio/a.wav");
    struct Case {
        const char* audio;
        std::string error;
    };
    // The file behind link.wav exists, so it is refused for where the link leads and not for its
    // name. The absolute path has an error of its own, and a missing file fails while being
    // resolved.
    const Case cases[] = {
        {"../outside.wav", "sample escapes the private reference-set folder: '../outside.wav'"},
        {"link.wav", "sample escapes the private reference-set folder: 'link.wav'"},
        {"/etc/passwd", "sample paths must be relative to the manifest: '/etc/passwd'"},
        {"missing.wav", "resolving sample 'missing.wav' below '" + folder.string() +
                            "': No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audio);
        auto resolved = resolve_sample_path(folder, c.audio);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(render_joined(resolved.error()), c.error);
    }
    // The limit is compared in seconds, before rounding. 1,199 seconds are 19.98 minutes, which
    // the message rounds to 20.0, so the text reads as if the set were long enough although it is
    // refused.
    EXPECT_TRUE(check_minimum_duration(1200.0));
    EXPECT_EQ(check_minimum_duration(1199.0).error().message(),
              "reference set is 20.0 minutes; requires at least 20.0 minutes");
    EXPECT_EQ(check_minimum_duration(60.0).error().message(),
              "reference set is 1.0 minutes; requires at least 20.0 minutes");
}

TEST_F(ManifestFiles, ExternalHypothesesChecks) {
    fs::create_directories(dir_ / "set");
    write_file(dir_ / "set/m.json", manifest_with(""));
    auto loaded = load_reference_manifest(dir_ / "set/m.json");
    ASSERT_TRUE(loaded);
    const std::string h = dir_ / "set/h.json";
    auto hypotheses = [](const std::string& head, const std::string& utterances) {
        return "{" + head + R"(,"utterances":[)" + utterances + "]}";
    };
    // The seconds are the integer 0 here, so a number without a decimal point is accepted and zero
    // counts as non-negative.
    const std::string good_head =
        R"("schemaVersion":1,"engine":"e","model":"m","configuration":"c","processingSeconds":0)";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // An utterance may have empty text, and an empty list is read as well, although the manifest
    // has three entries: reading doesn't ask for complete coverage. Negative zero passes because
    // it isn't less than zero, while -0.5 is refused.
    const Case cases[] = {
        {"valid", hypotheses(good_head, R"({"id":"q","text":""})"), "read"},
        {"negative zero",
         hypotheses(
             R"("schemaVersion":1,"engine":"e","model":"m","configuration":"c","processingSeconds":-0.0)",
             ""),
         "read"},
        {"schema 2",
         hypotheses(
             R"("schemaVersion":2,"engine":"e","model":"m","configuration":"c","processingSeconds":0)",
             ""),
         "unsupported external hypothesis schema 2; expected 1"},
        {"blank engine",
         hypotheses(
             R"("schemaVersion":1,"engine":" ","model":"m","configuration":"c","processingSeconds":0)",
             ""),
         "external engine, model and configuration must be non-empty"},
        {"negative seconds",
         hypotheses(
             R"("schemaVersion":1,"engine":"e","model":"m","configuration":"c","processingSeconds":-0.5)",
             ""),
         "external processingSeconds must be finite and non-negative"},
        {"duplicate id", hypotheses(good_head, R"({"id":"q","text":"a"},{"id":"q","text":"b"})"),
         "external hypotheses contain duplicate ID 'q'"},
        {"unknown key", hypotheses(good_head, R"({"id":"q","text":"a","score":1})"),
         "parsing external hypotheses '" + h +
             "': unknown field `score`, expected `id` or `text` at line 1 column 128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(h, c.text);
        auto read = read_external_hypotheses(h, *loaded);
        EXPECT_EQ(read ? std::string("read") : render_joined(read.error()), c.error);
    }
    // The content would be read without error inside the set, so the refusal can only come from
    // the place of the file, one level above the manifest's folder.
    write_file(dir_ / "h.json", hypotheses(good_head, ""));
    auto outside = read_external_hypotheses(dir_ / "h.json", *loaded);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message(),
              "external hypotheses contain transcript text and must stay below '" +
                  loaded->folder.string() + "'");
}

TEST_F(ManifestFiles, PrivateOutputsStayBelowTheFolder) {
    fs::create_directories(dir_ / "set/sub");
    fs::create_directories(dir_ / "sibling");
    // Three links lead out of the set: one to a folder, one to an existing file and one to a file
    // that doesn't exist yet. The first two must be refused on resolving, while the third is left
    // to the writer.
    fs::create_symlink(dir_ / "sibling", dir_ / "set/escape");
    write_file(dir_ / "sibling/victim.json", "keep");
    fs::create_symlink(dir_ / "sibling/victim.json", dir_ / "set/report.json");
    fs::create_symlink(dir_ / "sibling/new.json", dir_ / "set/dangling.json");
    const auto folder = fs::canonical(dir_ / "set");
    const std::string below = "must stay below '" + folder.string() + "'";

    // The parent is resolved and the last name added to it, so the file need not exist. A trailing
    // slash is dropped, and the set's folder itself is accepted.
    EXPECT_EQ(*resolve_private_output(folder, dir_ / "set/sub/r.json"), folder / "sub/r.json");
    EXPECT_EQ(*resolve_private_output(folder, dir_ / "set/sub/"), folder / "sub");
    EXPECT_EQ(*resolve_private_output(folder, dir_ / "set"), folder);
    struct Case {
        std::string output;
        std::string error;
    };
    // "set/sub/.." would lead back to the set's own folder, yet it is refused because its last
    // part names no file. A missing parent is an error too; resolving doesn't create it.
    const Case cases[] = {
        {dir_ / "sibling/r.json", "private benchmark output " + below},
        {dir_ / "set/../sibling", "private benchmark output " + below},
        {dir_ / "set/escape", "private benchmark output " + below},
        {dir_ / "set/escape/r.json", "private benchmark output " + below},
        {dir_ / "set/report.json", "private benchmark output " + below},
        {dir_ / "set/sub/..",
         "private output path has no final component: '" + (dir_ / "set/sub/..") + "'"},
        {dir_ / "set/missing/r.json", "resolving private output parent '" +
                                          (dir_ / "set/missing/r.json") +
                                          "': No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto resolved = resolve_private_output(folder, c.output);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(render_joined(resolved.error()), c.error);
    }
    // A dangling link resolves to itself; writing replaces the link instead of following it, as
    // it does for a link that appears after resolving, and a link planted at the temporary name.
    auto dangling = resolve_private_output(folder, dir_ / "set/dangling.json");
    ASSERT_TRUE(dangling);
    EXPECT_TRUE(write_private_file(*dangling, "x"));
    // The link sits at the output's name plus ".tmp". The write must succeed without going through
    // it and leave it in place, which the is_symlink check below confirms.
    fs::create_symlink(dir_ / "sibling/victim.json", dir_ / "set/planted.json.tmp");
    EXPECT_TRUE(write_private_file(dir_ / "set/planted.json", "y"));
    // This path was refused by the resolver above. It is passed straight to the writer to stand
    // for a link that appears after the check.
    EXPECT_TRUE(write_private_file(dir_ / "set/report.json", "z"));
    EXPECT_FALSE(fs::exists(dir_ / "sibling/new.json"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "set/planted.json.tmp"));
    for (const auto* name : {"dangling.json", "planted.json", "report.json"}) {
        // symlink_status doesn't follow links, so a link that was still there would be seen as one
        // and not as the regular file behind it.
        const auto status = fs::symlink_status(fs::path(dir_ / "set") / name);
        EXPECT_TRUE(fs::is_regular_file(status)) << name;
        EXPECT_EQ(status.permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    }
    // Both report.json and the planted temporary name pointed at this file, so its old content
    // shows that neither write went through a link.
    std::ifstream victim(dir_ / "sibling/victim.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
}

}  // namespace
}  // namespace tsl::benchmark
