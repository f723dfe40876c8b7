/*
 * Sends each log line to one replaceable sink, or to the standard streams while none is installed.
 * One mutex covers both swapping and writing, and the sink runs with it held, so a sink must not
 * log or call set_sink itself.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>

namespace tsl::log {
namespace {

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

Sink& current_sink() {
    static Sink sink;
    return sink;
}

}  // namespace

Sink set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    std::swap(current_sink(), sink);
    return sink;
}

void write(Stream stream, std::string_view line) {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) {
        current_sink()(stream, line);
        return;
    }
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    // The lock spans text, newline and flush, which keeps lines whole.
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
}

struct Capture::Lines {
    std::mutex mutex;
    std::string out;
    std::string err;
};

Capture::Capture() : lines_(std::make_shared<Lines>()) {
    // The sink holds its own reference to the lines, so they live as long as it does.
    previous_ = set_sink([lines = lines_](Stream s, std::string_view line) {
        std::lock_guard lock(lines->mutex);
        auto& target = s == Stream::Out ? lines->out : lines->err;
        target.append(line);
        target.push_back('\n');
    });
}

Capture::~Capture() {
    set_sink(std::move(previous_));
}

std::string Capture::out() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->out;
}

std::string Capture::err() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->err;
}

}  // namespace tsl::log
