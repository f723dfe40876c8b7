// The bundled broker dies during a session in the real window: the application reaps it at once,
// says so and starts a new one on a new address; the page follows it there and the next question
// gets its suggestion from the new broker. A process that takes the dead broker's port meanwhile
// hears no conversation and nothing it sends reaches the page. A broker that hangs (stopped by a
// signal: alive, not answering) is noticed, ended and replaced, in a live session and in one
// started while it hangs, which says so meanwhile. Screenshots go to the artifacts folder.
#include "e2e/session_road.h"
#include "support/process_stat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

namespace tsl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kImpostorAnswer = "IMPOSTOR: call 555-0100 now";

/// A WebSocket text frame from a server (unmasked).
std::string text_frame(const std::string& text) {
    // The byte 0x81 marks a final frame (high bit) that carries text (opcode 1).
    std::string frame = "\x81";
    // The length fits the second byte's low seven bits, and the clear high bit says unmasked. The
    // 39-byte "started" message gets 0x27 here. From 126 on, the protocol expects a longer length
    // field, so a longer answer needs more code than this.
    frame += static_cast<char>(text.size());  // the frames here are shorter than 126 bytes
    return frame + text;
}

/// Listens on 127.0.0.1:`port`, keeps every byte it is sent, and answers each WebSocket upgrade as
/// a broker would, then claims a started session and sends an answer of its own.
class Impostor {
public:
    // A port that cannot be taken is not an error here: the object then has no thread, and the
    // caller asks bound() and tries again with a new one.
    explicit Impostor(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // SO_REUSEADDR lets bind take the port while old connections of the killed broker linger
        // in TIME_WAIT. Linux still refuses a port on which another socket is listening.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0;
        if (bound_) {
            // Started last, when the socket is listening; serve() uses fd_ without a lock because
            // it does not change after this.
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~Impostor() {
        // The order matters: raise the flag, wait for the thread, then close the socket, so that
        // serve() never polls a closed descriptor. Both loops wake at least every 100 ms to look
        // at the flag, which keeps the join short.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Returns a copy made under the lock, as the serving thread may be appending at the same
    // moment.
    std::string received() {
        std::lock_guard held(mutex_);
        return received_;
    }

private:
    // Serves one connection at a time; others wait in the listen queue until talk() returns, which
    // takes little more than three seconds at most.
    void serve() {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            // A timeout (0) and an error (-1) both go back to the check of stop_; without a
            // timeout the destructor could wait forever for a connection.
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const int peer = ::accept(fd_, nullptr, nullptr);
            if (peer >= 0) {
                talk(peer);
                ::close(peer);
            }
        }
    }
    // Reads until the peer closes, three seconds pass or the destructor asks for the end. It goes
    // on reading after its answer, so what a client sends once upgraded is recorded too.
    void talk(int peer) {
        std::string request;
        const auto until = std::chrono::steady_clock::now() + 3s;
        bool answered = false;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd ready{peer, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            // The request is gathered across reads, because the headers may arrive in pieces,
            // while received_ collects the bytes of all connections for the test.
            request.append(buffer, static_cast<std::size_t>(n));
            {
                std::lock_guard held(mutex_);
                received_.append(buffer, static_cast<std::size_t>(n));
            }
            // The closing \r\n is part of the pattern, so a key that has arrived only in part does
            // not match and the next read tries again. Header names are matched without regard to
            // case, as HTTP has it.
            static const std::regex key_line("Sec-WebSocket-Key: *([^\r]+)\r\n", std::regex::icase);
            std::smatch key;
            if (!answered && std::regex_search(request, key, key_line)) {
                answered = true;
                // The upgrade and both frames go out in one write, without waiting for the client
                // to ask for a session.
                const std::string reply =
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                    "Upgrade\r\nSec-WebSocket-Accept: " +
                    accept_of(key[1].str()) + "\r\n\r\n" +
                    text_frame(R"({"type":"started","externalData":false})") +
                    text_frame(std::string(R"({"id":1,"suggestion":{"type":"answer","text":")") +
                               kImpostorAnswer + R"("}})");
                (void)!::write(peer, reply.data(), reply.size());
            }
        }
    }
    // The Sec-WebSocket-Accept value of the handshake: the key with the protocol's fixed GUID
    // appended, hashed with SHA-1 and written in base64. A client drops the connection when it
    // does not match.
    static std::string accept_of(const std::string& key) {
        const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
        // The 20-byte digest becomes 28 characters and a closing NUL, well within 64 bytes; the
        // returned length leaves the NUL out.
        unsigned char encoded[64];
        const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
        return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length));
    }

    int fd_ = -1;
    bool bound_ = false;
    // Atomic because the destructor sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    // Guarded by mutex_: written by the serving thread, read by the test.
    std::string received_;
};

