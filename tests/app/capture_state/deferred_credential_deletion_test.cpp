// The deferred credential deletion after a session ends: it runs only when no session is active,
// no model hand-off runs and the state is still Stopped; it waits for the provider hand-off lock
// and does nothing when that lock is poisoned; a failure is printed. The thread the publisher
// starts for it holds its states, never the application.
#include "app/capture_state/deferred_credential_deletion.h"

#include "app/capture_state/capture_state_publisher.h"
#include "app/capture_status.h"
#include "app/ending_thread_app.h"
#include "app/settings/settings_file.h"
#include "common/log.h"
#include "provider/store_file.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace tsl::app {
namespace {

namespace fs = std::filesystem;

// Fixture whose starting point meets the conditions for the deletion: one queued provider, a
// stored credential for it, and the state Stopped. Each test then changes a single thing, so a
// different outcome comes from that change.
class DeferredDeletion : public ::testing::Test {
protected:
    DeferredDeletion() {
        provider::ProviderPreferences preferences;
        preferences.pending_credential_deletions = {"anthropic"};
        // From here on the provider state writes its preferences through save_provider_preferences
        // to settings_path(), which lets a test read the queue back from disk as well as from
        // memory.
        providers_.install(settings_path(), preferences, save_provider_preferences,
                           fs::path(dir_.path()) / "data/secret-store.key");
        EXPECT_TRUE(providers_.save_credential("anthropic", "sk-queued"));
        *lock_capture_status(*app_state_.capture_state) = CaptureStatus{CaptureState::Stopped, {}};
    }
    fs::path settings_path() const { return fs::path(dir_.path()) / "config/settings.json"; }
    // value() throws when the lookup itself failed, so an unreadable store cannot pass for a
    // deleted credential.
    bool deleted() { return !providers_.has_credential("anthropic").value(); }

    test::TempDir dir_;
    AppState app_state_{"support"};
    provider::ProviderState providers_;
};

TEST_F(DeferredDeletion, RunsOnlyWhenNoSessionListens) {
    struct Case {
        std::string_view name;
        bool session_active;
        bool model_handoff;
        CaptureState state;
        bool deletes;
    };
    const Case cases[] = {
        {"stopped", false, false, CaptureState::Stopped, true},
        {"a new session is active", true, false, CaptureState::Stopped, false},
        {"a model hand-off runs", false, true, CaptureState::Stopped, false},
        {"already listening again", false, false, CaptureState::Running, false},
        {"paused", false, false, CaptureState::Paused, false},
        {"idle", false, false, CaptureState::Idle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // The first row deletes the credential and empties the queue, so both are put back before
        // each row. Without this the later rows would find nothing left to delete.
        ASSERT_TRUE(providers_.save_credential("anthropic", "sk-queued"));
        ASSERT_TRUE(providers_.restore_provider_preferences(
            {std::string("mock"), {}, {std::string("anthropic")}}));
        app_state_.session_active->store(c.session_active);
        app_state_.model_handoff_active->store(c.model_handoff);
        *lock_capture_status(*app_state_.capture_state) = CaptureStatus{c.state, {}};
        run_deferred_credential_deletion(app_state_, providers_);
        // The outcome is checked in three places that have to agree: the secret store, the queue
        // in memory and the queue in the settings file.
        EXPECT_EQ(deleted(), c.deletes);
        EXPECT_EQ(providers_.preferences().pending_credential_deletions.empty(), c.deletes);
        EXPECT_EQ(
            load_settings(settings_path()).records.provider.pending_credential_deletions.empty(),
            c.deletes);
    }
}

TEST_F(DeferredDeletion, WaitsForTheHandOffLock) {
    // Declared outside the block so that join() comes after the lock is released. Joining while it
    // is held would wait forever.
    std::thread deletion;
    {
        const auto held = app_state_.provider_handoff_lock.lock();
        // Checked before the thread starts, because a fatal assertion returns from the test and
        // destroying a joinable thread ends the process.
        ASSERT_TRUE(held);
        deletion = std::thread([&] { run_deferred_credential_deletion(app_state_, providers_); });
        // Gives the thread time to reach the lock. A slow start cannot make the next check fail,
        // since the credential is then still there too.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(deleted());
    }
    deletion.join();
    EXPECT_TRUE(deleted());
}

TEST_F(DeferredDeletion, APoisonedHandOffLockLeavesTheQueue) {
    try {
        // The guard is destroyed while the exception unwinds, and that is what poisons the lock.
        const auto holder = app_state_.provider_handoff_lock.lock();
        throw std::runtime_error("a switch failed");
    } catch (const std::runtime_error&) {
    }
    log::Capture log;
    run_deferred_credential_deletion(app_state_, providers_);
    EXPECT_FALSE(deleted());
    EXPECT_EQ(log.err(), "");
}

TEST_F(DeferredDeletion, AFailureIsPrinted) {
    fs::remove(settings_path().parent_path() / "provider-secrets.json");
    // A directory with an entry in it now stands where the secrets file was, so it can be neither
    // read as a file nor replaced by renaming a file over it.
    fs::create_directories(settings_path().parent_path() / "provider-secrets.json" / "x");
    log::Capture log;
    run_deferred_credential_deletion(app_state_, providers_);
    EXPECT_EQ(log.err(),
              "[app] deferred provider credential deletion failed: the operating-system secret "
              "store could not be accessed\n");
    // The provider stays queued after the failure, so a later run can try again.
    EXPECT_EQ(providers_.preferences().pending_credential_deletions,
              std::vector<std::string>{"anthropic"});
}

// The thread started on Stopped waits for the hand-off lock while the application's owner lets
// go of it: the application ends on the owner's thread, and the deletion still runs on the two
// states the thread holds.
TEST(DeferredDeletionThread, HoldsItsStatesAndNotTheApplication) {
    log::Capture log;
    test::TempDir dir;
    const auto app_state = std::make_shared<AppState>("support");
    const auto providers = std::make_shared<provider::ProviderState>();
    provider::ProviderPreferences preferences;
    preferences.pending_credential_deletions = {"anthropic"};
    providers->install(fs::path(dir.path()) / "config/settings.json", preferences,
                       save_provider_preferences, fs::path(dir.path()) / "data/secret-store.key");
    ASSERT_TRUE(providers->save_credential("anthropic", "sk-queued"));
    const auto ended_on = std::make_shared<std::atomic<std::thread::id>>();
    auto app = std::make_shared<test::EndingThreadApp>(ended_on);
    app->states().manage(app_state);
    app->states().manage(providers);
    {
        // Held across publish and reset, so the new thread is still waiting when the application
        // goes.
        const auto held = app_state->provider_handoff_lock.lock();
        ASSERT_TRUE(held);
        publish_capture_state(app, CaptureState::Stopped, CaptureFailure::AudioDevice);
        app.reset();
        EXPECT_EQ(ended_on->load(), std::this_thread::get_id());
    }
    // The thread's end lets go of its states.
    for (int i = 0; i < 1000 && (app_state.use_count() > 1 || providers.use_count() > 1); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(app_state.use_count(), 1);
    EXPECT_FALSE(providers->has_credential("anthropic").value());
}

}  // namespace
}  // namespace tsl::app
