/*
 * Turns the outcome of a broker start into the JSON reply for the page, using to_string for the
 * kind.
 */
#include "broker/broker_info.h"

#include "common/json_writer.h"

namespace tsl::broker {

std::string_view to_string(BrokerKind kind) {
    switch (kind) {
        case BrokerKind::Bundled:
            return "bundled";
        case BrokerKind::External:
            return "external";
        case BrokerKind::DevFallback:
            return "dev-fallback";
        case BrokerKind::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumeration, such as one cast from a number; the
    // function must still return something.
    return "failed";
}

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
