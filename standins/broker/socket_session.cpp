/*
 * Runs one page's suggestion session over an upgraded socket. Pieces read from the socket are
 * assembled into messages, parsed and passed to a handler for their kind; a request gets a
 * detached thread that calls the provider and posts its output back to the socket's executor,
 * where from_request decides whether it still counts. Replies go through the outbox, which
 * write_next empties one frame at a time. Session state is touched on the socket's executor alone,
 * so it has no locks; worker threads share just the cancel flags, the provider and the log limit.
 */
#include "socket_session.h"

#include "client_text.h"
#include "session_proof.h"

#include "common/monotonic_clock.h"

#include <boost/asio/post.hpp>

#include <system_error>
#include <thread>

namespace tsl::standin {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// What the page is told when a request ended for a reason the provider did not give.
constexpr std::string_view kUnexpectedFailure = "the provider failed unexpectedly";

// How much of one message the socket hands over at a time.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// `since_ns` must be an earlier reading of the same clock, because the difference is unsigned. A
// gap of 2,500,000 ns gives 2.5.
double elapsed_ms(std::uint64_t since_ns) {
    return static_cast<double>(monotonic_now_ns() - since_ns) / 1e6;
}

// A stage without a value shows as "-", which keeps it apart from a measured "0.0 ms".
std::string stage_text(const std::optional<double>& value) {
    return value ? fmt::format("{:.1f} ms", *value) : std::string("-");
}

}  // namespace

SocketSession::SocketSession(beast::tcp_stream stream, std::shared_ptr<Provider> provider,
                             std::shared_ptr<const std::optional<std::string>> proof_key,
                             std::shared_ptr<log::RateLimit> log_limit)
    : socket_(std::move(stream)),
      provider_(std::move(provider)),
      proof_key_(std::move(proof_key)),
      log_limit_(std::move(log_limit)),
      assembler_(kMaxFrameBytes) {}

void SocketSession::run(beast::http::request<beast::http::string_body> request) {
    // Lifts the deadline set while the upgrade request was being read; it would otherwise cut off
    // the running session. The WebSocket layer's own timeouts, set next, take its place.
    beast::get_lowest_layer(socket_).expires_never();
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The assembler bounds a message instead: one beyond kMaxFrameBytes is refused on its own and
    // the socket stays open.
    socket_.read_message_max(0);
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "Tessaline.Backend");
    }));
    socket_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->note("upgrade failed", "[broker] socket upgrade failed: {}", ec.message());
            return;
        }
        self->read();
    });
}

// Keeps one read pending at a time. Its handler owns a reference to the session and so keeps it
// alive; after an error no new read starts and that reference goes. A session closed from within
// on_piece also ends this way, as the next read fails at once.
void SocketSession::read() {
    socket_.async_read_some(buffer_, kReadPieceBytes,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec) {
                                    self->closed();
                                    return;
                                }
                                self->on_piece();
                                self->read();
                            });
}

// A read brings at most 64 KiB, so a message of 150 KiB takes at least three calls; the first ones
// just add to the assembler and return.
void SocketSession::on_piece() {
    const auto piece = buffer_.data();  // a flat buffer is one piece of memory
    assembler_.add(std::string_view(static_cast<const char*>(piece.data()), piece.size()));
    buffer_.consume(buffer_.size());
    if (!socket_.is_message_done()) {
        return;
    }
    auto message = assembler_.take();
    // Size is judged before kind, so a binary message that is also too large gets the size
    // refusal. Neither refusal closes the socket.
    if (auto* oversized = std::get_if<OversizedFrame>(&message)) {
        on_invalid(oversized_frame_refusal(*oversized, kMaxFrameBytes));
    } else if (!socket_.got_text()) {
        send(error_frame("frames must be text"));
    } else {
        on_frame(std::move(std::get<std::string>(message)));
    }
}

