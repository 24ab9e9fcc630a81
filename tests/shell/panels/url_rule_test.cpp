// Which addresses windows open off the headset, and which site the hub
// hears of: the rule and the report read an address the same way.
#include <gtest/gtest.h>

#include "tests/shell/panels/window_fixture.h"
#include "shell/showcase/rehearsal_stage.h"

using namespace orv;
using namespace orv::shell;
using orv::test::Windows;

// Asks windows which addresses they accept and checks what the hub is told about the site they
// show. The rule is put to an open window through web_url_supported, and a refusal is also checked
// on the two ways in: a put by the hub and a session window opened by the shell. Off the headset
// the text of the address decides, while on the headset the web view is asked. Site reports arrive
// at the hub later, so the tests clear its records first and then wait.
TEST_F(Windows, TheUrlRuleOffTheHeadset) {
  struct Case {
    const char* url;
    bool opens;
  };
  const Case cases[] = {
      {"https://docs.example/", true},
      {"https://docs.example", true},
      {"https://docs.example:8443/a?b=c#d", true},
      {"https://me:pw@docs.example/", true},
      {"https://[2001:db8::1]:8443/", true},
      {"https://[::1]/", true},
      {"https://docs.example?q", true},
      {"https://docs.example#top", true},
      {"about:blank", false},  // the start page is chosen before the rule, never by it
      {"http://docs.example/", false},
      {"HTTPS://docs.example/", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:8443/", false},
      {"https://docs.example/a b", false},
      {" https://docs.example/", false},
      {"https://docs example/", false},
      {"https://me pw@docs.example/", false},
      {"https://@docs.example/", false},
      {"https://docs.example:/", false},
      {"https://docs.example:84a3/", false},
      {"https://[]/", false},
      {"https://[::g]/", false},
      {"https://[::1/", false},
      {"https://docs.example\\evil/", false},
      {"https://a@b@docs.example/", false},
      // A backslash ends the host for a browser: "good.example" would load,
      // while the text after "@" names another host. Refused.
      {"https://good.example\\@evil.example", false},
      {"https://good.example\\@evil.example/", false},
      {"https://me\\@evil.example/", false},
  };
  ARPanel* w = put_window(web("rule", "https://docs.example/"));
  ASSERT_NE(w, nullptr);
  for (const Case& c : cases) EXPECT_EQ(w->web_url_supported(c.url), c.opens) << c.url;

  // A put of a refused address fails with the rule's text.
  const Record r = put(web("refused", "https://good.example\\@evil.example"));
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "Web panels require an HTTPS URL with a host");
}

TEST_F(Windows, TheSiteReportNamesTheHostAndPortOnly) {
  struct Case {
    const char* url;
    const char* origin;
  };
  // User name, password, path, query and fragment are dropped. A port that was written out stays,
  // as do the brackets of an IPv6 host, and the start page reports its own address.
  const Case cases[] = {
      {"https://docs.example/guide?x#y", "https://docs.example"},
      {"https://me:pw@docs.example:8443/a", "https://docs.example:8443"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://docs.example?q=1", "https://docs.example"},
      {"about:blank", "about:blank"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Cleared before each put, so the last event found belongs to this window.
    f.hub().clear_records();
    // Each case gets its own id, "site0", "site1" and so on, which the report must carry back.
    const std::string id = "site" + std::to_string(n++);
    ASSERT_NE(put_window(web(id, c.url)), nullptr) << c.url;
    ASSERT_TRUE(f.spin_until([&] { return !f.events_of("app").empty(); })) << c.url;
    const Record e = f.events_of("app").back();
    EXPECT_EQ(e["app"], "shell:browser");
    EXPECT_EQ(e["name"], "site");
    // The whole record is compared, so an added field such as the full address would fail here.
    EXPECT_EQ(e["data"], (Record{{"id", id}, {"origin", c.origin}})) << c.url;
  }
  // Session windows never reach the hub.
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  frames(1);
  f.hub().clear_records();
  ASSERT_TRUE(scene->open_session_window("Notes", "https://docs.example/"));
  scene->session_panel("shell:session/1")->report_web_site();
  // A few frames give a report time to arrive, as its absence proves nothing right after the call.
  frames(3);
  EXPECT_TRUE(f.events_of("app").empty());
}

TEST_F(Windows, OnlyTheAdvertVideoWindowTakesTheLocalNewsPage) {
  // Session windows are opened here after the scene has its "Head" camera and has run a frame with
  // it.
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  frames(1);
  const std::string news = RehearsalHost::of(&f.tree())->ad_news_url();
  ASSERT_FALSE(news.empty()) << "the test hub runs on this machine";
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(news.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(news.substr(news.size() - std::string(RehearsalStage::AD_NEWS_PATH).size()), RehearsalStage::AD_NEWS_PATH);
  EXPECT_FALSE(scene->open_session_window("News", news));
  EXPECT_TRUE(scene->open_session_window("News", news, true));
  // The id ends in 2 although the first open was refused.
  ARPanel* video = scene->session_panel("shell:session/2");
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->video_window());
  EXPECT_EQ(video->web_url(), news);
  // The local page is allowed by its exact address; the same page with a query is refused even in
  // the video window.
  EXPECT_FALSE(video->web_url_supported(news + "?other"));
  // The hub cannot put the page either, although a window showing it is open.
  EXPECT_EQ(put(web("room-news", news))["msg"], "Web panels require an HTTPS URL with a host");
}

TEST_F(Windows, OnTheHeadsetTheWebViewDecidesEvenBeforeAWindowOpens) {
  auto* web_view = use_headset_web_view();
  ASSERT_NE(web_view, nullptr);
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
  frames(1);
  web_view->accept_urls = false;
  EXPECT_EQ(put(web("refused", "https://docs.example/"))["msg"], "Web panels require an HTTPS URL with a host");
  EXPECT_FALSE(scene->open_session_window("Docs", "https://docs.example/"));
  // The refusal comes before any web view is made, so nothing has to be taken down again.
  EXPECT_TRUE(web_view->created.empty());
  // The same address now opens, which shows that the web view's answer decides and not the text.
  web_view->accept_urls = true;
  EXPECT_TRUE(scene->open_session_window("Docs", "https://docs.example/"));
}