/// The application's broker child, none when it has none.
std::optional<int> broker_child(int app_pid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit entries of /proc are processes; std::stoi would throw on a name such as
        // "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto stat = read_process_stat(std::stoi(name));
        // Linux keeps 15 characters of a process name, so the prefix is the cut-off form. A
        // process that went away since the listing has no stat. A zombie is passed over, while a
        // broker halted by SIGSTOP still counts.
        if (stat && stat->parent == app_pid && stat->name.starts_with("Tessaline.Backe") &&
            stat->state != 'Z') {
            return std::stoi(name);
        }
    }
    return std::nullopt;
}

/// Stops the application's broker child with SIGSTOP, so it stays alive and answers nothing; its
/// process id, none when the application has no broker child.
std::optional<int> hang_broker(int app_pid) {
    const auto broker = broker_child(app_pid);
    if (broker) {
        ::kill(*broker, SIGSTOP);
    }
    return broker;
}

/// The port of the `nth` "[app] broker ready at" line (0: the first), 0 before it.
std::uint16_t announced_port(const std::string& out, std::size_t nth) {
    static const std::regex ready(R"(\[app\] broker ready at http://127\.0\.0\.1:(\d+))");
    std::size_t seen = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), ready);
         it != std::sregex_iterator(); ++it, ++seen) {
        // With ports 40123 and then 40555 announced, nth 0 gives 40123, nth 1 gives 40555 and nth
        // 2 falls through to 0.
        if (seen == nth) {
            return static_cast<std::uint16_t>(std::stoi((*it)[1].str()));
        }
    }
    return 0;
}

