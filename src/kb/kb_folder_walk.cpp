#include "kb/kb_folder_walk.h"

#include "common/text.h"
#include "kb/kb_beneath_open.h"
#include "kb/kb_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <utility>

namespace tsl::kb {
namespace {

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::string join_relative(const std::string& folder, std::string_view name) {
    if (folder.empty()) {
        return std::string(name);
    }
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    out += '/';
    out += name;
    return out;
}

std::vector<std::string> lowered_components(const std::string& relative) {
    std::vector<std::string> components;
    for (const auto& part : split(relative, '/')) {
        if (!part.empty()) {
            components.push_back(to_lower_unicode(part));
        }
    }
    return components;
}

enum class ReadOutcome { Read, TooLarge, Unreadable };

// Reads a regular file whole, refusing more than `limit` bytes and text that is not UTF-8.
ReadOutcome read_document(UniqueFd fd, std::uint64_t limit, std::string& text) {
    struct stat attributes {};
    if (!fd || ::fstat(fd.get(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
        return ReadOutcome::Unreadable;
    }
    if (static_cast<std::uint64_t>(attributes.st_size) > limit) {
        return ReadOutcome::TooLarge;
    }
    // One byte more than the limit tells a file that grew since its size was read.
    text.resize(static_cast<std::size_t>(attributes.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == text.size()) {
            if (filled > limit) {
                return ReadOutcome::TooLarge;
            }
            text.resize(std::min<std::size_t>(text.size() * 2 + 4096, limit + 1));
        }
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadOutcome::Unreadable;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    if (filled > limit) {
        return ReadOutcome::TooLarge;
    }
    return is_valid_utf8(text) ? ReadOutcome::Read : ReadOutcome::Unreadable;
}

// An opened folder whose sub-folders wait on the stack; counts itself in the walk's tally of
// held descriptors while it lives.
struct HeldFolder {
    HeldFolder(UniqueFd folder, std::size_t& count) : fd(std::move(folder)), held(count) { ++held; }
    ~HeldFolder() { --held; }
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    UniqueFd fd;
    std::size_t& held;
};

// Folders opened ahead for their sub-folders, at most: far below the usual limit of 1024
// descriptors per process, which the rest of the program shares.
constexpr std::size_t kMaxHeldFolders = 64;

class FolderWalk {
public:
    FolderWalk(const std::filesystem::path& root, const std::vector<IgnoreRule>& rules,
               KbReadStats& stats, const KbWalkLimits& limits)
        : root_(root.native()), rules_(rules), stats_(stats), limits_(limits) {}

    KbWalkResult run() {
        started_ = limits_.now();
        root_fd_ = UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        stack_.push_back(PendingFolder{});
        while (true) {
            const bool limit_reached = count_or_size_limit_reached();
            if (stack_.empty()) {
                break;
            }
            PendingFolder folder = std::move(stack_.back());
            stack_.pop_back();
            if (limit_reached || time_limit_passed()) {
                stats_.truncated = true;
                break;
            }
            if (!walk_listing(std::move(folder))) {
                stats_.truncated = true;
                break;
            }
        }
        return std::move(result_);
    }

private:
    // A folder waiting on the stack. It is opened by its name from its parent's descriptor, so
    // that no open is handed more than one name and the tree may be deeper than a path can be
    // long; without a parent (the source folder, a link's target, or when too many parents are
    // held) it is opened by its relative path from the source folder.
    struct PendingFolder {
        std::string relative;
        std::shared_ptr<const HeldFolder> parent;
    };

    bool count_or_size_limit_reached() const {
        return stats_.files_indexed >= limits_.max_documents ||
               stats_.bytes_indexed >= limits_.max_total_bytes;
    }
    bool time_limit_passed() const { return limits_.now() - started_ > limits_.max_duration; }

    std::string absolute(const std::string& relative) const {
        if (relative.empty()) {
            return root_;
        }
        return root_ == "/" ? "/" + relative : root_ + "/" + relative;
    }

    UniqueFd open_folder(const PendingFolder& folder) const {
        if (folder.parent) {
            const auto slash = folder.relative.rfind('/');
            const std::string_view name = slash == std::string::npos
                                              ? std::string_view(folder.relative)
                                              : std::string_view(folder.relative).substr(slash + 1);
            return open_beneath(folder.parent->fd.get(), name, O_RDONLY | O_DIRECTORY);
        }
        if (!root_fd_) {
            return UniqueFd();
        }
        return open_beneath(root_fd_.get(), folder.relative, O_RDONLY | O_DIRECTORY);
    }

    // Lists one folder; false when a limit ended the walk inside it.
    bool walk_listing(PendingFolder folder) {
        UniqueFd folder_fd = open_folder(folder);
        folder.parent.reset();
        struct stat attributes {};
        if (folder_fd && ::fstat(folder_fd.get(), &attributes) == 0 &&
            !visited_.insert({attributes.st_dev, attributes.st_ino}).second) {
            return true;
        }
        DirPtr listing(folder_fd ? ::fdopendir(folder_fd.get()) : nullptr);
        if (!listing) {
            ++stats_.skipped_unreadable;
            return true;
        }
        const int listing_fd = folder_fd.release();  // owned by the listing now
        std::vector<std::string> folder_components;
        if (!rules_.empty()) {
            folder_components = lowered_components(folder.relative);
        }
        // The descriptor this folder's sub-folders are opened from, made at the first of them.
        std::shared_ptr<const HeldFolder> held;
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    ++stats_.skipped_unreadable;
                }
                return true;
            }
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") {
                continue;
            }
            if (count_or_size_limit_reached() || time_limit_passed()) {
                return false;
            }
            handle_entry(listing_fd, folder.relative, folder_components, *entry, held);
        }
    }

