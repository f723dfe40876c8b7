// Runs the real executable and compares what it prints and its exit code.
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tsl::test {
namespace {

// The text starts with the quote that closes the typed word, so a test builds the whole message as
// "unknown command '" + word + kUsageTail. It is compared byte for byte, final newline included,
// so a change to the program's usage text has to be made here too.
const std::string kUsageTail =
    "'. Use 'capture', 'record <user|other> <secs> <wav>', 'stt <wav> [model] [lang] [runs]', "
    "'mic [secs] [model] [lang]', 'app [playbook]', 'kb <folder> [ignore,…]', 'benchmark "
    "<manifest> <model> [options]', 'benchmark-export <manifest> <folder>', 'benchmark-score "
    "<manifest> <hypotheses> [--output report]', or 'benchmark-qualify <run1> <run2> [--output "
    "verdict]', or 'replay <user.wav> <other.wav> --candidate <name> --model <path> [options]'.\n";

// One run and what it must give: args leave out the program path, and err is the complete error
// output, not a part of it. There is no field for standard output, because run_cases expects it to
// be empty for each case.
struct CliCase {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
};

// Starts a separate process for each case and checks with EXPECT, so a failing case is reported
// and the remaining ones still run.
void run_cases(const std::vector<CliCase>& cases) {
    for (const auto& c : cases) {
        // The brackets keep blanks and empty arguments visible in a failure report: {"stt "} is
        // shown as [stt ] and {""} as [].
        std::string label;
        for (const auto& a : c.args) {
            label += "[" + a + "]";
        }
        SCOPED_TRACE(label);
        std::vector<std::string> argv{app_executable()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = run_process(argv);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.err);
        // Refusals go to the error output alone; a message that moved to standard output would
        // fail here as well as in the line above.
        EXPECT_EQ(result.out, "");
    }
}

// An unknown mode exits with 2, while a known mode with bad arguments exits with 1. The mode must
// match exactly: other letter case, a trailing blank or one extra letter, as in benchmark-scores,
// makes it unknown. An empty argument is an unknown mode too, whereas no argument at all starts
// the desktop run.
TEST(Cli, UnknownModesExitTwoWithUsage) {
    run_cases({
        {{"APP"}, 2, "unknown command 'APP" + kUsageTail},
        {{"Stt"}, 2, "unknown command 'Stt" + kUsageTail},
        {{"stt "}, 2, "unknown command 'stt " + kUsageTail},
        {{""}, 2, "unknown command '" + kUsageTail},
        {{"benchmark-scores"}, 2, "unknown command 'benchmark-scores" + kUsageTail},
    });
}

// The arguments are checked from left to right: "record speaker" is refused for its role although
// the duration is missing as well. The roles mic and loopback get past that check, so their cases
// fail on the duration. 0 and 121 lie just outside the range of 1 to 120, and "5.0" fails earlier,
// as it is not a whole number. A path that is only "wav" has no extension and is refused like
// x.mp3.
TEST(Cli, RecordArgumentErrors) {
    run_cases({
        {{"record"}, 1, "Error: usage: record <user|other> <seconds> <output.wav>\n"},
        {{"record", "speaker"},
         1,
         "Error: unknown record role 'speaker'; expected user or other\n"},
        {{"record", "user"}, 1, "Error: record requires a duration in seconds\n"},
        {{"record", "mic", "0", "x.wav"},
         1,
         "Error: record duration must be between 1 and 120 seconds\n"},
        {{"record", "loopback", "121", "x.wav"},
         1,
         "Error: record duration must be between 1 and 120 seconds\n"},
        {{"record", "other", "5.0", "x.wav"},
         1,
         "Error: record duration must be a whole number of seconds\n\nCaused by:\n    invalid "
         "digit found in string\n"},
        {{"record", "other", "5"}, 1, "Error: record requires an output WAV path\n"},
        {{"record", "other", "5", "x.mp3"}, 1, "Error: record output must have a .wav extension\n"},
        {{"record", "other", "5", "wav"}, 1, "Error: record output must have a .wav extension\n"},
    });
}

// The folder is made before any device opens: a folder that cannot be made ends the run at once
// with its error, and nothing was opened or recorded.
TEST(Cli, RecordCreatesItsOutputFolderFirst) {
    TempDir dir;
    // Neither made nor made/for exists yet, so the run has to create both levels. The upper-case
    // .WAV also shows that the extension check ignores letter case.
    const std::string output = dir / "made/for/capture.WAV";
    // This run really captures for one second, the shortest duration allowed, so it needs a
    // working audio backend.
    const auto made = run_process({app_executable(), "record", "other", "1", output});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(output));

    // A regular file stands where the next run needs a folder. The stream is a temporary that
    // closes at the end of its statement, so the file is complete before the process starts.
    const std::string blocker = dir / "file";
    { std::ofstream(blocker) << "not a folder"; }
    const auto refused =
        run_process({app_executable(), "record", "other", "1", blocker + "/sub/capture.wav"});
    EXPECT_EQ(refused.exit_code, 1);
    // The message names the folder that could not be made, the output path without capture.wav,
    // and then gives the system's own reason on the indented line.
    EXPECT_EQ(refused.err, "Error: creating capture folder '" + blocker +
                               "/sub'\n\nCaused by:\n    Not a directory\n");
    EXPECT_EQ(refused.out, "");
}

// The modes that capture audio load the audio backend from beside the executable: a copy of the
// executable without it fails at once, naming the file and the loader's reason, before anything
// is recorded; a mode without audio still runs there.
TEST(Cli, AudioModesNameTheMissingAudioBackend) {
    TempDir dir;
    const std::string app = dir / "tessaline-client-native";
    // Only the executable is copied, so the backend is not beside it. copy_file carries the
    // permissions over as well, which keeps the copy runnable.
    std::filesystem::copy_file(app_executable(), app);
    const std::string backend = dir / "libtessaline-pulse.so";
    // The backend path appears twice: once in the program's own sentence and once at the start of
    // the loader's message, which is quoted unchanged.
    const std::string missing = "Error: the audio backend " + backend +
                                " cannot be loaded\n\nCaused by:\n    " + backend +
                                ": cannot open shared object file: No such file or directory\n";
    const std::string output = dir / "capture.wav";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    // The last case shows that the copy itself starts and handles its arguments; without it, the
    // three failures could not be told from a program that needs the backend for every mode.
    const Case cases[] = {
        {{"record", "user", "1", output}, 1, missing},
        {{"capture"}, 1, missing},
        {{"mic", "1"}, 1, missing},
        {{"no-such-mode"}, 2, "unknown command 'no-such-mode" + kUsageTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> argv{app};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto result = run_process(argv);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err, c.err);
    }
    // The record case had a valid output path, so a file here would mean that the output was
    // opened before the backend was loaded.
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The command-line start maps neither the sound server's nor the desktop's libraries: those come
// with the shared objects that only the audio and desktop modes load.
TEST(Cli, TheExecutableNeedsNoSoundServerOrDesktopLibrary) {
    ProcessOptions options;
    // With this variable set, the dynamic loader prints the libraries it would map and exits
    // without running the program's main, the way ldd works. Indirect dependencies are listed too.
    options.env["LD_TRACE_LOADED_OBJECTS"] = "1";
    const auto loaded = run_process({app_executable()}, options);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    // This proves that the output really is a library list. On empty output the searches below
    // would find nothing and pass without having checked anything.
    ASSERT_NE(loaded.out.find("libc.so"), std::string::npos) << loaded.out;
    // The names are searched as plain substrings without a version, so libgtk matches
    // libgtk-3.so.0 as well as any other release.
    for (const char* library : {"libpulse", "libgtk", "libwebkit2gtk", "libX11", "libdbus"}) {
        EXPECT_EQ(loaded.out.find(library), std::string::npos) << library << "\n" << loaded.out;
    }
}

// An option's value is taken before its name is looked up: --bogus alone "requires a value", and
// only "--bogus 1" is unknown. Option names and the words for context, VAD and decoder are
// case-sensitive, while a candidate is lowercased first, so Cloud is reported as 'cloud'. Each VAD
// limit is checked before the two are compared: 6000 against 5000 fails on the 2000 limit, while
// 2000 against 2000 is within both ranges and fails because the hangover must be strictly shorter.
TEST(Cli, KbAndBenchmarkArgumentErrors) {
    run_cases({
        {{"kb"}, 1, "Error: usage: tessaline-client-native kb <folder> [ignore,…]\n"},
        {{"benchmark"},
         1,
         "Error: usage: benchmark <manifest.json> <model> [--candidate "
         "whisper|qwen|parakeet|nemotron] [--runtime entry.dll] [--decoder "
         "shipped|greedy|beam|temperature] [--context on|off] [--vad shipped|adaptive|off] "
         "[--hangover-ms n] [--max-utterance-ms n] [--output report.json]\n"},
        {{"benchmark", "m.json"}, 1, "Error: benchmark requires a model path after the manifest\n"},
        {{"benchmark", "m.json", "x.bin", "--vad"}, 1, "Error: --vad requires a value\n"},
        {{"benchmark", "m.json", "x.bin", "--bogus"}, 1, "Error: --bogus requires a value\n"},
        {{"benchmark", "m.json", "x.bin", "--output"}, 1, "Error: --output requires a value\n"},
        {{"benchmark", "m.json", "x.bin", "--Decoder", "beam"},
         1,
         "Error: unknown benchmark option '--Decoder'\n"},
        {{"benchmark", "m.json", "x.bin", "--hangover-ms", "7.5"},
         1,
         "Error: --hangover-ms must be an integer\n\nCaused by:\n    invalid digit found in "
         "string\n"},
        {{"benchmark", "m.json", "x.bin", "--max-utterance-ms", "40000"},
         1,
         "Error: TESSALINE_VAD_MAX_UTTERANCE_MS must be between 2000 and 30000 milliseconds; got "
         "40000\n"},
        {{"benchmark", "m.json", "x.bin", "--bogus", "1"},
         1,
         "Error: unknown benchmark option '--bogus'\n"},
        {{"benchmark", "m.json", "x.bin", "--context", "ON"},
         1,
         "Error: --context expects on or off, got 'ON'\n"},
        {{"benchmark", "m.json", "x.bin", "--vad", "Shipped"},
         1,
         "Error: unknown VAD mode 'Shipped'; expected shipped, adaptive or off\n"},
        {{"benchmark", "m.json", "x.bin", "--decoder", "Beam"},
         1,
         "Error: unknown decoder 'Beam'; expected shipped, greedy, beam or temperature\n"},
        {{"benchmark", "m.json", "x.bin", "--candidate", "Cloud"},
         1,
         "Error: unknown local STT candidate 'cloud'; expected whisper, qwen, parakeet or "
         "nemotron. Cloud STT is not a fallback for an explicit local candidate\n"},
        {{"benchmark", "m.json", "x.bin", "--hangover-ms", "50"},
         1,
         "Error: TESSALINE_VAD_HANGOVER_MS must be between 100 and 2000 milliseconds; got 50\n"},
        {{"benchmark", "m.json", "x.bin", "--hangover-ms", "6000", "--max-utterance-ms", "5000"},
         1,
         "Error: TESSALINE_VAD_HANGOVER_MS must be between 100 and 2000 milliseconds; got 6000\n"},
        {{"benchmark", "m.json", "x.bin", "--hangover-ms", "2000", "--max-utterance-ms", "2000"},
         1,
         "Error: TESSALINE_VAD_HANGOVER_MS (2000ms) must be shorter than "
         "TESSALINE_VAD_MAX_UTTERANCE_MS (2000ms)\n"},
        {{"benchmark", "m.json", "x.bin", "--hangover-ms", "-5"},
         1,
         "Error: --hangover-ms must be an integer\n\nCaused by:\n    invalid digit found in "
         "string\n"},
        {{"benchmark", "m.json", "x.bin", "--max-utterance-ms", ""},
         1,
         "Error: --max-utterance-ms must be an integer\n\nCaused by:\n    cannot parse integer "
         "from empty string\n"},
        {{"benchmark-score"},
         1,
         "Error: usage: benchmark-score <manifest.json> <hypotheses.json> [--output "
         "report.json]\n"},
        {{"benchmark-score", "m.json"},
         1,
         "Error: benchmark-score requires an external hypotheses file\n"},
        {{"benchmark-score", "m.json", "h.json", "--output"},
         1,
         "Error: --output requires a value\n"},
        {{"benchmark-score", "m.json", "h.json", "--out", "x"},
         1,
         "Error: unknown benchmark-score option '--out'\n"},
        {{"benchmark-qualify"},
         1,
         "Error: usage: benchmark-qualify <run1.json> <run2.json> [--output verdict.json]\n"},
        {{"benchmark-qualify", "a.json"},
         1,
         "Error: benchmark-qualify requires the second run report\n"},
        {{"benchmark-qualify", "a.json", "b.json", "--output"},
         1,
         "Error: --output requires a value\n"},
        {{"benchmark-qualify", "a.json", "b.json", "--verbose", "1"},
         1,
         "Error: unknown benchmark-qualify option '--verbose'\n"},
        {{"benchmark-export"},
         1,
         "Error: usage: benchmark-export <manifest.json> <private-output-folder>\n"},
        {{"benchmark-export", "m.json"},
         1,
         "Error: benchmark-export requires a private output folder\n"},
        {{"benchmark-export", "m.json", "out", "extra"},
         1,
         "Error: usage: benchmark-export <manifest.json> <private-output-folder>\n"},
    });
}

// The desktop run prints its playbook first, then keeps running until it is stopped.
TEST(Cli, DesktopRunPlaybookLine) {
    struct Case {
        std::vector<std::string> args;
        // Having no value and having an empty one are separate cases; both must lead to the
        // support playbook.
        std::optional<std::string> env;
        std::string line;
    };
    // A blank variable counts as not given, but a value with text keeps its padding. An argument
    // after app wins over the variable even when it is empty: {"app", ""} with sales in the
    // environment gives support, not sales. Arguments after the playbook are ignored.
    const Case cases[] = {
        {{}, std::nullopt, "[app] playbook: support\n"},
        {{}, "", "[app] playbook: support\n"},
        {{}, "  \t ", "[app] playbook: support\n"},
        {{}, "  sales  ", "[app] playbook:   sales  \n"},
        {{"app"}, "sales", "[app] playbook: sales\n"},
        {{"app", ""}, "sales", "[app] playbook: support\n"},
        {{"app", "interview", "ignored"}, std::nullopt, "[app] playbook: interview\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> argv{app_executable()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessOptions options;
        options.env["TESSALINE_PLAYBOOK"] = c.env;
        RunningProcess app(argv, options);
        // The playbook line is complete once a newline has arrived; stopping earlier could cut it
        // off. The ten seconds are only an upper limit.
        EXPECT_TRUE(app.wait_for_out("\n", std::chrono::seconds(10)));
        const auto result = app.stop();
        // Only the start is compared, since the running program may print more before it stops.
        // Output shorter than the line fails the comparison, as substr simply returns what there
        // is.
        EXPECT_EQ(result.out.substr(0, c.line.size()), c.line);
    }
}

// Without the desktop layer beside the executable the run ends at once, its playbook line first.
TEST(Cli, DesktopRunWithoutItsLayerNamesThePlaybookFirst) {
    TempDir dir;
    const auto lonely = dir / "tessaline-client-native";
    std::filesystem::copy_file(app_executable(), lonely);
    // Unlike the test above, this one waits for the process to end by itself, so a run that
    // carried on without its desktop layer would not get past this line.
    const auto result = run_process({lonely, "app", "sales"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "[app] playbook: sales\n");
    EXPECT_NE(result.err.find("desktop layer"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace tsl::test
