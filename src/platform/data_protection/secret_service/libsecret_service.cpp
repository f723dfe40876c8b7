#include "platform/data_protection/secret_service/libsecret_service.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tsl::platform::data_protection::secret_service {
namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

/// Our item's schema: its name and its two attributes.
SecretSchema schema_with(SecretSchemaFlags flags) {
    return {kKeySchemaName,
            flags,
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
}

/// The schema our item is stored under: libsecret gives it the schema's name ("xdg:schema") as
/// one more attribute, which existing items carry.
const SecretSchema* key_schema() {
    static const SecretSchema schema = schema_with(SECRET_SCHEMA_NONE);
    return &schema;
}

/// The schema our item is searched with: the application and purpose attributes alone. A
/// keyring daemon that loaded a locked keyring from disk does not match the name on its items, so
/// a search by the name would take a locked item of ours for a missing one.
const SecretSchema* search_schema() {
    static const SecretSchema schema = schema_with(SECRET_SCHEMA_DONT_MATCH_NAME);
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

/// Holds a reference of a GObject and drops it.
template <class T>
struct ObjectRef {
    explicit ObjectRef(T* object) : object_(object) {}
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ~ObjectRef() {
        if (object_ != nullptr) {
            g_object_unref(object_);
        }
    }
    explicit operator bool() const { return object_ != nullptr; }
    T* get() const { return object_; }

private:
    T* object_;
};
using ServiceRef = ObjectRef<::SecretService>;

/// The items a search gave, dropped with it.
class ItemList {
public:
    explicit ItemList(GList* items) : items_(items) {}
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() { g_list_free_full(items_, g_object_unref); }
    bool empty() const { return items_ == nullptr; }

    struct Iterator {
        GList* at;
        SecretItem* operator*() const { return SECRET_ITEM(at->data); }
        Iterator& operator++() {
            at = at->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return at != other.at; }
    };
    Iterator begin() const { return {items_}; }
    Iterator end() const { return {nullptr}; }

private:
    GList* items_;
};

/// Every item of ours in every collection, locked or not (by the two attributes alone).
ItemList our_items(::SecretService* service, SecretSearchFlags flags, GCancellable* cancellable,
                   ErrorSlot& slot) {
    GHashTable* attributes =
        secret_attributes_build(search_schema(), kKeyApplicationAttribute, kKeyApplicationValue,
                                kKeyPurposeAttribute, kKeyPurposeValue, nullptr);
    GList* items = secret_service_search_sync(
        service, search_schema(), attributes,
        static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL), cancellable, &slot.error);
    g_hash_table_unref(attributes);
    return ItemList(items);
}

/// The secret a search loaded for an unlocked item; none when it has none.
std::optional<SecretBytes> secret_of(SecretItem* item) {
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<SecretBytes> secret;
    if (bytes != nullptr && length > 0) {
        secret = SecretBytes::copy_of(std::string_view(bytes, length));
    }
    secret_value_unref(value);  // wipes it
    return secret;
}

/// A call that runs on a thread of its own and is awaited at most a limit. One that outlasts it
/// (a prompt the user has not answered yet) goes on undisturbed, and an await while it runs waits
/// for that same call rather than starting another. Nothing of ours blocks on it for longer than
/// the limit, whatever the call does.
class BoundedCall {
public:
    BoundedCall(SecretServiceOutcome unfinished, std::string unfinished_detail)
        : shared_(std::make_shared<Shared>()),
          unfinished_(unfinished),
          unfinished_detail_(std::move(unfinished_detail)) {}

    template <class Call>
    SecretServiceAnswer await(std::chrono::milliseconds limit, Call call) {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->running) {
            shared_->running = true;
            ++shared_->started;
            try {
                std::thread([shared = shared_, call = std::move(call)]() mutable noexcept {
                    SecretServiceAnswer result = call();
                    std::lock_guard ended(shared->mutex);
                    shared->outcome = result.outcome;
                    shared->detail = std::move(result.detail);
                    shared->running = false;
                    shared->finished = shared->started;
                    shared->ended.notify_all();
                }).detach();
            } catch (...) {
                shared_->running = false;
                --shared_->started;
                return answer(SecretServiceOutcome::Failed,
                              "no thread could be started for the call");
            }
        }
        const std::uint64_t awaited = shared_->started;
        if (!shared_->ended.wait_for(lock, limit, [&] { return shared_->finished >= awaited; })) {
            return answer(unfinished_, unfinished_detail_);
        }
        return answer(shared_->outcome, shared_->detail);
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        bool running = false;
        std::uint64_t started = 0;
        std::uint64_t finished = 0;
        SecretServiceOutcome outcome = SecretServiceOutcome::Failed;
        std::string detail;
    };
    std::shared_ptr<Shared> shared_;
    SecretServiceOutcome unfinished_;
    std::string unfinished_detail_;
};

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

    SecretServiceAnswer unlock_key(std::chrono::milliseconds limit) override {
        return guarded([this, limit] {
            return unlock_.await(limit, [] { return guarded([] { return unlock_now(); }); });
        });
    }

    SecretServiceAnswer wait_for_change(std::chrono::milliseconds limit) override {
        return guarded([limit] { return watch(limit); });
    }

    SecretServiceAnswer store_key(const SecretBytes& secret,
                                  std::chrono::milliseconds limit) override {
        return guarded([&secret, limit] {
            // The copy goes with the call's thread, which may outlast this call.
            auto text = std::make_shared<SecretBytes>(SecretBytes::copy_of(secret.span()));
            BoundedCall store(SecretServiceOutcome::Failed, "the store did not end");
            return store.await(limit,
                               [text] { return guarded([&text] { return store_now(*text); }); });
        });
    }

