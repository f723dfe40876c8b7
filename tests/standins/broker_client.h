#pragma once
// Drives the stand-in broker as the page would: starts the built program with an environment,
// reads its readiness line, and talks to its socket as a WebSocket client. Single-threaded.
#include "common/text_result.h"
#include "support/process.h"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tsl::test {

/// Process options that set (a value) or remove (none) these variables.
ProcessOptions with_env(std::map<std::string, std::optional<std::string>> vars);

/// The built broker, started with `env` on top of this process's environment (without an
/// inherited TESSALINE_BROKER_TOKEN unless `env` sets one), through `launcher` when given (a
/// program and its arguments that execute the broker's path given after them).
class StandinBroker {
public:
    explicit StandinBroker(ProcessOptions options = {}, std::vector<std::string> launcher = {});
    /// Whether it announced its address; the port then is set.
    bool ready() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    /// The announcing line as printed.
    const std::string& ready_line() const { return ready_line_; }
    RunningProcess& process() { return *process_; }
    /// Stops it and returns everything it printed.
    ProcessResult stop();

private:
    std::unique_ptr<RunningProcess> process_;
    std::uint16_t port_ = 0;
    std::string ready_line_;
};

/// One page socket.
class BrokerSocket {
public:
    /// Opens ws://127.0.0.1:`port` with the request target (the path "/ws" and the query) and
    /// the Origin header when given; `receive_buffer_bytes` above 0 bounds the socket's receive
    /// buffer (so a client that stops reading holds back the broker's frames early) and makes a
    /// send that cannot go on for 2 s fail. Fails with
    /// the connection or handshake error.
    static TextResult<std::unique_ptr<BrokerSocket>> open(
        std::uint16_t port, std::optional<std::string> origin = std::nullopt,
        std::string target = "/ws", int receive_buffer_bytes = 0);

    void send(const nlohmann::json& frame);
    void send_text(const std::string& text);
    /// The next frame's text within `limit`, none on time-out or close.
    std::optional<std::string> receive_text(
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    /// The next frame within `limit`, none on time-out or close.
    std::optional<nlohmann::json> receive(
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    /// Every frame until one for which `last` holds (included) or the time-out.
    std::vector<nlohmann::json> receive_until(
        const std::function<bool(const nlohmann::json&)>& last,
        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    /// Sends the start frame with consent and waits for its answer.
    nlohmann::json start_session(bool consent = true);

    ~BrokerSocket();

private:
    // The socket and its event loop, kept out of this header so that the many tests including it
    // do not compile Asio and Beast.
    struct Connection;
    BrokerSocket();
    std::unique_ptr<Connection> connection_;
};

/// The HTTP status the broker answers a WebSocket upgrade of `target` with (101 when it accepts).
int upgrade_status(std::uint16_t port, std::optional<std::string> origin,
                   std::string target = "/ws");

/// A request frame for `id` with an optional trace id.
nlohmann::json request_frame(std::int64_t id, std::string trigger, std::string window,
                             nlohmann::json chunks = nlohmann::json::array(),
                             std::optional<std::string> trace_id = std::nullopt);

/// Whether `frame` ends the request `id` (a final or a provider error).
bool ends_request(const nlohmann::json& frame, std::int64_t id);

}  // namespace tsl::test
