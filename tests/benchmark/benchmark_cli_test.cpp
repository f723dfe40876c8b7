// The export and score modes through the real executable, on reference sets made here: silent
// WAV samples with German ground truths, and hypotheses with planted edits.
#include "benchmark/report_json.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

namespace tsl::benchmark {
namespace {

namespace fs = std::filesystem;
using tsl::test::run_process;

// Appends the low byte first, because WAV headers store integers in little-endian order; shifting
// makes the result independent of the host's byte order. 0x1234 becomes the bytes 34 12. The
// export test builds its expected header bytes with it too.
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
// Same order for four bytes: 16000 is 0x3E80 and becomes 80 3E 00 00.
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A silent 16-bit PCM WAV file.
void write_silent_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels,
                      std::uint32_t frames) {
    // Two bytes per sample and channel. The product is 32 bits wide, like the size fields it
    // fills, so it must stay below 4 GiB. 96000 mono frames give 192000 bytes.
    const std::uint32_t data = frames * channels * 2;
    std::string s = "RIFF";
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of format chunk, 8
    // of data chunk header, then the samples. The whole file is therefore 44 + data bytes, which
    // the export test relies on.
    put32(s, 36 + data);
    s += "WAVEfmt ";
    // Length of the format chunk's body, followed by format tag 1 for plain PCM.
    put32(s, 16);
    put16(s, 1);
    put16(s, channels);
    put32(s, rate);
    // Bytes per second, then bytes per frame. Both must agree with the rate, channels and sample
    // width, or the header contradicts itself.
    put32(s, rate * channels * 2);
    put16(s, static_cast<std::uint16_t>(channels * 2));
    put16(s, 16);
    s += "data";
    put32(s, data);
    // Zero is the resting level of signed 16-bit samples, so zero bytes are silence.
    s.append(data, '\0');
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // executable is started on it.
    std::ofstream(path, std::ios::binary) << s;
}

// Reads in binary mode so that comparisons hold byte for byte. A file that cannot be opened reads
// as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Adds quotes without escaping anything, so the text must hold no quote, backslash or control
// character. The words, separators, IDs and paths used here meet that.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// One word as written in a ground truth and in its normalised form, as code points too.
struct Word {
    // Goes into the JSON files, while the two other forms feed the expected distances.
    std::string written;
    std::string normalized;
    // Needed because character distances count code points, not UTF-8 bytes: "müller" has 6
    // characters but 7 bytes.
    std::u32string characters;
};

// Normalising lowers the case and keeps umlauts and ß: "Straße" becomes "straße", not "strasse".
// The expected counts depend on that.
const std::vector<Word> kWords = {
    {"Müller", "müller", U"müller"}, {"Straße", "straße", U"straße"},
    {"grün", "grün", U"grün"},       {"Übung", "übung", U"übung"},
    {"schön", "schön", U"schön"},    {"Größe", "größe", U"größe"},
    {"Äpfel", "äpfel", U"äpfel"},    {"Tür", "tür", U"tür"},
    {"fünf", "fünf", U"fünf"},       {"Öl", "öl", U"öl"},
    {"Bücher", "bücher", U"bücher"}, {"Haus", "haus", U"haus"},
    {"heute", "heute", U"heute"},    {"morgen", "morgen", U"morgen"},
    {"Bitte", "bitte", U"bitte"},    {"danke", "danke", U"danke"},
    {"Anruf", "anruf", U"anruf"},    {"Rechnung", "rechnung", U"rechnung"},
    {"Konto", "konto", U"konto"},    {"Kündigung", "kündigung", U"kündigung"},
};
// Substitutes and insertions, none of which occurs in a ground truth.
const std::vector<Word> kStrangers = {
    {"falsch", "falsch", U"falsch"}, {"Käse", "käse", U"käse"}, {"Wüste", "wüste", U"wüste"}};

// Each separator holds a space, so neighbouring words stay apart. The expected distances ignore
// punctuation, so the scores match only if the executable drops it as well, the free-standing dash
// included.
const char* const kPunctuation[] = {" ", ", ", "! ", " – ", "? ", ". ", " (", ") "};

// Joins the written forms with random separators and a final full stop. It draws once per gap from
// the shared generator, so an added or moved call changes all the data generated after it. No
// words give an empty string, which is how a sample without speech gets a blank reference.
std::string render(const std::vector<const Word*>& words, std::mt19937& random) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += kPunctuation[random() % std::size(kPunctuation)];
        }
        out += words[i]->written;
    }
    return words.empty() ? out : out + ".";
}

