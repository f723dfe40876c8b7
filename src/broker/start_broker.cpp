/*
 * Chooses between three brokers in a fixed order: an external address from the environment, a
 * bundled executable found on disk, or a fixed development address. Only the bundled one leads to
 * a child process. For it, two fresh keys go into the child's environment and later into the page
 * address, while two detached threads read its output: one feeds a channel that is watched for the
 * readiness line, the other a ring of recent error lines that explains a failure. The credential
 * and the keys are overwritten once they have been used, so the order of spawning, wiping and
 * building the address matters.
 */
#include "broker/start_broker.h"

#include "broker/broker_output.h"
#include "broker/broker_token.h"
#include "broker/broker_url.h"
#include "broker/telling_line.h"
#include "common/log.h"
#include "common/text.h"
#include "common/text_result.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>

extern char** environ;

namespace tsl::broker {
namespace {

namespace fs = std::filesystem;
using platform::process::ChildProcess;

// Upper bound of one wait for a line. Between waits the loop looks at the child's exit and at the
// deadline, so this is also roughly how late either can be noticed.
constexpr std::chrono::milliseconds kLineWait{100};
// After the child closed its output, how long it may take to be reaped, so that its exit code
// makes it into the error text.
constexpr std::chrono::milliseconds kExitGrace{1000};
// How long a failed start waits for the standard error pump to drain the last lines. A helper
// the child left behind may hold the pipe open; the lines read so far are used then.
constexpr std::chrono::milliseconds kStderrDrain{2000};

// Names that are dropped from the inherited environment. The last two may be set again from the
// launch spec; without a value there, the child sees neither, even if this process has them.
constexpr std::array kRemovedVariables = {"ANTHROPIC_API_KEY",
                                          "ANTHROPIC_BASE_URL",
                                          "OPENAI_API_KEY",
                                          "TESSALINE_FORCE_MOCK",
                                          "TESSALINE_PROVIDER_CREDENTIAL",
                                          "TESSALINE_MODEL"};

/// The entry's metadata can be read.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // Follows symbolic links, so a dangling link does not count as existing. The kind of entry is
    // not checked: a directory passes too.
    const fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// Tries the resource path first, then the development layout. Returning none is no error:
// start_broker then falls back to the development address.
std::optional<fs::path> locate(const std::optional<fs::path>& resource_path,
                               const BrokerStartOptions& options) {
    if (resource_path && entry_exists(*resource_path)) {
        return resource_path;
    }
    std::error_code ec;
    // A current directory that cannot be determined is reported through ec instead of being
    // thrown, and ends the search without a candidate.
    const fs::path folder = options.working_directory.value_or(fs::current_path(ec));
    if (ec) {
        return std::nullopt;
    }
    const fs::path development = folder / kBrokerExecutable;
    if (entry_exists(development)) {
        return development;
    }
    return std::nullopt;
}

BrokerStart failed(std::string error) {
    // Logged before the text is moved into the result, since the string is empty or unspecified
    // afterwards.
    log::error("[app] broker failed to start: {}", error);
    return BrokerStart{BrokerInfo{BrokerKind::Failed, std::nullopt, std::move(error)},
                       std::nullopt};
}

/// The rest of a readiness line after the marker, when it announces an address.
std::optional<std::string> announced_address(std::string_view line) {
    const std::string_view trimmed = trim(line);
    if (!trimmed.starts_with(kReadyMarker)) {
        return std::nullopt;
    }
    const std::string_view rest = trim(trimmed.substr(kReadyMarker.size()));
    if (rest.empty() || rest.find("://") == std::string_view::npos) {
        return std::nullopt;
    }
    // Copied, because the view points into the caller's line, which does not outlive one round of
    // the waiting loop.
    return std::string(rest);
}

/// Waits for the readiness line: the announced address, or the error text.
TextResult<std::string> wait_until_ready(ChildProcess& child, LineChannel& lines,
                                         std::chrono::milliseconds deadline) {
    // The steady clock keeps the deadline independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Gives a line, Closed, or neither when the wait ran out. A line that announces nothing
        // falls through to the checks below, so a child that keeps printing cannot postpone the
        // deadline.
        auto received = lines.receive_for(kLineWait);
        if (auto* line = std::get_if<std::string>(&received)) {
            if (auto address = announced_address(*line)) {
                return std::move(*address);
            }
        } else if (std::holds_alternative<LineChannel::Closed>(received)) {
            // The output can end slightly before the child can be reaped. Without this wait the
            // error text would often lack the exit code.
            child.wait_for_exit(kExitGrace);
            return tl::unexpected(exit_status_text(child));
        }
        // Needed besides Closed: a process the child started may keep the output open after the
        // child itself has ended.
        if (child.exit_code()) {
            return tl::unexpected(exit_status_text(child));
        }
        // Tested after the receive, so even a deadline of zero allows one wait for a line.
        if (std::chrono::steady_clock::now() >= until) {
            // Rounds down to whole seconds: 30000 ms is shown as 30s, 1500 ms as 1s.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
            return tl::unexpected(
                fmt::format("the broker did not report a listening address within {}s", seconds));
        }
    }
}

BrokerStart start_bundled(const fs::path& executable, const BrokerLaunchSpec& spec,
                          const BrokerStartOptions& options) {
    log::info("[app] broker: starting the bundled one at {}", executable.string());
    // Checked before any key is made, so this return has nothing to wipe.
    if (spec.credential && !is_valid_utf8(*spec.credential)) {
        return failed("the stored provider credential is not valid UTF-8");
    }
    auto token = make_broker_token();
    if (!token) {
        return failed(token.error().message());
    }
    auto proof_key = make_broker_token();
    if (!proof_key) {
        // The guard that wipes both keys does not exist yet, so this early return has to wipe the
        // first one itself.
        wipe_secret(*token);
        return failed(proof_key.error().message());
    }
    std::error_code ec;
    // If the path cannot be made absolute, the located path is used as it is, both for the program
    // and for its parent folder.
    const fs::path program = fs::absolute(executable, ec);
    platform::process::SpawnRequest request{ec ? executable : program,
                                            broker_environment(spec, *token, *proof_key),
                                            (ec ? executable : program).parent_path()};
    auto spawned = ChildProcess::spawn(request);
    // Runs before the result of the spawn is examined, so the entries are wiped after a failed
    // spawn as well.
    for (std::string& entry : request.environment) {
        wipe_secret(entry);  // they hold the credential, the token and the proof key
    }
    // Wiped on every way out from here.
    struct WipeKeys {
        // References, not copies: the destructor must overwrite the strings held by token and
        // proof_key. Both are declared earlier and so outlive the guard.
        std::string& token;
        std::string& proof_key;
        ~WipeKeys() {
            wipe_secret(token);
            wipe_secret(proof_key);
        }
    } wipe_keys{*token, *proof_key};
    if (!spawned) {
        return failed(fmt::format("could not start the broker at {}: {}", executable.string(),
                                  spawned.error().message()));
    }
    ChildProcess child = std::move(*spawned);
    platform::process::UniqueFd out = child.take_stdout();
    if (!out) {
        child.stop();
        return failed("broker stdout was not captured");
    }
    platform::process::UniqueFd err = child.take_stderr();
    if (!err) {
        child.stop();
        return failed("broker stderr was not captured");
    }

    // Shared ownership, because the detached threads may still use the channel and the ring after
    // this function has returned.
    auto channel = std::make_shared<LineChannel>();
    auto ring = std::make_shared<RecentLines>();
    std::promise<void> stderr_done;
    // Tells the failure path when the error lines are complete. A future obtained from a promise
    // does not block in its destructor, so a successful start returns while the pump is still
    // running.
    std::future<void> stderr_finished = stderr_done.get_future();
    // Creating a thread can throw. If the second one fails, the first is already detached and
    // keeps its own descriptor and its share of the channel.
    try {
        std::thread(broker_stdout_pump, std::move(out), channel).detach();
        std::thread([fd = std::move(err), ring, done = std::move(stderr_done)]() mutable {
            broker_stderr_pump(std::move(fd), ring);
            // Set only after the pump has returned, so whoever sees it finds the last lines in the
            // ring.
            done.set_value();
        }).detach();
    } catch (const std::system_error& e) {
        // Without its readers the child would block on a full pipe: stop it and say why.
        child.stop();
        return failed(fmt::format("could not start the broker's output threads: {}", e.what()));
    }

    auto ready = wait_until_ready(child, *channel, options.readiness_deadline);
    // Done for both outcomes, as nothing below receives from the channel again.
    channel->drop_receiver();
    if (ready) {
        log::info("[app] broker ready at {}", *ready);
        // Must be built while the keys are intact; the guard wipes them only when the function is
        // left, after the result has been constructed.
        std::string url = broker_page_url(normalize_broker_url(*ready), *token, *proof_key);
        return BrokerStart{BrokerInfo{BrokerKind::Bundled, std::move(url), std::nullopt},
                           BrokerProcess(std::move(child))};
    }
    // Stopping comes before the drain: while the child lives it holds its error pipe open, and the
    // pump might not reach the end.
    child.stop();
    stderr_finished.wait_for(kStderrDrain);
    return failed(with_telling_line(std::move(ready).error(), ring->snapshot()));
}

}  // namespace

