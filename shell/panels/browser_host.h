#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/web/browser.h"

namespace orv {
class BrowserPage;
class Settings;
}  // namespace orv

namespace orv::shell {

// The engine settings of the shell's browser, from the environment and the
// package's "config/local.cfg" (section "web").
struct WebEngineConfig {
  static constexpr int DEFAULT_FPS = 60;
  static constexpr int MIN_FPS = 15;
  static constexpr int MAX_FPS = 120;
  // The pages' persistent cookies, saved in the profile whenever a page
  // hides or closes, so that a browser that ends badly loses none.
  static constexpr const char* COOKIE_FILE = "saved-cookies.json";

  // The browser program ("ORVANE_WEB_BROWSER"); empty for Debian's chromium.
  std::string executable;
  std::string proxy_server;
  std::string proxy_bypass;
  int max_fps = DEFAULT_FPS;
  bool accelerated = false;
  int devtools_port = 0;

  // `env` answers an environment variable; `local` is the package's
  // local settings, or null when the file is absent.
  static WebEngineConfig read(const std::function<std::optional<std::string>(const char*)>& env,
                              const Settings* local);
  // The frame-rate text as an integer within MIN_FPS .. MAX_FPS, else DEFAULT_FPS.
  static int frame_rate(const std::string& text);
  // The browser's start settings for a profile under `user_dir`.
  BrowserSettings browser_settings(const std::string& user_dir) const;
};

// The proxy bypass list: the loopback names first, then each piece of
// `value` (";" or "," separated, blanks stripped, ".suffix" as "*.suffix")
// not yet listed, joined with ",".
std::string proxy_bypass(const std::string& value);

// The shell's one browser process: started at the first page that needs it,
// shared by every window, pumped every frame and whenever its pipe has
// something to read. A browser that died is replaced at the next `browser()`.
class BrowserHost final : public TreeService {
 public:
  static BrowserHost& of(SceneTree& tree);
  ~BrowserHost() override;

  // The running browser, started when there is none; null when it cannot
  // start (`last_error` says why).
  std::shared_ptr<Browser> browser();
  const std::string& last_error() const { return last_error_; }
  // Whether a browser program exists on this machine.
  static bool available();

  // A page of `browser` saw no sign of life within its start-up deadline.
  // When the browser never spoke at all, the next `browser()` replaces it.
  void startup_missed(const Browser* browser);

  // Pages pumped each frame while registered.
  void add_page(BrowserPage* page);
  void remove_page(BrowserPage* page);

  // The browser process ended (every page of it is dead).
  Signal<> browser_died;

 private:
  explicit BrowserHost(SceneTree& tree);
  void pump();

  SceneTree& tree_;
  std::vector<BrowserPage*> pages_;
  std::string last_error_;
  bool watching_ = false;
  const Browser* stalled_ = nullptr;
};

}  // namespace orv::shell
