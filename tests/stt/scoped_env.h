/*
 * The first set of a name saves the variable's prior value, or its absence, in a map, and the
 * destructor writes every saved entry back through the same helper that set uses.
 */
#pragma once
// Sets or removes environment variables for one test and restores them afterwards.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tsl::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    // A copy would hold the same saved values and restore them a second time.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }

    /// nullopt removes the variable.
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first set of a name records the old value; a later one would save the test's
        // own value and restore that.
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        apply(name, value);
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tsl::test
