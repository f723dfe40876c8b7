// A credential handed to the store leaves no copy behind: once set and get have returned and the
// test's own buffers are wiped, the credential is found neither in the secrets file, nor in what
// the store printed, nor anywhere in this process's writable memory (read through
// /proc/self/mem). The test never holds the credential in the clear while it searches: it keeps
// the credential masked with a random pad and unmasks each candidate byte in a register.
#include "common/bounded_file_read.h"
#include "provider/store_file.h"
#include "secret_store_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsl::provider {
namespace {

using test_support::StoreFolders;

// The length of a typical provider API key.
constexpr std::size_t kCredentialBytes = 108;

/// A credential known only through its masked form: credential = masked XOR pad. It is searched
/// for in pieces, since the allocator writes its own list pointers over the start of a freed
/// block: any one piece found counts.
struct MaskedCredential {
    static constexpr std::size_t kPiece = 16;

    std::vector<std::uint8_t> masked;
    std::vector<std::uint8_t> pad;

    /// Whether `bytes` starts with the piece of the credential that begins at `offset`.
    bool piece_at(const std::uint8_t* bytes, std::size_t offset) const {
        for (std::size_t i = 0; i < kPiece; ++i) {
            if (static_cast<std::uint8_t>(bytes[i] ^ pad[offset + i]) != masked[offset + i]) {
                return false;
            }
        }
        return true;
    }

    /// How many pieces of the credential occur in `bytes`.
    std::size_t count_in(const std::uint8_t* bytes, std::size_t size) const {
        std::size_t found = 0;
        for (std::size_t i = 0; i + kPiece <= size; ++i) {
            for (std::size_t offset = 0; offset + kPiece <= masked.size(); offset += kPiece) {
                if (static_cast<std::uint8_t>(bytes[i] ^ pad[offset]) == masked[offset] &&
                    piece_at(bytes + i, offset)) {
                    ++found;
                }
            }
        }
        return found;
    }
    std::size_t count_in(std::string_view text) const {
        return count_in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
};

/// Makes a printable credential in `credential` (like a real API key) and its masked form.
MaskedCredential make_credential(SecretBytes& credential) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    credential = SecretBytes(kCredentialBytes);
    MaskedCredential known{std::vector<std::uint8_t>(kCredentialBytes),
                           std::vector<std::uint8_t>(kCredentialBytes)};
    EXPECT_EQ(RAND_bytes(credential.data(), static_cast<int>(credential.size())), 1);
    EXPECT_EQ(RAND_bytes(known.pad.data(), static_cast<int>(known.pad.size())), 1);
    for (std::size_t i = 0; i < credential.size(); ++i) {
        credential.data()[i] = static_cast<std::uint8_t>(kAlphabet[credential.data()[i] % 62]);
        known.masked[i] = static_cast<std::uint8_t>(credential.data()[i] ^ known.pad[i]);
    }
    return known;
}

/// Counts pieces of the credential in every writable mapping of this process. The read buffer is a
/// mapping of its own, left out of the search.
std::size_t count_in_writable_memory(const MaskedCredential& known, std::size_t& scanned) {
    constexpr std::size_t kChunk = 1 << 20;
    const std::size_t overlap = MaskedCredential::kPiece - 1;
    void* mapped = ::mmap(nullptr, kChunk + overlap, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    auto* buffer = static_cast<std::uint8_t*>(mapped);
    const auto buffer_start = reinterpret_cast<std::uintptr_t>(buffer);

    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> regions;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range;
            std::string perms;
            fields >> range >> perms;
            if (perms.size() < 2 || perms[1] != 'w') {
                continue;
            }
            const auto dash = range.find('-');
            const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
            const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
            if (start != buffer_start) {
                regions.emplace_back(start, end);
            }
        }
    }
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    std::size_t found = 0;
    scanned = 0;
    for (const auto& [start, end] : regions) {
        for (std::uintptr_t at = start; at < end; at += kChunk) {
            const std::size_t want = std::min<std::uintptr_t>(kChunk + overlap, end - at);
            const ssize_t got = ::pread(mem, buffer, want, static_cast<off_t>(at));
            if (got <= 0) {
                break;  // a guard page or a mapping the kernel does not let us read
            }
            scanned += static_cast<std::size_t>(got);
            found += known.count_in(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(mem);
    OPENSSL_cleanse(buffer, kChunk + overlap);
    ::munmap(mapped, kChunk + overlap);
    return found;
}

TEST(SecretMemory, NoCopyOfTheCredentialOutlivesTheStoreCalls) {
    StoreFolders folders;
    SecretBytes credential;
    const MaskedCredential known = make_credential(credential);

    // The search finds the credential while the test still holds it.
    std::size_t scanned = 0;
    ASSERT_GE(count_in_writable_memory(known, scanned), 1u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        DpapiSecretStore store = folders.store();
        ASSERT_TRUE(store.set("anthropic", credential.span()));
        auto got = store.get("anthropic");
        ASSERT_TRUE(got && *got);
        ASSERT_EQ((*got)->size(), credential.size());
        EXPECT_EQ(CRYPTO_memcmp((*got)->data(), credential.data(), credential.size()), 0);
    }
    const std::string printed =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    credential.wipe();

    EXPECT_EQ(known.count_in(printed), 0u);
    const std::string file = read_whole_file(folders.secrets_path()).value();
    EXPECT_EQ(known.count_in(file), 0u);
    EXPECT_EQ(count_in_writable_memory(known, scanned), 0u);
    std::printf("writable memory searched: %zu bytes\n", scanned);
}

}  // namespace
}  // namespace tsl::provider
