// The real program's web windows, headless with the browser, when things go
// wrong after their puts were answered: the browser is killed, a page
// allocates without end, a page never loads; and the profile a start finds
// cut short or overfull. Pages are served over HTTPS by an authority the
// user trusts, under the names 127.0.0.1 and localhost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/support/browser_trust.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"
#include "tests/support/test_hub_tls.h"

using orv::Record;

namespace {

orv::test::HubReply html(std::string body) {
  return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, std::move(body)};
}

// The program against a test hub that replays an empty room, with a site of
// pages beside it; every request the site answers is counted by path.
struct WebProgram {
  std::string home = orv::fs::make_temp_dir("orvane-program-web");
  orv::test::TestHub site;
  orv::test::TestHub hub;
  orv::test::ChildProcess program;
  std::int64_t seq = 0;

  std::mutex mutex;
  std::map<std::string, int> requests;
  // "/go" says "yes" once set; "/hang" answers once released.
  std::atomic<bool> go{false};
  std::condition_variable hang_cv;
  bool hang_released = false;
  // Further variables of the program's environment.
  std::map<std::string, std::string> env_extra;

  ~WebProgram() {
    release_hang();
    hub.stop();
    site.stop();
    (void)orv::fs::remove_all(home);
  }

  std::string user_dir() const { return orv::fs::join(home, "orvane-reality"); }
  std::string url(const std::string& path) const { return site.http_base() + path; }
  std::string other_site(const std::string& path) const {
    return "https://localhost:" + std::to_string(site.port()) + path;
  }
  int requested(const std::string& path) {
    std::lock_guard lock(mutex);
    return requests[path];
  }
  void release_hang() {
    std::lock_guard lock(mutex);
    hang_released = true;
    hang_cv.notify_all();
  }

  std::optional<orv::test::HubReply> serve(const orv::test::HubRequest& r) {
    {
      std::lock_guard lock(mutex);
      ++requests[r.path];
    }
    if (r.path == "/red") return html("<html><body style='margin:0;background:#ff0000'></body></html>");
    if (r.path == "/blue") return html("<html><body style='margin:0;background:#0000ff'></body></html>");
    if (r.path == "/go") return html(go ? "yes" : "no");
    // Touched memory in 8 MiB steps once "/go" says so: 384 MiB beside what
    // the page itself holds, past the bound the test sets, though short of
    // what would crowd the machine.
    if (r.path == "/hog")
      return html(
          "<html><body style='margin:0;background:#00ff00'><script>const kept=[];"
          "function grow(){const t=setInterval(()=>{const b=new Uint8Array(8<<20);"
          "for(let i=0;i<b.length;i+=4096)b[i]=1;kept.push(b);if(kept.length>=48)clearInterval(t);},20);}"
          "async function wait(){const r=await fetch('/go');if((await r.text()).includes('yes'))grow();"
          "else setTimeout(wait,50);}addEventListener('load',wait);</script></body></html>");
    if (r.path == "/hang") {
      std::unique_lock lock(mutex);
      hang_cv.wait(lock, [&] { return hang_released; });
      return html("<html><body>late</body></html>");
    }
    return orv::test::HubReply{404, {{"Content-Type", "text/html"}}, "missing"};
  }

  // "" once the room takes ops, else what failed. `web` adds keys to
  // section "web" of the user's settings.
  std::string start(const std::map<std::string, std::int64_t>& web = {}) {
    const orv::test::TestCertificate cert = orv::test::make_self_signed_certificate({"127.0.0.1", "localhost"});
    if (!orv::test::trust_in_browser_store(home, cert.cert_pem)) return "certutil (libnss3-tools) is needed";
    if (!site.start_tls(cert.cert_pem, cert.key_pem)) return "the site did not start";
    site.set_http_handler([this](const orv::test::HubRequest& r) { return serve(r); });
    if (!hub.start()) return "the hub did not start";
    orv::test::welcome_and_replay(hub);
    if (!orv::test::write_hub_url(home, hub.ws_url())) return "no settings";
    orv::Settings s;
    const std::string cfg = orv::fs::join(user_dir(), "orvane-reality.cfg");
    if (s.load(cfg) != orv::Error::Ok) return "settings do not read back";
    for (const auto& [key, value] : web)
      if (s.set("web", key, value) != orv::Error::Ok) return "no setting " + key;
    if (s.save(cfg) != orv::Error::Ok) return "settings not saved";
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", home}, {"HOME", home}, {"DISPLAY", ""}};
    env.insert(env_extra.begin(), env_extra.end());
    if (!program.start(ORVANE_PROGRAM, {"--headless", "--cef-web-headless"}, env)) return "the program did not start";
    if (!program.wait_for_line("ORVANE_REPLAY end things=0")) return "the room never became ready";
    return "";
  }

