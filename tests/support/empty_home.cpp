// Every test process runs as a fresh clone on a fresh account would: its
// home folder is an empty temporary one and no ORVANE_* variable names an
// asset folder, so no test (nor any program a test starts, which inherits
// both) can read a model, bake or recording of the developer's own.
// Linked into every suite as one of its own sources, so this runs before
// the suite's main.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

// The test's own switches (where to keep pictures, whether to renew the
// reference pictures) stay.
bool test_switch(std::string_view name) {
  return name.rfind("ORVANE_TEST_", 0) == 0 || name.rfind("ORVANE_UPDATE_", 0) == 0;
}

// The folder, and the process that made it: a forked child that ends
// without starting another program leaves it to its parent.
std::string g_dir;
pid_t g_owner = 0;

void remove_home() {
  if (g_dir.empty() || ::getpid() != g_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
}

const bool g_home = [] {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (name.rfind("ORVANE_", 0) == 0 && !test_switch(name)) names.push_back(name);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane-test-home-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    // No home at all is still no one's home.
    ::unsetenv("HOME");
    return false;
  }
  ::setenv("HOME", pattern.c_str(), 1);
  g_dir = pattern;
  g_owner = ::getpid();
  std::atexit(remove_home);
  return true;
}();

}  // namespace
