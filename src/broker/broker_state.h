#pragma once
// The broker managed state: where the bundled broker lives and the slot with the outcome of the
// latest start (the page's BrokerInfo and, for a broker started here, its process). Thread-safe:
// the slot has its own mutex (an exception that escapes while it is held poisons it, and the next
// holder ends the process with "broker slot mutex poisoned"); every filling of the slot wakes all
// waiters. The mutex is never held while a broker starts.
#include "broker/start_broker.h"
#include "platform/process/process_exit_watch.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace tsl::broker {

struct BrokerSlotContent {
    BrokerInfo info;
    std::optional<BrokerProcess> process;
};

/// The broker process the slot holds, as the death watch sees it.
struct HeldBrokerProcess {
    int pid = -1;
    /// Readable once the process has ended; empty when it could not be watched or has ended.
    platform::process::UniqueFd exit_watch;
    /// Its end is known already.
    bool ended = false;
};

/// How a broker process ended: its exit code, or the signal that ended it.
struct BrokerProcessEnd {
    int exit_code = 0;
    std::optional<int> signal;
};

/// "code {}" or "signal {}".
std::string process_end_text(const BrokerProcessEnd& end);

class BrokerState {
public:
    /// The slot starts pending.
    explicit BrokerState(std::optional<std::filesystem::path> resource_path)
        : resource_path_(std::move(resource_path)) {}
    /// Wakes a death watch, which then ends.
    ~BrokerState() { changes_->raise(); }
    BrokerState(const BrokerState&) = delete;
    BrokerState& operator=(const BrokerState&) = delete;

    /// The bundled executable in the resource folder, none when it could not be resolved.
    const std::optional<std::filesystem::path>& resource_path() const { return resource_path_; }

    /// Fills the slot with a start result; what it held is dropped (a process is stopped).
    void store(BrokerStart start);

    /// Waits while the slot is pending (no time-out), then a copy of its BrokerInfo.
    BrokerInfo wait_info();

    /// Hands a copy of the BrokerInfo to `on_filled`: at once on this thread when the slot is
    /// filled, else on the thread that fills it, after the mutex is released. For callers that
    /// must not block (the event-loop thread).
    void when_filled(std::function<void(const BrokerInfo&)> on_filled);

    /// Replacement, first half: waits until filled; a slot holding an "external" or
    /// "dev-fallback" broker is left as it is (none); otherwise the content is taken out and the
    /// slot stays pending until `fill`.
    std::optional<BrokerSlotContent> take_for_replacement(BrokerKind* held_kind = nullptr);

    /// Replacement, second half: fills the slot and wakes all waiters.
    void fill(BrokerSlotContent content);

    /// At the end of the event loop: asks for the stop (no broker is started or kept from then
    /// on), then stops and drops a process this run started, keeping the BrokerInfo; prints
    /// "[app] exiting - stopping the bundled broker". Otherwise nothing.
    void stop_on_exit();

    /// True once the exit stop was asked for.
    bool stop_asked();

    /// For the death watch, which may outlive this state: raised whenever the slot is filled and
    /// when the stop is asked.
    std::shared_ptr<platform::process::WakeEvent> changes() const { return changes_; }

    /// The process the slot holds, none when it holds none or the stop was asked.
    std::optional<HeldBrokerProcess> held_process();

    /// The broker process `pid` ended without being asked to: when the slot still holds it and
    /// the stop was not asked, it is taken out and reaped, the slot stays pending until the next
    /// fill, and how it ended is returned. None when it was not the held one (a provider switch
    /// took it out, or the exit stop).
    std::optional<BrokerProcessEnd> take_ended(int pid);

    /// `fill`, unless the stop was asked: then the content is dropped (its process stopped) and
    /// the answer is false.
    bool fill_unless_stop_asked(BrokerSlotContent content);

private:
    using Waiter = std::function<void(const BrokerInfo&)>;
    std::unique_lock<std::mutex> lock();
    /// Fills under the lock and returns the previous content and the waiters to call.
    std::pair<std::optional<BrokerSlotContent>, std::vector<Waiter>> fill_locked(
        BrokerSlotContent content);
    /// Fills, or refuses once the stop was asked when `refuse_after_stop`; whether it filled.
    bool fill_checked(BrokerSlotContent content, bool refuse_after_stop);
    static void notify(const std::vector<Waiter>& waiters, const BrokerInfo& info);

    const std::optional<std::filesystem::path> resource_path_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::condition_variable filled_;
    std::optional<BrokerSlotContent> slot_;
    std::vector<Waiter> waiters_;
    bool stop_asked_ = false;
    const std::shared_ptr<platform::process::WakeEvent> changes_ =
        std::make_shared<platform::process::WakeEvent>();
};

/// Why a replacement did not happen.
enum class ReplaceRefusal { External, DevFallback };
/// Replaced, refused (the slot unchanged), or the failure text (the old broker kept).
using ReplaceOutcome = std::variant<std::monostate, ReplaceRefusal, std::string>;

/// Starts a broker for `spec` in place of the held one: until it is ready or failed the slot is
/// pending and the old broker keeps running; a ready replacement is stored and the old broker
/// stopped, otherwise the old content is put back and the failure is the new start's error text,
/// or "the replacement broker did not become ready" when it has none.
ReplaceOutcome replace_broker(BrokerState& state, BrokerLaunchSpec spec,
                              const BrokerStartOptions& options = {});

}  // namespace tsl::broker
