// The engine settings of the shell's browser: proxy and bypass list from the
// environment or the package's local settings, the frame-rate bounds, the
// developer-tools port and the profile folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "engine/core/file_io.h"
#include "engine/core/settings.h"
#include "shell/panels/browser_host.h"

using orv::shell::WebEngineConfig;

namespace {

// Builds the browser's settings from a map that stands for the environment, so the process's own
// variables play no part, and checks the values that come out. Values pass from the environment or
// the settings files into WebEngineConfig, from there through browser_settings into the browser's
// settings, and at last onto its command line. Settings are loaded from real files in a temporary
// folder, which each test removes at its end.
WebEngineConfig read(const std::map<std::string, std::string>& env, const orv::Settings* local = nullptr) {
  return WebEngineConfig::read(
      [&](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
      },
      local);
}

}  // namespace

// The text is split at commas and semicolons, trimmed, and each piece is added if it is new. In
// the second case ".lan" becomes "*.lan", "printer" is kept, "localhost" is already there and the
// empty pieces vanish.
TEST(WebEngineConfig, TheBypassListStartsWithLoopbackAndAddsEachNewPieceOnce) {
  EXPECT_EQ(orv::shell::proxy_bypass(""), "localhost,127.0.0.1,::1");
  EXPECT_EQ(orv::shell::proxy_bypass(" .lan ; printer, localhost,,"), "localhost,127.0.0.1,::1,*.lan,printer");
}

// Rates are held between 15 and 120. The text must be a number as a whole, so "30x" gives 60 and
// not 30.
TEST(WebEngineConfig, TheFrameRateIsClampedAndFallsBackToSixty) {
  const std::pair<const char*, int> cases[] = {{"500", 120}, {"5", 15}, {"30", 30}, {"fast", 60}, {"", 60}, {"30x", 60}};
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(WebEngineConfig::frame_rate(text), want) << text;
    EXPECT_EQ(read({{"ORVANE_CEF_MAX_FPS", text}}).max_fps, want) << text;
  }
}

TEST(WebEngineConfig, TheEnvironmentGivesProxyAccelerationAndOnlyAPositivePort) {
  // HTTP_PROXY is used here because HTTPS_PROXY is not set; the next read sets both and the HTTPS
  // one wins.
  WebEngineConfig c = read({{"HTTP_PROXY", "http://plain:8080"}, {"NO_PROXY", ".corp"}});
  EXPECT_EQ(c.proxy_server, "http://plain:8080");
  EXPECT_EQ(c.proxy_bypass, "localhost,127.0.0.1,::1,*.corp");
  EXPECT_FALSE(c.accelerated);
  EXPECT_EQ(c.devtools_port, 0);
  c = read({{"HTTPS_PROXY", "http://secure:3128"}, {"HTTP_PROXY", "http://plain:8080"}, {"ORVANE_CEF_ACCEL", "1"}});
  EXPECT_EQ(c.proxy_server, "http://secure:3128");
  EXPECT_TRUE(c.accelerated);
  // 70000 lies above 65535, the highest TCP port, and is dropped like text or a negative number.
  // Zero means that no port is opened.
  for (const char* port : {"0", "text", "-4", "70000"}) EXPECT_EQ(read({{"ORVANE_CEF_DEVTOOLS_PORT", port}}).devtools_port, 0) << port;
  EXPECT_EQ(read({{"ORVANE_CEF_DEVTOOLS_PORT", "9333"}}).devtools_port, 9333);
}

TEST(WebEngineConfig, LocalSettingsWinOverTheEnvironmentEvenWhenEmpty) {
  const std::string dir = orv::fs::make_temp_dir("orvane-web-config");
  const std::string path = orv::fs::join(dir, "local.cfg");
  // The proxy is present but empty. That counts as a choice of no proxy, so the environment's
  // value must not fill it in.
  ASSERT_EQ(orv::fs::write_file(path, "[web]\nproxy_server = \"\"\nproxy_bypass_list = \"intranet;.lan\"\n"), orv::Error::Ok);
  orv::Settings local;
  ASSERT_EQ(local.load(path), orv::Error::Ok);
  const WebEngineConfig c = read({{"HTTPS_PROXY", "http://env:1"}, {"NO_PROXY", "ignored"}}, &local);
  EXPECT_EQ(c.proxy_server, "");
  // The package's list replaces NO_PROXY but goes through the same clean-up, with loopback first
  // and ".lan" widened.
  EXPECT_EQ(c.proxy_bypass, "localhost,127.0.0.1,::1,intranet,*.lan");
  (void)orv::fs::remove_all(dir);
}

