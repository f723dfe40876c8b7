#pragma once
// One running copy of the desktop program per user: the first start holds a lock file and
// listens on a Unix-domain socket beside it; a later start finds the lock taken, hands its
// arguments and working folder over that socket and ends. Both live in a folder of the user's
// own (the runtime folder, else a per-user folder under /tmp) so that no other user can pose as
// the running copy. Thread-safe: the callback runs on the service's listening thread.
#include "common/error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::platform::desktop {

/// What a later start hands over.
struct SecondStart {
    std::vector<std::string> arguments;
    std::string working_directory;
    bool operator==(const SecondStart&) const = default;
};

/// This process's own arguments and working folder.
SecondStart this_start();

/// "$XDG_RUNTIME_DIR/<app id>" when the variable names an absolute folder, else
/// "/tmp/<app id>-<uid>".
std::filesystem::path single_instance_folder(std::string_view app_identifier);

class SingleInstance {
public:
    using OnSecondStart = std::function<void(SecondStart)>;

    /// Stops listening; the lock goes with the process (or this object).
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    struct Impl;
    explicit SingleInstance(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

/// The outcome of a start: the service when this is the first copy, none when the start was
/// handed over to the copy that runs.
struct InstanceClaim {
    std::unique_ptr<SingleInstance> first;
    bool handed_over() const { return first == nullptr; }
};

/// Claims `folder` (created 0700 when missing; refused when it belongs to another user or others
/// may write to it). The first copy gets the service, whose `on_second_start` receives each later
/// start's hand-over on the listening thread. A later start sends `self` and waits for the running
/// copy's acknowledgement; it fails when the running copy does not answer within `answer_limit`.
Result<InstanceClaim> claim_single_instance(
    const std::filesystem::path& folder, const SecondStart& self,
    SingleInstance::OnSecondStart on_second_start,
    std::chrono::milliseconds answer_limit = std::chrono::milliseconds(3000));

}  // namespace tsl::platform::desktop
