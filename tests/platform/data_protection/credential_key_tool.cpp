// A run of the credential store as the desktop run has it, for the tests that start their own
// session bus and keyring: the user's key fetched from the process's Secret Service (or kept in
// its file where there is none), then one store operation.
//   credential_key_tool <settings.json> set <provider> <credential>
//   credential_key_tool <settings.json> get <provider>        prints "credential: <text>" or "none"
//   credential_key_tool <settings.json> child <program>...    after a get, runs the program
//   credential_key_tool <settings.json> repeat <provider> <ms> <count>
//                                            gets <count> times, <ms> apart, one line each
// TSL_KEY_LIMIT_MS sets how long one call to the service may take, TSL_KEY_RETRY_MS how soon a
// failed fetch may be tried again. A store failure prints its display text to standard error
// and exits with 1.
#include "platform/data_protection/system_secret_service.h"
#include "platform/data_protection/user_key.h"
#include "platform/data_protection/user_key_file.h"
#include "provider/credential_key_move.h"
#include "provider/dpapi_secret_store.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace protection = tsl::platform::data_protection;

std::chrono::milliseconds milliseconds_from(const char* variable,
                                            std::chrono::milliseconds otherwise) {
    const char* text = std::getenv(variable);
    return text != nullptr ? std::chrono::milliseconds(std::atol(text)) : otherwise;
}

/// The credential's text, "none", or the store's display text.
std::string got_text(const tsl::provider::SecretResult<std::optional<tsl::SecretBytes>>& got) {
    if (!got) {
        return std::string(display_text(got.error()));
    }
    return *got ? "credential: " + std::string((*got)->view()) : "none";
}

int failed(const tsl::provider::SecretStoreError& error) {
    std::fprintf(stderr, "%s\n", std::string(display_text(error)).c_str());
    return 1;
}

int run_child(char** argv) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        return 1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: credential_key_tool <settings.json> set|get|child ...\n");
        return 2;
    }
    const std::filesystem::path settings = argv[1];
    auto key = std::make_shared<protection::UserKey>(
        protection::user_key_path(), protection::system_secret_service(),
        [secrets = tsl::provider::secrets_path_for(settings)] {
            return tsl::provider::store_holds_entries(secrets);
        },
        milliseconds_from("TSL_KEY_LIMIT_MS", protection::kSecretServiceLimit),
        milliseconds_from("TSL_KEY_RETRY_MS", protection::kFetchRetryInterval));
    key->fetch();
    std::fflush(stdout);
    tsl::provider::DpapiSecretStore store(settings, key);
    const std::string_view command = argv[2];
    if (command == "set" && argc == 5) {
        const std::string_view credential = argv[4];
        auto stored = store.set(
            argv[3], {reinterpret_cast<const std::uint8_t*>(credential.data()), credential.size()});
        if (!stored) {
            return failed(stored.error());
        }
        std::printf("stored\n");
        return 0;
    }
    if (command == "repeat" && argc == 6) {
        const std::chrono::milliseconds interval(std::atol(argv[4]));
        for (long round = std::atol(argv[5]); round > 0; --round) {
            std::printf("%s\n", got_text(store.get(argv[3])).c_str());
            std::fflush(stdout);
            std::this_thread::sleep_for(interval);
        }
        return 0;
    }
    if (command == "get" || command == "child") {
        auto got = store.get(command == "get" ? argv[3] : "anthropic");
        if (!got) {
            return failed(got.error());
        }
        if (command == "child") {
            std::fflush(stdout);
            return run_child(argv + 3);
        }
        if (!*got) {
            std::printf("none\n");
        } else {
            std::printf("credential: %.*s\n", static_cast<int>((*got)->size()),
                        reinterpret_cast<const char*>((*got)->data()));
        }
        return 0;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
