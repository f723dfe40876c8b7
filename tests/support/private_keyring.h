#pragma once
// A session bus and GNOME Keyring daemon of a test's own: a dbus-daemon that starts no service by
// itself, and gnome-keyring-daemon with only its secrets component, its login keyring unlocked
// with a test password, in a private HOME and XDG_RUNTIME_DIR below a temporary folder. Never the
// user's bus, keyring or display. Both are stopped by process id.
#include "support/process.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tsl::test {

class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    /// Starts the bus and the daemon and waits until the daemon owns org.freedesktop.secrets;
    /// false, with `why`, when either does not come up.
    bool start(std::string& why);
    /// From the next start of the bus on, the bus can start the keyring's own unlock prompter
    /// (gcr-prompter), which draws on `display`; without it no prompt can be shown.
    void show_prompts_on(const std::string& display);
    /// Whether the daemon owns org.freedesktop.secrets on the bus now.
    bool daemon_answers() const;
    /// Starts the bus alone: a session with no Secret Service on it yet.
    bool start_bus(std::string& why);
    /// Starts the daemon on the running bus and waits until it owns its name. Without
    /// `login_keyring` it is not given the password, so a fresh home gets no login keyring and
    /// the service has no default collection.
    bool start_daemon(std::string& why, bool login_keyring = true);
    /// Stops the daemon (resumed first when it was stopped) and the bus. The keyring's files stay,
    /// so a later start() is a restart.
    void stop();
    /// Stops the daemon alone; the bus stays.
    void stop_daemon();

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    /// Where the keyring daemon keeps its files.
    std::filesystem::path keyrings() const { return home() / ".local/share/keyrings"; }
    std::string bus_address() const;
    int daemon_pid() const { return daemon_ ? daemon_->pid() : -1; }

    /// An environment of ours only: the private HOME, runtime, data and configuration folders
    /// below root(), the private bus (or none), no display.
    ProcessOptions options(bool with_bus = true) const;

    /// A method of the Secret Service itself, called with dbus-send on the private bus.
    ProcessResult service_call(const std::string& method, const std::string& argument) const;

private:
    void write_bus_config(bool with_prompter) const;

    TempDir dir_;
    std::optional<std::string> prompter_display_;
    std::unique_ptr<RunningProcess> bus_;
    std::unique_ptr<RunningProcess> daemon_;
};

}  // namespace tsl::test
