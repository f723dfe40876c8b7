#include "broker/broker_start_thread.h"

#include "common/log.h"
#include "common/thread_start.h"

#include <fmt/format.h>

namespace tsl::broker {

Status start_broker_thread(FindBrokerState find_state,
                           std::optional<std::filesystem::path> resource_path,
                           BrokerLaunchSpecSource spec_source, BrokerStartOptions options) {
    // Whatever ends the start (a throw from the launch record's source or from the start itself)
    // still fills the slot, so that broker_url callers get an answer.
    const auto store_failure = [find_state](std::string_view reason) {
        const std::string error = fmt::format("the broker start failed: {}", reason);
        log::error("[app] broker failed to start: {}", error);
        if (const auto state = find_state()) {
            state->store(
                BrokerStart{BrokerInfo{BrokerKind::Failed, std::nullopt, error}, std::nullopt});
        }
    };
    auto started = start_detached_thread(
        {"[app]", "the broker start thread"},
        [find_state, resource_path = std::move(resource_path), spec_source = std::move(spec_source),
         options]() mutable {
            BrokerStart start = start_broker(resource_path, spec_source(), options);
            if (const auto state = find_state()) {
                state->store(std::move(start));
            }
        },
        store_failure);
    if (!started) {
        return fail(render_joined(started.error()));
    }
    return {};
}

}  // namespace tsl::broker