// Joins the normalised words with single spaces, which count as characters: "haus" and "öl" give
// 7.
std::u32string joined_characters(const std::vector<const Word*>& words) {
    std::u32string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += (i > 0 ? U" " : U"") + words[i]->characters;
    }
    return out;
}

// The plain Levenshtein distance, written independently of the benchmark's alignment.
template <class T>
std::uint64_t distance(const std::vector<T>& a, const std::vector<T>& b) {
    // d[i][j] is the cheapest way to turn the first i elements of a into the first j of b. The
    // extra row and column stand for the empty prefix, so an empty input needs no special case:
    // the result is the other input's length.
    std::vector<std::vector<std::uint64_t>> d(a.size() + 1,
                                              std::vector<std::uint64_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Takes the cheapest of a deletion, an insertion, and a match or substitution. {haus,
            // heute} against {haus, falsch, heute} costs 1, for the insertion.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
    }
    return d[a.size()][b.size()];
}

// Sums over the whole set. The error rates are total edits divided by total reference length, not
// a mean of the rates of single samples.
struct Expected {
    std::uint64_t word_distance = 0;
    std::uint64_t reference_words = 0;
    std::uint64_t character_distance = 0;
    std::uint64_t reference_characters = 0;
};

// A reference set of `count` six-second silent samples (20 minutes for 200) below
// <dir>/set, with one hypotheses file whose texts carry planted edits.
struct GeneratedSet {
    fs::path folder;
    fs::path manifest;
    fs::path hypotheses;
    Expected expected;
};

GeneratedSet make_set(const fs::path& dir, std::size_t count) {
    GeneratedSet set;
    set.folder = dir / "set";
    fs::create_directories(set.folder / "audio");
    // The fixed seed makes each run build the same set. The standard fixes this generator's
    // output, and plain remainders are used instead of library distributions, whose results may
    // differ between implementations.
    std::mt19937 random(20240611);
    std::string entries;
    std::string hypotheses;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = "utt-" + std::to_string(i);
        const std::string audio = "audio/" + std::to_string(i) + ".wav";
        // 96000 frames at 16000 Hz last six seconds, so no sample of this set needs resampling.
        write_silent_wav(set.folder / audio, 16000, 1, 96000);
        // The first five samples cover the special scenarios, with two of them lacking speech; the
        // rest are general.
        const char* scenario = i == 0   ? "quiet_onset"
                               : i == 1 ? "short_interjection"
                               : i == 2 ? "constant_noise"
                               : i < 5  ? "no_speech"
                                        : "general";
        // Must pick the same indices as "no_speech" above, so that those entries get an empty
        // reference.
        const bool silent = i == 3 || i == 4;
        std::vector<const Word*> reference;
        if (!silent) {
            // Gives 3 to 12 words.
            const std::size_t length = 3 + random() % 10;
            for (std::size_t w = 0; w < length; ++w) {
                // The pointers stay valid because kWords is constant and outlives the set.
                reference.push_back(&kWords[random() % kWords.size()]);
            }
        }
        // Plant edits: substitutions, deletions and insertions at random places.
        std::vector<const Word*> hypothesis = reference;
        // Between 0 and 3 edits. They can overlap: a word inserted and then deleted again costs
        // nothing. The expected distance is therefore computed from the final texts and not taken
        // from this count.
        const std::size_t edits = random() % 4;
        for (std::size_t e = 0; e < edits; ++e) {
            const auto kind = random() % 3;
            const Word* stranger = &kStrangers[random() % kStrangers.size()];
            // Replacing and deleting need a word to act on. With an empty hypothesis both fall
            // through to the insertion, which avoids a remainder by zero and gives samples without
            // speech some invented words.
            if (kind == 0 && !hypothesis.empty()) {
                hypothesis[random() % hypothesis.size()] = stranger;
            } else if (kind == 1 && !hypothesis.empty()) {
                hypothesis.erase(hypothesis.begin() +
                                 static_cast<std::ptrdiff_t>(random() % hypothesis.size()));
            } else {
                // The extra place allows insertion at the end, and keeps the divisor at 1 when the
                // hypothesis is empty.
                hypothesis.insert(hypothesis.begin() + static_cast<std::ptrdiff_t>(
                                                           random() % (hypothesis.size() + 1)),
                                  stranger);
            }
        }
        std::vector<std::string> ref_words;
        std::vector<std::string> hyp_words;
        for (const auto* w : reference) {
            ref_words.push_back(w->normalized);
        }
        for (const auto* w : hypothesis) {
            hyp_words.push_back(w->normalized);
        }
        const auto ref_chars = joined_characters(reference);
        const auto hyp_chars = joined_characters(hypothesis);
        // A sample without speech adds its inserted words to the distance but nothing to the
        // reference length: two strangers there add 2 edits and 0 words.
        set.expected.word_distance += distance(ref_words, hyp_words);
        set.expected.reference_words += ref_words.size();
        set.expected.character_distance +=
            distance(std::vector<char32_t>(ref_chars.begin(), ref_chars.end()),
                     std::vector<char32_t>(hyp_chars.begin(), hyp_chars.end()));
        set.expected.reference_characters += ref_chars.size();

        // The reference and the hypothesis are rendered by separate calls, so even identical word
        // lists usually differ in punctuation, which must not count as an edit.
        entries += std::string(i == 0 ? "" : ",") + R"({"id":)" + quoted(id) + R"(,"audio":)" +
                   quoted(audio) + R"(,"speaker":)" + (i % 2 == 0 ? R"("user")" : R"("other")") +
                   R"(,"scenario":)" + quoted(scenario) + R"(,"reference":)" +
                   quoted(render(reference, random)) + "}";
        hypotheses += std::string(i == 0 ? "" : ",") + R"({"id":)" + quoted(id) + R"(,"text":)" +
                      quoted(render(hypothesis, random)) + "}";
    }
    set.manifest = set.folder / "manifest.json";
    write_text(set.manifest, R"({"version":2,"language":"de","entries":[)" + entries + "]}");
    set.hypotheses = set.folder / "hypotheses.json";
    // The 60 processing seconds matter to the score test: over 1200 seconds of audio they give a
    // real-time factor of 0.05.
    write_text(set.hypotheses,
               R"({"schemaVersion":1,"engine":"other-engine","model":"large","configuration":)"
               R"("beam-4","processingSeconds":60.0,"utterances":[)" +
                   hypotheses + "]}");
    return set;
}

