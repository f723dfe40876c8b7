#pragma once
// A host for command tests: a HeadlessHost with the start-up states, a task runtime and the
// dispatcher. Calls are fed as command names with JSON argument text; every reply, event, title
// and log line is recorded. Thread-safe like its parts: calls may be made from several threads.
#include "app/dispatch/blocking_step.h"
#include "app/dispatch/command_call.h"
#include "app/headless/headless_host.h"
#include "common/log.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::test {

struct CommandReply {
    /// The dispatcher took the call; false means the page got the not-found error.
    bool handled = false;
    bool ok = false;
    /// Compact JSON on success, the error text on failure.
    std::string body;
};

class CommandTestHost {
public:
    struct Options {
        std::string playbook = "support";
        /// Manage the start-up states (false: a bare host with no state at all).
        bool manage_states = true;
        app::HeadlessHost::Options host{{"main"}, app::HeadlessHost::PostMode::OnDemand};
    };

    CommandTestHost();
    explicit CommandTestHost(Options options);
    ~CommandTestHost();

    /// Sends the call and waits for its answer (tasks included). `args_json` must parse.
    CommandReply call(std::string_view name, std::string_view args_json = "{}");
    /// Sends the call with a raw byte payload instead of a JSON object.
    CommandReply call_raw(std::string_view name, app::RawPayload bytes);
    /// Sends the call; the future gets the answer from whichever thread gives it. `written` is
    /// the argument object as written, as the desktop host hands it over.
    std::future<CommandReply> start(std::string_view name, app::CommandArgs args,
                                    std::shared_ptr<const JsonNode> written = nullptr);

    app::HeadlessHost& host() { return *host_; }
    app::AppHandlePtr app() const { return host_; }
    app::TaskRuntime& runtime() { return *runtime_; }
    const log::Capture& log() const { return log_; }

    template <class T>
    T& state() {
        return *host_->state<T>();
    }

private:
    log::Capture log_;
    std::shared_ptr<app::HeadlessHost> host_;
    std::unique_ptr<app::TaskRuntime> runtime_;
};

}  // namespace tsl::test
