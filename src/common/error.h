#pragma once
// Error values with a chain of causes, and the two ways they are rendered. Thread-compatible:
// an Error is a plain value.
#include <fmt/format.h>
#include <tl/expected.hpp>

#include <string>
#include <utility>
#include <vector>

namespace tsl {

/// An error message followed by the causes it wraps. chain()[0] is the outermost message.
class [[nodiscard]] Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    /// Wraps this error in an outer message: the current chain becomes its causes.
    Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }
    Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

    /// Appends a cause below the innermost one.
    Error caused_by(std::string cause) && {
        chain_.push_back(std::move(cause));
        return std::move(*this);
    }
    Error caused_by(const Error& cause) && {
        chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
        return std::move(*this);
    }

    const std::string& message() const { return chain_.front(); }
    const std::vector<std::string>& chain() const { return chain_; }

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

/// "Error: msg", and when there are causes an empty line, "Caused by:" and one line per cause:
/// a single cause indented four spaces, several numbered from 0, right-aligned in five columns.
/// No trailing newline.
std::string render_report(const Error& error);

/// The message and every cause joined with ": ".
std::string render_joined(const Error& error);

}  // namespace tsl

/// "{}" renders the message alone, "{:#}" the message with its causes joined by ": ".
template <>
struct fmt::formatter<tsl::Error> {
    bool alternate = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        return it;
    }
    template <class FormatContext>
    auto format(const tsl::Error& e, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", alternate ? tsl::render_joined(e) : e.message());
    }
};