  // Sends the ops and waits for their ack; the results, or null.
  Record send(Record ops) {
    const std::int64_t n = ++seq;
    hub.send_to_all(Record{{"t", "ops"}, {"seq", n}, {"ops", std::move(ops)}}.dump());
    const bool acked = orv::test::poll_until([&] { return !orv::test::hub_ack(hub, n).is_null(); },
                                             [] { std::this_thread::yield(); }, std::chrono::seconds(30));
    return acked ? orv::test::hub_ack(hub, n)["results"] : Record();
  }
  static Record window(const std::string& id, const std::string& address, double x) {
    return Record{{"op", "put"},
                  {"thing", {{"id", id}, {"kind", "panel"}, {"content", {{"type", "web"}, {"url", address}}},
                             {"size", {0.3, 0.2}}, {"pose", {{"p", {x, 1.5, 0.2}}}}}}};
  }
  // The eye the look op sees from, 0.8 m in front of the windows.
  static Record eye() {
    return Record{{"op", "put"},
                  {"thing", {{"id", "eye"}, {"kind", "node"}, {"shape", {{"type", "box"}, {"size", {0.05, 0.05, 0.05}}}},
                             {"pose", {{"p", {0.0, 1.5, 1.0}}}}}}};
  }
  // Pure red and pure blue pixels the eye sees.
  std::pair<int, int> look() {
    const Record r = send(Record::array({Record{{"op", "look"}, {"from", "eye"}, {"size", 256}}}));
    orv::Image img;
    if (!r.is_array() || r.empty() || r[0]["ok"] != true) return {-1, -1};
    const auto png = orv::base64::decode(r[0]["png"].get<std::string>());
    if (!png || orv::Image::decode(*png, img) != orv::Error::Ok) return {-1, -1};
    int red = 0, blue = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const orv::Color c = img.get_pixel(x, y);
        red += c.r > 0.8f && c.g < 0.15f && c.b < 0.15f;
        blue += c.b > 0.8f && c.r < 0.15f && c.g < 0.15f;
      }
    return {red, blue};
  }
  // The page reports the hub heard, as "id state [msg]", once there are `n`.
  std::vector<std::string> page_reports(std::size_t n) {
    const auto heard = [&] {
      std::vector<std::string> out;
      for (const Record& e : orv::test::app_events(hub, "shell:browser", "page")) {
        const Record& d = e["data"];
        std::string line = d.value("id", "?") + " " + d.value("state", "?");
        if (d.contains("msg")) line += " " + d.value("msg", "");
        out.push_back(line);
      }
      return out;
    };
    (void)orv::test::poll_until([&] { return heard().size() >= n; }, [] { std::this_thread::yield(); },
                                std::chrono::seconds(30));
    std::vector<std::string> out = heard();
    std::sort(out.begin(), out.end());
    return out;
  }
  // What the eye sees once both colours pass `least` pixels, or its last
  // look after 30 s: a painted page may reach its window's texture a few
  // frames after the answer that says it painted.
  std::pair<int, int> look_for_both(int least) {
    std::pair<int, int> seen{-1, -1};
    (void)orv::test::poll_until(
        [&] {
          seen = look();
          return seen.first > least && seen.second > least;
        },
        [] { std::this_thread::yield(); }, std::chrono::seconds(30));
    return seen;
  }
  int browser_pid(const std::string& line) {
    int pid = 0;
    return std::sscanf(line.c_str(), "ORVANE_WEB browser started pid=%d", &pid) == 1 ? pid : 0;
  }
  std::string output() const {
    std::string all;
    for (const std::string& l : program.lines()) all += l + "\n";
    return all;
  }
};

