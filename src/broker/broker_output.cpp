#include "broker/broker_output.h"

#include "common/log.h"
#include "common/text.h"

#include <unistd.h>

#include <cerrno>

namespace tsl::broker {

bool LineChannel::send(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_gone_) {
            return false;
        }
        lines_.push_back(std::move(line));
    }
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
    ready_.wait_for(lock, limit, [&] { return !lines_.empty() || closed_; });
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
    constexpr std::size_t kBufferBytes = 8 * 1024;
    char buffer[kBufferBytes];
    std::string pending;
    const auto deliver = [&](std::string line) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        if (!is_valid_utf8(line)) {
            return false;
        }
        on_line(std::move(line));
        return true;
    };
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, kBufferBytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1) {
            if (!deliver(pending.substr(start, end - start))) {
                return;  // fd closes on return
            }
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        deliver(std::move(pending));
    }
}

void broker_stdout_pump(platform::process::UniqueFd fd, std::shared_ptr<LineChannel> channel) {
    try {
        read_lines(std::move(fd), [&](std::string line) {
            log_broker_line(false, line);
            channel->send(std::move(line));  // nobody listening once ready: ignored
        });
    } catch (...) {
        log::error("[app] the broker's standard output could not be read any more");
    }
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
