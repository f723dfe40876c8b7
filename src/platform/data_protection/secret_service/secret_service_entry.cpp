// The entry points of libtessaline-secret-service.so, which the desktop run loads at run time.
#include "platform/data_protection/secret_service/libsecret_service.h"

extern "C" __attribute__((visibility("default"))) tsl::platform::data_protection::SecretService*
tsl_secret_service_create() {
    try {
        return tsl::platform::data_protection::secret_service::make_libsecret_service().release();
    } catch (...) {
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) const char* tsl_secret_service_interface() {
    return TSL_SECRET_SERVICE_INTERFACE;
}
