#pragma once
// A mutex that remembers when a holder left by exception ("poisoned"), and data reachable only
// through it. Thread-safe. A lock found poisoned is still taken: the caller decides whether to use
// the data anyway, turn it into an error, or end the process.
#include "common/fatal_error.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace tsl {

class PoisonableMutex {
public:
    /// Holds the mutex until destroyed. Leaving a scope by exception while holding it poisons it.
    class [[nodiscard]] Guard {
    public:
        explicit Guard(PoisonableMutex& owner)
            : owner_(&owner), exceptions_(std::uncaught_exceptions()) {
            owner_->mutex_.lock();
            poisoned_ = owner_->poisoned_.load(std::memory_order_acquire);
        }
        /// Holds the mutex the caller has just taken.
        Guard(PoisonableMutex& owner, std::adopt_lock_t)
            : owner_(&owner),
              exceptions_(std::uncaught_exceptions()),
              poisoned_(owner.poisoned_.load(std::memory_order_acquire)) {}
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              exceptions_(other.exceptions_),
              poisoned_(other.poisoned_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) {
                return;
            }
            if (std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_release);
            }
            owner_->mutex_.unlock();
        }

        /// An earlier holder left by exception.
        bool poisoned() const { return poisoned_; }

    private:
        PoisonableMutex* owner_;
        int exceptions_;
        bool poisoned_ = false;
    };

    Guard lock() { return Guard(*this); }
    /// The guard when the mutex can be taken within `wait`; none while another holder keeps it.
    /// Tries again after pauses of 1 ms doubling up to 20 ms (a plain mutex: the timed lock's
    /// clock wait is not seen by ThreadSanitizer).
    std::optional<Guard> try_lock_for(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::chrono::milliseconds pause{1};
        while (!mutex_.try_lock()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
        return std::optional<Guard>(std::in_place, *this, std::adopt_lock);
    }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

/// Data of type T guarded by a PoisonableMutex.
template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T initial) : value_(std::move(initial)) {}

    class [[nodiscard]] Locked {
    public:
        Locked(PoisonableMutex::Guard guard, T& value) : guard_(std::move(guard)), value_(&value) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }
        bool poisoned() const { return guard_.poisoned(); }

    private:
        PoisonableMutex::Guard guard_;
        T* value_;
    };

    /// Locks, also when poisoned (see Locked::poisoned).
    Locked lock() { return Locked(mutex_.lock(), value_); }

    /// Locks within `wait`, also when poisoned (see Locked::poisoned); none while another holder
    /// keeps it.
    std::optional<Locked> try_lock_for(std::chrono::milliseconds wait) {
        auto guard = mutex_.try_lock_for(wait);
        if (!guard) {
            return std::nullopt;
        }
        return std::optional<Locked>(std::in_place, std::move(*guard), value_);
    }

    /// Locks; a poisoned lock ends the process with `message`.
    Locked lock_or_die(std::string_view message) {
        Locked locked = lock();
        if (locked.poisoned()) {
            fatal_error(message);
        }
        return locked;
    }

    bool is_poisoned() const { return mutex_.is_poisoned(); }

private:
    PoisonableMutex mutex_;
    T value_{};
};

}  // namespace tsl
