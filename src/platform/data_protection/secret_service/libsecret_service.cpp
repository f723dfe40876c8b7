#include "platform/data_protection/secret_service/libsecret_service.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace tsl::platform::data_protection::secret_service {
namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

const SecretSchema* key_schema() {
    static const SecretSchema schema = {kKeySchemaName,
                                        SECRET_SCHEMA_NONE,
                                        {{kKeyApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {kKeyPurposeAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

/// Cancels the calls that take its cancellable once `limit` has passed. Without a thread to keep
/// the time it is not running, and the calls it would bound are not made.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        try {
            timer_ = std::thread([this, limit] { keep_time(limit); });
        } catch (...) {
            // Not running: the caller fails.
        }
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ended_cv_.notify_all();
        if (timer_.joinable()) {
            timer_.join();
        }
        g_object_unref(cancellable_);
    }

    bool running() const { return timer_.joinable(); }
    GCancellable* cancellable() const { return cancellable_; }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_) != FALSE; }

private:
    void keep_time(std::chrono::milliseconds limit) noexcept {
        try {
            std::unique_lock lock(mutex_);
            if (ended_cv_.wait_for(lock, limit, [this] { return ended_; })) {
                return;
            }
        } catch (...) {
            // A wait that fails ends the calls at once rather than leaving them unbounded.
        }
        g_cancellable_cancel(cancellable_);
    }

    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    std::thread timer_;
};

/// Owns a GError and frees it.
struct ErrorSlot {
    GError* error = nullptr;
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error != nullptr) {
            g_error_free(error);
        }
    }
    std::string text() const { return error != nullptr ? error->message : "unknown failure"; }
};

SecretServiceAnswer answer(SecretServiceOutcome outcome, std::string detail = {}) {
    return SecretServiceAnswer{outcome, {}, std::move(detail)};
}

