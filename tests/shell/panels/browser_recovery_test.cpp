// Web windows on the real headless browser when things go wrong after their
// put was answered: the browser dies and starts again (a few times a
// minute), a page grows past its memory bound, a page never loads. The hub
// hears of each page that fails and of each that comes back.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/render/texture.h"
#include "engine/scene/button.h"
#include "engine/scene/label.h"
#include "shell/core/user_settings.h"
#include "shell/panels/browser_host.h"
#include "shell/panels/cef_web_producer.h"
#include "tests/shell/panels/browser_windows_fixture.h"
#include "tests/support/trusted_site.h"

using namespace orv;
using namespace orv::shell;

namespace {

test::HangingPage g_hang;

using test::html;

std::optional<test::HubReply> pages(const test::HubRequest& r) {
  if (r.path == "/red") return html("<html><body style='margin:0;background:#ff0000'></body></html>");
  if (r.path == "/blue") return html("<html><body style='margin:0;background:#0000ff'></body></html>");
  // Memory touched so that it is resident, once the page shows: 384 MiB
  // beside what the page itself holds, past the bound the test sets, though
  // short of what would crowd the machine should the bound not hold.
  if (r.path == "/hog")
    return html(
        "<html><body style='margin:0;background:#00ff00'><script>const kept=[];addEventListener('load',()=>{"
        "const grow=setInterval(()=>{const b=new Uint8Array(8<<20);for(let i=0;i<b.length;i+=4096)b[i]=1;"
        "kept.push(b);if(kept.length>=48)clearInterval(grow);},20);});</script></body></html>");
  if (r.path == "/hang") return g_hang.serve();
  return test::HubReply{404, {{"Content-Type", "text/html"}}, "<html><body>not here</body></html>"};
}

class BrowserRecovery : public test::BrowserWindowsBase {
 protected:
  static void SetUpTestSuite() { start_site(pages); }

  // The same site under another name: a page of its own process.
  static std::string other_site(const std::string& path) {
    return "https://localhost:" + std::to_string(site_->hub().port()) + path;
  }
  // The same, with the tree's clock moving `ms` a step.
  bool until_stepping(const std::function<bool()>& done, double ms) {
    return test::poll_until(done, [&] { frames(1, ms); }, std::chrono::seconds(60));
  }
  BrowserHost& host() { return BrowserHost::of(f.tree()); }

  static std::string state(ARPanel* w) {
    CefWebProducer* p = cef(w);
    if (!p) return "no browser page";
    return "state=" + w->page_state() + " url=" + w->web_url() + " loading=" + p->loading_url() +
           " failed=" + p->failed_url();
  }

  // A window put at the address, once its page painted.
  ARPanel* open(const std::string& id, const std::string& address) { return open_at(id, address); }
  // The page reports the hub heard, as "id state [msg]", once it heard at
  // least `n` (they travel over the link).
  std::vector<std::string> page_reports(std::size_t n = 0) {
    (void)until([&] { return heard_reports().size() >= n; });
    return heard_reports();
  }
  std::vector<std::string> heard_reports() const {
    std::vector<std::string> out;
    for (const Record& e : f.events_of("app")) {
      if (e.value("app", "") != "shell:browser" || e.value("name", "") != "page") continue;
      const Record& d = e["data"];
      std::string line = d.value("id", "?") + " " + d.value("state", "?");
      if (d.contains("msg")) line += " " + d.value("msg", "");
      out.push_back(line);
    }
    return out;
  }
  bool write_user_settings(const std::string& key, std::int64_t value) {
    Settings s;
    const std::string path = fs::join(f.user_dir(), USER_SETTINGS);
    (void)s.load(path);
    return s.set("web", key, value) == Error::Ok && s.save(path) == Error::Ok;
  }
};

TEST_F(BrowserRecovery, ABrowserThatDiesUnderTwoWindowsStartsAgainAfterItsPauseAndBothPagesComeBack) {
  ARPanel* first = open("first", url("/red"));
  ARPanel* second = open("second", url("/blue"));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(page_reports().empty()) << "their answers said all there was to say";
  const int old_pid = host().browser()->pid();
  log::Capture log;
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  ASSERT_TRUE(until([&] { return first->page_state() == "failure" && second->page_state() == "failure"; }))
      << state(first) << " / " << state(second);
  EXPECT_TRUE(log.contains("ORVANE_WEB browser ended pid=" + std::to_string(old_pid) + " cause=signal 9 (Killed)"));
  EXPECT_TRUE(log.contains("ORVANE_WEB browser restarts in_ms=1000"));
  EXPECT_EQ(page_reports(2), (std::vector<std::string>{"first failure The page did not load: 127.0.0.1",
                                                       "second failure The page did not load: 127.0.0.1"}));

  // Not before the pause is over; then both pages load again.
  frames(1, double(RestartBackoff::FIRST_DELAY_MS) - 1.0);
  EXPECT_TRUE(log.matching("ORVANE_WEB browser started").empty());
  EXPECT_EQ(card_message(first), "Can't reach 127.0.0.1");
  frames(1, 1.0);
  EXPECT_EQ(log.matching("ORVANE_WEB browser started").size(), 1u);
  ASSERT_TRUE(until([&] { return painted(first) && painted(second); })) << state(first) << " / " << state(second);
  EXPECT_NE(host().browser()->pid(), old_pid);
  EXPECT_TRUE(until([&] { return red(texel(first)) && blue(texel(second)); }));
  EXPECT_EQ(first->web_url(), url("/red"));
  // The pages came back in whichever order they loaded.
  std::vector<std::string> reports = page_reports(4);
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"first failure The page did not load: 127.0.0.1", "first painted",
                                               "second failure The page did not load: 127.0.0.1", "second painted"}));
}

