/*
 * Runs one browser process for the web pages, launched on demand with settings read afresh at each
 * request. `browser` is the way in: it reuses the shared process while that is alive and its
 * settings match, and otherwise launches another. `pump` does the recurring work, called by the
 * frame signal and when the browser's descriptor has data: it serves browser and pages, restarts a
 * dead browser after a pause, checks memory and moves sound. Browser and sound route are
 * process-wide statics that outlast a host, so the hosts of successive trees share them.
 */
#include "shell/panels/browser_host.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "engine/audio/audio_stream.h"
#include "engine/core/file_io.h"
#include "engine/core/io_wait.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/web/browser_page.h"
#include "engine/web/browser_profile.h"
#include "engine/web/page_sound.h"
#include "shell/core/user_settings.h"

namespace orv::shell {

namespace {

// One browser for the whole process, kept across trees (tests make many),
// replaced when its settings differ or it died.
std::shared_ptr<Browser>& shared_browser() {
  // Returned by reference, since `browser` resets and reassigns it in place.
  static std::shared_ptr<Browser> browser;
  return browser;
}
// The pages' sound route, started with the first browser and kept with it.
struct SoundRoute {
  // Set at the first attempt and not cleared again: a failed start warns once, and a route that
  // has died is not started anew.
  bool tried = false;
  std::unique_ptr<PageSoundRoute> route;
};
SoundRoute& shared_sound() {
  static SoundRoute sound;
  return sound;
}
// Null means the pages have no sound; `browser` then launches without the route's environment.
PageSoundRoute* sound_route_for_browser() {
  SoundRoute& s = shared_sound();
  if (s.route && !s.route->alive()) s.route.reset();
  if (!s.route && !s.tried) {
    s.tried = true;
    std::string why;
    s.route = PageSoundRoute::start(why);
    if (!s.route) log::warn("web pages play no sound: %s", log::escape(why).c_str());
  }
  return s.route.get();
}

// The host the shared browser reports its end to.
BrowserHost* g_died_listener = nullptr;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Saved passwords would sit in the profile in plain text ("password-store=
// basic"), so a profile has password saving off: a new one starts so, and
// one whose preferences a cut-short write left empty or broken gets it back.
void prepare_profile(const std::string& profile_dir, int cache_mb) {
  const Record off{{"credentials_enable_service", false}, {"profile", {{"password_manager_enabled", false}}}};
  const browser_profile::PrefsOutcome prefs = browser_profile::ensure_preferences(profile_dir, off);
  const std::string path = fs::join(profile_dir, browser_profile::PREFERENCES);
  // A failed write only warns, and the launch goes on.
  if (prefs.error != Error::Ok) {
    log::warn("web profile preferences not written: %s", log::escape(path).c_str());
  } else if (prefs.check == browser_profile::PrefsCheck::Repaired) {
    log::line("ORVANE_WEB", "profile preferences repaired path=%s", log::escape(path).c_str());
  }
  // The same `cache_mb` also goes to the browser as its disk cache size; this trim deals with what
  // is already on disk before the launch.
  const browser_profile::CacheTrim trim = browser_profile::trim_cache(profile_dir, std::uint64_t(cache_mb) * kMiB);
  if (trim.removed_files > 0)
    log::line("ORVANE_WEB", "profile cache trimmed removed=%zu freed_kb=%llu kept_kb=%llu cap_mb=%d",
              trim.removed_files, static_cast<unsigned long long>(trim.freed_bytes / 1024),
              static_cast<unsigned long long>(trim.kept_bytes / 1024), cache_mb);
}

// A whole-number bound of section "web", the wearer's settings over the
// package's; `fallback` when neither holds a whole number, at least `least`.
int bound(const Settings* local, const Settings* user, const char* key, int fallback, int least) {
  // The later source wins, so `user` overrides `local`, and a value that is not a whole number is
  // passed over. With fallback 100, local 300 and user "abc" the result is 300; a user value of 5
  // with `least` 64 gives 64. Clamping in 64 bits comes before the cast, so a huge number becomes
  // the largest int instead of wrapping.
  std::int64_t v = fallback;
  for (const Settings* s : {local, user}) {
    if (!s || !s->has_key("web", key)) continue;
    const Record r = s->get("web", key);
    if (r.is_number_integer()) v = r.get<std::int64_t>();
  }
  return int(std::clamp<std::int64_t>(v, least, std::numeric_limits<int>::max()));
}

// The whole text must be the number: "60" gives 60, while "60fps", " 60", "+60", an empty text and
// a number too large for int give nothing.
std::optional<int> whole(const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // Blank text has to leave here, as there is no last character for the length below. For " a b "
  // first is 1 and last is 3, so three characters are kept.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// `running`: a started browser's settings (with the program it found);
// `wanted`: what the shell asks for now.
bool same_start(const BrowserSettings& running, const BrowserSettings& wanted) {
  // The running settings hold the program that was found, so an empty request is resolved the same
  // way first. Compared as it stands, it would differ each time and replace a good browser. Memory
  // caps and the load timeout are not compared, so changing them needs no new process.
  const std::string program = wanted.executable.empty() ? Browser::find_executable() : wanted.executable;
  return running.executable == program && running.profile_dir == wanted.profile_dir &&
         running.proxy_server == wanted.proxy_server && running.proxy_bypass == wanted.proxy_bypass &&
         running.max_fps == wanted.max_fps && running.accelerated == wanted.accelerated &&
         running.devtools_port == wanted.devtools_port && running.switches == wanted.switches &&
         running.cookie_file == wanted.cookie_file && running.disk_cache_bytes == wanted.disk_cache_bytes &&
         running.env == wanted.env;
}

}  // namespace

// ---- Engine settings ---------------------------------------------------------------------

std::string proxy_bypass(const std::string& value) {
  std::vector<std::string> list = {"localhost", "127.0.0.1", "::1"};
  std::string text = value;
  std::replace(text.begin(), text.end(), ';', ',');
  std::size_t start = 0;
  while (start <= text.size()) {
    // `min` turns "no comma found" into the end of the text; `start` then becomes size + 1, which
    // ends the loop.
    const std::size_t end = std::min(text.find(',', start), text.size());
    std::string piece = trimmed(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (piece.front() == '.') piece = "*" + piece;
    if (std::find(list.begin(), list.end(), piece) == list.end()) list.push_back(piece);
  }
  std::string out;
  for (const std::string& p : list) out += (out.empty() ? "" : ",") + p;
  return out;
}

int WebEngineConfig::frame_rate(const std::string& text) {
  const std::optional<int> v = whole(text);
  // A number outside the range is moved to the nearer limit, while text that is no number gives
  // the default.
  return v ? std::clamp(*v, MIN_FPS, MAX_FPS) : DEFAULT_FPS;
}

WebEngineConfig WebEngineConfig::read(const std::function<std::optional<std::string>(const char*)>& env,
                                      const Settings* local, const Settings* user) {
  // An unset variable and an empty one count the same.
  const auto var = [&](const char* name) { return env(name).value_or(""); };
  WebEngineConfig c;
  const std::string env_proxy = var("HTTPS_PROXY").empty() ? var("HTTP_PROXY") : var("HTTPS_PROXY");
  // The key's presence decides, not its value: an empty `proxy_server` in the package's file
  // switches off a proxy from the environment. The wearer's settings are not consulted for the
  // proxy.
  const bool has_proxy = local && local->has_key("web", "proxy_server");
  c.proxy_server = has_proxy ? local->get_string("web", "proxy_server", "") : env_proxy;
  const bool has_bypass = local && local->has_key("web", "proxy_bypass_list");
  // The full name is needed because the member `proxy_bypass` hides the free function here.
  c.proxy_bypass = orv::shell::proxy_bypass(has_bypass ? local->get_string("web", "proxy_bypass_list", "") : var("NO_PROXY"));
  c.executable = var("ORVANE_WEB_BROWSER");
  c.accelerated = var("ORVANE_CEF_ACCEL") == "1";
  c.max_fps = frame_rate(var("ORVANE_CEF_MAX_FPS"));
  const std::optional<int> port = whole(var("ORVANE_CEF_DEVTOOLS_PORT"));
  // Only 1 to 65535 passes; "0", "70000" and "abc" all end as 0.
  c.devtools_port = port && *port > 0 && *port <= 65535 ? *port : 0;
  c.page_memory_mb = bound(local, user, "page_memory_mb", DEFAULT_PAGE_MEMORY_MB, MIN_PAGE_MEMORY_MB);
  c.browser_memory_mb = bound(local, user, "browser_memory_mb", DEFAULT_BROWSER_MEMORY_MB, MIN_BROWSER_MEMORY_MB);
  c.cache_mb = bound(local, user, "cache_mb", DEFAULT_CACHE_MB, MIN_CACHE_MB);
  c.load_timeout_s = bound(local, user, "load_timeout_s", DEFAULT_LOAD_TIMEOUT_S, MIN_LOAD_TIMEOUT_S);
  return c;
}

// The result is compared by `same_start` at each request, so equal configurations must give equal
// settings, down to the order of the switches. Something that varied from call to call would
// replace the browser every time.
BrowserSettings WebEngineConfig::browser_settings(const std::string& user_dir) const {
  BrowserSettings s;
  s.executable = executable;
  s.profile_dir = fs::join(user_dir, "cef-data");
  s.cookie_file = fs::join(s.profile_dir, COOKIE_FILE);
  s.proxy_server = proxy_server;
  s.proxy_bypass = proxy_bypass;
  s.max_fps = max_fps;
  s.accelerated = accelerated;
  s.devtools_port = devtools_port;
  s.disk_cache_bytes = std::uint64_t(cache_mb) * kMiB;
  s.switches = {"password-store=basic"};
  if (!accelerated) {
    s.switches.push_back("disable-gpu");
    s.switches.push_back("disable-gpu-compositing");
  }
  return s;
}

// ---- The host ------------------------------------------------------------------------------

BrowserHost& BrowserHost::of(SceneTree& tree) {
  // Makes the tree's host on first use and hands its ownership to the tree.
  if (auto* s = tree.service<BrowserHost>()) return *s;
  return *tree.add_service<BrowserHost>(std::unique_ptr<BrowserHost>(new BrowserHost(tree)));
}

BrowserHost::BrowserHost(SceneTree& tree) : tree_(tree) {
  // Pumping starts with the host, before a browser need exist, so `pump` and its steps have to
  // cope with a null one.
  tree_.process_frame.connect(this, [this] { pump(); });
}

BrowserHost::~BrowserHost() {
  // Another host may have taken over the handler since, and clearing it then would silence that
  // one. The host that is registered must clear it, because the handler holds `this`.
  if (g_died_listener != this) return;
  g_died_listener = nullptr;
  if (shared_browser()) shared_browser()->set_died_handler({});
}

bool BrowserHost::available() { return !Browser::find_executable().empty(); }

// Reads the files anew at each call. One that is missing or fails to load is passed as null, and
// its defaults or the environment apply.
WebEngineConfig BrowserHost::read_config() const {
  Settings local, user;
  const std::string local_path = fs::join(tree_.paths().package_dir(), "config/local.cfg");
  const bool has_local = fs::exists(local_path) && local.load(local_path) == Error::Ok;
  const std::string user_path = tree_.paths().user(USER_SETTINGS);
  const bool has_user = fs::exists(user_path) && user.load(user_path) == Error::Ok;
  return WebEngineConfig::read([this](const char* name) { return tree_.os().env(name); }, has_local ? &local : nullptr,
                               has_user ? &user : nullptr);
}

std::shared_ptr<Browser> BrowserHost::browser() {
  // Refreshed even when the browser is kept, so changed memory caps take effect without a restart.
  config_ = read_config();
  BrowserSettings settings = config_.browser_settings(tree_.paths().user_dir());
  // Must be filled in before `same_start`, which compares it: a sound route gained or lost calls
  // for a new browser.
  if (PageSoundRoute* route = sound_route_for_browser()) settings.env = route->browser_env();
  std::shared_ptr<Browser>& shared = shared_browser();
  // `stalled_` is only compared by address. A browser that has spoken since it was marked is kept.
  const bool stalled = shared && shared.get() == stalled_ && !shared->spoke();
  if (shared && (!shared->alive() || stalled || !same_start(shared->settings(), settings))) shared.reset();
  // Cleared whether or not it matched, so the mark counts once and a later browser at the same
  // address is not taken for the stalled one.
  stalled_ = nullptr;
  if (!shared) {
    prepare_profile(settings.profile_dir, config_.cache_mb);
    shared = Browser::launch(settings, last_error_);
    if (!shared) {
      log::warn("web browser cannot start: %s", log::escape(last_error_).c_str());
      return nullptr;
    }
    log::line("ORVANE_WEB", "browser started pid=%d fps=%d", shared->pid(), settings.max_fps);
  }
  g_died_listener = this;
  // Each call takes the handler over, so the host that asked last hears of the end.
  shared->set_died_handler([this] { on_died(); });
  // Registered once per host. The callback looks up the shared browser each time, so the watch
  // follows a replacement and gives -1 while there is none.
  if (!watching_) {
    watching_ = true;
    IoWait::of(tree_).watch(
        this, [] { return IoInterest{shared_browser() ? shared_browser()->read_fd() : -1, false}; },
        [this] { pump(); });
  }
  return shared;
}

// Only leaves a mark; the replacement happens at the next `browser` call.
void BrowserHost::startup_missed(const Browser* browser) { stalled_ = browser; }

// The host keeps a plain pointer, so a page must leave through `remove_page` before it is
// destroyed, or `pump` would call into freed memory.
void BrowserHost::add_page(BrowserPage* page) { pages_.push_back(page); }

void BrowserHost::remove_page(BrowserPage* page) { pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end()); }

void BrowserHost::pump() {
  if (Browser* b = shared_browser().get()) b->pump();
  // A page's handler may remove pages while it runs.
  const std::vector<BrowserPage*> pages = pages_;
  // Walking the copy keeps the loop valid when `pages_` changes, and the lookup skips a page that
  // an earlier page's handler removed.
  for (BrowserPage* p : pages)
    if (std::find(pages_.begin(), pages_.end(), p) != pages_.end()) p->pump();
  restart_when_due();
  watch_memory();
  feed_sound();
}

// ---- The pages' sound ------------------------------------------------------------------------

PageSoundRoute* BrowserHost::sound_route() const { return shared_sound().route.get(); }

void BrowserHost::claim_sound(const void* owner, std::shared_ptr<AudioGenerator> playback) {
  // Gives each owner one claim and moves a repeated claim to the end, the place `feed_sound` plays
  // from.
  release_sound(owner);
  // Empties what has gathered in the route, so the first claim does not begin with old sound.
  if (PageSoundRoute* route = sound_route(); route && sound_claims_.empty()) route->drain();
  sound_claims_.emplace_back(owner, std::move(playback));
}

// If the last claim goes, the one before it is heard again.
void BrowserHost::release_sound(const void* owner) {
  std::erase_if(sound_claims_, [owner](const auto& c) { return c.first == owner; });
}

// The route is read only as fast as the playback takes frames: what the
// playback cannot hold stays in the pipe, and the server drops what the
// pipe cannot hold. So nothing piles up anywhere.
void BrowserHost::feed_sound() {
  PageSoundRoute* route = sound_route();
  if (!route) return;
  // Claims do not keep their playback alive. The expired ones go first, so that the last entry
  // left is one that can be locked below.
  std::erase_if(sound_claims_, [](const auto& c) { return c.second.expired(); });
  // Read even with nobody listening, so that stale sound does not wait in the pipe.
  if (sound_claims_.empty()) {
    route->drain();
    return;
  }
  const std::shared_ptr<AudioGenerator> playback = sound_claims_.back().second.lock();
  sound_frames_.clear();
  if (route->read(sound_frames_, playback->frames_available()) > 0) (void)playback->push_frames(sound_frames_);
}

// ---- A browser that died -------------------------------------------------------------------

void BrowserHost::on_died() {
  // Emitted before `pages_` is looked at, so a page that a listener removes here does not count
  // towards a restart.
  browser_died.emit();
  // Pages still registered showed in the browser that ended.
  if (pages_.empty()) return;
  const std::int64_t now = tree_.now_ms();
  const std::optional<std::int64_t> pause = restarts_.died(now);
  if (!pause) {
    // Zero stands for no restart planned, which is how `restart_when_due` reads it.
    restart_at_ = 0;
    log::line("ORVANE_WEB", "browser not restarted ended=%d within_s=%lld", restarts_.recent(now),
              static_cast<long long>(RestartBackoff::WINDOW_MS / 1000));
    return;
  }
  // With a death at 5000 and a pause of 2000 this is 7000, and the first pump at or after that
  // time restarts.
  restart_at_ = now + *pause;
  log::line("ORVANE_WEB", "browser restarts in_ms=%lld", static_cast<long long>(*pause));
}

void BrowserHost::restart_when_due() {
  if (restart_at_ == 0 || tree_.now_ms() < restart_at_) return;
  // Cleared before the attempt, so a browser that cannot start is not tried again at every pump.
  restart_at_ = 0;
  // One that cannot start has said why; the windows keep their cards.
  if (!browser()) return;
  browser_restarted.emit();
}

// ---- Memory bounds ---------------------------------------------------------------------------

void BrowserHost::watch_memory() {
  Browser* b = shared_browser().get();
  // A finished measurement is used up before another is submitted, so there is one job at a time.
  if (memory_job_ && memory_job_->done()) {
    const std::vector<ProcessMemory> group = memory_job_->result();
    const int pgid = memory_job_pgid_;
    memory_job_.reset();
    // The browser may have ended or been replaced while the job ran; its figures then belong to
    // another process group and are dropped.
    if (b && b->alive() && b->pid() == pgid) end_pages_over_caps(pgid, group);
  }
  if (!b || !b->alive() || memory_job_ || tree_.now_ms() < next_memory_check_) return;
  next_memory_check_ = tree_.now_ms() + MEMORY_CHECK_MS;
  // The job captures this local by value, so the worker thread does not touch the host.
  const int pgid = b->pid();
  memory_job_pgid_ = pgid;
  // Reading every process's record takes milliseconds: not on this thread.
  memory_job_ = JobPool::of(tree_).submit<std::vector<ProcessMemory>>(
      "browser memory", [pgid](const CancelFlag&) { return group_memory(pgid); });
}

// Each process ended for memory leaves one count, and a true answer uses it up: after two ends the
// calls give true, true, false.
bool BrowserHost::take_memory_end() {
  if (memory_ends_ == 0) return false;
  --memory_ends_;
  return true;
}

void BrowserHost::end_pages_over_caps(int pgid, const std::vector<ProcessMemory>& measured) {
  // `ending_` is told of each kill below and filters the measured list here, before the total and
  // the caps are worked out.
  const std::vector<ProcessMemory> group = ending_.living(pgid, measured);
  const MemoryCaps caps{std::uint64_t(config_.page_memory_mb) * kMiB, std::uint64_t(config_.browser_memory_mb) * kMiB};
  std::uint64_t total = 0;
  for (const ProcessMemory& p : group) total += p.rss_bytes;
  for (const MemoryVerdict& v : over_caps(group, caps)) {
    // The browser reports the page's end to its window, which shows the failure card.
    if (!kill_in_group(v.process.pid, pgid)) continue;
    ending_.ended(v.process.pid);
    ++memory_ends_;
    const auto rss_mb = static_cast<unsigned long long>(v.process.rss_bytes / kMiB);
    if (v.why == MemoryExcess::Page) {
      log::line("ORVANE_WEB", "page over memory cap pid=%d rss_mb=%llu cap_mb=%d", v.process.pid, rss_mb,
                config_.page_memory_mb);
    } else {
      log::line("ORVANE_WEB", "pages over memory cap pid=%d rss_mb=%llu total_mb=%llu cap_mb=%d", v.process.pid,
                rss_mb, static_cast<unsigned long long>(total / kMiB), config_.browser_memory_mb);
    }
    // Keeps the total right for the next log line: 900 MB less an ended 400 MB leaves 500 MB.
    // `min` stops the unsigned value from wrapping below zero.
    total -= std::min(total, v.process.rss_bytes);
  }
}

}  // namespace orv::shell
