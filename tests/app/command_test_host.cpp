/*
 * Feeds commands to the real dispatcher and turns their answers into futures. start() builds a
 * call whose responder fulfils a promise, then passes it on with the task runtime. call() parses
 * JSON text and call_raw() takes bytes; both go through start() and block until the answer
 * arrives.
 */
#include "app/command_test_host.h"

#include "app/commands/invoke_handler.h"
#include "app/startup/startup_states.h"

namespace tsl::test {

CommandTestHost::CommandTestHost() : CommandTestHost(Options{}) {}

CommandTestHost::CommandTestHost(Options options)
    : host_(std::make_shared<app::HeadlessHost>(std::move(options.host))),
      runtime_(std::make_unique<app::TaskRuntime>()) {
    if (options.manage_states) {
        app::manage_startup_states(host_->states(), std::move(options.playbook));
    }
}

CommandTestHost::~CommandTestHost() {
    // Running tasks finish first, while the host and the log still exist.
    runtime_->wait_idle();
    runtime_.reset();
}

std::future<CommandReply> CommandTestHost::start(std::string_view name, app::CommandArgs args,
                                                 std::shared_ptr<const JsonNode> written) {
    // Shared, because the responder may run on another thread after start() has returned.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    app::CommandCall call{
        std::string(name), std::move(args),
        [promise](app::CommandResult result) {
            const bool ok = result.has_value();
            promise->set_value({true, ok, ok ? std::move(*result) : std::move(result).error()});
        },
        host_, std::move(written)};
    // Relies on a refused call not having answered: setting the promise twice would throw.
    if (!app::invoke_handler(call, *runtime_)) {
        promise->set_value({false, false, app::command_not_found(name)});
    }
    return future;
}

CommandReply CommandTestHost::call(std::string_view name, std::string_view args_json) {
    // Byte escapes of paths are taken, as on the bridge.
    auto written = parse_strict_json(args_json, JsonDialect::OwnFilesWithBytes);
    nlohmann::json args;
    try {
        args = nlohmann::json::parse(args_json);
    } catch (const nlohmann::json::exception&) {
        // Strings with byte escapes only the strict reader takes, as on the bridge.
        if (!written) {
            // Neither reader takes the text, so the test's own arguments are malformed.
            throw;
        }
        args = json_value_from(*written);
    }
    return start(name, std::move(args),
                 written ? std::make_shared<const JsonNode>(std::move(*written)) : nullptr)
        .get();
}

CommandReply CommandTestHost::call_raw(std::string_view name, app::RawPayload bytes) {
    return start(name, std::move(bytes)).get();
}

}  // namespace tsl::test