TEST_F(BrowserRecovery, ABrowserThatKeepsDyingStartsThreeTimesAMinuteThenItsWindowKeepsTheFailureCard) {
  ARPanel* w = open("dies", url("/red"));
  ASSERT_NE(w, nullptr);
  log::Capture log;
  for (int death = 1; death <= 4; ++death) {
    SCOPED_TRACE(death);
    ASSERT_EQ(::kill(host().browser()->pid(), SIGKILL), 0);
    ASSERT_TRUE(until([&] { return w->page_state() == "failure"; })) << state(w);
    if (death == 4) break;
    const std::int64_t pause = RestartBackoff::FIRST_DELAY_MS << (death - 1);
    EXPECT_TRUE(log.contains("ORVANE_WEB browser restarts in_ms=" + std::to_string(pause)));
    frames(1, double(pause));
    ASSERT_TRUE(until([&] { return painted(w); })) << state(w);
  }
  EXPECT_TRUE(log.contains("ORVANE_WEB browser not restarted ended=4 within_s=60"));
  EXPECT_EQ(host().restart_at(), 0);
  const std::size_t started = log.matching("ORVANE_WEB browser started").size();
  frames(1, 10000.0);
  EXPECT_EQ(w->page_state(), "failure");
  EXPECT_EQ(log.matching("ORVANE_WEB browser started").size(), started);
  ASSERT_NE(w->status_card()->reload(), nullptr);
  EXPECT_TRUE(w->status_card()->reload()->is_visible());
  // The wearer's Reload still starts one.
  EXPECT_TRUE(w->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(w) && red(texel(w)); })) << state(w);
}

TEST_F(BrowserRecovery, APagePastItsMemoryBoundShowsTheFailureCardAndTheOtherWindowKeepsItsPage) {
  ASSERT_TRUE(write_user_settings("page_memory_mb", 320));
  ARPanel* calm = open("calm", url("/red"));
  ARPanel* hog = open("hog", other_site("/hog"));
  ASSERT_TRUE(calm && hog);
  // A window counts as painted before its first frame reaches the texture.
  ASSERT_TRUE(until([&] { return red(texel(calm)); })) << state(calm);
  log::Capture log;
  // The browser's processes are measured every MEMORY_CHECK_MS of the tree's clock.
  ASSERT_TRUE(until_stepping([&] { return hog->page_state() == "failure"; }, 50.0)) << state(hog);
  EXPECT_EQ(log.matching("ORVANE_WEB page over memory cap pid=").size(), 1u);
  EXPECT_TRUE(log.contains("cap_mb=320"));
  EXPECT_EQ(card_message(hog), "Can't reach localhost");
  EXPECT_EQ(page_reports(1), std::vector<std::string>{
                                 "hog failure The page did not load: localhost (it was ended for using too much memory)"});
  EXPECT_EQ(log.matching("ORVANE_PANEL failure card id=hog host=localhost why=memory").size(), 1u);
  // The other window's page lives on.
  frames(3);
  EXPECT_TRUE(painted(calm)) << state(calm);
  EXPECT_TRUE(until([&] { return red(texel(calm)); })) << state(calm);
  bool answered = false;
  cef(calm)->page()->evaluate("6 * 7", [&](const Record& v, const std::string& error) {
    EXPECT_EQ(error, "");
    EXPECT_EQ(v, 42);
    answered = true;
  });
  EXPECT_TRUE(until([&] { return answered; }));
}

TEST_F(BrowserRecovery, APageThatNeverLoadsIsAnsweredAtTheDeadlineThenFailsAtItsLoadTimeoutAndTheHubHearsOfIt) {
  g_hang.arm();
  struct Release {
    ~Release() { g_hang.release(); }
  } release;
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("never", url("/hang"))}}}));
  ASSERT_TRUE(until([&] { return g_hang.arrived(); }));
  // The window stands in the room before its put is answered.
  ARPanel* w = nullptr;
  room->content()->walk_descendants([&](Node* n) {
    if (auto* p = dynamic_cast<ARPanel*>(n); p && p->id() == "never") w = p;
    return true;
  });
  ASSERT_NE(cef(w), nullptr);

  // The answer at the op's deadline: the window stands, its page still loading.
  frames(1, double(Scene::OPEN_TIMEOUT_MS));
  ASSERT_TRUE(until([&] { return !f.ack_of(seq).is_null(); }));
  const Record result = f.ack_of(seq)["results"][0];
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_FALSE(result.contains("msg")) << result.dump();
  EXPECT_EQ(w->page_state(), "loading");

  log::Capture log;
  const double load_timeout_ms = WebEngineConfig::DEFAULT_LOAD_TIMEOUT_S * 1000.0;
  frames(1, load_timeout_ms - double(Scene::OPEN_TIMEOUT_MS) - 1.0);
  EXPECT_EQ(w->page_state(), "loading");
  EXPECT_TRUE(page_reports().empty());
  frames(1, 1.0);
  EXPECT_EQ(w->page_state(), "failure") << state(w);
  EXPECT_EQ(card_message(w), "Can't reach 127.0.0.1");
  ASSERT_NE(w->status_card()->reload(), nullptr);
  EXPECT_TRUE(w->status_card()->reload()->is_visible());
  EXPECT_EQ(log.matching("ORVANE_PANEL page timed out id=never").size(), 1u);
  EXPECT_EQ(page_reports(1), std::vector<std::string>{"never failure The page did not load: 127.0.0.1"});
}

}  // namespace
