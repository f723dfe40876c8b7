/*
 * Replaces a file in one step: the bytes go to a temporary file in the target's folder, which is
 * then renamed over the target. The calls run in the order create, write, finish, rename_over.
 * owned_ stays true until the rename succeeds, so the destructor removes the file when the
 * sequence stops early. The free functions deal with leftovers of writes that ended without
 * running a destructor, recognising them by the same name pattern that create_beside produces.
 */
#include "common/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tsl {
namespace {

constexpr int kCreateAttempts = 8;
// Has to match random_hex, which makes two digits from each of 8 bytes. Leftovers are recognised
// by this length, so changing only one of the two would hide them from the search.
constexpr std::size_t kUniqueHexDigits = 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Empty when no random bytes could be had; the caller takes that as failure.
std::string random_hex() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// The new file's descriptor, or the negated error: fails when anything is at the name, and a
// link there is never followed.
int open_exclusive(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : -errno;
}

// A rename changes the folder, so the folder needs its own fsync to make the new name last through
// a crash. Failure is not reported, as the rename has already taken effect. An empty path means
// the target was given without a folder, hence ".".
void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path fixed_temporary_path(const std::filesystem::path& target) {
    // += extends the last component, where /= would add another: a/b.json becomes a/b.json.tmp.
    auto path = target;
    path += kTemporarySuffix;
    return path;
}

Result<TemporaryFile> TemporaryFile::create_exclusive(std::filesystem::path path) {
    const int fd = open_exclusive(path);
    if (fd < 0) {
        return fail(errno_text(-fd));
    }
    return TemporaryFile(std::move(path), fd);
}

Result<TemporaryFile> TemporaryFile::create_beside(const std::filesystem::path& target) {
    // Starts as "name taken" so that the loop is entered. Only that error leads to another attempt
    // with a fresh name; any other ends the loop and is reported below.
    int fd = -EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts && fd == -EEXIST; ++attempt) {
        const std::string hex = random_hex();
        if (hex.empty()) {
            return fail("no random name for a temporary file");
        }
        auto path = target;
        path += "." + hex + std::string(kTemporarySuffix);
        fd = open_exclusive(path);
        if (fd >= 0) {
            return TemporaryFile(std::move(path), fd);
        }
    }
    return fail(errno_text(-fd));
}

Result<TemporaryFile> TemporaryFile::create_fixed_beside(const std::filesystem::path& target) {
    auto path = fixed_temporary_path(target);
    // What an earlier write left there, or a link planted in its place; a link goes, never its
    // target.
    ::unlink(path.c_str());
    // Still exclusive: if the unlink failed, or something took the name since, this fails instead
    // of opening what is there.
    return create_exclusive(std::move(path));
}

namespace {

// Calls `found` with each "<target>.<16 hex>.tmp" beside `target` until it returns false.
template <class Found>
void for_each_unique_temporary(const std::filesystem::path& target, Found&& found) {
    const std::string name = target.filename().string();
    std::error_code code;
    std::filesystem::directory_iterator listing(target.parent_path(), code);
    for (; !code && listing != std::filesystem::directory_iterator(); listing.increment(code)) {
        if (is_unique_sibling_name(listing->path().filename().string(), name, kUniqueHexDigits,
                                   kTemporarySuffix) &&
            !found(listing->path())) {
            return;
        }
    }
}

}  // namespace

void remove_abandoned_unique_temporaries(const std::filesystem::path& target) {
    for_each_unique_temporary(target, [](const std::filesystem::path& path) {
        ::unlink(path.c_str());
        return true;
    });
}

bool has_temporaries_beside(const std::filesystem::path& target) {
    struct stat found {};
    // lstat looks at the name itself, so a link whose target is missing counts as well.
    if (::lstat(fixed_temporary_path(target).c_str(), &found) == 0) {
        return true;
    }
    bool any = false;
    for_each_unique_temporary(target, [&](const std::filesystem::path&) {
        any = true;
        return false;
    });
    return any;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), owned_(other.owned_) {
    // Without these two lines the moved-from object would close the descriptor and delete the file
    // under its new owner.
    other.fd_ = -1;
    other.owned_ = false;
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (owned_) {
        ::unlink(path_.c_str());
    }
}

Status TemporaryFile::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    // One call may take fewer bytes than offered: if 4 of 10 are written, the next call offers the
    // other 6. A call interrupted by a signal before writing anything is repeated. After any other
    // error, part of the data may already be in the file.
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status TemporaryFile::finish() {
    // Each errno is saved at once, because close may overwrite what fsync left. The descriptor is
    // closed even after a failed sync, and fd_ is cleared whatever close returns, so the
    // destructor does not close the same number again. If both fail, the sync error is the one
    // returned.
    const bool synced = ::fsync(fd_) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd_) == 0;
    const int close_error = errno;
    fd_ = -1;
    if (!synced) {
        return fail(errno_text(sync_error));
    }
    if (!closed) {
        return fail(errno_text(close_error));
    }
    return {};
}

Status TemporaryFile::rename_over(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    // From here path_ no longer names this object's file, and the destructor must not unlink
    // whatever takes that name later.
    owned_ = false;
    sync_folder(target.parent_path());
    return {};
}

bool is_unique_sibling_name(std::string_view found, std::string_view name, std::size_t hex_digits,
                            std::string_view suffix) {
    // For name "a.json", 16 digits and ".tmp" the length must be 6 + 1 + 16 + 4 = 27. Testing it
    // first keeps the index and the substr below within bounds and stops the parts from
    // overlapping.
    if (found.size() != name.size() + 1 + hex_digits + suffix.size() || !found.starts_with(name) ||
        found[name.size()] != '.' || !found.ends_with(suffix)) {
        return false;
    }
    const std::string_view hex = found.substr(name.size() + 1, hex_digits);
    return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace tsl
