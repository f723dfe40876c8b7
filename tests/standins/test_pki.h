#pragma once
// A certificate authority made for one test and a server certificate it signed for the loopback
// address 127.0.0.1 only (no host name), written as PEM files into a test folder.
#include "support/process.h"

#include <string>
#include <string_view>

namespace tsl::test {

struct TestPki {
    /// The authority's certificate: what SSL_CERT_FILE points at.
    std::string ca_file;
    std::string server_certificate_pem;
    std::string server_key_pem;
};

/// Fresh P-256 keys; the authority is called `ca_name`. Throws std::runtime_error on failure.
TestPki make_test_pki(const TempDir& dir, std::string_view ca_name);

}  // namespace tsl::test
