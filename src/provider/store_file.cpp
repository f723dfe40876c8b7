/*
 * Turns the credential store file into a StoreFile and back. Loading runs from the bytes through
 * the JSON parser to read_fields, which checks both accepted layouts by the same rules; saving
 * builds the whole text first and hands it to the locked replacement. To change the store, take
 * the lock, load, edit the entries and save with that same lock, or a save by another process in
 * between would be overwritten.
 */
#include "provider/store_file.h"

#include "common/atomic_file.h"
#include "common/file_lock.h"
#include "common/bounded_file_read.h"
#include "common/json_writer.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace tsl::provider {
namespace {

using Kind = SecretStoreError::Kind;

SecretResult<StoreFile> read_fields(const nlohmann::json& version, const nlohmann::json& entries) {
    // The range is tested on the 64-bit value before the cast below: 4294967297 would otherwise
    // shrink to 1 and pass as the supported version. A negative number, 1.0 or "1" fails the
    // unsigned test.
    if (!version.is_number_unsigned() ||
        version.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() ||
        !entries.is_object()) {
        return secret_store_failure(Kind::Unreadable);
    }
    StoreFile file;
    file.version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
    if (file.version != kStoreFileVersion) {
        return secret_store_failure(Kind::Unreadable);
    }
    for (const auto& [id, text] : entries.items()) {
        if (!text.is_string()) {
            return secret_store_failure(Kind::Unreadable);
        }
        file.entries.emplace(id, text.get<std::string>());
    }
    // Checked in identifier order, once the whole file proved to be of this format.
    for (const auto& [id, text] : file.entries) {
        // A file with both a bad identifier and a non-string text is therefore Unreadable, not
        // InvalidProvider.
        if (!is_valid_provider_id(id)) {
            return secret_store_failure(Kind::InvalidProvider);
        }
    }
    return file;
}

}  // namespace

std::string store_file_text(const StoreFile& file) {
    JsonWriter writer(JsonWriter::Layout::Pretty);
    writer.object([&] {
        writer.key("version").u64(file.version);
        writer.key("entries").object([&] {
            for (const auto& [id, text] : file.entries) {
                writer.key(id).string(text);
            }
        });
    });
    return writer.take();
}

SecretResult<StoreFile> parse_store_file(std::string_view text) {
    // No parser message is kept: it could quote the file's bytes.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return secret_store_failure(Kind::Unreadable);
    }
    if (document.is_array()) {
        if (document.size() != 2) {
            return secret_store_failure(Kind::Unreadable);
        }
        return read_fields(document[0], document[1]);
    }
    if (!document.is_object() || !document.contains("version") || !document.contains("entries")) {
        return secret_store_failure(Kind::Unreadable);
    }
    return read_fields(document["version"], document["entries"]);
}

SecretResult<StoreFile> load_store_file(const std::filesystem::path& path) {
    auto bytes = read_file_bytes(path, bounds::kCredentialStoreMiB);
    if (!bytes) {
        // Only a missing file counts as empty. Any other read failure must surface, since a caller
        // that took it for an empty store could save over existing credentials.
        if (bytes.error().is_missing()) {
            return StoreFile{};
        }
        return secret_store_failure(Kind::AccessFailed, bytes.error().message);
    }
    return parse_store_file(*bytes);
}

SecretResult<FileLock> lock_store_file(const std::filesystem::path& path,
                                       std::chrono::milliseconds wait) {
    auto locked = FileLock::acquire(path, wait);
    if (!locked) {
        const AtomicWriteFailure& failure = locked.error();
        // Both the step and the reason must match; a lock step that failed for another reason is
        // AccessFailed, for which waiting longer is no remedy in itself.
        const bool held =
            failure.step == AtomicWriteFailure::Step::Lock && failure.reason == kLockHeldElsewhere;
        return secret_store_failure(held ? Kind::HeldElsewhere : Kind::AccessFailed,
                                    failure.path.string() + ": " + failure.reason);
    }
    return std::move(*locked);
}

SecretResult<void> save_store_file(const FileLock& lock, const StoreFile& file) {
    auto replaced = replace_locked_file(lock, store_file_text(file));
    if (!replaced) {
        return secret_store_failure(Kind::AccessFailed, replaced.error().reason);
    }
    return {};
}

}  // namespace tsl::provider
