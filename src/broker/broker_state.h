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
    /// The page's address of it (with its token), for the check that it still answers.
    std::string url;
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

/// What a replacement took out of the slot.
struct SlotTake {
    /// What the slot held; none when it was pending for a dead broker's replacement, which the
    /// taker then supersedes (there is nothing to put back).
    std::optional<BrokerSlotContent> held;
};

/// Whose turn it is to fill a pending slot, as the death watch's replacement sees it.
enum class ReplacementTurn {
    /// The slot is pending for this replacement.
    Ours,
    /// A provider switch took the slot over and is starting its own broker.
    Switching,
    /// Filled by someone else, or the exit stop was asked: nothing is left to replace.
    Over,
};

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

    /// Replacement (a provider switch), first half: waits while the first start or another
    /// switch fills the slot, but never for a dead broker's replacement (its start or its pause
    /// between tries): that one is superseded at once, and its late result is dropped. A slot
    /// holding an "external" or "dev-fallback" broker is left as it is (none); otherwise the
    /// content is taken out and the slot stays pending until `finish_replacement`.
    std::optional<SlotTake> take_for_replacement(BrokerKind* held_kind = nullptr);

    /// Replacement, second half: fills the slot with `content` (a ready broker) or, when the
    /// start failed, with what `take` held; a take that held nothing hands the slot back to the
    /// dead broker's replacement, which goes on trying. Once the exit stop was asked nothing is
    /// kept: the content is dropped and its process stopped. Wakes all waiters.
    void finish_replacement(SlotTake take, std::optional<BrokerSlotContent> content);

    /// Fills the slot and wakes all waiters (whatever was pending).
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
    /// the stop was not asked, it is taken out and reaped, the slot stays pending for its
    /// replacement until the next fill, and how it ended is returned. None when it was not the
    /// held one (a provider switch took it out, or the exit stop).
    std::optional<BrokerProcessEnd> take_ended(int pid);

    /// The broker process `pid` runs but no longer answers: as `take_ended`, but the process is
    /// killed first (by its id, which cannot have been reused: it is still our unreaped child).
    /// False when it was not the held one.
    bool take_unanswering(int pid);

    /// Where the dead broker's replacement stands.
    ReplacementTurn replacement_turn();

    /// The dead broker's replacement is ready: fills the slot when it is still this
    /// replacement's turn; otherwise (a switch took over, or the exit stop was asked) the content
    /// is dropped, its process stopped, and the answer is false.
    bool fill_replacement(BrokerSlotContent content);

private:
    using Waiter = std::function<void(const BrokerInfo&)>;
    std::unique_lock<std::mutex> lock();
    /// Fills under the lock and returns the previous content and the waiters to call.
    std::pair<std::optional<BrokerSlotContent>, std::vector<Waiter>> fill_locked(
        BrokerSlotContent content);
    /// Fills when `allowed` (checked under the lock) says so; whether it filled. Refused content
    /// is dropped outside the lock, which stops its process.
    bool fill_if(BrokerSlotContent content, const std::function<bool()>& allowed);
    /// Takes out the held process `pid` for its replacement; none when it is not the held one.
    std::optional<BrokerSlotContent> take_held(int pid);
    static void notify(const std::vector<Waiter>& waiters, const BrokerInfo& info);

    const std::optional<std::filesystem::path> resource_path_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::condition_variable filled_;
    std::optional<BrokerSlotContent> slot_;
    std::vector<Waiter> waiters_;
    bool stop_asked_ = false;
    /// Who fills the slot while it is pending.
    enum class Filler { FirstStart, Replacement, Switch };
    Filler filler_ = Filler::FirstStart;
    const std::shared_ptr<platform::process::WakeEvent> changes_ =
        std::make_shared<platform::process::WakeEvent>();
};

/// Why a replacement did not happen.
enum class ReplaceRefusal { External, DevFallback };
/// Replaced, refused (the slot unchanged), or the failure text (the old broker kept).
using ReplaceOutcome = std::variant<std::monostate, ReplaceRefusal, std::string>;

/// Starts a broker for `spec` in place of the held one: until it is ready or failed the slot is
/// pending and the old broker keeps running; a ready replacement is stored and the old broker
/// stopped, otherwise the old content is put back (or, when a dead broker's replacement was under
/// way, the slot goes back to it) and the failure is the new start's error text, or "the
/// replacement broker did not become ready" when it has none.
ReplaceOutcome replace_broker(BrokerState& state, BrokerLaunchSpec spec,
                              const BrokerStartOptions& options = {});

}  // namespace tsl::broker
