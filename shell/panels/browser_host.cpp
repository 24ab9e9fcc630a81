#include "shell/panels/browser_host.h"

#include <algorithm>
#include <charconv>

#include "engine/core/file_io.h"
#include "engine/core/io_wait.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/web/browser_page.h"

namespace orv::shell {

namespace {

// One browser for the whole process, kept across trees (tests make many),
// replaced when its settings differ or it died.
std::shared_ptr<Browser>& shared_browser() {
  static std::shared_ptr<Browser> browser;
  return browser;
}
// The host the shared browser reports its end to.
BrowserHost* g_died_listener = nullptr;

// Saved passwords would sit in the profile in plain text ("password-store=
// basic"), so a new profile starts with password saving off.
void prepare_profile(const std::string& profile_dir) {
  const std::string prefs = fs::join(profile_dir, "Default/Preferences");
  if (fs::exists(prefs)) return;
  (void)fs::make_dirs(fs::join(profile_dir, "Default"));
  const Record off{{"credentials_enable_service", false}, {"profile", {{"password_manager_enabled", false}}}};
  if (fs::write_file(prefs, rec::dump(off)) != Error::Ok) log::warn("web profile preferences not written: %s", prefs.c_str());
}

std::optional<int> whole(const std::string& text) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return v;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// `running`: a started browser's settings (with the program it found);
// `wanted`: what the shell asks for now.
bool same_start(const BrowserSettings& running, const BrowserSettings& wanted) {
  const std::string program = wanted.executable.empty() ? Browser::find_executable() : wanted.executable;
  return running.executable == program && running.profile_dir == wanted.profile_dir &&
         running.proxy_server == wanted.proxy_server && running.proxy_bypass == wanted.proxy_bypass &&
         running.max_fps == wanted.max_fps && running.accelerated == wanted.accelerated &&
         running.devtools_port == wanted.devtools_port && running.switches == wanted.switches &&
         running.cookie_file == wanted.cookie_file;
}

}  // namespace

// ---- Engine settings ---------------------------------------------------------------------

std::string proxy_bypass(const std::string& value) {
  std::vector<std::string> list = {"localhost", "127.0.0.1", "::1"};
  std::string text = value;
  std::replace(text.begin(), text.end(), ';', ',');
  std::size_t start = 0;
  while (start <= text.size()) {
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
  return v ? std::clamp(*v, MIN_FPS, MAX_FPS) : DEFAULT_FPS;
}

WebEngineConfig WebEngineConfig::read(const std::function<std::optional<std::string>(const char*)>& env,
                                      const Settings* local) {
  const auto var = [&](const char* name) { return env(name).value_or(""); };
  WebEngineConfig c;
  const std::string env_proxy = var("HTTPS_PROXY").empty() ? var("HTTP_PROXY") : var("HTTPS_PROXY");
  const bool has_proxy = local && local->has_key("web", "proxy_server");
  c.proxy_server = has_proxy ? local->get_string("web", "proxy_server", "") : env_proxy;
  const bool has_bypass = local && local->has_key("web", "proxy_bypass_list");
  c.proxy_bypass = orv::shell::proxy_bypass(has_bypass ? local->get_string("web", "proxy_bypass_list", "") : var("NO_PROXY"));
  c.executable = var("ORVANE_WEB_BROWSER");
  c.accelerated = var("ORVANE_CEF_ACCEL") == "1";
  c.max_fps = frame_rate(var("ORVANE_CEF_MAX_FPS"));
  const std::optional<int> port = whole(var("ORVANE_CEF_DEVTOOLS_PORT"));
  c.devtools_port = port && *port > 0 && *port <= 65535 ? *port : 0;
  return c;
}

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
  s.switches = {"password-store=basic"};
  if (!accelerated) {
    s.switches.push_back("disable-gpu");
    s.switches.push_back("disable-gpu-compositing");
  }
  return s;
}

// ---- The host ------------------------------------------------------------------------------

BrowserHost& BrowserHost::of(SceneTree& tree) {
  if (auto* s = tree.service<BrowserHost>()) return *s;
  return *tree.add_service<BrowserHost>(std::unique_ptr<BrowserHost>(new BrowserHost(tree)));
}

BrowserHost::BrowserHost(SceneTree& tree) : tree_(tree) {
  tree_.process_frame.connect(this, [this] { pump(); });
}

BrowserHost::~BrowserHost() {
  if (g_died_listener != this) return;
  g_died_listener = nullptr;
  if (shared_browser()) shared_browser()->set_died_handler({});
}

bool BrowserHost::available() { return !Browser::find_executable().empty(); }

std::shared_ptr<Browser> BrowserHost::browser() {
  Settings local;
  const std::string cfg = fs::join(tree_.paths().package_dir(), "config/local.cfg");
  const bool has_local = fs::exists(cfg) && local.load(cfg) == Error::Ok;
  const WebEngineConfig config =
      WebEngineConfig::read([this](const char* name) { return tree_.os().env(name); }, has_local ? &local : nullptr);
  const BrowserSettings settings = config.browser_settings(tree_.paths().user_dir());
  std::shared_ptr<Browser>& shared = shared_browser();
  const bool stalled = shared && shared.get() == stalled_ && !shared->spoke();
  if (shared && (!shared->alive() || stalled || !same_start(shared->settings(), settings))) shared.reset();
  stalled_ = nullptr;
  if (!shared) {
    prepare_profile(settings.profile_dir);
    shared = Browser::launch(settings, last_error_);
    if (!shared) {
      log::warn("web browser cannot start: %s", log::escape(last_error_).c_str());
      return nullptr;
    }
    log::line("ORVANE_WEB", "browser started pid=%d fps=%d", shared->pid(), settings.max_fps);
  }
  g_died_listener = this;
  shared->set_died_handler([this] { browser_died.emit(); });
  if (!watching_) {
    watching_ = true;
    IoWait::of(tree_).watch(
        this, [] { return IoInterest{shared_browser() ? shared_browser()->read_fd() : -1, false}; },
        [this] { pump(); });
  }
  return shared;
}

void BrowserHost::startup_missed(const Browser* browser) { stalled_ = browser; }

void BrowserHost::add_page(BrowserPage* page) { pages_.push_back(page); }

void BrowserHost::remove_page(BrowserPage* page) { pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end()); }

void BrowserHost::pump() {
  if (Browser* b = shared_browser().get()) b->pump();
  // A page's handler may remove pages while it runs.
  const std::vector<BrowserPage*> pages = pages_;
  for (BrowserPage* p : pages)
    if (std::find(pages_.begin(), pages_.end(), p) != pages_.end()) p->pump();
}

}  // namespace orv::shell