// Filters the inherited entries first and appends the new ones afterwards, so a name set here is
// not also present with an inherited value. The returned strings contain secrets; start_bundled
// wipes them after the spawn.
std::vector<std::string> broker_environment(const BrokerLaunchSpec& spec, std::string_view token,
                                            std::string_view proof_key) {
    const auto is_replaced = [](std::string_view entry) {
        // "A=b=c" has the name "A". Without "=" the search gives npos and the whole entry is the
        // name. Names are compared in full, so "TESSALINE_MODEL_X" would be kept.
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const std::string_view removed : kRemovedVariables) {
            if (name == removed) {
                return true;
            }
        }
        return name == "TESSALINE_LLM_PROVIDER" || name == "TESSALINE_URL" ||
               name == "TESSALINE_LOCAL_BROKER" || name == "TESSALINE_PARENT_PID" ||
               name == kBrokerTokenVariable || name == kBrokerProofKeyVariable;
    };
    std::vector<std::string> environment;
    // environ itself can be null, for instance after clearenv, which then means nothing is
    // inherited.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!is_replaced(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("TESSALINE_LLM_PROVIDER=" + spec.provider);
    if (spec.credential) {
        environment.push_back("TESSALINE_PROVIDER_CREDENTIAL=" + *spec.credential);
    }
    if (spec.model) {
        environment.push_back("TESSALINE_MODEL=" + *spec.model);
    }
    // Port 0 lets the system pick a free port. The real one is known only from the readiness line,
    // which is why the start has to wait for it.
    environment.emplace_back("TESSALINE_URL=http://127.0.0.1:0");
    environment.emplace_back("TESSALINE_LOCAL_BROKER=1");
    environment.push_back(fmt::format("TESSALINE_PARENT_PID={}", ::getpid()));
    environment.push_back(fmt::format("{}={}", kBrokerTokenVariable, token));
    environment.push_back(fmt::format("{}={}", kBrokerProofKeyVariable, proof_key));
    return environment;
}

