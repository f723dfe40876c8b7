/*
 * Chooses what the process does from its first argument and maps the result to an exit code.
 * Credentials leave the environment before anything else happens. No argument or "app" starts the
 * desktop run, whose own exit code is returned; other names are looked up in a table of runners
 * that parse the arguments and run the mode. A runner reports failure through its Status, which is
 * printed in one place.
 */
#include "main/cli.h"

#include "common/log.h"
#include "main/credential_environment.h"
#include "main/desktop_run.h"
#include "main/modes.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace tsl::cli {
namespace {

// A record output's folder exists before any device is opened.
Status create_capture_folder(const std::string& output) {
    const auto folder = std::filesystem::path(output).parent_path();
    // A bare file name such as "out.wav" has no parent path, so there is no folder to create.
    if (folder.empty()) {
        return {};
    }
    std::error_code ec;
    // The return value is also false when the folder already exists, so only the error code tells
    // a failure.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(Error(fmt::format("creating capture folder '{}'", folder.string()))
                        .caused_by(ec.message()));
    }
    return {};
}

// Runs the mode only when parsing succeeded; otherwise the parse error becomes the mode's own
// outcome and nothing has been started.
template <class Parsed, class Run>
Status parse_then(const Result<Parsed>& parsed, Run&& run) {
    if (!parsed) {
        return fail(parsed.error());
    }
    return run(*parsed);
}

// The folder is created between parsing and running, so a path that cannot be created ends the
// command before recording begins.
Status run_record(const Args& args) {
    return parse_then(parse_record_args(args), [](const RecordArgs& parsed) -> Status {
        if (auto folder = create_capture_folder(parsed.output); !folder) {
            return folder;
        }
        return run_record_mode(parsed);
    });
}

using ModeRunner = std::function<Status(const Args&)>;

// Built on the first call and shared afterwards. "stt" and "transcribe" lead to the same runner.
// Runners that skip parse_then either use arguments that cannot fail to parse here or receive the
// raw ones. A new mode also needs its entry in unknown_mode_text, which is written by hand.
const std::map<std::string, ModeRunner, std::less<>>& mode_table() {
    static const std::map<std::string, ModeRunner, std::less<>> table = {
        {"kb", [](const Args& a) { return parse_then(parse_kb_args(a), run_kb_mode); }},
        {"stt", [](const Args& a) { return run_stt_mode(parse_stt_args(a)); }},
        {"transcribe", [](const Args& a) { return run_stt_mode(parse_stt_args(a)); }},
        {"mic", [](const Args& a) { return run_mic_mode(parse_mic_args(a)); }},
        {"record", run_record},
        {"capture", [](const Args&) { return run_capture_mode(); }},
        {"replay", run_replay_mode},
        {"benchmark",
         [](const Args& a) { return parse_then(parse_benchmark_args(a), run_benchmark_mode); }},
        {"benchmark-score",
         [](const Args& a) {
             return parse_then(parse_benchmark_score_args(a), run_benchmark_score_mode);
         }},
        {"benchmark-export",
         [](const Args& a) {
             return parse_then(parse_benchmark_export_args(a), run_benchmark_export_mode);
         }},
        {"benchmark-qualify",
         [](const Args& a) {
             return parse_then(parse_benchmark_qualify_args(a), run_benchmark_qualify_mode);
         }},
    };
    return table;
}

}  // namespace

std::string unknown_mode_text(std::string_view mode) {
    return fmt::format(
        "unknown command '{}'. Use 'capture', 'record <user|other> <secs> <wav>', 'stt <wav> "
        "[model] [lang] [runs]', 'mic [secs] [model] [lang]', 'app [playbook]', 'kb <folder> "
        "[ignore,…]', 'benchmark <manifest> <model> [options]', 'benchmark-export <manifest> "
        "<folder>', 'benchmark-score <manifest> <hypotheses> [--output report]', or "
        "'benchmark-qualify <run1> <run2> [--output verdict]', or 'replay <user.wav> <other.wav> "
        "--candidate <name> --model <path> [options]'.",
        mode);
}

int run_main(const Args& args) {
    remove_credential_variables();
    // The first element is the program's name, so a size of 1 means that no mode was given.
    if (args.size() < 2) {
        return run_desktop(resolve_playbook(std::nullopt));
    }
    const std::string& mode = args[1];
    if (mode == "app") {
        return run_desktop(
            resolve_playbook(args.size() > 2 ? std::optional(args[2]) : std::nullopt));
    }
    // On Windows a command-line mode attaches to its parent's console here; on Linux the standard
    // streams already are the caller's terminal.
    const auto& table = mode_table();
    const auto runner = table.find(mode);
    if (runner == table.end()) {
        std::fprintf(stderr, "%s\n", unknown_mode_text(mode).c_str());
        return 2;
    }
    auto outcome = runner->second(args);
    if (!outcome) {
        // Standard output may be buffered; flushing it first keeps the mode's own lines ahead of
        // the error report when both streams go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", render_report(outcome.error()).c_str());
        return 1;
    }
    return 0;
}

}  // namespace tsl::cli
