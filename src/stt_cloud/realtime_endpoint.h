#pragma once
// Where one realtime exchange connects and what its opening handshake carries: the URL with the
// model query, the host, port and request target, TLS or not, and the Authorization value. Pure
// functions; nothing here prints the API key.
#include "common/error.h"
#include "stt_cloud/cloud_config.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tsl::stt_cloud {

struct RealtimeEndpoint {
    /// The URL the exchange uses: the configured one, with "?model={}" when it has no query.
    std::string url;
    bool tls = true;   // "wss"; plain "ws" only for a loopback host
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t port = 443;
    std::string host_header;  // host[:port] as written in the URL
    std::string target;       // path and query, "/" when the URL has neither
};

/// The configured URL, or with the query "?model={}" appended when it contains no "?".
std::string realtime_url(const CloudSttConfig& config);

/// Fails with "building the handshake request for {}: {}" (the URL and the cause) for a URL that
/// is not ws:// or wss://, has no host or a bad port, holds a space or a control character, or is
/// plain ws:// to a host that is not loopback.
Result<RealtimeEndpoint> realtime_endpoint(const CloudSttConfig& config);

/// "Bearer {}" with the key; a control character (0-8, 10-31, 127; a tab is allowed) fails with
/// "invalid API key for an HTTP header: {}", whose cause never contains the key.
Result<std::string> bearer_header_value(std::string_view api_key);

}  // namespace tsl::stt_cloud
