#pragma once
// The desktop's Secret Service for this process. In the full build it is the libsecret body,
// libtessaline-secret-service.so beside the executable, loaded on first use; the sanitizer and
// fuzz builds, which have no libsecret, have none (the key is kept in its file there).
// Thread-safe: the body is loaded once, by whichever thread comes first.
#include "platform/data_protection/secret_service.h"

#include <memory>

namespace tsl::platform::data_protection {

/// The process's Secret Service, or none in a build without it. When the shared object or a
/// library it needs cannot be loaded, a service whose every call fails with the reason: where it
/// is missing, no one can say whether the key is in a keyring, so no key file is made.
std::shared_ptr<SecretService> system_secret_service();

}  // namespace tsl::platform::data_protection
