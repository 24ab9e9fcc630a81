#pragma once

#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/core/file_io.h"
#include "tests/support/browser_trust.h"
#include "tests/support/test_hub.h"
#include "tests/support/test_hub_tls.h"

namespace orv::test {

// Pages served over HTTPS on 127.0.0.1 by an authority the browser trusts
// the way a user would: in the certificate store under a home folder of its
// own, which is HOME while the site runs (the browser reads its store from
// there). One per suite: start it in SetUpTestSuite, stop it in
// TearDownTestSuite.
class TrustedSite {
 public:
  using Pages = std::function<std::optional<HubReply>(const HubRequest&)>;

  // False with `error()` saying why (certutil missing, no port).
  bool start(Pages pages) {
    home_ = fs::make_temp_dir("orvane-browser-home");
    const char* old = ::getenv("HOME");
    old_home_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
    const TestCertificate cert = make_self_signed_certificate({"127.0.0.1", "localhost"});
    if (cert.cert_pem.empty()) return failed("no certificate made");
    if (!trust_in_browser_store(home_, cert.cert_pem)) return failed("certutil (libnss3-tools) is needed");
    if (!hub_.start_tls(cert.cert_pem, cert.key_pem)) return failed("the site did not start");
    hub_.set_http_handler(std::move(pages));
    return true;
  }
  void stop() {
    hub_.stop();
    if (!home_.empty()) (void)fs::remove_all(home_);
    home_.clear();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
  }

  const std::string& error() const { return error_; }
  // The folder that is HOME while the site runs.
  const std::string& home() const { return home_; }
  TestHub& hub() { return hub_; }
  std::string url(const std::string& path) { return hub_.http_base() + path; }

 private:
  bool failed(const char* why) {
    error_ = why;
    return false;
  }

  TestHub hub_;
  std::string home_;
  std::optional<std::string> old_home_;
  std::string error_;
};

}  // namespace orv::test
