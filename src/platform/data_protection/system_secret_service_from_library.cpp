/*
 * Gives the process a single shared Secret Service, taken from the library beside the executable.
 * The first call finds the file and loads the object; if either step fails, its error text goes
 * into a substitute service that answers with it. That first outcome is kept in a static, so a
 * failed load is not tried again while the process runs.
 */
#include "platform/data_protection/system_secret_service.h"
#include "platform/library/plugin_library.h"

#include <utility>

namespace tsl::platform::data_protection {
namespace {

/// Fails every call with why the body could not be loaded.
class UnloadedSecretService final : public SecretService {
public:
    explicit UnloadedSecretService(std::string reason) : reason_(std::move(reason)) {}

    SecretServiceAnswer reach(std::chrono::milliseconds) override { return failure(); }
    SecretServiceAnswer lookup_key(std::chrono::milliseconds) override { return failure(); }
    SecretServiceAnswer unlock_key(std::chrono::milliseconds) override { return failure(); }
    // NoService rather than Failed: the key's retry stops watching on it however long the call
    // took, and waits out its interval.
    SecretServiceAnswer wait_for_change(std::chrono::milliseconds) override {
        return SecretServiceAnswer{SecretServiceOutcome::NoService, {}, reason_};
    }
    SecretServiceAnswer store_key(const SecretBytes&, std::chrono::milliseconds) override {
        return failure();
    }

private:
    // Failed makes a fetch log the reason; NoService from reach would drop it and pass for a
    // desktop without a service.
    SecretServiceAnswer failure() const {
        return SecretServiceAnswer{SecretServiceOutcome::Failed, {}, reason_};
    }
    std::string reason_;
};

std::shared_ptr<SecretService> load_beside_executable() {
    const PluginEntryPoints entry{"secret service library",   "secret service",
                                  "secret service",           kSecretServiceInterfaceSymbol,
                                  kSecretServiceCreateSymbol, TSL_SECRET_SERVICE_INTERFACE};
    auto file = plugin_file_beside_executable(entry.plugin_name, kSecretServiceFile);
    // A missing file's error takes the loader's result type, so one check below covers both
    // failures.
    auto service = file ? load_plugin_object<SecretService>(*file, entry)
                        : Result<SecretService*>(fail(std::move(file).error()));
    if (!service) {
        return std::make_shared<UnloadedSecretService>(render_joined(service.error()));
    }
    return std::shared_ptr<SecretService>(*service);
}

}  // namespace

std::shared_ptr<SecretService> system_secret_service() {
    static const std::shared_ptr<SecretService> service = load_beside_executable();
    return service;
}

}  // namespace tsl::platform::data_protection
