// Test helper: stores credentials for two providers in a loop, alternating two values each,
// until killed. Prints "saving" once both entries are stored.
// Usage: secret_store_save_loop <settings path> <key file>
#include "provider/dpapi_secret_store.h"

#include <cstdio>
#include <string_view>

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: secret_store_save_loop <settings path> <key file>\n");
        return 2;
    }
    tsl::provider::DpapiSecretStore store(argv[1], std::filesystem::path(argv[2]));
    constexpr std::string_view kValues[] = {"credential-one", "credential-two-is-longer"};
    for (unsigned round = 0;; ++round) {
        if (!store.set("anthropic", bytes_of(kValues[round % 2])) ||
            !store.set("openai-live", bytes_of(kValues[(round + 1) % 2]))) {
            return 1;
        }
        if (round == 0) {
            std::printf("saving\n");
            std::fflush(stdout);
        }
    }
}
