#include "broker/broker_info.h"

#include "common/json_writer.h"

namespace tsl::broker {

std::string broker_info_json(const BrokerInfo& info) {
    JsonWriter w;
    const auto text = [&](const std::string& value) { w.string(value); };
    w.object([&] {
        w.key("kind").string(to_string(info.kind));
        w.key("url").optional(info.url, text);
        w.key("error").optional(info.error, text);
    });
    return w.take();
}

}  // namespace tsl::broker
