#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/record.h"
#include "engine/web/browser.h"
#include "engine/web/browser_page.h"
#include "tests/support/test_hub.h"

namespace orv::test {

// Drives pages of a real browser from a test: pumps the browser (waiting on
// its pipe between rounds, never on the clock alone) until a condition
// holds, and runs scripts in a page for their value.
struct PageDriver {
  Browser* browser = nullptr;
  std::vector<BrowserPage*> pages;
  std::chrono::milliseconds cap = std::chrono::seconds(20);

  void pump() const {
    pollfd p{browser->read_fd(), POLLIN, 0};
    if (p.fd >= 0) (void)::poll(&p, 1, 10);
    browser->pump();
    for (BrowserPage* page : pages) page->pump();
  }
  bool until(const std::function<bool()>& done) const { return poll_until(done, [&] { pump(); }, cap); }

  // The script's value (null, with a test failure, when it threw or never answered).
  Record eval(BrowserPage& page, const std::string& script) const {
    Record value;
    bool done = false;
    page.evaluate(script, [&](const Record& v, const std::string& error) {
      EXPECT_EQ(error, "") << script;
      value = v;
      done = true;
    });
    EXPECT_TRUE(until([&] { return done; })) << script;
    return value;
  }

  // Navigates and waits until the page finished loading that address.
  bool load(BrowserPage& page, const std::string& url) const {
    bool loaded = false;
    Connection c = page.load_finished.connect([&](const std::string& u, int) { loaded = loaded || u == url; });
    page.navigate(url);
    const bool ok = until([&] { return loaded; });
    c.disconnect();
    return ok;
  }
};

}  // namespace orv::test
