#pragma once
// The Secret Service through libsecret and GDBus: the body of libtessaline-secret-service.so.
#include "platform/data_protection/secret_service.h"

#include <memory>

namespace tsl::platform::data_protection::secret_service {

std::unique_ptr<SecretService> make_libsecret_service();

}  // namespace tsl::platform::data_protection::secret_service
