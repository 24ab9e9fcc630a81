#pragma once

#include <string>
#include <vector>

namespace orv::test {

struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A fresh self-signed certificate and its P-256 key, valid from a day ago
// for a day ahead. `names` go into the subject alternative names: entries
// that parse as IP addresses as "IP:", the others as "DNS:". Empty on
// failure.
TestCertificate make_self_signed_certificate(const std::vector<std::string>& names);

}  // namespace orv::test
