#pragma once

// Web windows on the real headless browser, with pages served over HTTPS by
// a site the browser trusts (tests/support/trusted_site.h). A suite derives
// from BrowserWindowsBase, starts the site with its own pages in
// SetUpTestSuite (`start_site`) and stops it in TearDownTestSuite.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "engine/render/texture.h"
#include "engine/scene/label.h"
#include "shell/panels/cef_web_producer.h"
#include "tests/shell/panels/window_fixture.h"
#include "tests/support/trusted_site.h"

namespace orv::test {

inline HubReply html(std::string body) { return HubReply{200, {{"Content-Type", "text/html"}}, std::move(body)}; }

// A page the site answers only once released, so a test can hold a load
// open. `serve` blocks the site's thread until then.
class HangingPage {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    released_ = false;
    arrived_ = false;
  }
  HubReply serve() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    cv_.wait(lock, [&] { return released_; });
    return html("<html><body>late</body></html>");
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  bool arrived() const { return arrived_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> arrived_{false};
};

class BrowserWindowsBase : public Windows {
 protected:
  explicit BrowserWindowsBase(bool loopback_audio = false) : Windows(false, loopback_audio) {}
  static void start_site(TrustedSite::Pages pages) {
    site_ = new TrustedSite();
    ASSERT_TRUE(site_->start(std::move(pages))) << site_->error();
  }
  static void TearDownTestSuite() {
    if (site_) site_->stop();
    delete site_;
    site_ = nullptr;
  }
  void SetUp() override {
    Windows::SetUp();
    f.tree().os().set_user_args({"--cef-web"});
  }

  static std::string url(const std::string& path) { return site_->url(path); }
  bool until(const std::function<bool()>& done) { return f.spin_until(done, std::chrono::seconds(30)); }

  static shell::CefWebProducer* cef(shell::ARPanel* w) {
    return w ? dynamic_cast<shell::CefWebProducer*>(w->producer()) : nullptr;
  }
  static bool painted(shell::ARPanel* w) { return w->status_card() == nullptr && w->page_state().empty(); }
  static Color texel(shell::ARPanel* w, Vec2 uv = Vec2(0.5f)) {
    auto t = std::dynamic_pointer_cast<Texture2D>(w->producer()->display_texture());
    return t ? t->sample(uv, {SampleFilter::Nearest}) : Color(0, 0, 0, 0);
  }
  static bool red(const Color& c) { return c.r > 0.95f && c.g < 0.05f && c.b < 0.05f; }
  static bool blue(const Color& c) { return c.b > 0.95f && c.r < 0.05f && c.g < 0.05f; }
  static std::string card_message(shell::ARPanel* w) {
    return w->status_card() && w->status_card()->status_message() ? w->status_card()->status_message()->text() : "";
  }
  // A window put at the address, once its page painted.
  shell::ARPanel* open_at(const std::string& id, const std::string& address) {
    shell::ARPanel* w = put_window(web(id, address));
    if (!w || !cef(w)) return nullptr;
    return until([&] { return painted(w); }) ? w : nullptr;
  }

  static inline TrustedSite* site_ = nullptr;
};

}  // namespace orv::test