/// A call that failed because the service's name has no owner: the daemon that held it ended
/// (a restarted one comes back under a new unique name). libsecret keeps its proxy of the
/// service, bound to the old owner, for the life of the process unless it is dropped.
void forget_a_service_that_went(const ErrorSlot& slot) {
    if (g_error_matches(slot.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(slot.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        secret_service_disconnect();
    }
}

SecretServiceAnswer failed(const Deadline& deadline, const ErrorSlot& slot,
                           std::chrono::milliseconds limit) {
    forget_a_service_that_went(slot);
    if (deadline.passed()) {
        return answer(SecretServiceOutcome::Failed,
                      fmt::format("no answer within {} ms", limit.count()));
    }
    return answer(SecretServiceOutcome::Failed, slot.text());
}

/// Calls a method of the bus itself that answers with one boolean or one string list.
GVariant* call_bus(GDBusConnection* bus, const char* method, GVariant* arguments,
                   const char* reply_type, const Deadline& deadline, ErrorSlot& slot,
                   std::chrono::milliseconds limit) {
    return g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(limit.count()), deadline.cancellable(), &slot.error);
}

constexpr const char* kNoTimerThread = "no thread could be started to bound the call";

/// The answer of `call`, or Failed with what it threw: nothing thrown here reaches the caller's
/// thread.
template <class Call>
SecretServiceAnswer guarded(const Call& call) noexcept {
    try {
        return call();
    } catch (const std::exception& e) {
        try {
            return answer(SecretServiceOutcome::Failed, e.what());
        } catch (...) {
        }
    } catch (...) {
    }
    return SecretServiceAnswer{};
}

class LibsecretService final : public SecretService {
public:
    SecretServiceAnswer reach(std::chrono::milliseconds limit) override {
        return guarded([limit] { return reach_bus(limit); });
    }

    SecretServiceAnswer lookup_key(std::chrono::milliseconds limit) override {
        return guarded([limit] { return lookup(limit); });
    }

    SecretServiceAnswer store_key(const SecretBytes& secret,
                                  std::chrono::milliseconds limit) override {
        return guarded([&secret, limit] { return store(secret, limit); });
    }

private:
    static SecretServiceAnswer reach_bus(std::chrono::milliseconds limit) {
        const Deadline deadline(limit);
        if (!deadline.running()) {
            return answer(SecretServiceOutcome::Failed, kNoTimerThread);
        }
        ErrorSlot slot;
        GDBusConnection* bus =
            g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &slot.error);
        if (bus == nullptr) {
            if (deadline.passed()) {
                return failed(deadline, slot, limit);
            }
            return answer(SecretServiceOutcome::NoService, slot.text());
        }
        SecretServiceAnswer result = answer_of_bus(bus, deadline, limit);
        g_object_unref(bus);
        return result;
    }

    static SecretServiceAnswer lookup(std::chrono::milliseconds limit) {
        const Deadline deadline(limit);
        if (!deadline.running()) {
            return answer(SecretServiceOutcome::Failed, kNoTimerThread);
        }
        ErrorSlot slot;
        gchar* secret = secret_password_lookup_sync(
            key_schema(), deadline.cancellable(), &slot.error, kKeyApplicationAttribute,
            kKeyApplicationValue, kKeyPurposeAttribute, kKeyPurposeValue, nullptr);
        if (slot.error != nullptr || deadline.passed()) {
            if (secret != nullptr) {
                secret_password_free(secret);
            }
            return failed(deadline, slot, limit);
        }
        if (secret == nullptr) {
            return absent_or_locked(deadline, limit);
        }
        SecretServiceAnswer found{
            SecretServiceOutcome::Done, SecretBytes::copy_of(std::string_view(secret)), {}};
        secret_password_free(secret);  // wipes it
        return found;
    }

    static SecretServiceAnswer store(const SecretBytes& secret, std::chrono::milliseconds limit) {
        // libsecret takes the secret as a C string.
        SecretBytes text(secret.size() + 1);
        std::memcpy(text.data(), secret.data(), secret.size());
        const Deadline deadline(limit);
        if (!deadline.running()) {
            return answer(SecretServiceOutcome::Failed, kNoTimerThread);
        }
        ErrorSlot slot;
        const gboolean stored = secret_password_store_sync(
            key_schema(), SECRET_COLLECTION_DEFAULT, kKeyItemLabel,
            reinterpret_cast<const char*>(text.data()), deadline.cancellable(), &slot.error,
            kKeyApplicationAttribute, kKeyApplicationValue, kKeyPurposeAttribute, kKeyPurposeValue,
            nullptr);
        if (stored == FALSE || slot.error != nullptr) {
            return failed(deadline, slot, limit);
        }
        return answer(SecretServiceOutcome::Done);
    }

    /// After a lookup that gave nothing: NotFound only when the service holds no item of ours at
    /// all. A locked one (its keyring not unlocked: the prompt declined, or no one to answer it)
    /// fails, so that no new key is ever stored over it.
    static SecretServiceAnswer absent_or_locked(const Deadline& deadline,
                                                std::chrono::milliseconds limit) {
        ErrorSlot slot;
        GList* items =
            secret_password_search_sync(key_schema(), SECRET_SEARCH_ALL, deadline.cancellable(),
                                        &slot.error, kKeyApplicationAttribute, kKeyApplicationValue,
                                        kKeyPurposeAttribute, kKeyPurposeValue, nullptr);
        if (slot.error != nullptr || deadline.passed()) {
            g_list_free_full(items, g_object_unref);
            return failed(deadline, slot, limit);
        }
        const bool held = items != nullptr;
        g_list_free_full(items, g_object_unref);
        if (held) {
            return answer(SecretServiceOutcome::Failed,
                          "the keyring that holds it is locked and was not unlocked");
        }
        return default_collection_or_none(deadline, limit);
    }

    /// NotFound when the service has a default collection to store the item in, NoCollection
    /// when it has none (its "default" alias names no collection).
    static SecretServiceAnswer default_collection_or_none(const Deadline& deadline,
                                                          std::chrono::milliseconds limit) {
        ErrorSlot slot;
        ::SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &slot.error);
        if (service == nullptr) {
            return failed(deadline, slot, limit);
        }
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(),
            &slot.error);
        g_object_unref(service);
        if (collection != nullptr) {
            g_object_unref(collection);
            return answer(SecretServiceOutcome::NotFound);
        }
        if (slot.error != nullptr || deadline.passed()) {
            return failed(deadline, slot, limit);
        }
        return answer(SecretServiceOutcome::NoCollection,
                      "the desktop's secret service has no default collection");
    }

    /// Whether the service owns its name on `bus`, or the bus can start it.
    static SecretServiceAnswer answer_of_bus(GDBusConnection* bus, const Deadline& deadline,
                                             std::chrono::milliseconds limit) {
        ErrorSlot slot;
        GVariant* owned = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kServiceName), "(b)",
                                   deadline, slot, limit);
        if (owned == nullptr) {
            return failed(deadline, slot, limit);
        }
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner != FALSE) {
            return answer(SecretServiceOutcome::Done);
        }
        GVariant* names =
            call_bus(bus, "ListActivatableNames", nullptr, "(as)", deadline, slot, limit);
        if (names == nullptr) {
            return failed(deadline, slot, limit);
        }
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        bool startable = false;
        const gchar* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) {
            startable = startable || std::strcmp(name, kServiceName) == 0;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
        if (startable) {
            return answer(SecretServiceOutcome::Done);
        }
        return answer(SecretServiceOutcome::NoService,
                      fmt::format("{} is not on the session bus", kServiceName));
    }
};

}  // namespace

std::unique_ptr<SecretService> make_libsecret_service() {
    return std::make_unique<LibsecretService>();
}

}  // namespace tsl::platform::data_protection::secret_service