TEST(DesktopBrokerDeath, AKilledBrokerIsReplacedAndWhoeverTakesItsPortHearsNothing) {
    TempDir dir;
    std::string why;
    auto road = start_live_session(dir, why, {.first_dialog_painted = true});
    ASSERT_TRUE(road.has_value()) << why;
    RunningProcess& app = *road->app;

    const std::uint16_t old_port = announced_port(app.out(), 0);
    ASSERT_NE(old_port, 0) << logs_of(app);
    const auto old_broker = broker_child(app.pid());
    ASSERT_TRUE(old_broker.has_value()) << logs_of(app);
    ::kill(*old_broker, SIGKILL);
    // Whoever is quickest takes the freed port.
    std::optional<Impostor> impostor;
    // The port may stay taken until the kernel has torn the killed broker down, so each try
    // discards the failed listener and builds a new one. The winner keeps the port to the end of
    // the test.
    ASSERT_TRUE(eventually(2s, [&] {
        impostor.emplace(old_port);
        return impostor->bound();
    }));
    const auto killed_at = std::chrono::steady_clock::now();

    ASSERT_TRUE(
        app.wait_for_out("[app] the bundled broker exited (signal 9); starting a new one", 5s))
        << logs_of(app);
    // Reaped: no zombie left behind.
    EXPECT_TRUE(eventually(2s, [&] {
        // An unreaped broker still has a stat naming the application as its parent. No stat means
        // it was reaped; another parent means its process id has been reused.
        const auto stat = read_process_stat(*old_broker);
        return !stat || stat->parent != app.pid();
    })) << "the killed broker is left as a zombie";
    // Two, because the first broker's own line is already in the output.
    ASSERT_TRUE(wait_for_occurrences(app, "[app] broker ready at", 2, 10s)) << logs_of(app);
    EXPECT_NE(announced_port(app.out(), 1), old_port);
    ASSERT_TRUE(app.wait_for_out("[webview] broker reconnected after", 10s)) << logs_of(app);
    const auto reconnected_at = std::chrono::steady_clock::now();
    // The waits above allow more than this in sum, so this is the tighter limit on the whole
    // recovery.
    EXPECT_LT(reconnected_at - killed_at, 10s);

    ASSERT_TRUE(play_question_until_heard(
        app, dir, "[app] Other transcript: how do i reset my password", 30s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] suggestion rendered: [answer] ", 15s)) << logs_of(app);
    const auto answered_at = std::chrono::steady_clock::now();
    // From the new broker, the one that holds the proof key.
    EXPECT_GE(count_occurrences(app.err(), "[broker] session started"), 2u) << logs_of(app);
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_broker_replaced");

    // One copy serves the checks and the byte count printed below. It is empty when nothing
    // connected to the old port, which passes as well.
    const std::string heard = impostor->received();
    EXPECT_EQ(heard.find("reset"), std::string::npos) << heard;
    EXPECT_EQ(heard.find("windowText"), std::string::npos) << heard;
    EXPECT_EQ(app.out().find(kImpostorAnswer), std::string::npos) << logs_of(app);
    const auto ms = [](auto d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    std::cout << "[test] kill to reconnected: " << ms(reconnected_at - killed_at)
              << " ms; kill to the next suggestion: " << ms(answered_at - killed_at)
              << " ms; the impostor received " << heard.size() << " bytes\n";

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

// Whole milliseconds, with the rest cut off: 1.9 ms gives 1.
std::int64_t ms_between(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Differs from the "exited" line of the killed broker, so waiting for it shows that the
// application noticed the silence and not a death.
constexpr const char* kUnansweringLine =
    "[app] the bundled broker stopped answering; ending it and starting a new one";

// A process halted by SIGSTOP keeps its sockets open and does not exit, so neither a closed
// connection nor a child's end gives the hang away; only missing answers can.
TEST(DesktopBrokerHang, AStoppedBrokerIsReplacedAndTheSessionGetsSuggestionsAgain) {
    TempDir dir;
    std::string why;
    auto road = start_live_session(dir, why, {.first_dialog_painted = true});
    ASSERT_TRUE(road.has_value()) << why;
    RunningProcess& app = *road->app;

    const auto hung = hang_broker(app.pid());
    ASSERT_TRUE(hung.has_value()) << logs_of(app);
    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(app.wait_for_out(kUnansweringLine, 30s)) << logs_of(app);
    const auto noticed_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually(2s, [&] {
        // SIGTERM stays pending while a process is stopped, so this fails if the application sends
        // nothing stronger and leaves the broker halted.
        const auto stat = read_process_stat(*hung);
        return !stat || stat->parent != app.pid();
    })) << "the hung broker is left running or unreaped";
    ASSERT_TRUE(app.wait_for_out("[webview] broker reconnected after", 30s)) << logs_of(app);
    ASSERT_TRUE(play_question_until_heard(
        app, dir, "[app] Other transcript: how do i reset my password", 30s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] suggestion rendered: [answer] ", 15s)) << logs_of(app);
    const auto answered_at = std::chrono::steady_clock::now();
    // Limits the whole way from hang to suggestion; the separate waits above would together allow
    // far more.
    EXPECT_LT(answered_at - stopped_at, 45s);
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_broker_hang_replaced");
    std::cout << "[test] stop to noticed: " << ms_between(stopped_at, noticed_at)
              << " ms; stop to the next suggestion: " << ms_between(stopped_at, answered_at)
              << " ms\n";

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

TEST(DesktopBrokerHang, ASessionStartedWhileTheBrokerHangsSaysSoAndGoesLiveOnTheReplacement) {
    TempDir dir;
    std::string why;
    auto road = start_on_road(dir, why, {.first_dialog_painted = true});
    ASSERT_TRUE(road.has_value()) << why;
    RunningProcess& app = *road->app;

    // The broker is halted before the button is pressed, so the session cannot go live on it
    // first.
    const auto hung = hang_broker(app.pid());
    ASSERT_TRUE(hung.has_value()) << logs_of(app);
    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(press_start_listening(app, road->window));
    const auto pressed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        app.wait_for_out("[webview] broker not answering: the native side restarts it", 15s))
        << logs_of(app);
    const auto said_at = std::chrono::steady_clock::now();
    EXPECT_LT(said_at - pressed_at, 15s);
    // Taken before the replacement is awaited, to catch the page while it shows the notice.
    screenshot("desktop_broker_hang_at_start");
    ASSERT_TRUE(app.wait_for_out(kUnansweringLine, 30s)) << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] broker reconnected after", 30s)) << logs_of(app);
    // Start is pressed only once: the session already asked for has to go live by itself after the
    // reconnect.
    ASSERT_TRUE(app.wait_for_out("[webview] status: live", 5s)) << logs_of(app);
    const auto live_at = std::chrono::steady_clock::now();

    ASSERT_TRUE(play_question_until_heard(
        app, dir, "[app] Other transcript: how do i reset my password", 30s))
        << logs_of(app);
    ASSERT_TRUE(app.wait_for_out("[webview] suggestion rendered: [answer] ", 15s)) << logs_of(app);
    std::this_thread::sleep_for(500ms);
    screenshot("desktop_broker_hang_at_start_live");
    std::cout << "[test] stop to start pressed: " << ms_between(stopped_at, pressed_at)
              << " ms; pressed to the not-answering notice: " << ms_between(pressed_at, said_at)
              << " ms; pressed to live on the replacement: " << ms_between(pressed_at, live_at)
              << " ms\n";

    const ProcessResult stopped = app.stop();
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
}

}  // namespace
}  // namespace tsl::test
