// The files the program keeps in its configuration folder (settings.json, sources.json,
// provider-secrets.json) when two processes use one folder: two saves at the same moment both
// land, a save killed at any moment leaves nothing behind once the next instance has started, and
// that start leaves a save running in another instance alone.
#include "app/settings/settings_file.h"
#include "app/startup/setup_sequence.h"
#include "app/headless/headless_host.h"
#include "app/startup/startup_states.h"
#include "common/file_lock.h"
#include "kb/kb_sources_file.h"
#include "kb/kb_states.h"
#include "provider/dpapi_secret_store.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace tsl::app {
namespace {

namespace fs = std::filesystem;

struct OwnFolder {
    test::TempDir dir;
    fs::path config = fs::path(dir.path()) / "config";
    fs::path settings = settings_path_in(config);
    fs::path sources = config / kb::kSourcesFileName;
    fs::path key = fs::path(dir.path()) / "data" / "secret-store.key";
};

kb::KbSourceSpec source_named(std::string_view name) {
    kb::KbSourceSpec spec;
    spec.id = std::string(name);
    spec.label = std::string(name);
    spec.type = "folder";
    spec.path = "/srv/notes/" + std::string(name);
    return spec;
}

// One save of each kind by the writer `who` (0 or 1): the two writers of settings.json replace
// different sections, those of provider-secrets.json store credentials of different providers,
// and those of sources.json each store a list of their own.
enum class Kind { Settings, Sources, Credentials };

constexpr std::string_view kProviders[] = {"anthropic", "openai-live"};

std::string credential_of(int who, int round) {
    return fmt::format("sk-{}-round-{}", who, round);
}

std::string save_once(Kind kind, const OwnFolder& folder, int who, int round) {
    switch (kind) {
        case Kind::Settings: {
            provider::ProviderPreferences provider;
            provider.selected_provider = std::string(kProviders[round % 2]);
            TranscriptionPreferences transcription;
            transcription.model = round % 2 == 0 ? SttPreference::Qwen : SttPreference::Parakeet;
            const Status saved =
                who == 0 ? save_provider_preferences(folder.settings, provider)
                         : save_transcription_preferences(folder.settings, transcription);
            return saved ? "" : render_joined(saved.error());
        }
        case Kind::Sources: {
            const std::vector<kb::KbSourceSpec> list{
                source_named(fmt::format("w{}r{}", who, round))};
            const auto saved =
                kb::write_sources_config(folder.sources, list, list, kb::KbWhitelist());
            return saved ? "" : render_joined(saved.error());
        }
        case Kind::Credentials: {
            provider::DpapiSecretStore store(folder.settings, folder.key);
            const std::string credential = credential_of(who, round);
            const auto saved = store.set(
                kProviders[who], std::span(reinterpret_cast<const std::uint8_t*>(credential.data()),
                                           credential.size()));
            return saved ? "" : std::string(display_text(saved.error()));
        }
    }
    return "unknown kind";
}

// A forked writer: it waits for the barrier (the write end of the pipe `barrier` closing in the
// parent), runs `body` and exits with 0, or with 1 after printing what failed.
template <class Body>
pid_t fork_writer(const int (&barrier)[2], Body&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(barrier[1]);
        char byte = 0;
        (void)!::read(barrier[0], &byte, 1);
        const std::string failure = body();
        if (!failure.empty()) {
            std::fprintf(stderr, "%s\n", failure.c_str());
        }
        std::fflush(stderr);
        ::_exit(failure.empty() ? 0 : 1);
    }
    return pid;
}

int exit_code_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return -2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What is wrong in `folder` after both writers of `round` reported saved; empty when nothing.
std::string saved_files_problem(Kind kind, const OwnFolder& folder, int round) {
    for (const std::string& name : test::file_names_in(folder.config.string())) {
        if (name.ends_with(".tmp")) {
            return "left " + name;
        }
    }
    switch (kind) {
        case Kind::Settings: {
            const LoadedSettings loaded = load_settings(folder.settings);
            if (loaded.issue) {
                return *loaded.issue;
            }
            if (loaded.records.provider.selected_provider != kProviders[round % 2]) {
                return "the provider section was lost";
            }
            if (loaded.records.transcription.model !=
                (round % 2 == 0 ? SttPreference::Qwen : SttPreference::Parakeet)) {
                return "the transcription section was lost";
            }
            return "";
        }
        case Kind::Sources: {
            const kb::SourcesConfig read = kb::read_sources_config(folder.sources);
            if (!read.issues.empty() || read.sources.size() != 1) {
                return "sources.json does not hold one list";
            }
            const std::string& id = read.sources[0].id;
            return id == fmt::format("w0r{}", round) || id == fmt::format("w1r{}", round)
                       ? ""
                       : "sources.json holds " + id;
        }
        case Kind::Credentials: {
            provider::DpapiSecretStore store(folder.settings, folder.key);
            for (int who = 0; who < 2; ++who) {
                const auto got = store.get(kProviders[who]);
                if (!got) {
                    return std::string(display_text(got.error()));
                }
                if (!*got || (*got)->view() != credential_of(who, round)) {
                    return fmt::format("the credential of {} was lost", kProviders[who]);
                }
            }
            return "";
        }
    }
    return "unknown kind";
}