private:
    /// The unlock prompt of this process: one at a time, and a call while it is up waits for it.
    BoundedCall unlock_{SecretServiceOutcome::Locked,
                        "the keyring's unlock prompt has not been answered yet (it stays up)"};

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
        ServiceRef service(
            secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &slot.error));
        if (!service) {
            return failed(deadline, slot, limit);
        }
        ItemList items =
            our_items(service.get(), SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), slot);
        if (slot.error != nullptr || deadline.passed()) {
            return failed(deadline, slot, limit);
        }
        if (items.empty()) {
            return default_collection_or_none(service.get(), deadline, limit);
        }
        bool locked = false;
        for (SecretItem* item : items) {
            if (secret_item_get_locked(item) != FALSE) {
                locked = true;
                continue;
            }
            if (auto secret = secret_of(item)) {
                return SecretServiceAnswer{SecretServiceOutcome::Done, std::move(*secret), {}};
            }
        }
        if (locked) {
            return answer(SecretServiceOutcome::Locked, "the keyring that holds it is locked");
        }
        return answer(SecretServiceOutcome::Failed, "the item holds no secret text");
    }

    /// Follows the signals of the service's name on a main context of this thread's own until one
    /// comes or `limit` passes.
    static SecretServiceAnswer watch(std::chrono::milliseconds limit) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        ErrorSlot slot;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &slot.error);
        SecretServiceAnswer result = answer(SecretServiceOutcome::NoService, slot.text());
        if (bus != nullptr) {
            struct Watch {
                bool changed = false;
                bool passed = false;
            } watch;
            const guint subscription = g_dbus_connection_signal_subscribe(
                bus, kServiceName, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant*, gpointer data) { static_cast<Watch*>(data)->changed = true; },
                &watch, nullptr);
            GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
            g_source_set_callback(
                timer,
                [](gpointer data) -> gboolean {
                    static_cast<Watch*>(data)->passed = true;
                    return G_SOURCE_REMOVE;
                },
                &watch, nullptr);
            g_source_attach(timer, context);
            while (!watch.changed && !watch.passed) {
                g_main_context_iteration(context, TRUE);
            }
            g_source_destroy(timer);
            g_source_unref(timer);
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            // What the bus's thread queued for the subscription before it went.
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_object_unref(bus);
            result = watch.changed ? answer(SecretServiceOutcome::Done)
                                   : answer(SecretServiceOutcome::Failed, "no change");
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        return result;
    }

    /// Unlocks our items, or the default collection where there is none: raises the keyring's
    /// prompt and waits for the user's answer, never cancelled. Runs on a thread of its own.
    static SecretServiceAnswer unlock_now() {
        ErrorSlot slot;
        ServiceRef service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &slot.error));
        if (!service) {
            forget_a_service_that_went(slot);
            return answer(SecretServiceOutcome::Failed, slot.text());
        }
        GList* locked = nullptr;
        SecretCollection* collection = nullptr;
        {
            ItemList items = our_items(service.get(), SECRET_SEARCH_NONE, nullptr, slot);
            if (slot.error != nullptr) {
                forget_a_service_that_went(slot);
                return answer(SecretServiceOutcome::Failed, slot.text());
            }
            for (SecretItem* item : items) {
                if (secret_item_get_locked(item) != FALSE) {
                    locked = g_list_prepend(locked, g_object_ref(item));
                }
            }
            if (items.empty()) {
                collection =
                    secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_NONE, nullptr, &slot.error);
                if (collection != nullptr && secret_collection_get_locked(collection) != FALSE) {
                    locked = g_list_prepend(locked, g_object_ref(collection));
                }
            }
        }
        if (collection != nullptr) {
            g_object_unref(collection);
        }
        if (locked == nullptr) {
            return answer(SecretServiceOutcome::Done);
        }
        GList* unlocked = nullptr;
        const gint count =
            secret_service_unlock_sync(service.get(), locked, nullptr, &unlocked, &slot.error);
        g_list_free_full(locked, g_object_unref);
        g_list_free_full(unlocked, g_object_unref);
        if (slot.error != nullptr) {
            forget_a_service_that_went(slot);
            return answer(SecretServiceOutcome::Failed, slot.text());
        }
        if (count <= 0) {
            return answer(SecretServiceOutcome::Locked, "the keyring's unlock prompt was declined");
        }
        return answer(SecretServiceOutcome::Done);
    }

    /// Stores the key only where no item of ours is and the default collection is unlocked, so
    /// that the store raises no prompt. The store itself is never cancelled (it runs where its end
    /// is awaited with a bound).
    static SecretServiceAnswer store_now(const SecretBytes& text) {
        ErrorSlot slot;
        ServiceRef service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &slot.error));
        if (!service) {
            forget_a_service_that_went(slot);
            return answer(SecretServiceOutcome::Failed, slot.text());
        }
        {
            ItemList items = our_items(service.get(), SECRET_SEARCH_NONE, nullptr, slot);
            if (slot.error != nullptr) {
                forget_a_service_that_went(slot);
                return answer(SecretServiceOutcome::Failed, slot.text());
            }
            if (!items.empty()) {
                return answer(SecretServiceOutcome::Failed,
                              "an item of ours is already there, and it is never replaced");
            }
        }
        SecretCollection* collection = secret_collection_for_alias_sync(
            service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &slot.error);
        if (collection == nullptr) {
            if (slot.error != nullptr) {
                forget_a_service_that_went(slot);
                return answer(SecretServiceOutcome::Failed, slot.text());
            }
            return answer(SecretServiceOutcome::NoCollection,
                          "the desktop's secret service has no default collection");
        }
        const bool locked = secret_collection_get_locked(collection) != FALSE;
        g_object_unref(collection);
        if (locked) {
            return answer(SecretServiceOutcome::Locked, "the default collection is locked");
        }
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(text.data()),
                                              static_cast<gssize>(text.size()), "text/plain");
        GHashTable* attributes =
            secret_attributes_build(key_schema(), kKeyApplicationAttribute, kKeyApplicationValue,
                                    kKeyPurposeAttribute, kKeyPurposeValue, nullptr);
        const gboolean stored = secret_service_store_sync(service.get(), key_schema(), attributes,
                                                          SECRET_COLLECTION_DEFAULT, kKeyItemLabel,
                                                          value, nullptr, &slot.error);
        g_hash_table_unref(attributes);
        secret_value_unref(value);  // wipes it
        if (stored == FALSE || slot.error != nullptr) {
            forget_a_service_that_went(slot);
            return answer(SecretServiceOutcome::Failed, slot.text());
        }
        return answer(SecretServiceOutcome::Done);
    }

    /// NotFound when the service has a default collection to store the item in, NoCollection
    /// when it has none (its "default" alias names no collection).
    static SecretServiceAnswer default_collection_or_none(::SecretService* service,
                                                          const Deadline& deadline,
                                                          std::chrono::milliseconds limit) {
        ErrorSlot slot;
        SecretCollection* collection = secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(),
            &slot.error);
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
