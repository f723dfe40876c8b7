// Starting the broker with fixture brokers (shell scripts under the broker's file name): the
// readiness line, the child's environment and folder, the relay of its output, every failure text
// with its telling line, the external and developer cases, and stopping the child.
#include "broker/fixture_broker.h"
#include "broker/start_broker.h"
#include "common/log.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace tsl::broker {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_fixture_broker;

// The plainest launch: provider "mock", with neither a credential nor a model. Tests that don't
// look at the provider settings use it.
BrokerLaunchSpec mock_spec() {
    return BrokerLaunchSpec("mock", std::nullopt, std::nullopt);
}

/// Sets an environment variable for the scope of the test (tests of one program run in turn).
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so it must outlive the guard; string literals do. A
    // null `value` removes the variable for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The old value is copied before the change, because the text getenv points to may not
            // survive a setenv.
            old_ = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was set before, even to an empty text, gets its old value back; one that was
    // absent is removed again.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

/// Runs a start without an external broker configured.
BrokerStart start(const std::optional<std::filesystem::path>& executable,
                  BrokerLaunchSpec spec = mock_spec(), BrokerStartOptions options = {}) {
    // The guard lasts until start_broker has returned, so a TESSALINE_BROKER_URL in the
    // developer's own environment can't turn these tests into the external case.
    ScopedEnv no_external("TESSALINE_BROKER_URL", nullptr);
    return start_broker(executable, std::move(spec), options);
}

/// The HTTP status a WebSocket upgrade of `target` on 127.0.0.1:`port` is answered with.
int upgrade_status(std::uint16_t port, const std::string& target) {
    // A plain socket is enough, as only the status of the reply matters. The result is -1 when the
    // connection fails or fewer than 12 bytes are read, which matches none of the expected
    // statuses.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
        "Connection: Upgrade\r\nUpgrade: websocket\r\n" + "Sec-WebSocket-Version: 13\r\n" +
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + "Origin: tessaline://app\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    // The zero fill and the spare last byte keep the reply terminated for atoi. "HTTP/1.1 " takes
    // 9 characters, so the three status digits lie at 9 to 11 and at least 12 bytes are needed.
    char reply[64] = {};
    const ssize_t got = ::read(fd, reply, sizeof reply - 1);
    ::close(fd);
    // "HTTP/1.1 101 Switching Protocols"
    return got >= 12 ? std::atoi(reply + 9) : -1;
}