void SocketSession::on_frame(std::string text) {
    // The parsed variant is a temporary, so `frame` can be moved from, which spares a copy of the
    // request's text. The last branch is for InvalidFrame; a new frame kind needs a branch of its
    // own above it.
    std::visit(
        [this](auto&& frame) {
            using T = std::decay_t<decltype(frame)>;
            if constexpr (std::is_same_v<T, StartFrame>) {
                on_start(frame);
            } else if constexpr (std::is_same_v<T, RequestFrame>) {
                on_request(std::move(frame));
            } else if constexpr (std::is_same_v<T, CancelFrame>) {
                on_cancel(frame);
            } else if constexpr (std::is_same_v<T, TimingFrame>) {
                on_timing(frame);
            } else {
                on_invalid(frame);
            }
        },
        parse_client_frame(text));
}

// A refused start leaves the socket open and the session state as it was, so the page may try
// again. A further valid start is accepted too and answered with a new proof for its own nonce.
void SocketSession::on_start(const StartFrame& frame) {
    if (!frame.consent) {
        note("no consent", "[broker] session refused: no consent");
        send(error_frame("consent is required to start a suggestion session"));
        return;
    }
    if (frame.tenant.empty() || frame.playbook.empty()) {
        send(error_frame("the start frame needs a tenant and a playbook"));
        return;
    }
    started_ = true;
    note("session started", "[broker] session started (tenant {}, playbook {}, provider {})",
         client_text(frame.tenant), client_text(frame.playbook), provider_->id());
    std::optional<std::string> proof;
    // Both are needed: without a key there is nothing to prove with, and without a nonce the page
    // has not asked. The frame then goes out without a proof.
    if (*proof_key_ && frame.nonce) {
        proof = session_proof(**proof_key_, *frame.nonce);
    }
    send(started_frame(provider_->external_data(), proof));
}

void SocketSession::on_request(RequestFrame frame) {
    // Reads `frame` by reference, so it must not be used once the frame has been moved into the
    // thread.
    const auto refuse = [&](std::string_view code, std::string_view error) {
        send(provider_error_frame(frame.id, provider_->id(), code, error, frame.trace_id));
    };
    if (!started_) {
        refuse("no-session", "the suggestion session has not started");
        return;
    }
    if (in_flight_.contains(frame.id)) {
        refuse("invalid-request", fmt::format("request {} is already in flight", frame.id));
        return;
    }
    // Counts threads, not entries of in_flight_. A cancelled request leaves in_flight_ at once but
    // holds its place here until its thread reports its end, so repeated request and cancel cannot
    // pile up threads.
    if (running_ >= kMaxRunningRequests) {
        refuse("busy", fmt::format("the broker is already working on {} requests of this session; "
                                   "try again when one has finished",
                                   kMaxRunningRequests));
        return;
    }
    // Serves as the stop signal and also as the identity of this run: from_request compares the
    // pointer to tell it from a later request with the same id.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Sizes only: the window and the passages are the user's conversation and notes.
    note("request", "[broker] request {} ({}, {} passages, {} bytes of conversation)", frame.id,
         client_text(frame.request.trigger_type), frame.request.chunks.size(),
         frame.request.window_text.size());
    // Copied because `frame` is moved into the thread's arguments, and both values are needed
    // afterwards, even when starting the thread fails.
    const std::int64_t id = frame.id;
    const std::optional<std::string> trace_id = frame.trace_id;
    try {
        std::thread(&SocketSession::answer, shared_from_this(), provider_, std::move(frame),
                    cancelled, socket_.get_executor())
            .detach();
    } catch (const std::system_error& e) {
        note("no thread", "[broker] request {} refused: no thread for it ({})", id, e.what());
        send(provider_error_frame(id, provider_->id(), "no-worker",
                                  "the broker cannot take on another request right now; try again "
                                  "in a moment",
                                  trace_id));
        return;
    }
    // Recorded only after the thread has started, so a failed start leaves nothing to undo. The
    // thread cannot get ahead of this: its output is posted to the executor that is busy with this
    // function.
    in_flight_.emplace(id, InFlight{trace_id, cancelled});
    ++running_;
}