// 100 rounds per kind, each in a fresh folder (the first credential save of each also makes the
// key): both saves report saved, and what each saved is in the file.
TEST(OwnFilesAcrossProcesses, TwoSavesAtTheSameMomentBothLand) {
    constexpr int kRounds = 100;
    for (const Kind kind : {Kind::Settings, Kind::Sources, Kind::Credentials}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::vector<std::string> problems;
        for (int round = 0; round < kRounds; ++round) {
            const OwnFolder folder;
            int barrier[2];
            ASSERT_EQ(::pipe(barrier), 0);
            pid_t writers[2];
            for (int who = 0; who < 2; ++who) {
                writers[who] =
                    fork_writer(barrier, [&] { return save_once(kind, folder, who, round); });
                ASSERT_GT(writers[who], 0);
            }
            ::close(barrier[0]);
            ::close(barrier[1]);
            const int first = exit_code_of(writers[0]);
            const int second = exit_code_of(writers[1]);
            std::string problem = first != 0 || second != 0
                                      ? fmt::format("a save failed ({}, {})", first, second)
                                      : saved_files_problem(kind, folder, round);
            if (!problem.empty()) {
                problems.push_back(fmt::format("round {}: {}", round, problem));
            }
        }
        EXPECT_EQ(problems.size(), 0u) << (problems.empty() ? "" : problems.front());
    }
}

constexpr Kind kKinds[] = {Kind::Settings, Kind::Sources, Kind::Credentials};

// A forked instance that saves every file in turn until it is killed, writing one byte to `ready`
// once each file exists; it exits with 1 as soon as a save fails.
pid_t fork_saver(const OwnFolder& folder, int ready) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int round = 0;; ++round) {
            for (const Kind kind : kKinds) {
                if (const std::string failure = save_once(kind, folder, round % 2, round);
                    !failure.empty()) {
                    std::fprintf(stderr, "%s\n", failure.c_str());
                    ::_exit(1);
                }
            }
            if (round == 0) {
                (void)!::write(ready, "r", 1);
            }
        }
    }
    return pid;
}

// `fork_saver`, returned once every file exists (-1 where the saver could not start).
pid_t start_saver(const OwnFolder& folder) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    const pid_t saver = fork_saver(folder, ready[1]);
    ::close(ready[1]);
    char byte = 0;
    const bool started = saver > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return started ? saver : -1;
}

// The set-up step of an instance starting on the folder.
void start_instance(const OwnFolder& folder) {
    const log::Capture quiet;
    auto host = std::make_shared<HeadlessHost>();
    manage_startup_states(host->states(), "support");
    SetupServices services;
    run_setup_steps(host, SetupFolders{folder.config, fs::path("/opt/t"), folder.key, nullptr},
                    services);
}

std::vector<std::string> temporaries_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (std::string& name : test::file_names_in(folder.string())) {
        if (name.ends_with(".tmp")) {
            found.push_back(std::move(name));
        }
    }
    return found;
}

TEST(OwnFilesAcrossProcesses, SavesKilledAtAnyMomentLeaveNoTemporaryAfterTheNextStart) {
    constexpr int kRounds = 60;
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    int left_by_kills = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const OwnFolder folder;
        const pid_t saver = start_saver(folder);
        ASSERT_GT(saver, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_EQ(::kill(saver, SIGKILL), 0);
        ASSERT_EQ(exit_code_of(saver), -1);
        left_by_kills += temporaries_in(folder.config).empty() ? 0 : 1;

        start_instance(folder);
        EXPECT_EQ(temporaries_in(folder.config), std::vector<std::string>{});
        EXPECT_FALSE(load_settings(folder.settings).issue);
        EXPECT_TRUE(kb::read_sources_config(folder.sources).issues.empty());
        provider::DpapiSecretStore store(folder.settings, folder.key);
        const auto got = store.get(kProviders[0]);
        ASSERT_TRUE(got) << display_text(got.error());
        EXPECT_TRUE(*got);
    }
    // Shows that kills did land inside saves.
    std::printf("kills that left a temporary file: %d of %d\n", left_by_kills, kRounds);
}

// Starting while another instance saves: the start finds that instance's temporary files at
// times, and never removes one while its save runs.
TEST(OwnFilesAcrossProcesses, AStartLeavesTheSavesOfARunningInstanceAlone) {
    const OwnFolder folder;
    const pid_t saver = start_saver(folder);
    ASSERT_GT(saver, 0);
    // The start-up's removal, many times over (a save's temporary file lives a short while), and
    // whole starts.
    for (int round = 0; round < 2000; ++round) {
        for (const fs::path& file :
             {folder.settings, folder.sources, provider::secrets_path_for(folder.settings)}) {
            remove_abandoned_temporaries(file);
        }
    }
    for (int start = 0; start < 10; ++start) {
        start_instance(folder);
    }
    int status = 0;
    const pid_t ended = ::waitpid(saver, &status, WNOHANG);
    EXPECT_EQ(ended, 0) << "the saving instance stopped: a save failed";
    ::kill(saver, SIGKILL);
    if (ended == 0) {
        ::waitpid(saver, &status, 0);
    }
}

}  // namespace
}  // namespace tsl::app
