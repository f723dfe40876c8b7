/*
 * Decides by a file lock whether this process is the first copy, and passes later starts to that
 * copy over a stream socket. claim_single_instance() checks the folder, tries the lock, then
 * either listens and starts the serving thread or connects and sends its own arguments. Each
 * message ends when the sender shuts its writing side, and the answer ends when the receiver
 * closes. The lock must be held before the socket file is touched, because listening replaces that
 * file.
 */
#include "platform/desktop/single_instance.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace tsl::platform::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Copies find each other by these two names alone, so a copy using other names would not notice
// one that is running.
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The sender compares the whole answer with this text, so both sides must agree on it.
constexpr const char* kAcknowledgement = "ok";
/// A hand-over is a few arguments; anything longer is not one of ours.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// The thread serves one peer at a time, so this bounds how long a silent one holds up the next. It
// is below the 3000 ms a later start waits by default.
constexpr auto kPeerReadLimit = 1000ms;
/// How long a later start waits for a first copy that holds the lock but does not listen yet.
constexpr auto kConnectRetryLimit = 2000ms;

// Sole owner of a descriptor, with -1 for none. The declared moves rule out copies, and a
// moved-from object holds -1, so a descriptor is closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

std::string errno_text(int error) {
    return std::strerror(error);
}

Error system_error(std::string what, int error) {
    return Error(std::move(what)).caused_by(errno_text(error));
}

/// The folder exists, is ours and nobody else may write to it.
Status prepare_folder(const fs::path& folder) {
    // An existing folder is fine here, because the checks below apply to it just the same. Only
    // the last component is created; its parent must exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(system_error(fmt::format("could not create {}", folder.string()), errno));
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test even if it points to a folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail(system_error(fmt::format("could not inspect {}", folder.string()), errno));
    }
    // 022 covers the write bits of group and others: mode 0755 gives 0 and passes, mode 0775 gives
    // 020 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 022) != 0) {
        return fail(
            fmt::format("{} is not a folder of this user's own that only this user may write to",
                        folder.string()));
    }
    return {};
}

Result<sockaddr_un> socket_address(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Equality is refused too, since the terminating zero copied below needs the last byte of
    // sun_path.
    if (text.size() >= sizeof(address.sun_path)) {
        return fail(fmt::format("the socket path {} is too long", text));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Each part is terminated, not separated, by a zero byte, so empty arguments survive, even at the
// end. Folder "/w" with arguments "app" and "" becomes "/w", 0, "app", 0, 0. Parts cannot contain
// a zero byte themselves; decode() would split them there.
std::string encode(const SecondStart& start) {
    std::string message = start.working_directory;
    message.push_back('\0');
    for (const auto& argument : start.arguments) {
        message.append(argument);
        message.push_back('\0');
    }
    return message;
}

// Reverses encode(): the first part is the folder, even when empty, and the rest are arguments. An
// empty message gives an empty SecondStart, and a last part without its zero byte is still taken.
SecondStart decode(const std::string& message) {
    SecondStart start;
    std::size_t begin = 0;
    bool first = true;
    while (begin < message.size()) {
        std::size_t end = message.find('\0', begin);
        if (end == std::string::npos) {
            end = message.size();
        }
        std::string part = message.substr(begin, end - begin);
        if (first) {
            start.working_directory = std::move(part);
            first = false;
        } else {
            start.arguments.push_back(std::move(part));
        }
        begin = end + 1;
    }
    return start;
}

/// Reads until the peer shuts its side, at most kMaxMessageBytes, within `limit`.
std::optional<std::string> read_all(int fd, std::chrono::milliseconds limit) {
    std::string data;
    // One deadline covers the whole message, so a peer that sends a byte now and then cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // This also keeps the timeout given to poll positive; a negative one would wait without
        // end.
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        // End of stream is the only success. A timeout, an error or too much data discards what
        // has arrived, so no caller sees half a message.
        if (got == 0) {
            return data;
        }
        data.append(buffer, static_cast<std::size_t>(got));
        if (data.size() > kMaxMessageBytes) {
            return std::nullopt;
        }
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process. A send may take only part of the data, hence the loop.
        const ssize_t put = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

/// Only a process of this user may hand a start over.
bool peer_is_this_user(int fd) {
    // The kernel supplies these credentials, recorded when the peer connected, so nothing the peer
    // sends can alter them.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

// Call only while holding the lock: the unlink below would otherwise cut off a copy that is still
// listening.
Result<Fd> listen_on(const fs::path& path) {
    auto address = socket_address(path);
    if (!address) {
        return tl::unexpected(std::move(address).error());
    }
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) {
        return fail(system_error("could not create the single-instance socket", errno));
    }
    // A socket file left by a copy that ended without cleaning up: the lock is ours now.
    ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) !=
            0 ||
        ::listen(listener.get(), 8) != 0) {
        return fail(system_error(fmt::format("could not listen on {}", path.string()), errno));
    }
    ::chmod(path.c_str(), 0600);
    return listener;
}

Status hand_over(const fs::path& path, const SecondStart& self,
                 std::chrono::milliseconds answer_limit) {
    auto address = socket_address(path);
    if (!address) {
        return tl::unexpected(std::move(address).error());
    }
    const auto give_up = std::chrono::steady_clock::now() + kConnectRetryLimit;
    Fd connection;
    int last_error = 0;
    while (true) {
        // Each attempt gets a fresh socket, as the state of one whose connect failed is not
        // specified. The assignment closes the previous one.
        connection = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!connection) {
            return fail(system_error("could not create the single-instance socket", errno));
        }
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address),
                      sizeof(*address)) == 0) {
            break;
        }
        last_error = errno;
        // The running copy may hold the lock and not listen yet.
        if ((last_error != ENOENT && last_error != ECONNREFUSED) ||
            std::chrono::steady_clock::now() >= give_up) {
            return fail(system_error(
                fmt::format("the running Tessaline does not answer on {}", path.string()),
                last_error));
        }
        // With 20 ms between attempts and a limit of 2000 ms, about a hundred attempts are made at
        // most.
        std::this_thread::sleep_for(20ms);
    }
    // Shutting the writing side is what ends the message: the running copy reads until end of
    // stream and would otherwise time out. The reading side stays open for the answer.
    if (!write_all(connection.get(), encode(self)) || ::shutdown(connection.get(), SHUT_WR) != 0) {
        return fail(system_error("could not hand this start over to the running Tessaline", errno));
    }
    const auto answer = read_all(connection.get(), answer_limit);
    if (!answer || *answer != kAcknowledgement) {
        return fail(
            fmt::format("the running Tessaline did not acknowledge the hand-over within {} ms",
                        answer_limit.count()));
    }
    return {};
}

}  // namespace

