#pragma once

#include <string>

namespace orv::test {

// Trusts `cert_pem` as a certificate authority in the browser's certificate
// store under `home` (the user's NSS database in "<home>/.pki/nssdb"),
// written with certutil as a user trusting a local authority would. False
// when certutil is missing or fails.
bool trust_in_browser_store(const std::string& home, const std::string& cert_pem);

}  // namespace orv::test
