#pragma once
// A fake provider service on 127.0.0.1 over TLS: answers every request with one scripted reply,
// written piece by piece with a pause between pieces as a streaming service does, and records
// what it was sent. Serves one connection at a time on a thread of its own.
#include "standins/test_pki.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tsl::test {

struct ScriptedReply {
    int status = 200;
    std::string content_type = "text/event-stream";
    /// The body, in the pieces it is written in.
    std::vector<std::string> pieces;
    std::chrono::milliseconds gap{10};
    /// More header lines, each "Name: value" without the line end (a redirect's Location).
    std::vector<std::string> more_headers{};
    /// After the last piece the connection stays open until the client ends it.
    bool hold_open = false;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    /// Header names in lower case.
    std::map<std::string, std::string> headers;
    std::string body;
};

class FakeSseServer {
public:
    FakeSseServer(const TestPki& pki, ScriptedReply reply);
    ~FakeSseServer();
    FakeSseServer(const FakeSseServer&) = delete;
    FakeSseServer& operator=(const FakeSseServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<RecordedRequest> requests() const;
    /// A write of the reply failed: the client went away in the middle of it.
    bool client_left_early() const { return client_left_.load(); }
    /// The client ended a connection held open after the reply.
    bool client_ended_held_connection() const { return client_ended_held_.load(); }

private:
    void serve();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    ScriptedReply reply_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::atomic<bool> client_left_{false};
    std::atomic<bool> client_ended_held_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

/// The SSE text of one event: "event: {name}\ndata: {data}\n\n" (no event line when unnamed).
std::string sse_event(std::string_view name, std::string_view data);

/// One text delta of Anthropic's message stream.
std::string anthropic_delta(std::string_view text);

/// Anthropic's message stream of `texts` (and a keep-alive comment), ended with its stop events
/// when `with_stop`.
std::vector<std::string> anthropic_stream(const std::vector<std::string>& texts,
                                          bool with_stop = true);

}  // namespace tsl::test