// Members are destroyed in reverse order, so thread, declared last, is joined before the
// descriptors and the callback it uses go away. The lock is released last, after the listener is
// closed.
struct SingleInstance::Impl {
    Fd lock;
    Fd listener;
    Fd wake;
    OnSecondStart on_second_start;
    std::jthread thread;

    void serve() {
        while (true) {
            // Waits without a time limit on both descriptors; wake is there so that the destructor
            // can end the wait.
            pollfd ready[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // The wake-up is tested first, so a stop wins over a waiting connection. Its counter
            // is not read back and therefore stays readable.
            if ((ready[1].revents & POLLIN) != 0 ||
                (ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return;
            }
            if ((ready[0].revents & POLLIN) == 0) {
                continue;
            }
            Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer || !peer_is_this_user(peer.get())) {
                continue;
            }
            const auto message = read_all(peer.get(), kPeerReadLimit);
            // Closing without an acknowledgement makes the sender report a failed hand-over.
            if (!message) {
                continue;
            }
            (void)write_all(peer.get(), kAcknowledgement);
            // The sender reads its answer until end of stream, so the connection must close before
            // the callback runs; a slow callback would otherwise make the sender time out. The
            // acknowledgement thus means received, not handled.
            peer.reset();
            try {
                on_second_start(decode(*message));
            } catch (...) {
                // The callback reports its own failures; the service keeps listening.
            }
        }
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // The thread gets the address of the heap-held Impl, which must be complete by now: the claim
    // sets the descriptors and the callback first.
    impl_->thread = std::jthread([impl = impl_.get()] { impl->serve(); });
}

// Waits for a callback in progress, so it must not run on the listening thread, which would be
// joining itself.
SingleInstance::~SingleInstance() {
    // An eventfd takes writes of exactly eight bytes, hence the fixed-width type.
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof(one));
    impl_->thread = {};  // joins
}

SecondStart this_start() {
    SecondStart start;
    std::error_code ec;
    start.working_directory = fs::current_path(ec).string();
    // The kernel lists the arguments here with a zero byte after each, the program name first. If
    // the file cannot be opened, arguments stays empty.
    if (std::FILE* file = std::fopen("/proc/self/cmdline", "rb")) {
        std::string text;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
        std::size_t begin = 0;
        while (begin < text.size()) {
            const std::size_t end = text.find('\0', begin);
            start.arguments.push_back(text.substr(begin, end - begin));
            // Without a final zero byte, substr has already taken the rest; going on would wrap
            // end + 1 to 0 and start over.
            if (end == std::string::npos) {
                break;
            }
            begin = end + 1;
        }
    }
    return start;
}

fs::path single_instance_folder(std::string_view app_identifier) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        return fs::path(runtime) / app_identifier;
    }
    // /tmp is shared, so the user id keeps the folders of different users apart.
    return fs::path("/tmp") / fmt::format("{}-{}", app_identifier, ::getuid());
}

Result<InstanceClaim> claim_single_instance(const fs::path& folder, const SecondStart& self,
                                            SingleInstance::OnSecondStart on_second_start,
                                            std::chrono::milliseconds answer_limit) {
    if (auto prepared = prepare_folder(folder); !prepared) {
        return tl::unexpected(std::move(prepared).error());
    }
    const fs::path lock_path = folder / kLockName;
    const fs::path socket_path = folder / kSocketName;
    // The file's existence means nothing; only the flock on it counts. The kernel drops that when
    // the descriptor closes, also after a crash, so a leftover file does not block the next start.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) {
        return fail(system_error(fmt::format("could not open {}", lock_path.string()), errno));
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK is the one error that means another copy holds the lock; others say nothing
        // about a running copy and are reported.
        if (errno != EWOULDBLOCK) {
            return fail(system_error(fmt::format("could not lock {}", lock_path.string()), errno));
        }
        if (auto handed = hand_over(socket_path, self, answer_limit); !handed) {
            return tl::unexpected(std::move(handed).error());
        }
        return InstanceClaim{};
    }
    auto listener = listen_on(socket_path);
    // Leaving on an error from here on closes lock and so gives up the claim for the next start.
    if (!listener) {
        return tl::unexpected(std::move(listener).error());
    }
    auto impl = std::make_unique<SingleInstance::Impl>();
    impl->lock = std::move(lock);
    impl->listener = std::move(*listener);
    impl->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!impl->wake) {
        return fail(system_error("could not create the single-instance wake-up", errno));
    }
    impl->on_second_start = std::move(on_second_start);
    return InstanceClaim{std::make_unique<SingleInstance>(std::move(impl))};
}

}  // namespace tsl::platform::desktop
