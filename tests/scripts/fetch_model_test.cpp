// scripts/fetch-model's refusals: a base URL that is not loopback, a server that cannot be
// reached, and files served from 127.0.0.1 whose size or SHA-256 differ from the published ones.
// Nothing may be left behind by a refused download.
#include "support/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tsl::test {
namespace {

// The size the script expects for ggml-base.bin, as its refusal message states. A file of this
// length passes the size check and so reaches the digest check.
constexpr std::uintmax_t kBaseSize = 147951465;

// Answers every GET on 127.0.0.1 with the same file, until destroyed.
class OneFileServer {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back for
    // url(). The socket already listens when the constructor returns, so a client may connect
    // before the thread reaches accept.
    explicit OneFileServer(std::filesystem::path file) : file_(std::move(file)) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
        socklen_t length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because the thread uses the socket set up above.
        thread_ = std::thread([this] { serve(); });
    }
    ~OneFileServer() {
        // The flag is set before the shutdown, which on Linux wakes a blocked accept with an
        // error, so that serve() returns. Without that wake-up the join would wait for ever.
        stopping_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        thread_.join();
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/models", port_); }
    int requests() const { return requests_; }

private:
    // Handles one client at a time on the server's own thread and answers without looking at the
    // path, so any file name asked for yields the same bytes.
    void serve() {
        while (!stopping_) {
            const int client = ::accept(socket_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            // Counted per accepted connection, before anything is read. Each answer closes its
            // connection, so this equals the number of requests.
            ++requests_;
            std::string request;
            char buffer[1024];
            // A GET has no body, so the blank line ends the request. It may arrive split over
            // several reads, hence the search in the collected text.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const auto size = std::filesystem::file_size(file_);
            const std::string head = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", size);
            // A write that fails or is cut short ends the transfer for this client, and the loop
            // goes on to the next accept.
            bool ok =
                ::write(client, head.data(), head.size()) == static_cast<ssize_t>(head.size());
            std::ifstream in(file_, std::ios::binary);
            // The file is sent in pieces of 64 KiB instead of being loaded whole. The
            // 147951465-byte file takes 2257 full pieces and a last one of 36713 bytes.
            std::vector<char> piece(1 << 16);
            while (ok && in) {
                in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
                // The last read usually hits the end of the file and fails the stream, yet gcount
                // still reports the bytes it got, and they must be sent before the loop ends.
                const auto count = static_cast<std::size_t>(in.gcount());
                // Nothing is read when the file's length is an exact multiple of the piece, and
                // that is not an error.
                ok = count == 0 ||
                     ::write(client, piece.data(), count) == static_cast<ssize_t>(count);
            }
            ::close(client);
        }
    }

    std::filesystem::path file_;
    int socket_ = -1;
    int port_ = 0;
    // Both atomics are shared between the test's thread and the serving thread while the server
    // runs.
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::string script() {
    return std::string(TSL_SOURCE_DIR) + "/scripts/fetch-model";
}

// Lists folders as well as files, so an empty result also rules out leftover subfolders. The
// iterator throws when the folder itself is missing, so callers need it to exist.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        found.push_back(entry.path());
    }
    return found;
}

// Runs the script against an install folder that does not exist beforehand, so a test can tell a
// refusal before the folder is made from one that leaves it empty.
class FetchModel : public testing::Test {
protected:
    ProcessResult fetch(const std::string& base_url) {
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        return run_process({script(), "--dest", dest_ / "install", "--base-url", base_url},
                           options);
    }
    std::filesystem::path install() const { return dest_ / "install"; }

    TempDir dest_;
    TempDir served_;
};

// The help is the script's opening comment and nothing of the code after it.
TEST_F(FetchModel, HelpPrintsOnlyTheHelp) {
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        const auto result = run_process({script(), option});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("Downloads the whisper model files")) << result.out;
        EXPECT_TRUE(result.out.ends_with("(for tests against a local server)\n")) << result.out;
        EXPECT_EQ(result.out.find("set -"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("root="), std::string::npos) << result.out;
    }
}

TEST_F(FetchModel, RefusesABaseUrlThatIsNotLoopback) {
    // The last address starts like a loopback one but is an ordinary host name, so the script must
    // judge the whole host and not its prefix.
    for (const char* url : {"http://example.com/models", "https://10.0.0.1/models",
                            "http://127.0.0.1.example.com/models"}) {
        const auto result = fetch(url);
        EXPECT_EQ(result.exit_code, 1) << url;
        EXPECT_EQ(result.err,
                  fmt::format("[fetch-model] --base-url must name a loopback host (127.0.0.0/8, "
                              "localhost or [::1]); got '{}'\n",
                              url));
        // The refusal comes before the install folder is created.
        EXPECT_FALSE(std::filesystem::exists(install()));
    }
}

TEST_F(FetchModel, AnUnreachableServerIsOneLineAndLeavesNothing) {
    const int port = [] {
        // A port that was free a moment ago: nothing listens on it.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        return ntohs(address.sin_port);
    }();
    const auto result = fetch(fmt::format("http://127.0.0.1:{}", port));
    EXPECT_EQ(result.exit_code, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The reason in the parentheses is left open.
    EXPECT_EQ(result.err.rfind(fmt::format("[fetch-model] no network access: could not reach "
                                           "http://127.0.0.1:{} (",
                                           port),
                               0),
              0u)
        << result.err;
    // Exactly one newline means that no other tool's output reaches the user beside the script's
    // own message.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // By this point the folder has been created, so the check is that it is empty, not that it is
    // absent.
    EXPECT_EQ(files_below(install()), std::vector<std::filesystem::path>{});
}

TEST_F(FetchModel, AServedFileOfAnotherSizeOrDigestIsNeverInstalled) {
    struct Case {
        std::uintmax_t size;
        std::string error;
    };
    const Case cases[] = {
        {1000,
         "[fetch-model] ggml-base.bin has 1000 bytes, expected 147951465; nothing was installed\n"},
        // The published size, but zeros instead of the model: the text names their digest.
        {kBaseSize, ""},
    };
    for (const auto& c : cases) {
        const auto file = served_ / "ggml-base.bin";
        // Removing the previous case's file and extending an empty one guarantees that all of the
        // content is zeros.
        std::filesystem::remove(file);
        std::ofstream(file).close();
        std::filesystem::resize_file(file, c.size);
        // The file has its final size before the server exists, and the server goes away at the
        // end of each round, so the request count starts from zero for every case.
        OneFileServer server(file);
        const auto result = fetch(server.url());
        EXPECT_EQ(result.exit_code, 1) << result.err;
        // One request shows that the script neither retries a bad file nor goes on to another one.
        EXPECT_EQ(server.requests(), 1);
        if (c.size == kBaseSize) {
            // The expected digest is computed from the served file; sha256sum prints its 64 hex
            // digits first.
            const auto zeros = run_process({"sha256sum", file}).out.substr(0, 64);
            EXPECT_EQ(result.err,
                      fmt::format("[fetch-model] ggml-base.bin has SHA-256 {}, expected "
                                  "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"
                                  "; nothing was installed\n",
                                  zeros));
        } else {
            EXPECT_EQ(result.err, c.error);
        }
        EXPECT_EQ(files_below(install()), std::vector<std::filesystem::path>{});
    }
}

}  // namespace
}  // namespace tsl::test
