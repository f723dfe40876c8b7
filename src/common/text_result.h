#pragma once
// A result whose error is a text that is shown or logged as it is (a command's refusal, a
// reader's message), and the early return of code that stops at its first failed step.
#include <tl/expected.hpp>

#include <string>
#include <utility>

namespace tsl {

template <class T>
using TextResult = tl::expected<T, std::string>;

}  // namespace tsl

/// Declares `name` holding the value of `expression` (any tl::expected), or returns the
/// expression's error from the enclosing function, whose result must accept a
/// tl::unexpected of that error:
///     TSL_TRY(state, inputs.state<AppState>("state"));
#define TSL_TRY(name, expression)                                  \
    auto name##_or_error = (expression);                           \
    if (!name##_or_error) {                                        \
        return tl::unexpected(std::move(name##_or_error).error()); \
    }                                                              \
    auto name = std::move(*name##_or_error)
