#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/signal.h"
#include "engine/jobs/job_pool.h"
#include "engine/web/browser.h"
#include "engine/web/process_memory.h"
#include "shell/panels/restart_backoff.h"

namespace orv {
class AudioGenerator;
class BrowserPage;
class PageSoundRoute;
class Settings;
}  // namespace orv

namespace orv::shell {

// The engine settings of the shell's browser, from the environment and the
// package's "config/local.cfg" (section "web"); its bounds from section
// "web" of the wearer's settings file over the package's.
struct WebEngineConfig {
  static constexpr int DEFAULT_FPS = 60;
  static constexpr int MIN_FPS = 15;
  static constexpr int MAX_FPS = 120;
  // Key "page_memory_mb": the most one page's process may hold; a page past
  // it is ended and shows the failure card.
  static constexpr int DEFAULT_PAGE_MEMORY_MB = 2048;
  static constexpr int MIN_PAGE_MEMORY_MB = 128;
  // Key "browser_memory_mb": the most all the browser's processes may hold
  // together; past it the largest pages are ended.
  static constexpr int DEFAULT_BROWSER_MEMORY_MB = 6144;
  static constexpr int MIN_BROWSER_MEMORY_MB = 256;
  // Key "cache_mb": the most the profile's caches may hold, trimmed least
  // recently written first before each start, and the HTTP cache's own bound.
  static constexpr int DEFAULT_CACHE_MB = 256;
  static constexpr int MIN_CACHE_MB = 1;
  // Key "load_timeout_s": a page still loading this long after its load
  // began shows the failure card.
  static constexpr int DEFAULT_LOAD_TIMEOUT_S = 30;
  static constexpr int MIN_LOAD_TIMEOUT_S = 1;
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
  int page_memory_mb = DEFAULT_PAGE_MEMORY_MB;
  int browser_memory_mb = DEFAULT_BROWSER_MEMORY_MB;
  int cache_mb = DEFAULT_CACHE_MB;
  int load_timeout_s = DEFAULT_LOAD_TIMEOUT_S;

  // `env` answers an environment variable; `local` is the package's
  // local settings and `user` the wearer's, each null when absent. A bound
  // that is no whole number keeps its default; one below its least is
  // raised to it.
  static WebEngineConfig read(const std::function<std::optional<std::string>(const char*)>& env,
                              const Settings* local, const Settings* user = nullptr);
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
// something to read. A browser that died is replaced at the next `browser()`;
// one that died under pages is started again on its own after a pause
// (RestartBackoff), and the pages reopen. Its processes are measured
// against the memory bounds of the settings, and a page past them is ended
// (its window shows the failure card).
class BrowserHost final : public TreeService {
 public:
  // How often the browser's processes are measured (tree milliseconds).
  static constexpr std::int64_t MEMORY_CHECK_MS = 250;

  static BrowserHost& of(SceneTree& tree);
  ~BrowserHost() override;

  // The running browser, started when there is none; null when it cannot
  // start (`last_error` says why). Before a start the profile is put in
  // order: its preferences file checked and its caches trimmed to the bound.
  std::shared_ptr<Browser> browser();
  const std::string& last_error() const { return last_error_; }
  // The settings the last `browser()` read.
  const WebEngineConfig& config() const { return config_; }
  // When the browser that died starts again (tree ms), 0 when no start is due.
  std::int64_t restart_at() const { return restart_at_; }
  // Whether a browser program exists on this machine.
  static bool available();

  // A page of `browser` saw no sign of life within its start-up deadline.
  // When the browser never spoke at all, the next `browser()` replaces it.
  void startup_missed(const Browser* browser);

  // Pages pumped each frame while registered.
  void add_page(BrowserPage* page);
  void remove_page(BrowserPage* page);

  // True once for every page renderer the host ended for its memory: the
  // page that next reports its renderer ended takes it as its reason (a
  // page has a renderer of its own, so each end is one page's).
  bool take_memory_end();

  // ---- The pages' sound ------------------------------------------------------------------
  // The browser plays into one private sink (PageSoundRoute), started with
  // the browser; null when this machine has no route (a warning line said
  // so once, and pages are silent). All pages play into that one sink, so
  // their sound is one mix: it goes to the window that claimed it last and
  // still holds it, and is thrown away while no window holds it.
  PageSoundRoute* sound_route() const;
  void claim_sound(const void* owner, std::shared_ptr<AudioGenerator> playback);
  void release_sound(const void* owner);
  // The window's producer the mix plays from now, null when none.
  const void* sound_owner() const { return sound_claims_.empty() ? nullptr : sound_claims_.back().first; }

  // The browser process ended (every page of it is dead).
  Signal<> browser_died;
  // The browser that died under pages runs again; their windows reopen them.
  Signal<> browser_restarted;

 private:
  using MemoryJob = Job<std::vector<ProcessMemory>>;

  explicit BrowserHost(SceneTree& tree);
  void pump();
  WebEngineConfig read_config() const;
  void on_died();
  void restart_when_due();
  void watch_memory();
  void end_pages_over_caps(int pgid, const std::vector<ProcessMemory>& measured);
  void feed_sound();

  SceneTree& tree_;
  std::vector<BrowserPage*> pages_;
  std::string last_error_;
  bool watching_ = false;
  const Browser* stalled_ = nullptr;
  WebEngineConfig config_;
  RestartBackoff restarts_;
  std::int64_t restart_at_ = 0;
  std::int64_t next_memory_check_ = 0;
  // The measurement under way on a worker, and the group it measures.
  std::optional<MemoryJob> memory_job_;
  int memory_job_pgid_ = 0;
  // Pages ended that later measurements may still show.
  EndingProcesses ending_;
  int memory_ends_ = 0;
  std::vector<std::pair<const void*, std::weak_ptr<AudioGenerator>>> sound_claims_;
  std::vector<Vec2> sound_frames_;
};

}  // namespace orv::shell
