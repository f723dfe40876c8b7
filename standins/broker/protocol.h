#pragma once
// The frames of the broker socket. Incoming text frames are parsed into one of the client frame
// kinds; outgoing frames are written with their keys in the order the page expects. Pure.
#include "suggestion.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tsl::standin {

/// {"type":"start","tenant":..,"playbook":..,"consent":true,"nonce":..}
struct StartFrame {
    std::string tenant;
    std::string playbook;
    bool consent = false;
    /// 32 lower-case hexadecimal characters when the page asks the broker to prove itself.
    std::optional<std::string> nonce;
};

/// {"id":N,"request":{...},"traceId":..}
struct RequestFrame {
    std::int64_t id = 0;
    SuggestRequest request;
    std::optional<std::string> trace_id;
};

/// {"type":"cancel","id":N,"traceId":..}
struct CancelFrame {
    std::int64_t id = 0;
    std::optional<std::string> trace_id;
};

/// {"type":"timing","traceId":..,"status":..,"stages":{nine keys}}
struct TimingFrame {
    std::string trace_id;
    std::string status;
    /// The stages in their fixed order; none for null.
    std::optional<double> stages[9];
};

/// A frame that cannot be used. `id` is set when the frame was a request whose id could be read,
/// so the refusal can be answered for that request.
struct InvalidFrame {
    std::string reason;
    std::optional<std::int64_t> id;
    std::optional<std::string> trace_id;
    /// The provider error code of a refused request.
    std::string code = "invalid-request";
};

using ClientFrame = std::variant<StartFrame, RequestFrame, CancelFrame, TimingFrame, InvalidFrame>;

ClientFrame parse_client_frame(std::string_view text);

/// The nine stage names of a timing frame, in order.
extern const std::string_view kTimingStages[9];

/// With a `proof`, the frame carries it after externalData.
std::string started_frame(bool external_data, const std::optional<std::string>& proof);
std::string error_frame(std::string_view error);
std::string provider_error_frame(std::int64_t id, std::string_view provider, std::string_view code,
                                 std::string_view error,
                                 const std::optional<std::string>& trace_id);
std::string delta_frame(std::int64_t id, std::string_view delta,
                        const std::optional<std::string>& trace_id);
std::string final_frame(std::int64_t id, const Suggestion& suggestion,
                        const std::optional<std::string>& trace_id);

}  // namespace tsl::standin
