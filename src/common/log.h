#pragma once
// One log sink for the whole process: progress lines to standard output, failures to standard
// error, each a single line starting with its bracketed area tag ("[app] ..."). Thread-safe: lines
// from different threads never interleave. Tests may swap the sink to record lines.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tsl::log {

enum class Stream { Out, Err };

using Sink = std::function<void(Stream, std::string_view line)>;

/// Installs a sink and returns the previous one; an empty sink restores the standard streams.
Sink set_sink(Sink sink);

void write(Stream stream, std::string_view line);

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    write(Stream::Out, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    write(Stream::Err, fmt::format(format, std::forward<Args>(args)...));
}

/// Records lines for the lifetime of the object (tests). Not nestable across threads.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::string out() const;
    std::string err() const;

private:
    struct Lines;
    // Shared with the installed sink, which may still run on another thread while we restore.
    std::shared_ptr<Lines> lines_;
    Sink previous_;
};

}  // namespace tsl::log