// In the last row two lines carry the marker but no usable address, and the start must wait past
// both: only the third, 0.3 s later, gives the expected port 4568. The second row ends in a
// carriage return, which must not end up in the address.
TEST(StartBroker, ReadyLineAnnouncesTheAddress) {
    struct Case {
        std::string_view name;
        std::string_view script;
        std::string_view url;
    };
    const Case cases[] = {
        {"plain", "echo 'TESSALINE_BROKER_READY http://127.0.0.1:4567'\nexec sleep 30",
         "ws://127.0.0.1:4567/ws"},
        {"blanks around and a trailing slash",
         "printf '   TESSALINE_BROKER_READY   http://127.0.0.1:4567/  \\r\\n'\nexec sleep 30",
         "ws://127.0.0.1:4567/ws"},
        {"marker alone and an address without scheme are not ready",
         "echo TESSALINE_BROKER_READY\necho 'TESSALINE_BROKER_READY 127.0.0.1:9'\nsleep 0.3\n"
         "echo 'TESSALINE_BROKER_READY https://127.0.0.1:4568'\nexec sleep 30",
         "wss://127.0.0.1:4568/ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = write_fixture_broker(dir, c.script);
        // The capture has to exist before the start, or the lines logged while starting would be
        // missed.
        log::Capture log;
        BrokerStart started = start(path);
        EXPECT_EQ(started.info.kind, BrokerKind::Bundled);
        // The token and proof key differ from start to start, so they are taken off before the
        // comparison. This also checks their form: an address without both gives no value.
        EXPECT_EQ(test::without_token(started.info.url), std::optional<std::string>(c.url))
            << started.info.url.value_or("");
        EXPECT_EQ(started.info.error, std::nullopt);
        // The rest of the row dereferences the process, so the test must end here if there is
        // none.
        ASSERT_TRUE(started.process.has_value());
        EXPECT_NE(log.out().find("[app] broker: starting the bundled one at " + path.string()),
                  std::string::npos);
        EXPECT_NE(log.out().find("[app] broker ready at "), std::string::npos);
        // The token and the proof key are secrets: the log may say that the broker is ready and
        // where, but must contain neither.
        EXPECT_EQ(log.out().find(test::token_of(started.info.url)), std::string::npos);
        EXPECT_EQ(log.out().find(test::proof_key_of(started.info.url)), std::string::npos);
        // The id is noted while the child runs. After the stop it must be gone and reaped, as a
        // zombie would still count as existing.
        const int pid = started.process->child().pid();
        stop_broker_process(*started.process);
        EXPECT_FALSE(test::process_exists(pid));
    }
}

// Splits at the first "=", so a value may contain more of them; lines without one are skipped. A
// repeated name keeps its last value, and a file that can't be opened gives an empty map.
std::map<std::string, std::string> read_env_dump(const std::string& path) {
    std::map<std::string, std::string> vars;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            vars[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return vars;
}

TEST(StartBroker, ChildEnvironmentAndFolder) {
    TempDir dir;
    const std::string dump = dir / "env.txt";
    // All three dumps come before the readiness line, so they are complete once the start has
    // succeeded. /proc/$$/environ holds the environment the shell was started with, its NUL
    // separators turned into line ends. The final exec keeps the process id, so stopping the child
    // reaches the sleep itself.
    const auto path = write_fixture_broker(
        dir, "env > '" + dump + "'\npwd > '" + dump +
                 ".pwd'\ntr '\\0' '\\n' < /proc/$$/environ > '" + dump +
                 ".raw'\necho 'TESSALINE_BROKER_READY http://127.0.0.1:1'\nexec sleep 30");
    // These values stand for a developer's environment. The first four must not reach the child at
    // all, the next four must be replaced or removed, and the last one must pass through.
    ScopedEnv key("ANTHROPIC_API_KEY", "leaked-key");
    ScopedEnv base("ANTHROPIC_BASE_URL", "https://elsewhere.example");
    ScopedEnv openai("OPENAI_API_KEY", "leaked-openai");
    ScopedEnv force("TESSALINE_FORCE_MOCK", "1");
    ScopedEnv old_credential("TESSALINE_PROVIDER_CREDENTIAL", "stale");
    ScopedEnv old_model("TESSALINE_MODEL", "stale-model");
    ScopedEnv old_token("TESSALINE_BROKER_TOKEN", "inherited-token");
    ScopedEnv old_proof_key("TESSALINE_BROKER_PROOF_KEY", "inherited-proof-key");
    ScopedEnv kept("TSL_TEST_INHERITED", "kept");
    // Both are kept outside the block so that the second start can be compared with the first.
    std::string first_token;
    std::string first_proof_key;
    {
        BrokerStart started =
            start(path, BrokerLaunchSpec("anthropic", "sk-test-123", "claude-sonnet-4-6"));
        ASSERT_EQ(started.info.kind, BrokerKind::Bundled) << started.info.error.value_or("");
        first_token = test::token_of(started.info.url);
        first_proof_key = test::proof_key_of(started.info.url);
    }
    auto vars = read_env_dump(dump);
    // The broker's own token: the one the page's address carries, never an inherited one.
    EXPECT_EQ(first_token.size(), 32u);
    EXPECT_EQ(vars["TESSALINE_BROKER_TOKEN"], first_token);
    // The environment exactly as the child got it: a shell would hide a second entry of a name.
    std::stringstream raw;
    // The whole file is read as one text. read_env_dump would not do here: its map keeps one value
    // per name and so would hide a duplicate as well.
    raw << std::ifstream(dump + ".raw").rdbuf();
    EXPECT_EQ(raw.str().find("inherited-token"), std::string::npos);
    EXPECT_NE(raw.str().find("TESSALINE_BROKER_TOKEN=" + first_token + "\n"), std::string::npos);
    // Its proof key likewise, a second secret: the one the address's fragment carries.
    EXPECT_EQ(first_proof_key.size(), 32u);
    // Two equal secrets would give the proof key away to whoever sees the token in the query.
    EXPECT_NE(first_proof_key, first_token);
    EXPECT_EQ(raw.str().find("inherited-proof-key"), std::string::npos);
    EXPECT_NE(raw.str().find("TESSALINE_BROKER_PROOF_KEY=" + first_proof_key + "\n"),
              std::string::npos);
    for (const char* removed :
         {"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "TESSALINE_FORCE_MOCK"}) {
        // Absence is checked with contains, because operator[] would create the missing name with
        // an empty value.
        EXPECT_FALSE(vars.contains(removed)) << removed;
    }
    EXPECT_EQ(vars["TESSALINE_LLM_PROVIDER"], "anthropic");
    EXPECT_EQ(vars["TESSALINE_PROVIDER_CREDENTIAL"], "sk-test-123");
    EXPECT_EQ(vars["TESSALINE_MODEL"], "claude-sonnet-4-6");
    // Port 0 lets the system choose a free port, so the real address is known only from the
    // readiness line.
    EXPECT_EQ(vars["TESSALINE_URL"], "http://127.0.0.1:0");
    EXPECT_EQ(vars["TESSALINE_LOCAL_BROKER"], "1");
    // The start runs inside the test program, so the parent named to the child is this very
    // process.
    EXPECT_EQ(vars["TESSALINE_PARENT_PID"], std::to_string(::getpid()));
    EXPECT_EQ(vars["TSL_TEST_INHERITED"], "kept");

    std::ifstream pwd(dump + ".pwd");
    std::string folder;
    std::getline(pwd, folder);
    // Both sides are resolved first, since the temporary folder may be reached through a symbolic
    // link and pwd may print either form.
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(path.parent_path()));

    // Without a credential or model, the old values are removed, not passed on. Every broker gets
    // a token of its own.
    {
        // The same script runs again and its redirections overwrite the dumps, so reading them
        // afterwards shows the second child only. The guards above are still in force, so the
        // stale credential and model are there to be inherited.
        BrokerStart started = start(path);
        ASSERT_EQ(started.info.kind, BrokerKind::Bundled);
        EXPECT_NE(test::token_of(started.info.url), first_token);
        EXPECT_NE(test::proof_key_of(started.info.url), first_proof_key);
    }
    vars = read_env_dump(dump);
    EXPECT_NE(vars["TESSALINE_BROKER_TOKEN"], first_token);
    EXPECT_EQ(vars["TESSALINE_LLM_PROVIDER"], "mock");
    EXPECT_FALSE(vars.contains("TESSALINE_PROVIDER_CREDENTIAL"));
    EXPECT_FALSE(vars.contains("TESSALINE_MODEL"));
}

// An untagged line gets the "[broker]" tag, and a line that already has it is not tagged twice.
// The child's two streams stay apart: its standard output goes to the log's output and its
// standard error to the log's errors.
TEST(StartBroker, RelaysTheChildOutput) {
    TempDir dir;
    const auto path = write_fixture_broker(
        dir,
        "echo 'plain out'\necho '[broker] tagged out'\necho 'plain err' >&2\n"
        "echo '[broker] tagged err' >&2\necho 'TESSALINE_BROKER_READY http://127.0.0.1:2'\n"
        "exec sleep 30");
    log::Capture log;
    BrokerStart started = start(path);
    ASSERT_EQ(started.info.kind, BrokerKind::Bundled);
    stop_broker_process(*started.process);
    // The standard error pump runs on: wait until its lines are in.
    for (int i = 0; i < 200 && log.err().find("tagged err") == std::string::npos; ++i) {
        // At most 200 rounds of 10 ms, about 2 s. If the line never comes, the checks below fail
        // instead of the test hanging.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(log.out().find("\t[broker] plain out\n"), std::string::npos);
    EXPECT_NE(log.out().find("[broker] tagged out\n"), std::string::npos);
    // The tagged line must be there, but not with a second tag in front.
    EXPECT_EQ(log.out().find("\t[broker] [broker] tagged out"), std::string::npos);
    EXPECT_NE(log.out().find("\t[broker] TESSALINE_BROKER_READY http://127.0.0.1:2\n"),
              std::string::npos);
    EXPECT_NE(log.err().find("\t[broker] plain err\n"), std::string::npos);
    EXPECT_NE(log.err().find("[broker] tagged err\n"), std::string::npos);
    EXPECT_EQ(log.out().find("plain err"), std::string::npos);
}

// The texts are owned strings, not views, because one row builds its expected error at run time
// and a view of that temporary would dangle.
struct FailureCase {
    std::string_view name;
    std::string script;
    std::string error;
};

TEST(StartBroker, FailuresNameTheCauseAndTheTellingLine) {
    // Some rows need a closer look. The child that closes its output is still asleep, so there is
    // no exit code and the text says "stopped". The long line has 150 E, a blank and 149 F, 300
    // characters in all, and is cut at the blank. The frames are printed indented, yet the error
    // has them trimmed.
    const FailureCase cases[] = {
        {"stack trace after the message, exit 1",
         "echo starting >&2\n"
         "echo 'Unhandled exception. System.IO.IOException: Failed to bind to 127.0.0.1' >&2\n"
         "echo '   at Kestrel.Bind()' >&2\n"
         "echo '--- End of stack trace from previous location ---' >&2\n"
         "echo '   at Broker.Main(String[] args)' >&2\nexit 1",
         "the broker exited with code 1 before it was ready: Unhandled exception. "
         "System.IO.IOException: Failed to bind to 127.0.0.1"},
        {"only stack frames: the newest",
         "for f in A B C D E F; do echo \"   at $f()\" >&2; done\nexit 3",
         "the broker exited with code 3 before it was ready: at F()"},
        // The last five lines are kept: a message before four frames is among them, one before
        // five is not.
        {"a message then four frames",
         "echo 'Unhandled exception. Boom' >&2\n"
         "for f in A B C D; do echo \"   at $f()\" >&2; done\nexit 1",
         "the broker exited with code 1 before it was ready: Unhandled exception. Boom"},
        {"a message then five frames",
         "echo 'Unhandled exception. Boom' >&2\n"
         "for f in A B C D E; do echo \"   at $f()\" >&2; done\nexit 1",
         "the broker exited with code 1 before it was ready: at E()"},
        {"exit without a word", "exit 7", "the broker exited with code 7 before it was ready"},
        {"closes its output but keeps running",
         "echo 'cannot read configuration' >&2\nexec >&- 2>&-\nexec sleep 30",
         "the broker stopped before it was ready: cannot read configuration"},
        {"a long error line is cut",
         "printf 'E%.0s' $(seq 1 150) >&2\nprintf ' %.0s' 1 >&2\nprintf 'F%.0s' $(seq 1 149) >&2\n"
         "echo >&2\nexit 1",
         "the broker exited with code 1 before it was ready: " + std::string(150, 'E') + "..."},
        {"silent past the deadline", "echo 'still loading' >&2\nexec sleep 60",
         "the broker did not report a listening address within 1s: still loading"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = write_fixture_broker(dir, c.script);
        log::Capture log;
        // One second applies to every row and is the "1s" in the last expected text. The other
        // scripts must end or close their output before it, or they would report the deadline
        // instead.
        BrokerStart started = start(path, mock_spec(), BrokerStartOptions{1s, std::nullopt});
        // The whole info is compared, so a failed start must also leave the address empty.
        EXPECT_EQ(started.info, (BrokerInfo{BrokerKind::Failed, std::nullopt, c.error}));
        EXPECT_FALSE(started.process.has_value());
        // The same text goes to the error log, on one line, so the log and the reply to the page
        // agree.
        EXPECT_NE(log.err().find("[app] broker failed to start: " + c.error + "\n"),
                  std::string::npos)
            << log.err();
    }
}

TEST(StartBroker, SilentBrokerIsStoppedAtItsReadinessDeadline) {
    // Pins the default, which the tests that pass no options rely on; the wait below uses a
    // shorter one.
    EXPECT_EQ(BrokerStartOptions{}.readiness_deadline, 30s);
    TempDir dir;
    const std::string pid_file = dir / "pid";
    // The shell writes its own id and then becomes the sleep through exec, so the id in the file
    // is the one that must be gone later.
    const auto path = write_fixture_broker(dir, "echo $$ > '" + pid_file + "'\nexec sleep 120");
    // The steady clock is used because a change of the system time must not affect the measured
    // wait.
    const auto began = std::chrono::steady_clock::now();
    BrokerStartOptions options;
    options.readiness_deadline = 2s;
    BrokerStart started = start(path, mock_spec(), options);
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(started.info.error, std::optional<std::string>(
                                      "the broker did not report a listening address within 2s"));
    EXPECT_GE(waited, 2s);
    // The upper bound leaves 10 s beyond the deadline for stopping the child, far below the 120 s
    // it would sleep if left alone.
    EXPECT_LT(waited, 12s);
    std::ifstream in(pid_file);
    int pid = 0;
    in >> pid;
    // An id above 0 proves that the script ran. It also guards the next check, as kill with id 0
    // addresses the test's own process group and would report it as existing.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(test::process_exists(pid));
}

TEST(StartBroker, RefusedBeforeTheChildRuns) {
    TempDir dir;
    // The script would report ready if it ran, so the errors below can only come from a start
    // refused earlier.
    const auto path = write_fixture_broker(dir, "echo 'TESSALINE_BROKER_READY http://127.0.0.1:1'");
    {
        SCOPED_TRACE("credential not UTF-8");
        BrokerStart started =
            start(path, BrokerLaunchSpec("anthropic", "sk-\xff\xfe", std::nullopt));
        // The bytes ff and fe never occur in UTF-8. The error names the problem without repeating
        // any of the credential.
        EXPECT_EQ(started.info.error,
                  std::optional<std::string>("the stored provider credential is not valid UTF-8"));
    }
    {
        SCOPED_TRACE("not executable");
        // This replaces the whole mode, leaving no execute bit for anyone, so even root is denied.
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        BrokerStart started = start(path);
        EXPECT_EQ(started.info.error,
                  std::optional<std::string>("could not start the broker at " + path.string() +
                                             ": Permission denied"));
    }
}

// The variable wins over an executable that is present and would start. A blank value counts as
// unset, so that row falls through to the bundled broker.
TEST(StartBroker, ExternalBrokerFromTheEnvironment) {
    TempDir dir;
    const auto path = write_fixture_broker(
        dir, "echo 'TESSALINE_BROKER_READY http://127.0.0.1:3'\nexec sleep 30");
    struct Case {
        const char* value;
        BrokerKind kind;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {" https://broker.example:8443/ ", BrokerKind::External, "wss://broker.example:8443/ws"},
        {"ws://127.0.0.1:7000", BrokerKind::External, "ws://127.0.0.1:7000"},
        {"   ", BrokerKind::Bundled, "ws://127.0.0.1:3/ws"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScopedEnv external("TESSALINE_BROKER_URL", c.value);
        log::Capture log;
        // Called directly, because the start helper would remove the variable this test has just
        // set.
        BrokerStart started = start_broker(path, mock_spec());
        EXPECT_EQ(started.info.kind, c.kind);
        // A bundled address carries a token and a proof key that differ each time, so they are
        // taken off; an external one must come back with nothing added.
        EXPECT_EQ(c.kind == BrokerKind::Bundled ? test::without_token(started.info.url)
                                                : started.info.url,
                  c.url);
        EXPECT_EQ(started.info.error, std::nullopt);
        // There is a process to stop only when this program started one.
        EXPECT_EQ(started.process.has_value(), c.kind == BrokerKind::Bundled);
        if (c.kind == BrokerKind::External) {
            // The whole output is compared, so an external broker logs this one line and nothing
            // about starting.
            EXPECT_EQ(log.out(), "[app] broker: external, " + *c.url +
                                     " (from TESSALINE_BROKER_URL) - not starting one\n");
        }
    }
}

// The second option is a folder to search when the given executable is missing. Only if that fails
// as well is a developer's broker assumed.
TEST(StartBroker, DeveloperCandidatesAndFallback) {
    TempDir dir;
    const auto path = write_fixture_broker(
        dir, "echo 'TESSALINE_BROKER_READY http://127.0.0.1:4'\nexec sleep 30");
    TempDir empty;
    {
        SCOPED_TRACE("resource missing, found in the working directory");
        // The given path doesn't exist, but `dir` holds broker/Tessaline.Backend.exe, so that one
        // is started.
        BrokerStart started = start(std::filesystem::path(empty.path()) / "broker/x.exe",
                                    mock_spec(), BrokerStartOptions{30s, dir.path()});
        EXPECT_EQ(started.info.kind, BrokerKind::Bundled);
    }
    {
        SCOPED_TRACE("neither: the developer's broker");
        log::Capture log;
        // Nothing is given and the folder is empty. The fallback address is then reported without
        // an error, and the log says that it is assumed.
        BrokerStart started =
            start(std::nullopt, mock_spec(), BrokerStartOptions{30s, empty.path()});
        EXPECT_EQ(started.info, (BrokerInfo{BrokerKind::DevFallback,
                                            std::string("ws://127.0.0.1:5099/ws"), std::nullopt}));
        EXPECT_EQ(
            log.out(),
            "[app] broker: none bundled (broker/Tessaline.Backend.exe not found) - assuming a "
            "developer's broker at ws://127.0.0.1:5099/ws\n");
    }
}

TEST(StartBroker, TheRealStandInBecomesReady) {
    if (!std::filesystem::exists(test::built_broker())) {
        // The test is skipped rather than failed, so a build of the tests alone can still pass.
        GTEST_SKIP() << "the stand-in broker is built only in the whole-program build";
    }
    log::Capture log;
    BrokerStart started = start(test::built_broker());
    ASSERT_EQ(started.info.kind, BrokerKind::Bundled) << started.info.error.value_or("");
    const auto address = test::without_token(started.info.url);
    ASSERT_TRUE(address.has_value()) << started.info.url.value_or("");
    // This prefix is 15 characters long, which the port lookup below relies on: it reads from
    // position 15, and stoi stops at the "/" of "/ws".
    EXPECT_TRUE(address->starts_with("ws://127.0.0.1:")) << *address;
    EXPECT_TRUE(address->ends_with("/ws"));
    // It takes the page's address and refuses the same socket without the token.
    const auto port = static_cast<std::uint16_t>(std::stoi(address->substr(15)));
    // The first "/ws" in the address is its path, as the scheme's "ws" has no slash before it. The
    // target runs from there to the end and so includes the token.
    const std::string target = started.info.url->substr(started.info.url->find("/ws"));
    // A failed connection gives -1, so it can pass neither as the accepted upgrade nor as one of
    // the refusals below.
    EXPECT_EQ(upgrade_status(port, target), 101);
    EXPECT_EQ(upgrade_status(port, "/ws"), 403);
    EXPECT_EQ(upgrade_status(port, "/ws?token=" + std::string(32, '0')), 403);
}

}  // namespace
}  // namespace tsl::broker
