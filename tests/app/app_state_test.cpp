// The managed states as start-up creates them, the named locks and the poisoned-lock rules.
#include "app/app_state.h"
#include "app/audio_settings_state.h"
#include "app/startup/startup_states.h"
#include "app/window_mode_state.h"
#include "kb/kb_states.h"
#include "provider/provider_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tsl::app {
namespace {

// Looks at the states straight after manage_startup_states, before a settings file or a provider
// is installed. Each ASSERT_NE on a found pointer must come before the lines that read through it,
// since find gives null for a type that nobody managed.
TEST(StartupStates, InitialContent) {
    ManagedStates states;
    manage_startup_states(states, "support");
    const auto app = states.find<AppState>();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->playbook, "support");
    EXPECT_EQ(capture_state_snapshot(*app).state, CaptureState::Idle);
    EXPECT_EQ(app->session_generation->load(), 0u);
    EXPECT_EQ(app->pending_handoff_generation.load(), 0u);
    EXPECT_FALSE(app->session_active->load());
    EXPECT_FALSE(app->capture_gate->paused.load());
    EXPECT_NE(states.find<kb::KbWhitelist>(), nullptr);
    EXPECT_NE(states.find<kb::KbOpenList>(), nullptr);
    EXPECT_NE(states.find<kb::KbConfigState>(), nullptr);

    const auto audio = states.find<AudioSettingsState>();
    ASSERT_NE(audio, nullptr);
    {
        // The braces around this part end the guard's life, so the settings are unlocked before
        // the next states are looked up.
        auto settings = audio->settings.lock();
        EXPECT_FALSE(settings->settings_path.has_value());
        EXPECT_EQ(settings->requested_model, SttPreference::Automatic);
        EXPECT_EQ(settings->preferences, AudioPreferences{});
    }
    const auto window = states.find<WindowModeState>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->data.lock()->mode, WindowMode::Full);

    const auto provider = states.find<provider::ProviderState>();
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->active_provider_id(), "mock");
    // Before credentials are installed the query fails instead of answering no: the result holds
    // an error, which is why ASSERT_FALSE comes first and error() may be read after it.
    const auto credential = provider->has_credential("anthropic");
    ASSERT_FALSE(credential);
    EXPECT_EQ(credential.error().message(), "provider credentials are not ready yet");
}

TEST(ManagedStates, EachTypeIsManagedOnce) {
    ManagedStates states;
    auto first = std::make_shared<AppState>("a");
    EXPECT_TRUE(states.manage(first));
    // A second object of a managed type is refused, not swapped in: find still gives the object
    // named "a".
    EXPECT_FALSE(states.manage(std::make_shared<AppState>("b")));
    EXPECT_EQ(states.find<AppState>(), first);
    EXPECT_EQ(states.find<WindowModeState>(), nullptr);
}

TEST(AppState, SharedCellsAreSeparateObjects) {
    AppState state("support");
    // A copy of the handle shares its flag with the state, so a store through `kept` must show in
    // state.device_lost while the neighbouring device_degraded stays false.
    const SharedFlag kept = state.device_lost;
    kept->store(true);
    EXPECT_TRUE(state.device_lost->load());
    EXPECT_FALSE(state.device_degraded->load());
    // Compares the handles, not the values behind them: two flags that are both false would look
    // alike by value.
    EXPECT_NE(state.session_active, state.stop_requested);
}

TEST(AppState, SessionIsLiveOnlyWhenActiveAndNeitherLostNorStopping) {
    struct Case {
        bool active, lost, stop, live;
    };
    constexpr Case cases[] = {
        {false, false, false, false}, {true, false, false, true}, {true, true, false, false},
        {true, false, true, false},   {false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} {}", c.active, c.lost, c.stop));
        AppState state("support");
        state.session_active->store(c.active);
        state.device_lost->store(c.lost);
        state.stop_requested->store(c.stop);
        EXPECT_EQ(session_is_live(state), c.live);
    }
}

// Poisons the lock: the exception unwinds past `held`, so the guard is destroyed by a throw. The
// catch stays inside the thread, because an exception that leaves a thread function terminates the
// process, and join() makes sure the lock is poisoned before the caller goes on.
void throw_while_holding(NamedLock& lock) {
    std::thread([&] {
        try {
            auto held = lock.lock();
            ASSERT_TRUE(held.has_value());
            throw std::runtime_error("failed inside");
        } catch (const std::runtime_error&) {
        }
    }).join();
}

TEST(AppState, PoisonedNamedLockBecomesTheCommandError) {
    AppState state("support");
    struct Case {
        // A reference, so a row poisons the lock inside `state`. Poison must stay with its own
        // lock, or the first ASSERT_TRUE of the next row would fail.
        NamedLock& lock;
        std::string_view error;
    };
    const Case cases[] = {
        {state.provider_handoff_lock, "provider hand-off lock is poisoned"},
        {state.transcription_selection_lock, "transcription selection lock is poisoned"},
        {state.capture_startup_lock, "capture startup lock is poisoned"},
        {state.capture_transition_lock, "capture transition lock is poisoned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ASSERT_TRUE(c.lock.lock().has_value());  // released again at the end of the statement
        throw_while_holding(c.lock);
        const auto again = c.lock.lock();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().message(), c.error);
    }
    // The refused lock was released again: a holder elsewhere does not block on it.
    std::thread([&] { EXPECT_FALSE(state.capture_startup_lock.lock().has_value()); }).join();
}

TEST(AppStateDeathTest, PoisonedCaptureStateMutexIsFatal) {
    // The threadsafe style starts the test program anew for the death statement instead of running
    // it in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AppState state("support");
            try {
                auto held = state.capture_state->lock();
                throw std::runtime_error("publisher failed");
            } catch (const std::runtime_error&) {
            }
            (void)capture_state_snapshot(state);
        },
        "capture state mutex poisoned");
}

// select_provider reaches the writer given to install, whose exception passes through it and is
// swallowed by the catch. The process has to end at the next use of the state, in
// active_provider_id(), with the message below.
TEST(ProviderStateDeathTest, PoisonedMutexIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            provider::ProviderState state;
            // A settings writer that throws leaves the provider state mutex poisoned.
            state.install(
                "/nonexistent/settings.json", {},
                [](const std::filesystem::path&, const provider::ProviderPreferences&) -> Status {
                    throw std::runtime_error("writer failed");
                },
                nullptr);
            try {
                (void)state.select_provider("anthropic", std::nullopt);
            } catch (const std::runtime_error&) {
            }
            (void)state.active_provider_id();
        },
        "provider state mutex poisoned");
}

}  // namespace
}  // namespace tsl::app
