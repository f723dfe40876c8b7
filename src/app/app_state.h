#pragma once
// The session state shared by the command handlers, the capture pipeline, the tray, the window
// and the shortcut code. Created once at start-up, never replaced. Thread-safe: every flag and
// counter is atomic; each cell marked "shared" is separately shared so that a thread can keep
// exactly the cells it needs; the four named locks guard no data and serialise whole operations.
//
// Lock order where the named locks nest (outermost first): provider_handoff_lock,
// transcription_selection_lock, capture_startup_lock, capture_transition_lock. The capture-state
// mutex and the shortcut mutexes are held only briefly and never around another lock.
#include "app/capture_status.h"
#include "audio/capture_gate.h"
#include "common/error.h"
#include "common/guarded.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tsl::app {

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedByte = std::shared_ptr<std::atomic<std::uint8_t>>;

/// `failure_kind` value for a transcription failure; any other value means the audio device.
inline constexpr std::uint8_t kFailureKindTranscription = 1;
inline constexpr std::uint8_t kFailureKindAudioDevice = 0;

/// Shortcut actions, in slot order.
enum class HotkeyAction : std::uint8_t { Push = 0, Pause = 1, Hide = 2, Mode = 3 };
inline constexpr std::size_t kHotkeyActionCount = 4;

/// A shortcut claimed with the system: modifier bits and key code.
struct HotkeyRegistration {
    std::uint32_t modifiers = 0;
    std::uint32_t key = 0;
    bool operator==(const HotkeyRegistration&) const = default;
};

/// Monotonic nanoseconds (monotonic_now_ns) of each action's last press; none before a press.
using HotkeyLastPress = std::array<std::optional<std::uint64_t>, kHotkeyActionCount>;
using HotkeyRegistrations = std::array<std::optional<HotkeyRegistration>, kHotkeyActionCount>;

/// A mutex that guards no data but serialises an operation; `name` is what its errors say.
class NamedLock {
public:
    explicit NamedLock(std::string_view name) : name_(name) {}
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    /// Takes the lock. A lock that an earlier holder left by exception is released again and
    /// gives the error "{name} lock is poisoned".
    Result<PoisonableMutex::Guard> lock();
    std::string_view name() const { return name_; }

private:
    std::string_view name_;
    PoisonableMutex mutex_;
};

struct AppState {
    explicit AppState(std::string playbook_name);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    /// The conversation playbook of this run (answered by `selected_playbook`).
    const std::string playbook;

    /// A listening session exists (from its start to its end, also while paused or failed).
    const SharedFlag session_active;
    /// The stop command asked the current session to end; cleared by the next capture start.
    const SharedFlag stop_requested;
    /// The microphone check runs; capture start is refused meanwhile.
    const SharedFlag mic_check_running;
    /// The tray icon exists and can carry the capture state.
    const SharedFlag tray_up;
    /// The session's capture thread is alive.
    const SharedFlag capture_thread_running;
    /// A paused model change is retiring the running pipeline.
    const SharedFlag model_handoff_active;
    /// Session starts and model changes that have begun and not yet returned; the exit waits for
    /// them.
    const SharedCounter starts_in_flight;
    /// Threads releasing the session's shortcuts that have not yet ended; the exit waits for them,
    /// since an ungrab needs the event loop.
    const SharedCounter shortcut_releases_in_flight;
    /// Number of the current session, increased by one at every session start.
    const SharedCounter session_generation;
    /// The session can no longer deliver from either side.
    const SharedFlag device_lost;
    /// One of the session's two sides stopped delivering.
    const SharedFlag device_degraded;
    /// What failed when lost or degraded: kFailureKindTranscription, else the audio device.
    const SharedByte failure_kind;
    /// The published capture state; written only by the capture-state publisher.
    const std::shared_ptr<CaptureStatusCell> capture_state;

    /// The pause and stop gate of the desktop capture.
    const audio::CaptureGate capture_gate;

    /// Source of provider hand-off generations.
    std::atomic<std::uint64_t> handoff_counter{0};
    /// The provider hand-off waiting for the page's acknowledgement; 0 = none.
    std::atomic<std::uint64_t> pending_handoff_generation{0};

    Guarded<HotkeyLastPress> hotkey_last_press;
    Guarded<HotkeyRegistrations> hotkey_registrations;

    NamedLock provider_handoff_lock{"provider hand-off"};
    NamedLock capture_startup_lock{"capture startup"};
    NamedLock capture_transition_lock{"capture transition"};
    NamedLock transcription_selection_lock{"transcription selection"};

    /// The taskbar overlay icon currently carries the capture state.
    std::atomic<bool> overlay_shown{false};
    /// The application is ending (window close, tray quit, SIGINT or SIGTERM): background
    /// tickers stop, and no session start or model change opens a session any more.
    std::atomic<bool> quitting{false};
};

/// The five session cells of AppState that a capture thread keeps in step with what it
/// publishes. A copy shares the cells: it reads and writes AppState's own flags.
struct SessionFlags {
    SharedFlag session_active;
    SharedFlag device_lost;
    SharedFlag device_degraded;
    SharedByte failure_kind;
    SharedFlag model_handoff_active;
};

/// The state's session cells.
SessionFlags session_flags(const AppState& state);

/// A session is live while it is active and neither lost nor asked to stop.
bool session_is_live(const AppState& state);

/// The stored (state, failure) pair, copied under the capture-state mutex. A poisoned mutex ends
/// the process with "capture state mutex poisoned".
CaptureStatus capture_state_snapshot(const AppState& state);

}  // namespace tsl::app
