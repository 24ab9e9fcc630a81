#include "tests/support/refused_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>

#include "engine/core/log_observer.h"

namespace orv::test {
namespace {

std::atomic<int> g_expecting{0};
std::atomic<int> g_expected{0};

void observe(std::string_view line) {
  if (!is_refused_write(line)) return;
  if (g_expecting.load() > 0) {
    ++g_expected;
    return;
  }
  ADD_FAILURE() << "a shader write was refused: " << line;
}

// Watches from the start of each test to its end, so that lines logged
// while no test runs (listing, start-up) fail nothing.
class RefusedWriteListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    g_expecting = 0;
    log::set_observer(&observe);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { log::set_observer(nullptr); }
};

// Linked into every shell suite as one of its own sources, so that this
// registration runs before the suite's main.
const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RefusedWriteListener);
  return true;
}();

}  // namespace

bool is_refused_write(std::string_view text) {
  const auto at = text.find("ShaderMaterial: parameter \"");
  return at != std::string_view::npos && text.find("\" not set: ", at) != std::string_view::npos;
}

ExpectRefusedWrites::ExpectRefusedWrites() : start_(g_expected.load()) { ++g_expecting; }

ExpectRefusedWrites::~ExpectRefusedWrites() { --g_expecting; }

int ExpectRefusedWrites::count() const { return g_expected.load() - start_; }

}  // namespace orv::test
