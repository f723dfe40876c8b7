#pragma once
// Decides which broker the page uses and, when it is the bundled one, starts it: locates the
// executable, builds the child's environment from the launch spec, waits for the readiness line
// and explains a failed start with the child's most telling error line. Blocks the calling thread
// for up to the readiness deadline; thread-safe (each call starts its own child).
#include "broker/broker_info.h"
#include "broker/broker_launch_spec.h"
#include "platform/process/child_process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::broker {

/// The executable relative to the resource folder (and, in a development layout, to the working
/// directory).
inline constexpr std::string_view kBrokerExecutable = "broker/Tessaline.Backend.exe";

/// The variable that names an external broker.
inline constexpr std::string_view kExternalBrokerVariable = "TESSALINE_BROKER_URL";

/// The readiness marker at the start of the child's announcing line.
inline constexpr std::string_view kReadyMarker = "TESSALINE_BROKER_READY";

/// A started broker child. Stopping it (or dropping it) kills it if it still runs and waits for it.
class BrokerProcess {
public:
    explicit BrokerProcess(platform::process::ChildProcess child) : child_(std::move(child)) {}
    void stop() { child_.stop(); }
    platform::process::ChildProcess& child() { return child_; }

private:
    platform::process::ChildProcess child_;
};

/// What a start gives: the page's BrokerInfo and, for kind "bundled" only, the child.
struct BrokerStart {
    BrokerInfo info;
    std::optional<BrokerProcess> process;
};

struct BrokerStartOptions {
    std::chrono::milliseconds readiness_deadline{std::chrono::seconds(30)};
    /// The folder the development candidate is resolved against; none: the working directory.
    std::optional<std::filesystem::path> working_directory;
};

/// Never fails: every failure is kind "failed" with its text. The spec's credential is wiped
/// before it returns.
BrokerStart start_broker(const std::optional<std::filesystem::path>& resource_path,
                         BrokerLaunchSpec spec, const BrokerStartOptions& options = {});

/// If the child still runs, kill it and wait for it; errors are ignored.
void stop_broker_process(BrokerProcess& process);

/// "the broker exited with code {} before it was ready" once the child has ended, else "the
/// broker stopped before it was ready".
std::string exit_status_text(platform::process::ChildProcess& child);

/// The child's whole environment: this process's, without the provider variables, the token and
/// the proof key it must not inherit, with the launch spec's, the listening and parent variables,
/// `token` and `proof_key` set.
std::vector<std::string> broker_environment(const BrokerLaunchSpec& spec, std::string_view token,
                                            std::string_view proof_key);

}  // namespace tsl::broker