    // The parent to push a sub-folder of the listing with: the listing's own descriptor (a
    // duplicate, since the listing closes its own), or none once the held descriptors reach
    // their bound, which keeps a wide and deep tree from exhausting the process's descriptors.
    std::shared_ptr<const HeldFolder> parent_for_subfolder(
        int listing_fd, std::shared_ptr<const HeldFolder>& held) {
        if (!held && held_count_ < kMaxHeldFolders) {
            UniqueFd copy(::fcntl(listing_fd, F_DUPFD_CLOEXEC, 0));
            if (copy) {
                held = std::make_shared<const HeldFolder>(std::move(copy), held_count_);
            }
        }
        return held;
    }

    void handle_entry(int listing_fd, const std::string& folder,
                      const std::vector<std::string>& folder_components, const dirent& entry,
                      std::shared_ptr<const HeldFolder>& held) {
        const std::string_view name(entry.d_name);
        if (!rules_.empty() && is_ignored(rules_, to_lower_unicode(name), folder_components)) {
            bool is_folder = entry.d_type == DT_DIR;
            if (entry.d_type == DT_UNKNOWN) {
                struct stat attributes {};
                is_folder =
                    ::fstatat(listing_fd, entry.d_name, &attributes, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(attributes.st_mode);
            }
            ++(is_folder ? stats_.skipped_folders : stats_.skipped_files);
            return;
        }
        struct stat attributes {};
        if (::fstatat(listing_fd, entry.d_name, &attributes, AT_SYMLINK_NOFOLLOW) != 0) {
            ++stats_.skipped_unreadable;
            return;
        }
        const std::string entry_relative = join_relative(folder, name);
        // Where the entry's content is reached: itself, or the canonical target of a link.
        std::optional<std::string> target_relative;
        if (S_ISLNK(attributes.st_mode)) {
            auto target = canonical_path(absolute(entry_relative));
            if (!target || !is_same_or_inside(*target, root_)) {
                ++stats_.skipped_symlink;
                return;
            }
            const std::string& t = target->native();
            target_relative = t.size() == root_.size()
                                  ? std::string()
                                  : t.substr(root_ == "/" ? 1 : root_.size() + 1);
            const UniqueFd target_fd = open_beneath(root_fd_.get(), *target_relative, O_PATH);
            if (!target_fd || ::fstat(target_fd.get(), &attributes) != 0) {
                ++stats_.skipped_unreadable;
                return;
            }
        }
        if (S_ISDIR(attributes.st_mode)) {
            if (target_relative) {
                stack_.push_back(PendingFolder{std::move(*target_relative), nullptr});
            } else {
                stack_.push_back(
                    PendingFolder{entry_relative, parent_for_subfolder(listing_fd, held)});
            }
            return;
        }
        if (!is_kb_document_path(name)) {
            return;
        }
        if (static_cast<std::uint64_t>(attributes.st_size) > limits_.max_file_bytes) {
            ++stats_.skipped_too_large;
            return;
        }
        UniqueFd fd =
            target_relative
                ? open_beneath(root_fd_.get(), *target_relative, O_RDONLY | O_NONBLOCK | O_NOCTTY)
                : open_beneath(listing_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        std::string text;
        switch (read_document(std::move(fd), limits_.max_file_bytes, text)) {
            case ReadOutcome::TooLarge:
                ++stats_.skipped_too_large;
                return;
            case ReadOutcome::Unreadable:
                ++stats_.skipped_unreadable;
                return;
            case ReadOutcome::Read:
                break;
        }
        ++stats_.files_indexed;
        stats_.bytes_indexed += static_cast<std::uint64_t>(attributes.st_size);
        const std::string entry_path = absolute(entry_relative);
        result_.docs.push_back(
            KbDocument{display_path(entry_relative), std::move(text), entry_path});
        result_.files.emplace_back(target_relative ? absolute(*target_relative) : entry_path);
    }

    const std::string root_;
    const std::vector<IgnoreRule>& rules_;
    KbReadStats& stats_;
    const KbWalkLimits& limits_;
    std::chrono::steady_clock::time_point started_;
    UniqueFd root_fd_;
    std::size_t held_count_ = 0;
    std::vector<PendingFolder> stack_;
    // Folders by device and inode: a folder reached again through a link is walked once.
    std::set<std::pair<dev_t, ino_t>> visited_;
    KbWalkResult result_;
};

}  // namespace

KbWalkResult walk_kb_folder(const std::filesystem::path& canonical_folder,
                            const std::vector<IgnoreRule>& rules, KbReadStats& stats,
                            const KbWalkLimits& limits) {
    return FolderWalk(canonical_folder, rules, stats, limits).run();
}

}  // namespace tsl::kb