// Puts the executable's path before the arguments and allows the run 60 seconds.
tsl::test::ProcessResult run_app(const std::vector<std::string>& args) {
    std::vector<std::string> argv{tsl::test::app_executable()};
    argv.insert(argv.end(), args.begin(), args.end());
    tsl::test::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    return run_process(argv, options);
}

// The tests share one generated set, built once because its 200 WAV files take about 38 MB. They
// also write into its folder, so a new test needs file names that don't clash with the others.
class ScoreMode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new tsl::test::TempDir();
        set_ = new GeneratedSet(make_set(dir_->path(), 200));
    }
    static void TearDownTestSuite() {
        delete set_;
        delete dir_;
    }
    static tsl::test::TempDir* dir_;
    static GeneratedSet* set_;
};
tsl::test::TempDir* ScoreMode::dir_ = nullptr;
GeneratedSet* ScoreMode::set_ = nullptr;

TEST_F(ScoreMode, ScoresLikeAStraightforwardComputation) {
    const auto output = set_->folder / "report.json";
    const auto result = run_app({"benchmark-score", set_->manifest.string(),
                                 set_->hypotheses.string(), "--output", output.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The executable reports resolved paths, and the temporary folder may itself be reached
    // through a symbolic link.
    const auto folder = fs::canonical(set_->folder);
    EXPECT_EQ(result.out,
              "wrote local benchmark report to " + (folder / "report.json").string() + "\n");
    EXPECT_EQ(result.err, "");

    // The report must be readable and writable by its owner and closed to everyone else.
    EXPECT_EQ(fs::status(output).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const auto text = read_text(output);
    ASSERT_EQ(text.back(), '\n');
    auto report = BenchmarkReport::deserialize(text);
    ASSERT_TRUE(report) << report.error().message();
    const auto& e = set_->expected;
    EXPECT_EQ(report->reference_words, e.reference_words);
    EXPECT_EQ(report->word_edits.total(), e.word_distance);
    EXPECT_EQ(report->reference_characters, e.reference_characters);
    EXPECT_EQ(report->character_edits.total(), e.character_distance);
    // Allows for rounding in the last digits; the integer counts above must match exactly.
    EXPECT_DOUBLE_EQ(report->wer,
                     static_cast<double>(e.word_distance) / static_cast<double>(e.reference_words));
    EXPECT_DOUBLE_EQ(report->cer, static_cast<double>(e.character_distance) /
                                      static_cast<double>(e.reference_characters));
    // Guards the set itself: with almost no planted edits, the comparisons above would prove
    // little. About 1.5 edits on 7.5 words per sample put the rate well above this bound.
    EXPECT_GT(report->wer, 0.05);

    // These values come from the hypotheses file, whose "configuration" appears in the report as
    // the decoder.
    EXPECT_EQ(report->engine, "other-engine");
    EXPECT_EQ(report->model, "large");
    EXPECT_EQ(report->decoder, "beam-4");
    EXPECT_EQ(report->vad, "external");
    EXPECT_FALSE(report->context_carry_over);
    EXPECT_EQ(report->timing_method, std::string(kExternalTimingMethod));
    // 200 samples of 6 seconds; the next line checks 60 / 1200.
    EXPECT_EQ(report->reference_seconds, 1200.0);
    EXPECT_EQ(report->real_time_factor, 0.05);
    EXPECT_EQ(report->vad_config, (vad::VadConfig{600, 5000}));
    EXPECT_EQ(report->latency, LatencySummary{});
    ASSERT_EQ(report->utterances.size(), 200u);
    // The hypotheses file gives one processing time for the whole set, so the timings of single
    // utterances stay at their defaults.
    for (const auto& u : report->utterances) {
        EXPECT_EQ(u.processing_seconds, 0.0);
        EXPECT_EQ(u.timing, SegmentTimingSummary{});
        // A hypothesis is blank exactly when it has no words here.
        EXPECT_EQ(u.emitted_utterances, u.hypothesis_words > 0 ? 1u : 0u);
    }

    // Standard output carries the same text, and a second run is byte for byte the same.
    const auto first =
        run_app({"benchmark-score", set_->manifest.string(), set_->hypotheses.string()});
    // Without "--output" the report goes to standard output. Two runs are needed to show that
    // nothing in it varies from run to run.
    const auto second =
        run_app({"benchmark-score", set_->manifest.string(), set_->hypotheses.string()});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, text);
    EXPECT_EQ(second.out, first.out);
}

TEST_F(ScoreMode, OutputsAndHypothesesOutsideTheFolderAreRefused) {
    const auto folder = fs::canonical(set_->folder);
    const std::string below = "'" + folder.string() + "'\n";
    const auto outside = dir_->path() + "/outside.json";
    write_text(outside, "keep");
    // The link lies inside the folder but leads out of it, so a check of the path as given would
    // accept it. The target has to be resolved first.
    fs::create_symlink(outside, set_->folder / "linked.json");
    // A copy of valid hypotheses, so that their location is the one reason left to refuse them.
    fs::copy_file(set_->hypotheses, dir_->path() + "/hypotheses.json",
                  fs::copy_options::overwrite_existing);
    // Beside the set's folder, where a temporary file for the folder itself would go.
    const auto beside = set_->folder.string() + ".tmp";
    write_text(beside, "keep");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first two messages repeat the argument as typed, trailing slash included, while the
    // others name the resolved folder.
    const Case cases[] = {
        {{"--output", set_->folder.string()},
         "Error: private output '" + set_->folder.string() + "' is a folder, not a file\n"},
        {{"--output", set_->folder.string() + "/"},
         "Error: private output '" + set_->folder.string() + "/' is a folder, not a file\n"},
        {{"--output", dir_->path() + "/report.json"},
         "Error: private benchmark output must stay below " + below},
        {{"--output", (set_->folder / "linked.json").string()},
         "Error: private benchmark output must stay below " + below},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"benchmark-score", set_->manifest.string(),
                                      set_->hypotheses.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run_app(args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // A refusal must come before any write: neither the link's target nor the file beside the
    // folder may change.
    EXPECT_EQ(read_text(outside), "keep");
    EXPECT_EQ(read_text(beside), "keep");
    EXPECT_FALSE(fs::exists(dir_->path() + "/report.json"));

    const auto result =
        run_app({"benchmark-score", set_->manifest.string(), dir_->path() + "/hypotheses.json"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "Error: external hypotheses contain transcript text and must stay below " + below);
}

// A small set: three entries, one of them an 8 kHz stereo file.
class SmallSet : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(dir_.path()) / "set";
        fs::create_directories(folder_);
        write_silent_wav(folder_ / "q.wav", 16000, 1, 16000);
        write_silent_wav(folder_ / "s.wav", 8000, 2, 8000);
        write_silent_wav(folder_ / "c.wav", 16000, 1, 8000);
        write_text(
            folder_ / "m.json",
            R"({"version":1,"language":"de","entries":[)"
            R"({"id":"q","audio":"q.wav","speaker":"user","scenario":"quiet_onset","reference":"Hallo zusammen"},)"
            R"({"id":"s","audio":"s.wav","speaker":"other","scenario":"short_interjection","reference":"Ja, genau","critical_terms":["genau"]},)"
            R"({"id":"c","audio":"c.wav","speaker":"user","scenario":"constant_noise","reference":"Guten Tag"}]})");
        canonical_ = fs::canonical(folder_);
    }
    std::string hypotheses(const std::string& utterances) {
        const auto path = folder_ / "h.json";
        write_text(path, R"({"schemaVersion":1,"engine":"e","model":"m","configuration":"c",)"
                         R"("processingSeconds":1,"utterances":[)" +
                             utterances + "]}");
        return path.string();
    }
    tsl::test::TempDir dir_;
    fs::path folder_;
    fs::path canonical_;
};

TEST_F(SmallSet, ScoreRefusesBadIdsAndShortSets) {
    const std::string q = R"({"id":"q","text":"hallo"})";
    const std::string s = R"({"id":"s","text":"ja"})";
    const std::string c = R"({"id":"c","text":"guten tag"})";
    const std::string x = R"({"id":"x","text":"extra"})";
    struct Case {
        std::string utterances;
        std::string err;
        // Every sample was loaded before the refusal (an unknown ID is refused only then).
        bool loaded;
    };
    const Case cases[] = {
        {q + "," + q + "," + s + "," + c, "Error: external hypotheses contain duplicate ID 'q'\n",
         false},
        {q + "," + x + "," + c, "Error: external hypotheses are missing ID 's'\n", false},
        {q + "," + s + "," + c + "," + x, "Error: external hypotheses contain unknown ID 'x'\n",
         true},
        {q + "," + s + "," + c,
         "Error: reference set is 0.0 minutes; requires at least 20.0 minutes\n", true},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.utterances);
        const auto result =
            run_app({"benchmark-score", (folder_ / "m.json").string(), hypotheses(cs.utterances),
                     "--output", (folder_ / "r.json").string()});
        EXPECT_EQ(result.exit_code, 1);
        // The resampling line appears only once the stereo sample was loaded.
        const auto err = result.err.substr(result.err.find("Error:"));
        EXPECT_EQ(err, cs.err);
        EXPECT_EQ(result.err.find("resampling") != std::string::npos, cs.loaded) << result.err;
        EXPECT_FALSE(fs::exists(folder_ / "r.json"));
    }
}

TEST_F(SmallSet, ExportWritesUniformWavsAndAnIndex) {
    const auto out = folder_ / "export";
    const auto result = run_app({"benchmark-export", (folder_ / "m.json").string(), out.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "[stt] resampling 8000 Hz -> 16000 Hz (linear)\n");
    EXPECT_EQ(result.out, "exported 3 private benchmark WAV files to " +
                              (canonical_ / "export").string() + "\n");
    EXPECT_EQ(read_text(out / "index.json"), R"({
  "schemaVersion": 1,
  "utterances": [
    {
      "id": "q",
      "audio": "0000.wav"
    },
    {
      "id": "s",
      "audio": "0001.wav"
    },
    {
      "id": "c",
      "audio": "0002.wav"
    }
  ]
}
)");
    const std::uint32_t frames[] = {16000, 16000, 8000};
    for (int i = 0; i < 3; ++i) {
        const auto wav = read_text(out / ("000" + std::to_string(i) + ".wav"));
        std::string header;
        put16(header, 1);      // PCM
        put16(header, 1);      // one channel
        put32(header, 16000);  // samples per second
        ASSERT_GE(wav.size(), 44u);
        EXPECT_EQ(wav.substr(20, 8), header);
        EXPECT_EQ(wav.substr(34, 2), std::string("\x10\x00", 2));  // 16 bits
        EXPECT_EQ(wav.size(), 44u + frames[i] * 2);
    }
    // The exported files carry the set's private audio and text: readable by the user only, in
    // a folder only the user may enter.
    EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_all);
    for (const auto* name : {"index.json", "0000.wav", "0001.wav", "0002.wav"}) {
        EXPECT_EQ(fs::status(out / name).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write)
            << name;
    }

    struct Case {
        fs::path folder;
        std::string err;
    };
    fs::create_directories(dir_.path() + "/sibling");
    fs::create_symlink(dir_.path() + "/sibling", folder_ / "linked");
    const Case cases[] = {
        {out, "Error: benchmark export directory is not empty: '" +
                  (canonical_ / "export").string() + "'\n"},
        {folder_,
         "Error: benchmark export directory is not empty: '" + canonical_.string() + "'\n"},
        {fs::path(dir_.path()) / "sibling",
         "Error: private benchmark output must stay below '" + canonical_.string() + "'\n"},
        {folder_ / "linked",
         "Error: private benchmark output must stay below '" + canonical_.string() + "'\n"},
        {folder_ / "missing/new", "Error: resolving private output parent '" +
                                      (folder_ / "missing/new").string() +
                                      "'\n\nCaused by:\n    No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto refused =
            run_app({"benchmark-export", (folder_ / "m.json").string(), c.folder.string()});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.err, c.err);
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir_.path() + "/sibling"));
    EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

// An error ends the export with the files written before it in place and nothing half written:
// a sample that cannot be found, or a WAV file that cannot be written whole.
TEST_F(SmallSet, AStoppedExportKeepsWhatItWroteAndNoTemporaryFile) {
    struct Case {
        const char* name;
        bool remove_third_sample;
        unsigned long long file_bytes_allowed;  // 0: no limit
        std::string err;                        // "{}": the export folder
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"the third sample missing",
         true,
         0,
         "Error: resolving sample 'c.wav' below '" + canonical_.string() +
             "'\n\nCaused by:\n    No such file or directory\n",
         {"0000.wav", "0001.wav"}},
        {"the first WAV file too large to write",
         false,
         20000,
         "Error: writing PCM16 WAV '{}/0000.wav'\n\nCaused by:\n    File too large\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = folder_ / "export";
        fs::remove_all(out);
        if (c.remove_third_sample) {
            fs::rename(folder_ / "c.wav", folder_ / "c.kept");
        }
        tsl::test::ProcessResult result;
        {
            std::optional<tsl::test::FailingFileWrites> limit;
            if (c.file_bytes_allowed > 0) {
                limit.emplace(c.file_bytes_allowed);
            }
            result = run_app({"benchmark-export", (folder_ / "m.json").string(), out.string()});
        }
        if (c.remove_third_sample) {
            fs::rename(folder_ / "c.kept", folder_ / "c.wav");
        }
        EXPECT_EQ(result.exit_code, 1);
        const auto err = result.err.substr(std::min(result.err.find("Error:"), result.err.size()));
        EXPECT_EQ(err, fmt::format(fmt::runtime(c.err), (canonical_ / "export").string()));
        EXPECT_EQ(tsl::test::file_names_in(out.string()), c.left);
    }
}

}  // namespace
}  // namespace tsl::benchmark
