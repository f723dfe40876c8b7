#pragma once
// One page socket after the upgrade: the session handshake, requests streamed from the provider,
// cancels and timing reports. Lives on the io_context thread; request threads post back to it.
#include "frame_assembler.h"
#include "protocol.h"
#include "provider.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>

namespace tsl::standin {

/// The most one incoming frame may hold.
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
/// The most requests one session has running at once (a cancelled one runs until it stops).
inline constexpr int kMaxRunningRequests = 4;
/// The most frames, and bytes, waiting for the page to read them; a session whose reader falls
/// further behind is closed.
inline constexpr std::size_t kMaxOutboxFrames = 4096;
inline constexpr std::size_t kMaxOutboxBytes = 4 * 1024 * 1024;

class SocketSession : public std::enable_shared_from_this<SocketSession> {
public:
    SocketSession(boost::beast::tcp_stream stream, std::shared_ptr<Provider> provider);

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
    /// A request thread's frame; dropped once the request was cancelled or the socket closed.
    void from_request(std::int64_t id, const std::shared_ptr<std::atomic<bool>>& cancelled,
                      std::string frame, bool last);
    void send(std::string frame);
    void write_next();
    void closed();
    /// Ends the session at once, its socket closed without a closing handshake.
    void drop(std::string_view reason);

    boost::beast::websocket::stream<boost::beast::tcp_stream> socket_;
    std::shared_ptr<Provider> provider_;
    boost::beast::flat_buffer buffer_;
    FrameAssembler assembler_;
    std::deque<std::string> outbox_;
    std::size_t outbox_bytes_ = 0;
    bool writing_ = false;
    bool started_ = false;
    bool open_ = true;
    std::map<std::int64_t, InFlight> in_flight_;
    // Request threads that have not posted their last frame yet.
    int running_ = 0;
};

}  // namespace tsl::standin