TEST(ProgramBrowserRecovery, AKilledBrowserStartsAgainAndBothWindowsShowTheirPagesAgain) {
  WebProgram w;
  ASSERT_EQ(w.start(), "");
  const Record put = w.send(Record::array(
      {WebProgram::eye(), WebProgram::window("left", w.url("/red"), -0.17), WebProgram::window("right", w.url("/blue"), 0.17)}));
  ASSERT_EQ(put.size(), 3u) << put.dump();
  EXPECT_EQ(put[1], (Record{{"ok", true}, {"pose", put[1]["pose"]}})) << "painted, nothing to say";
  EXPECT_EQ(put[2], (Record{{"ok", true}, {"pose", put[2]["pose"]}}));
  const auto before = w.look_for_both(300);
  ASSERT_GT(before.first, 300);
  ASSERT_GT(before.second, 300);
  const std::optional<std::string> started = w.program.wait_for_line("ORVANE_WEB browser started pid=");
  ASSERT_TRUE(started);
  const int old_pid = w.browser_pid(*started);
  ASSERT_GT(old_pid, 0);

  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  EXPECT_TRUE(w.program.wait_for_line("ORVANE_WEB browser ended pid=" + std::to_string(old_pid) +
                                      " cause=signal 9 (Killed)"))
      << w.output();
  EXPECT_TRUE(w.program.wait_for_line("ORVANE_WEB browser restarts in_ms=1000")) << w.output();
  const std::optional<std::string> again = w.program.wait_for_line("ORVANE_WEB browser started pid=");
  ASSERT_TRUE(again) << w.output();
  EXPECT_NE(w.browser_pid(*again), old_pid);

  // The hub heard both pages fail and both come back; the site was asked
  // for each again, and the eye sees both.
  EXPECT_EQ(w.page_reports(4), (std::vector<std::string>{"left failure The page did not load: 127.0.0.1", "left painted",
                                                         "right failure The page did not load: 127.0.0.1",
                                                         "right painted"}));
  EXPECT_GE(w.requested("/red"), 2);
  EXPECT_GE(w.requested("/blue"), 2);
  const auto after = w.look_for_both(300);
  EXPECT_GT(after.first, 300);
  EXPECT_GT(after.second, 300);

  w.program.send_signal(SIGTERM);
  EXPECT_EQ(w.program.wait_exit().value_or(-1), 0);
}

// With no way to route the pages' sound (here the sound server finds
// none of its modules, so it refuses to run) the program says so in one
// warning line and the pages load, silent; a browser started again after
// a kill tries no second route and says nothing more.
TEST(ProgramBrowserRecovery, WithNoSoundRouteOneWarningSaysPagesPlayNoSoundAndThePagesStillLoad) {
  WebProgram w;
  const std::string no_modules = orv::fs::join(w.home, "no-sound-modules");
  ASSERT_EQ(orv::fs::make_dirs(no_modules), orv::Error::Ok);
  w.env_extra = {{"PULSE_DLPATH", no_modules}};
  ASSERT_EQ(w.start(), "");
  const Record put = w.send(Record::array(
      {WebProgram::eye(), WebProgram::window("left", w.url("/red"), -0.17), WebProgram::window("right", w.url("/blue"), 0.17)}));
  ASSERT_EQ(put.size(), 3u) << put.dump();
  EXPECT_EQ(put[1], (Record{{"ok", true}, {"pose", put[1]["pose"]}})) << "painted, nothing to say";
  EXPECT_EQ(put[2], (Record{{"ok", true}, {"pose", put[2]["pose"]}}));
  const auto before = w.look_for_both(300);
  EXPECT_GT(before.first, 300);
  EXPECT_GT(before.second, 300);
  const auto warnings = [&] {
    return std::count_if(w.program.lines().begin(), w.program.lines().end(),
                         [](const std::string& l) { return l.find("web pages play no sound") != std::string::npos; });
  };
  // The warning comes as the browser starts, before its started line.
  EXPECT_TRUE(w.program.wait_for_line("web pages play no sound: sound server did not start")) << w.output();
  EXPECT_EQ(warnings(), 1) << w.output();

  const std::optional<std::string> started = w.program.wait_for_line("ORVANE_WEB browser started pid=");
  ASSERT_TRUE(started);
  const int old_pid = w.browser_pid(*started);
  ASSERT_GT(old_pid, 0);
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  const std::optional<std::string> again = w.program.wait_for_line("ORVANE_WEB browser started pid=");
  ASSERT_TRUE(again) << w.output();
  EXPECT_NE(w.browser_pid(*again), old_pid);
  EXPECT_EQ(w.page_reports(4).size(), 4u) << "both pages failed with the browser and painted again";
  const auto after = w.look_for_both(300);
  EXPECT_GT(after.first, 300);
  EXPECT_GT(after.second, 300);
  EXPECT_EQ(warnings(), 1) << w.output();

  w.program.send_signal(SIGTERM);
  EXPECT_EQ(w.program.wait_exit().value_or(-1), 0);
}

