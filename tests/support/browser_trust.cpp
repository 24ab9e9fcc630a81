/*
 * Runs certutil as a child process to create an NSS database under a given home when there is
 * none, then adds one certificate to it as a trusted authority.
 */
#include "tests/support/browser_trust.h"

#include "engine/core/file_io.h"
#include "tests/support/child_process.h"

namespace orv::test {

namespace {

bool run(const std::vector<std::string>& args) {
  ChildProcess p;
  if (!p.start("/usr/bin/certutil", args)) return false;
  return p.wait_exit().value_or(-1) == 0;
}

}  // namespace

bool trust_in_browser_store(const std::string& home, const std::string& cert_pem) {
  const std::string db = fs::join(home, ".pki/nssdb");
  const std::string pem = fs::join(home, "test-authority.pem");
  if (fs::make_dirs(db) != Error::Ok || fs::write_file(pem, cert_pem) != Error::Ok) return false;
  // Creation is skipped when cert9.db exists, so a later call on the same home adds to that
  // database.
  if (!fs::exists(fs::join(db, "cert9.db")) && !run({"-N", "-d", "sql:" + db, "--empty-password"})) return false;
  return run({"-A", "-d", "sql:" + db, "-n", "orvane-test-authority", "-t", "C,,", "-i", pem});
}

}  // namespace orv::test
