/*
 * Carries a child process's output from two descriptors to the log and on to the code that needs
 * the lines. Each pump runs read_lines on its own descriptor and logs a line before handing it on:
 * standard output to a LineChannel, standard error to a RecentLines ring. The pumps hold these
 * through shared pointers, so they stay valid even if the other side lets go first. One mutex in
 * each type guards its lines and flags.
 */
#include "broker/broker_output.h"

#include "common/log.h"
#include "common/text.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tsl::broker {

bool LineChannel::send(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) {
            return false;
        }
        lines_.push_back(std::move(line));
    }
    // Notified after the lock is released, so the woken receiver does not at once block on the
    // mutex.
    ready_.notify_one();
    return true;
}

void LineChannel::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
}

LineChannel::Received LineChannel::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wake-ups as well as a line or a close that came before the
    // wait began.
    ready_.wait_for(lock, limit, [&] { return !lines_.empty() || closed_; });
    // Lines are looked at before closed_, so those sent ahead of close() are still delivered, one
    // for each call.
    if (!lines_.empty()) {
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    if (closed_) {
        return Closed{};
    }
    return TimedOut{};
}

void LineChannel::drop_receiver() {
    std::lock_guard lock(mutex_);
    // Flag and clearing share one lock, so no send can slip a line in between them.
    receiver_gone_ = true;
    lines_.clear();
}

void RecentLines::remember(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() == kCapacity) {
        lines_.pop_front();
    }
    lines_.push_back(std::move(line));
}

std::vector<std::string> RecentLines::snapshot() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

void log_broker_line(bool to_stderr, std::string_view line) {
    const log::Stream stream = to_stderr ? log::Stream::Err : log::Stream::Out;
    if (line.starts_with("[broker]")) {
        log::write(stream, line);
    } else {
        log::write(stream, fmt::format("\t[broker] {}", line));
    }
}

void remember_broker_line(RecentLines& ring, std::string line) {
    ring.remember(std::move(line));
}

void read_lines(platform::process::UniqueFd fd, const std::function<void(std::string)>& on_line) {
    char buffer[kLineBytes];
    // The line so far, at most kLineBytes of it; `cut` once bytes beyond that were dropped.
    std::string pending;
    bool cut = false;
    const auto deliver = [&]() {
        // The exchange leaves pending empty for the next line.
        std::string line = std::exchange(pending, {});
        if (std::exchange(cut, false)) {
            // The bound may fall inside a character: its first bytes are dropped too.
            std::size_t last = line.size() - 1;
            while (last > 0 && line.size() - last < 4 &&
                   (static_cast<unsigned char>(line[last]) & 0xC0) == 0x80) {
                --last;
            }
            // If the cut kept two of the three bytes of "€", last has stepped back to its lead
            // byte, the sequence is not valid, and both bytes go.
            if (!utf8_sequence_at(line, last).valid) {
                line.resize(last);
            }
        } else if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (!is_valid_utf8(line)) {
            return false;
        }
        on_line(std::move(line));
        return true;
    };
    const auto keep = [&](std::string_view bytes) {
        // pending never grows beyond kLineBytes, so this cannot wrap. Once it is full, further
        // bytes of the line only set cut.
        const std::size_t room = kLineBytes - pending.size();
        if (bytes.size() > room) {
            cut = true;
            bytes = bytes.substr(0, room);
        }
        pending.append(bytes);
    };
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, kLineBytes);
        // A signal interrupted the read; this is not the end of the stream.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        std::string_view rest(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
            keep(rest.substr(0, end));
            rest.remove_prefix(end + 1);
            if (!deliver()) {
                return;  // fd closes on return
            }
        }
        // The start of an unfinished line waits in pending for the next read.
        keep(rest);
    }
    // The stream may end without a line feed; an empty pending means there is no last line to
    // deliver.
    if (!pending.empty()) {
        deliver();
    }
}

void broker_stdout_pump(platform::process::UniqueFd fd, std::shared_ptr<LineChannel> channel) {
    // An exception leaving a thread body would end the whole process. Catching it here also makes
    // sure that close() below is reached.
    try {
        read_lines(std::move(fd), [&](std::string line) {
            log_broker_line(false, line);
            channel->send(std::move(line));  // nobody listening once ready: ignored
        });
    } catch (...) {
        log::error("[app] the broker's standard output could not be read any more");
    }
    // Wakes a waiting receiver with Closed, once the lines are taken, instead of letting it run
    // into its time limit.
    channel->close();
}

void broker_stderr_pump(platform::process::UniqueFd fd, std::shared_ptr<RecentLines> ring) {
    try {
        read_lines(std::move(fd), [&](std::string line) {
            log_broker_line(true, line);
            remember_broker_line(*ring, std::move(line));
        });
    } catch (...) {
        log::error("[app] the broker's standard error could not be read any more");
    }
}

}  // namespace tsl::broker