TEST(WebEngineConfig, TheBrowserGetsItsProfileUnderTheUserDirAndNoGpuUnlessAccelerated) {
  WebEngineConfig c = read({});
  orv::BrowserSettings s = c.browser_settings("/data/user");
  EXPECT_EQ(s.profile_dir, "/data/user/cef-data");
  EXPECT_EQ(s.executable, "") << "Debian's browser";
  EXPECT_EQ(read({{"ORVANE_WEB_BROWSER", "/opt/other/browser"}}).browser_settings("/data/user").executable,
            "/opt/other/browser");
  // The exact list is compared, so an added, missing or reordered switch shows up here.
  EXPECT_EQ(s.switches, (std::vector<std::string>{"password-store=basic", "disable-gpu", "disable-gpu-compositing"}));
  c.accelerated = true;
  EXPECT_EQ(c.browser_settings("/data/user").switches, std::vector<std::string>{"password-store=basic"});
}

TEST(WebEngineConfig, BoundsComeFromTheWearersSettingsOverThePackagesWithTheirDefaultsAndLeasts) {
  const std::string dir = orv::fs::make_temp_dir("orvane-web-bounds");
  // Writes one settings file and returns it loaded; the caller owns it. The checks are EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  const auto settings = [&](const std::string& name, const std::string& text) {
    const std::string path = orv::fs::join(dir, name);
    EXPECT_EQ(orv::fs::write_file(path, "[web]\n" + text), orv::Error::Ok);
    auto s = std::make_unique<orv::Settings>();
    EXPECT_EQ(s->load(path), orv::Error::Ok);
    return s;
  };
  struct Case {
    const char* name;
    std::string local;  // "" for no file
    std::string user;
    int page_mb, browser_mb, cache_mb, load_s;
  };
  // Each bound is settled by itself: the default, then the package's value, then the wearer's. In
  // the third case the cache stays at 64 because the wearer's file does not name it. A value of
  // the wrong type is passed over, while a whole number that is too small is raised to the least.
  const Case cases[] = {
      {"defaults", "", "", 2048, 6144, 256, 30},
      {"the package's", "page_memory_mb = 1000\ncache_mb = 64\n", "", 1000, 6144, 64, 30},
      {"the wearer's over the package's", "page_memory_mb = 1000\ncache_mb = 64\n",
       "page_memory_mb = 3000\nbrowser_memory_mb = 9000\nload_timeout_s = 5\n", 3000, 9000, 64, 5},
      {"not whole numbers keep what was there", "cache_mb = 64\n",
       "page_memory_mb = 1.5\ncache_mb = \"big\"\nload_timeout_s = true\n", 2048, 6144, 64, 30},
      {"below the least", "", "page_memory_mb = 1\nbrowser_memory_mb = 0\ncache_mb = -5\nload_timeout_s = 0\n", 128,
       256, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for a file that is not there. The two owners live until the end of the
    // pass, as read() is given plain pointers to them.
    const auto local = c.local.empty() ? nullptr : settings("local.cfg", c.local);
    const auto user = c.user.empty() ? nullptr : settings("user.cfg", c.user);
    const WebEngineConfig config = WebEngineConfig::read([](const char*) { return std::nullopt; }, local.get(), user.get());
    EXPECT_EQ(config.page_memory_mb, c.page_mb);
    EXPECT_EQ(config.browser_memory_mb, c.browser_mb);
    EXPECT_EQ(config.cache_mb, c.cache_mb);
    EXPECT_EQ(config.load_timeout_s, c.load_s);
    // The cache bound is also the browser's own bound for its HTTP cache.
    const orv::BrowserSettings s = config.browser_settings("/data/user");
    // Widened before the multiplication, since 2048 MB in bytes no longer fits a 32-bit int. The
    // default of 256 MB comes to 268435456 bytes.
    EXPECT_EQ(s.disk_cache_bytes, std::uint64_t(c.cache_mb) * 1024 * 1024);
    const std::vector<std::string> args = orv::Browser::command_line(s);
    EXPECT_NE(std::find(args.begin(), args.end(), "--disk-cache-size=" + std::to_string(s.disk_cache_bytes)), args.end());
  }
  (void)orv::fs::remove_all(dir);
}
