/*
 * Derives from the configuration what the connection and its handshake need, without touching the
 * network. The model is added to the URL first, and the complete URL is then checked and split, so
 * a bad character in the model name is caught as well. The key is checked separately, for its use
 * as a header value.
 */
#include "stt_cloud/realtime_endpoint.h"

#include "common/url.h"

#include <fmt/format.h>

namespace tsl::stt_cloud {
namespace {

// Lets a tab pass, as header values may hold one; the URL check refuses tabs itself. Bytes of 128
// and above pass.
bool is_control_byte(unsigned char c) {
    return (c < 32 && c != '\t') || c == 127;
}

Result<RealtimeEndpoint> endpoint_of(const std::string& url) {
    for (const char c : url) {
        if (c == ' ' || c == '\t' || is_control_byte(static_cast<unsigned char>(c))) {
            return fail("the URL holds a space or a control character");
        }
    }
    auto parsed = parse_url(url);
    if (!parsed) {
        return fail(std::move(parsed).error());
    }
    RealtimeEndpoint endpoint;
    if (parsed->scheme == "wss") {
        endpoint.tls = true;
    } else if (parsed->scheme == "ws") {
        if (!is_loopback_host(parsed->host)) {
            return fail(fmt::format(
                "plain ws:// is accepted only for a loopback host (127.0.0.1, ::1 or localhost); "
                "{} needs wss://",
                parsed->host));
        }
        endpoint.tls = false;
    } else {
        return fail(fmt::format("the scheme '{}' is not ws or wss", parsed->scheme));
    }
    endpoint.host = parsed->host;
    // Without a port in the URL, wss gets 443 and ws gets 80.
    endpoint.port = parsed->port.value_or(endpoint.tls ? 443 : 80);
    const bool ipv6 = parsed->host.find(':') != std::string::npos;
    // The brackets return for the header only: host ::1 with port 8080 becomes [::1]:8080. A
    // default port is not added.
    endpoint.host_header = ipv6 ? fmt::format("[{}]", parsed->host) : parsed->host;
    if (parsed->port) {
        endpoint.host_header += fmt::format(":{}", *parsed->port);
    }
    // A fragment never goes into a request.
    std::string rest = parsed->rest.substr(0, parsed->rest.find('#'));
    // A rest of "?model=m" becomes "/?model=m", and an empty one "/".
    endpoint.target = rest.starts_with('/') ? rest : "/" + rest;
    endpoint.url = url;
    return endpoint;
}

}  // namespace

std::string realtime_url(const CloudSttConfig& config) {
    // A URL with its own query is used unchanged, so the configured model is then not added.
    if (config.url.find('?') != std::string::npos) {
        return config.url;
    }
    return fmt::format("{}?model={}", config.url, config.model);
}

Result<RealtimeEndpoint> realtime_endpoint(const CloudSttConfig& config) {
    const std::string url = realtime_url(config);
    auto endpoint = endpoint_of(url);
    if (!endpoint) {
        return fail(Error(fmt::format("building the handshake request for {}", url))
                        .caused_by(endpoint.error()));
    }
    return endpoint;
}

Result<std::string> bearer_header_value(std::string_view api_key) {
    std::string value = fmt::format("Bearer {}", api_key);
    // The reported position counts the seven bytes of "Bearer ", so the first byte of the key is
    // byte 7.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (is_control_byte(c)) {
            return fail(Error("invalid API key for an HTTP header")
                            .caused_by(fmt::format("control character 0x{:02x} at byte {} of the "
                                                   "header value",
                                                   c, i)));
        }
    }
    return value;
}

}  // namespace tsl::stt_cloud