std::string exit_status_text(ChildProcess& child) {
    // Both texts can occur after the output closed: the code is known if the child was reaped
    // within the grace period, otherwise the second text is used.
    if (const auto code = child.exit_code()) {
        return fmt::format("the broker exited with code {} before it was ready", *code);
    }
    return "the broker stopped before it was ready";
}

void stop_broker_process(BrokerProcess& process) {
    process.stop();
}

// Takes the spec by value and wipes this copy before each of its three returns.
BrokerStart start_broker(const std::optional<fs::path>& resource_path, BrokerLaunchSpec spec,
                         const BrokerStartOptions& options) {
    // The temporary string supplies the terminating zero that a string_view does not promise. It
    // lives until the call is over, and the result does not point into it.
    const char* external = std::getenv(std::string(kExternalBrokerVariable).c_str());
    // A value that is not UTF-8, or that external_broker_url turns down, is no failure: the search
    // goes on with the bundled broker.
    if (external != nullptr && is_valid_utf8(external)) {
        if (auto url = external_broker_url(external)) {
            spec.wipe();
            log::info("[app] broker: external, {} (from {}) - not starting one", *url,
                      kExternalBrokerVariable);
            return BrokerStart{BrokerInfo{BrokerKind::External, std::move(*url), std::nullopt},
                               std::nullopt};
        }
    }
    const auto executable = locate(resource_path, options);
    if (!executable) {
        spec.wipe();
        log::info("[app] broker: none bundled ({} not found) - assuming a developer's broker at {}",
                  kBrokerExecutable, kDevFallbackBrokerUrl);
        // Nothing here checks that a broker listens at this address.
        return BrokerStart{
            BrokerInfo{BrokerKind::DevFallback, std::string(kDevFallbackBrokerUrl), std::nullopt},
            std::nullopt};
    }
    // Kept in a variable so that the spec is wiped after start_bundled has read it and before the
    // return.
    BrokerStart start = start_bundled(*executable, spec, options);
    spec.wipe();
    return start;
}

}  // namespace tsl::broker