// The body of a request's thread. It must not touch session members directly: output goes through
// `post`, and note() is called from here, so note() has to stay callable from several threads at
// once.
void SocketSession::answer(std::shared_ptr<SocketSession> self, std::shared_ptr<Provider> provider,
                           RequestFrame frame, std::shared_ptr<std::atomic<bool>> cancelled,
                           boost::asio::any_io_executor executor) {
    const auto post = [&](RequestOutput out) {
        // Posts from one thread to the socket's strand run in the order they were made, so the
        // deltas arrive before the last frame. The captured `self` keeps the session alive until
        // the output has been handled.
        boost::asio::post(executor, [self, id = frame.id, trace_id = frame.trace_id, cancelled,
                                     out = std::move(out)]() mutable {
            self->from_request(id, cancelled, trace_id, std::move(out));
        });
    };
    // Set once the last frame is on its way; whatever is thrown before, the request still ends.
    bool ended = false;
    const auto post_last = [&](std::string last_frame) {
        // `ended` is set after the post, so if posting throws, the fallback at the end of the
        // function still runs.
        post({true, {}, std::move(last_frame)});
        ended = true;
    };
    // Nothing may escape a thread body: that would end the process.
    try {
        const std::uint64_t began = monotonic_now_ns();
        // Preset to a failure: when suggest throws, the assignment never happens and this value is
        // reported as the outcome.
        tl::expected<Suggestion, ProviderFailure> answer =
            tl::unexpected(ProviderFailure{"internal", std::string(kUnexpectedFailure)});
        try {
            answer = provider->suggest(
                frame.request,
                [&](std::string_view delta) {
                    post({false, std::string(delta), {}});
                },
                *cancelled);
        } catch (...) {
        }
        if (answer) {
            self->note("answered", "[broker] request {} answered in {:.1f} ms", frame.id,
                       elapsed_ms(began));
            post_last(final_frame(frame.id, *answer, frame.trace_id));
        } else if (answer.error().code == "cancelled") {
            self->note("cancelled", "[broker] request {} cancelled after {:.1f} ms", frame.id,
                       elapsed_ms(began));
            // An empty last frame sends nothing to the page but still lets from_request give back
            // the running place.
            post_last({});
        } else {
            self->note("failed", "[broker] request {} failed ({})", frame.id,
                       client_text(answer.error().code));
            post_last(provider_error_frame(frame.id, provider->id(), answer.error().code,
                                           answer.error().message, frame.trace_id));
        }
    } catch (...) {
    }
    if (!ended) {
        try {
            // Reached when building or posting the last frame threw. This output carries just a
            // flag, and the error frame is written on the socket's executor instead. Without it
            // running_ would stay one too high and the page would wait for an answer.
            post({true, {}, {}, true});
        } catch (...) {
            // Not even the post could be made: nothing is left to try.
        }
    }
}

void SocketSession::from_request(std::int64_t id,
                                 const std::shared_ptr<std::atomic<bool>>& cancelled,
                                 const std::optional<std::string>& trace_id, RequestOutput output) {
    const auto it = in_flight_.find(id);
    // Suppose request 7 is cancelled and the page sends a new 7 while the old thread still runs.
    // The old output finds the new entry but carries a different flag, so it is neither sent as
    // part of the new answer nor allowed to erase the new entry.
    const bool current = it != in_flight_.end() && it->second.cancelled == cancelled;
    if (output.last) {
        // Done for outdated runs as well, since the count follows threads and this one is
        // finishing.
        --running_;
        if (current) {
            in_flight_.erase(it);
        }
    }
    // `cancelled` is the posted handler's own reference, so it is still valid after the erase
    // above.
    if (!current || cancelled->load()) {
        return;
    }
    if (!output.last) {
        send_delta(id, output.delta, trace_id);
    } else if (output.failed) {
        send(provider_error_frame(id, provider_->id(), "internal", kUnexpectedFailure, trace_id));
    } else if (!output.frame.empty()) {
        send(std::move(output.frame));
    }
}

