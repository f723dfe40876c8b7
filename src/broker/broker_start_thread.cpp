#include "broker/broker_start_thread.h"

#include "common/log.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

namespace tsl::broker {

Status start_broker_thread(FindBrokerState find_state,
                           std::optional<std::filesystem::path> resource_path,
                           BrokerLaunchSpecSource spec_source, BrokerStartOptions options) {
    try {
        std::thread([find_state = std::move(find_state), resource_path = std::move(resource_path),
                     spec_source = std::move(spec_source), options]() mutable {
            BrokerStart start;
            try {
                start = start_broker(resource_path, spec_source(), options);
            } catch (const std::exception& e) {
                const std::string error = fmt::format("the broker start failed: {}", e.what());
                log::error("[app] broker failed to start: {}", error);
                start =
                    BrokerStart{BrokerInfo{BrokerKind::Failed, std::nullopt, error}, std::nullopt};
            }
            if (const auto state = find_state()) {
                state->store(std::move(start));
            }
        }).detach();
    } catch (const std::system_error& e) {
        return fail(fmt::format("could not start the broker start thread: {}", e.what()));
    }
    return {};
}

}  // namespace tsl::broker
