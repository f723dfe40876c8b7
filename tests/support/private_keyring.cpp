/*
 * Runs a private dbus-daemon and gnome-keyring-daemon as child processes on files below one
 * temporary folder. The constructor lays out the folders, password and bus configuration;
 * start_bus must come before start_daemon, which asks the bus through dbus-send until the Secret
 * Service name has an owner. The children get their environment from options(), which points at
 * the private folders and drops the display. Stopping goes the other way, daemon before bus, and
 * leaves the keyring files for a restart.
 */
#include "support/private_keyring.h"

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace tsl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fmt pattern: the first placeholder takes the socket path, the second a servicedir element or
// nothing. Without a servicedir the bus knows no service files, so it can start nothing on demand.
constexpr const char* kBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={}</listen>
  <auth>EXTERNAL</auth>{}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateKeyring::PrivateKeyring() {
    for (const char* folder : {"home", "run", "data", "config"}) {
        fs::create_directories(root() / folder);
    }
    // The XDG rules ask that the runtime folder be open to its owner alone.
    fs::permissions(root() / "run", fs::perms::owner_all);
    // No newline follows the password, since start_daemon feeds the file to the daemon as it is.
    std::ofstream(root() / "password") << "test-login-password";
    write_bus_config(false);
}

void PrivateKeyring::write_bus_config(bool with_prompter) const {
    const std::string services = with_prompter ? fmt::format("\n  <servicedir>{}</servicedir>",
                                                             (root() / "services").string())
                                               : "";
    std::ofstream(root() / "bus.conf", std::ios::trunc)
        << fmt::format(kBusConfig, (root() / "run/bus").string(), services);
}

// The display reaches the prompter only through the environment start_bus gives the bus, so call
// this before start_bus. Copying throws when the system lacks these service files; overwriting
// lets a second call pass.
void PrivateKeyring::show_prompts_on(const std::string& display) {
    // Only the prompters: a keyring daemon that dies is then never started again behind the
    // test's back.
    fs::create_directories(root() / "services");
    for (const char* name : {"org.gnome.keyring.SystemPrompter.service",
                             "org.gnome.keyring.PrivatePrompter.service"}) {
        fs::copy_file(fs::path("/usr/share/dbus-1/services") / name, root() / "services" / name,
                      fs::copy_options::overwrite_existing);
    }
    prompter_display_ = display;
    write_bus_config(true);
}

bool PrivateKeyring::daemon_answers() const {
    const auto owner =
        run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     "string:org.freedesktop.secrets"},
                    options());
    return owner.out.find("boolean true") != std::string::npos;
}

// Runs before the members are destroyed, so the temporary folder is still there while the children
// end.
PrivateKeyring::~PrivateKeyring() {
    stop();
}

std::string PrivateKeyring::bus_address() const {
    return "unix:path=" + (root() / "run/bus").string();
}

ProcessOptions PrivateKeyring::options(bool with_bus) const {
    ProcessOptions options;
    options.env["HOME"] = home().string();
    options.env["XDG_RUNTIME_DIR"] = (root() / "run").string();
    options.env["XDG_DATA_HOME"] = (root() / "data").string();
    options.env["XDG_CONFIG_HOME"] = (root() / "config").string();
    // nullopt removes the variable, so without the bus a child cannot inherit the address of the
    // session the tests run in.
    options.env["DBUS_SESSION_BUS_ADDRESS"] =
        with_bus ? std::optional<std::string>(bus_address()) : std::nullopt;
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    // run_process applies this limit; the two long-running daemons are not bound by it.
    options.timeout = 30s;
    return options;
}

bool PrivateKeyring::start(std::string& why) {
    return start_bus(why) && start_daemon(why);
}

bool PrivateKeyring::start_bus(std::string& why) {
    ProcessOptions bus_options = options();
    if (prompter_display_) {
        // The services the bus starts (the prompter) get the bus's environment.
        bus_options.env["DISPLAY"] = *prompter_display_;
    }
    bus_ = std::make_unique<RunningProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1",
                                 "--config-file=" + (root() / "bus.conf").string()},
        bus_options);
    // --print-address=1 makes the bus print its address on standard output, which tells that it is
    // listening.
    if (!bus_->wait_for_out("unix:", 10s)) {
        why = "dbus-daemon did not start: " + bus_->err();
        return false;
    }
    return true;
}

// The password path follows the script as an argument and so becomes its $0, which spares quoting
// it inside the script text. A started process does not own its bus name yet, hence the loop that
// asks again after 50 ms pauses.
bool PrivateKeyring::start_daemon(std::string& why, bool login_keyring) {
    // The password comes on standard input; exec keeps the daemon's process id the child's.
    daemon_ = std::make_unique<RunningProcess>(
        std::vector<std::string>{
            "sh", "-c",
            login_keyring
                ? "exec gnome-keyring-daemon --foreground --unlock --components=secrets <\"$0\""
                : "exec gnome-keyring-daemon --foreground --components=secrets </dev/null",
            (root() / "password").string()},
        options());
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        const auto owner =
            run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                         "string:org.freedesktop.secrets"},
                        options());
        if (owner.out.find("boolean true") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    why = "gnome-keyring-daemon did not take its name: " + daemon_->err();
    return false;
}

void PrivateKeyring::stop_daemon() {
    // A suspended process would not act on the SIGTERM from stop() until it is continued, so
    // SIGCONT goes first.
    if (daemon_) {
        ::kill(daemon_->pid(), SIGCONT);
        daemon_->stop();
        daemon_.reset();
    }
}

void PrivateKeyring::stop() {
    stop_daemon();
    if (bus_) {
        bus_->stop();
        bus_.reset();
    }
    fs::remove(root() / "run/bus");
}

// `argument` is in dbus-send's type:value form, as in ReadAlias with string:default. A failed call
// shows in the result's exit code and error text.
ProcessResult PrivateKeyring::service_call(const std::string& method,
                                           const std::string& argument) const {
    return run_process(
        {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
         "/org/freedesktop/secrets", "org.freedesktop.Secret.Service." + method, argument},
        options());
}

}  // namespace tsl::test
