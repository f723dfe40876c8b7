#pragma once
// A fake realtime transcription service on 127.0.0.1, over TLS (a certificate from the test
// authority) or plain WebSocket: it records each connection's handshake and messages, reads up to
// the commit, then answers with scripted events and ends the way the script says. Each connection
// is served on a thread of its own, so both speakers' engines can talk to it at once.
#include "standins/test_pki.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tsl::test {

struct RealtimeScript {
    /// Sent right after the handshake, before anything is read (session acknowledgements).
    std::vector<std::string> greeting;
    /// Sent once the commit has arrived, after `reply_delay`.
    std::vector<std::string> events;
    /// When not empty, the events of each connection in the order they were accepted (the last
    /// entry for every connection after it), in place of `events`.
    std::vector<std::vector<std::string>> events_by_connection;
    std::chrono::milliseconds reply_delay{0};
    enum class End {
        AwaitClient,         // read on until the client closes or leaves
        CloseFrame,          // a close message without a code or reason
        CloseFrameHeldOpen,  // the same, then the connection held open until the client leaves
        StreamEnd,           // the connection shut down cleanly, no close message
        Silence,             // nothing at all after the commit: no events, no end
    };
    End end = End::AwaitClient;
};

struct RecordedExchange {
    std::string target;
    /// Header names in lower case.
    std::map<std::string, std::string> headers;
    /// Every text message received, in order.
    std::vector<std::string> messages;
    /// The client sent a close message, and it carried no status code.
    bool closed_without_code = false;
    bool closed_with_code = false;
    /// When the opening handshake completed, the commit arrived and the reply went out.
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point committed;
    std::chrono::steady_clock::time_point replied;
};

class FakeRealtimeServer {
public:
    /// TLS with the test authority's server certificate when `pki` is given, else plain.
    FakeRealtimeServer(const TestPki* pki, RealtimeScript script);
    ~FakeRealtimeServer();
    FakeRealtimeServer(const FakeRealtimeServer&) = delete;
    FakeRealtimeServer& operator=(const FakeRealtimeServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// "wss://127.0.0.1:{port}/v1/realtime" (or ws://).
    std::string url() const;
    /// The exchanges so far, after waiting up to `limit` until at least `expected` connections
    /// have ended and none is still open.
    std::vector<RecordedExchange> exchanges(
        int expected = 1, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    /// Connections that ended before a WebSocket handshake (a refused certificate, say).
    int failed_handshakes() const;

private:
    struct Impl;
    struct Accepted;
    void accept_loop();
    void serve(std::unique_ptr<Accepted> accepted);

    std::unique_ptr<Impl> impl_;
    RealtimeScript script_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int accepted_ = 0;
    int finished_ = 0;
    int failed_handshakes_ = 0;
    std::vector<RecordedExchange> exchanges_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

/// A transcription event as the service sends it.
std::string delta_event(const std::string& text);
std::string completed_event(const std::string& transcript);

}  // namespace tsl::test