void SocketSession::on_cancel(const CancelFrame& frame) {
    const auto it = in_flight_.find(frame.id);
    if (it == in_flight_.end()) {
        return;  // already answered: nothing to stop
    }
    // A cancel is ignored only when both sides have a trace id and they differ; if either lacks
    // one, the request id alone decides.
    if (frame.trace_id && it->second.trace_id && *frame.trace_id != *it->second.trace_id) {
        note("cancel mismatch", "[broker] ignored a cancel of request {} with another trace id",
             frame.id);
        return;
    }
    it->second.cancelled->store(true);
    // The id is free for a new request from here on, and output of the old run is discarded.
    // running_ stays as it is until the thread reports its end.
    in_flight_.erase(it);
    note("cancel", "[broker] request {} cancel received", frame.id);
}

void SocketSession::on_timing(const TimingFrame& frame) {
    // Logs the last five of the nine stages, by their fixed positions; the first four are not
    // written. The page gets no reply.
    note("timing",
         "[broker] timing {} {}: dispatch to first frame {}, dispatch to final {}, trigger to "
         "visible {}, utterance end to visible {} (clock uncertainty {})",
         frame.trace_id, frame.status, stage_text(frame.stages[4]), stage_text(frame.stages[5]),
         stage_text(frame.stages[6]), stage_text(frame.stages[7]), stage_text(frame.stages[8]));
}

void SocketSession::on_invalid(const InvalidFrame& frame) {
    note("refused frame", "[broker] refused a frame: {}", client_text(frame.reason));
    // With an id the page can match the refusal to its request; without one it gets a general
    // error frame.
    if (frame.id) {
        send(provider_error_frame(*frame.id, provider_->id(), frame.code, frame.reason,
                                  frame.trace_id));
        return;
    }
    send(error_frame(frame.reason));
}

void SocketSession::send(std::string frame) {
    // Late output from worker threads can arrive after the socket has closed and is dropped here.
    if (!open_) {
        return;
    }
    // The outbox refuses a frame when too much is waiting. The socket is then closed, because
    // leaving out a frame would give the page an answer with a gap.
    if (!outbox_.push(std::move(frame))) {
        drop(fmt::format("the page fell behind reading ({} frames, {} bytes waiting)",
                         outbox_.frames(), outbox_.bytes()));
        return;
    }
    flush();
}

void SocketSession::send_delta(std::int64_t id, std::string_view text,
                               const std::optional<std::string>& trace_id) {
    if (!open_) {
        return;
    }
    if (!outbox_.push_delta(id, text, trace_id)) {
        drop(fmt::format("the page fell behind reading ({} frames, {} bytes waiting)",
                         outbox_.frames(), outbox_.bytes()));
        return;
    }
    flush();
}

void SocketSession::flush() {
    // A WebSocket stream allows one write at a time. While one is pending, the new frame stays in
    // the outbox and the write's handler picks it up.
    if (!writing_) {
        write_next();
    }
}

void SocketSession::write_next() {
    auto next = open_ ? outbox_.take() : std::nullopt;
    if (!next) {
        writing_ = false;
        return;
    }
    writing_ = true;
    // Kept in a member because async_write only refers to the bytes and needs them until its
    // handler runs.
    writing_frame_ = std::move(*next);
    socket_.text(true);
    socket_.async_write(boost::asio::buffer(writing_frame_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                                self->writing_ = false;
                                self->closed();
                                return;
                            }
                            self->write_next();
                        });
}

// Reached from a failed read, a failed write or drop(), sometimes more than one of them for the
// same socket; the first call does the work. Setting the flags tells the detached threads to stop,
// and running_ still comes down as their last outputs arrive.
void SocketSession::closed() {
    if (!open_) {
        return;
    }
    open_ = false;
    for (auto& [id, request] : in_flight_) {
        request.cancelled->store(true);
    }
    in_flight_.clear();
    note("closed", "[broker] socket closed");
}

void SocketSession::drop(std::string_view reason) {
    note("closing", "[broker] closing a socket: {}", reason);
    // Marks the session closed before touching the socket, so the aborted read and write find
    // nothing left to do. No WebSocket close handshake is tried: a page that has stopped reading
    // would not take the close frame either.
    closed();
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                       ignored);
    beast::get_lowest_layer(socket_).close();
}

}  // namespace tsl::standin
