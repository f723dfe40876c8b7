#pragma once
// One streamed HTTPS POST through libcurl. TLS always verifies the peer certificate and the host
// name; a CA bundle given by SSL_CERT_FILE replaces the system's. Only http and https are spoken,
// and redirects are not followed. Thread-safe: each call uses its own handle.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsl::standin {

struct HttpPost {
    std::string url;
    /// "Name: value" lines. May hold the credential: never logged.
    std::vector<std::string> headers;
    std::string body;
    std::optional<std::string> ca_file;
};

struct HttpOutcome {
    /// Stopped: the body's reader ended the transfer before the server did.
    enum class Kind { Done, Stopped, Cancelled, Failed };
    Kind kind = Kind::Done;
    /// The HTTP status when a response arrived.
    long status = 0;
    /// The start of a body that was not a 2xx answer (at most 16 KiB).
    std::string error_body;
    /// Why the transfer failed (Failed only).
    std::string failure;
};

/// Sends the request and hands each piece of a 2xx response body to `on_body` as it arrives;
/// when `on_body` answers false, the transfer ends there (Stopped). Stops soon after `cancelled`
/// is set.
HttpOutcome post_streaming(const HttpPost& request,
                           const std::function<bool(std::string_view)>& on_body,
                           const std::atomic<bool>& cancelled);

/// Once per process, before any thread calls post_streaming.
void init_http();

}  // namespace tsl::standin