TEST(ProgramBrowserRecovery, APageThatAllocatesWithoutEndIsEndedAndTheOtherWindowKeepsItsPage) {
  WebProgram w;
  ASSERT_EQ(w.start({{"page_memory_mb", 320}}), "");
  const Record put = w.send(Record::array({WebProgram::eye(), WebProgram::window("calm", w.url("/red"), -0.17),
                                           WebProgram::window("hog", w.other_site("/hog"), 0.17)}));
  ASSERT_EQ(put.size(), 3u) << put.dump();
  EXPECT_EQ(put[2], (Record{{"ok", true}, {"pose", put[2]["pose"]}})) << "the page painted before it grew";

  w.go = true;
  const std::optional<std::string> ended = w.program.wait_for_line("ORVANE_WEB page over memory cap pid=");
  ASSERT_TRUE(ended) << w.output();
  EXPECT_NE(ended->find(" cap_mb=320"), std::string::npos) << *ended;
  EXPECT_EQ(w.page_reports(1), std::vector<std::string>{
                                "hog failure The page did not load: localhost (it was ended for using too much memory)"});
  // The other window's page, and the browser, live on.
  EXPECT_GT(w.look().first, 300);
  EXPECT_EQ(w.page_reports(1).size(), 1u);
  for (const std::string& l : w.program.lines()) EXPECT_EQ(l.find("ORVANE_WEB browser ended"), std::string::npos) << l;

  w.program.send_signal(SIGTERM);
  EXPECT_EQ(w.program.wait_exit().value_or(-1), 0);
}

TEST(ProgramBrowserRecovery, APageThatNeverLoadsIsAnsweredAtItsDeadlineAndReportedFailedAtItsLoadTimeout) {
  WebProgram w;
  ASSERT_EQ(w.start({{"load_timeout_s", 6}}), "");
  const Record put = w.send(Record::array({WebProgram::window("never", w.url("/hang"), 0.0)}));
  ASSERT_EQ(put.size(), 1u) << put.dump();
  EXPECT_EQ(put[0]["ok"], true) << put.dump();
  EXPECT_FALSE(put[0].contains("msg")) << "still loading when the answer went: " << put.dump();

  EXPECT_TRUE(w.program.wait_for_line("ORVANE_PANEL page timed out id=never")) << w.output();
  EXPECT_EQ(w.page_reports(1), std::vector<std::string>{"never failure The page did not load: 127.0.0.1"});

  w.release_hang();
  w.program.send_signal(SIGTERM);
  EXPECT_EQ(w.program.wait_exit().value_or(-1), 0);
}

TEST(ProgramBrowserRecovery, AStartRepairsAnEmptyPreferencesFileAndTrimsTheCacheOldestFirst) {
  WebProgram w;
  // What a kill mid-write and long use left: an empty preferences file and
  // three cache entries of 600 KiB, written a day, an hour and a minute ago.
  const std::string profile = orv::fs::join(w.user_dir(), "cef-data");
  ASSERT_EQ(orv::fs::make_dirs(orv::fs::join(profile, "Default/Cache/Cache_Data")), orv::Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(profile, "Default/Preferences"), ""), orv::Error::Ok);
  const std::int64_t now = ::time(nullptr);
  const std::pair<const char*, std::int64_t> entries[] = {
      {"0000000000000001_0", 86400}, {"0000000000000002_0", 3600}, {"0000000000000003_0", 60}};
  for (const auto& [name, age] : entries) {
    const std::string path = orv::fs::join(profile, std::string("Default/Cache/Cache_Data/") + name);
    ASSERT_EQ(orv::fs::write_file(path, std::string(600 * 1024, 'x')), orv::Error::Ok);
    const timespec times[2] = {{now - age, 0}, {now - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  ASSERT_EQ(w.start({{"cache_mb", 1}}), "");
  const Record put = w.send(Record::array({WebProgram::window("page", w.url("/red"), 0.0)}));
  ASSERT_EQ(put.size(), 1u) << put.dump();
  EXPECT_EQ(put[0]["ok"], true) << put.dump();

  const std::optional<std::string> repaired = w.program.wait_for_line("ORVANE_WEB profile preferences repaired");
  EXPECT_TRUE(repaired) << w.output();
  const std::optional<std::string> trimmed = w.program.wait_for_line("ORVANE_WEB profile cache trimmed");
  ASSERT_TRUE(trimmed) << w.output();
  EXPECT_EQ(*trimmed, "ORVANE_WEB profile cache trimmed removed=2 freed_kb=1200 kept_kb=600 cap_mb=1");
  EXPECT_FALSE(orv::fs::exists(orv::fs::join(profile, "Default/Cache/Cache_Data/0000000000000001_0")));
  EXPECT_FALSE(orv::fs::exists(orv::fs::join(profile, "Default/Cache/Cache_Data/0000000000000002_0")));

  // The browser closes with the program and writes its own preferences on
  // top: password saving stays off.
  w.program.send_signal(SIGTERM);
  EXPECT_EQ(w.program.wait_exit().value_or(-1), 0);
  const std::optional<Record> prefs =
      orv::rec::parse(orv::fs::read_file(orv::fs::join(profile, "Default/Preferences")).value_or(""), 256);
  ASSERT_TRUE(prefs && prefs->is_object());
  EXPECT_EQ((*prefs)["credentials_enable_service"], false);
  EXPECT_EQ((*prefs)["profile"]["password_manager_enabled"], false);
}

}  // namespace
