#pragma once
// One page socket after the upgrade: the session handshake, requests streamed from the provider,
// cancels and timing reports. Lives on the io_context thread; request threads post back to it.
#include "frame_assembler.h"
#include "outbox.h"
#include "protocol.h"
#include "provider.h"

#include "common/log_rate_limit.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <map>
#include <memory>

namespace tsl::standin {

/// The most one incoming frame may hold.
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
/// The most requests one session has running at once (a cancelled one runs until it stops).
inline constexpr int kMaxRunningRequests = 4;
/// The most frames, and bytes, waiting for the page to read them (pieces of one answer waiting
/// side by side go out as one frame); a session whose reader falls further behind is closed.
inline constexpr std::size_t kMaxOutboxFrames = 4096;
inline constexpr std::size_t kMaxOutboxBytes = 4 * 1024 * 1024;

class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    /// Its log lines are bounded by `log_limit`, shared by every session of the broker. With a
    /// `proof_key`, "started" carries the proof of the start frame's nonce.
    SocketSession(boost::beast::tcp_stream stream, std::shared_ptr<Provider> provider,
                  std::shared_ptr<const std::optional<std::string>> proof_key,
                  std::shared_ptr<log::RateLimit> log_limit);

    /// Completes the upgrade for `request`, then reads frames until the socket closes.
    void run(boost::beast::http::request<boost::beast::http::string_body> request);

private:
    struct InFlight {
        std::optional<std::string> trace_id;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    void read();
    /// Takes what the socket read; a complete message goes on as one frame.
    void on_piece();
    void on_frame(std::string text);
    void on_start(const StartFrame& frame);
    void on_request(RequestFrame frame);
    void on_cancel(const CancelFrame& frame);
    void on_timing(const TimingFrame& frame);
    void on_invalid(const InvalidFrame& frame);
    /// A request thread's body: asks the provider and posts each frame back to `executor`.
    static void answer(std::shared_ptr<SocketSession> self, std::shared_ptr<Provider> provider,
                       RequestFrame frame, std::shared_ptr<std::atomic<bool>> cancelled,
                       boost::asio::any_io_executor executor);
    /// What a request thread hands back: a piece of the answer, or its last frame (empty when
    /// it has none to send). `failed` ends a request whose thread could not finish it: the page
    /// is told with an "internal" provider error.
    struct RequestOutput {
        bool last = false;
        std::string delta;
        std::string frame;
        bool failed = false;
    };
    /// A request thread's output; dropped once the request was cancelled or the socket closed.
    void from_request(std::int64_t id, const std::shared_ptr<std::atomic<bool>>& cancelled,
                      const std::optional<std::string>& trace_id, RequestOutput output);
    void send(std::string frame);
    void send_delta(std::int64_t id, std::string_view text,
                    const std::optional<std::string>& trace_id);
    /// Starts writing when nothing is being written.
    void flush();
    /// Writes a line to standard error unless lines of `kind` are over their rate.
    template <class... Args>
    void note(std::string_view kind, fmt::format_string<Args...> format, Args&&... args) {
        log::limited(*log_limit_, log::Stream::Err, kind, format, std::forward<Args>(args)...);
    }
    void write_next();
    void closed();
    /// Ends the session at once, its socket closed without a closing handshake.
    void drop(std::string_view reason);

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    std::shared_ptr<Provider> provider_;
    std::shared_ptr<const std::optional<std::string>> proof_key_;
    std::shared_ptr<log::RateLimit> log_limit_;
    boost::beast::flat_buffer buffer_;
    FrameAssembler assembler_;
    Outbox outbox_{kMaxOutboxFrames, kMaxOutboxBytes};
    // The frame being written; the outbox holds what waits behind it.
    std::string writing_frame_;
    bool writing_ = false;
    bool started_ = false;
    bool open_ = true;
    std::map<std::int64_t, InFlight> in_flight_;
    // Request threads that have not posted their last frame yet.
    int running_ = 0;
};

}  // namespace tsl::standin
