#pragma once
// One streamed HTTPS POST through libcurl. TLS always verifies the peer certificate and the host
// name; a CA bundle given by SSL_CERT_FILE replaces the system's. Only http and https are spoken,
// and redirects are not followed. Thread-safe: each call uses its own handle.
#include <atomic>
#include <chrono>
#include <cstddef>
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

/// How long making the connection (TLS included) may take, and the whole transfer.
inline constexpr std::chrono::seconds kConnectTimeLimit{10};
inline constexpr std::chrono::seconds kTransferTimeLimit{60};
/// The most bytes of response headers taken (the status line included).
inline constexpr std::size_t kMaxResponseHeaderBytes = 64 * 1024;

struct HttpOutcome {
    /// Stopped: the body's reader ended the transfer before the server did.
    enum class Kind { Done, Stopped, Cancelled, Failed };
    /// What went wrong in a Failed transfer: no connection came about (in kConnectTimeLimit);
    /// the secure connection could not be made (certificate, host name, handshake); the headers
    /// passed kMaxResponseHeaderBytes; the transfer passed kTransferTimeLimit; the connection
    /// failed in some other way once it stood.
    enum class Failure { NoConnection, Tls, HeadersTooLong, TimedOut, Broken };
    Kind kind = Kind::Done;
    Failure failure_kind = Failure::Broken;
    /// The HTTP status when a response arrived.
    long status = 0;
    /// The start of a body that was not a 2xx answer (at most 16 KiB).
    std::string error_body;
    /// The transfer library's own words for a failure (Failed only).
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
