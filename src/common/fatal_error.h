#pragma once
// The end of the process for a state it cannot go on from (a poisoned lock, a thread the system
// would not create, a caller bug): what was printed so far is flushed, the message goes to
// standard error on a line of its own, and the process aborts.
#include <string_view>

namespace tsl {

[[noreturn]] void fatal_error(std::string_view message);

}  // namespace tsl
