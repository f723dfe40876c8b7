/*
 * Gives a null service, with which a UserKey keeps to its key file.
 */
#include "platform/data_protection/system_secret_service.h"

namespace tsl::platform::data_protection {

std::shared_ptr<SecretService> system_secret_service() {
    return nullptr;
}

}  // namespace tsl::platform::data_protection
