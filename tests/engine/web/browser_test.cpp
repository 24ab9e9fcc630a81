// The real headless browser against pages the test serves on 127.0.0.1:
// frames, input, the page function, load tracking and the browser's end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/web/browser.h"
#include "engine/web/browser_page.h"
#include "tests/support/page_driver.h"
#include "tests/support/test_hub.h"

namespace {

using orv::Browser;
using orv::BrowserPage;
using orv::Record;

// Pages by path; anything else is a 404.
std::optional<orv::test::HubReply> serve(const orv::test::HubRequest& r) {
  auto html = [](std::string body) {
    return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, std::move(body)};
  };
  if (r.path == "/red") return html("<html><body style='margin:0;background:#ff0000'></body></html>");
  // The body is taller than any view used here, so the wheel has something to scroll, and each
  // click is kept in the page's own CSS pixels.
  if (r.path == "/clicks")
    return html(
        "<html><body style='margin:0;height:2000px'><script>window.hits=[];"
        "addEventListener('click',e=>hits.push(e.clientX+','+e.clientY));</script></body></html>");
  if (r.path == "/form")
    return html(
        "<html><body><form action='/red' method='get'><input id='q' name='q'></form>"
        "<script>document.getElementById('q').focus()</script></body></html>");
  // window.started is set by the page's document script. If that ran after this inline script, the
  // message would read 'hello undefined'.
  if (r.path == "/hello") return html("<html><body><script>sendIpcMessage('hello ' + window.started)</script></body></html>");
  if (r.path == "/popup")
    return html("<html><body><script>addEventListener('click',()=>window.open('/red','_blank'))</script></body></html>");
  // The colour flips on every animation frame, so there is always a change to draw and the page
  // never falls idle.
  if (r.path == "/animated")
    return html(
        "<html><body style='margin:0'><script>let n=0;(function step(){document.body.style.background="
        "(++n%2)?'#ff0000':'#00ff00';requestAnimationFrame(step);})();</script></body></html>");
  // Each dialog call blocks the script until it is answered, so window.after is set only once all
  // three have returned.
  if (r.path == "/dialogs")
    return html(
        "<html><body style='margin:0;background:#0000ff'><script>window.answers=[];alert('x');answers.push('alert');"
        "answers.push(confirm('sure?'));answers.push(prompt('name?','typed'));window.after=1;</script></body></html>");
  // The beforeunload handler asks for the page to be kept. The click handler lets a test see that
  // its click has arrived before it tries to leave.
  if (r.path == "/leave")
    return html(
        "<html><body style='margin:0;height:100%'><script>addEventListener('beforeunload',e=>{e.preventDefault();"
        "e.returnValue='';});addEventListener('click',()=>window.clicked=true);</script></body></html>");
  return orv::test::HubReply{404, {{"Content-Type", "text/html"}}, "<html><body>missing</body></html>"};
}

// One browser for the whole suite: starting it is the slow part.
class BrowserSuite : public ::testing::Test {
 protected:
  // The order matters: the profile folder must exist before start_browser puts a path inside it,
  // and the hub must be serving before a test asks for a page. These are statics shared by every
  // test of the suite, so what one test does to the browser is seen by the next.
  static void SetUpTestSuite() {
    profile_ = new std::string(orv::fs::make_temp_dir("orvane-browser"));
    hub_ = new orv::test::TestHub();
    ASSERT_TRUE(hub_->start());
    hub_->set_http_handler(serve);
    start_browser();
  }
  static void TearDownTestSuite() {
    // The browser goes first, while its profile folder and the hub are still there; the folder is
    // removed only after the process that writes to it has been let go.
    browser_.reset();
    hub_->stop();
    delete hub_;
    (void)orv::fs::remove_all(*profile_);
    delete profile_;
  }
  static void start_browser() {
    orv::BrowserSettings s;
    s.profile_dir = orv::fs::join(*profile_, "profile");
    s.switches = {"disable-gpu", "disable-gpu-compositing", "password-store=basic"};
    std::string error;
    browser_ = Browser::launch(s, error);
    ASSERT_NE(browser_, nullptr) << error;
  }
  // One of the tests kills the shared browser, so each test first makes sure there is a live one.
  // The dead one is released before the new one starts, as both use the same profile folder.
  void SetUp() override {
    if (!browser_->alive()) {
      browser_.reset();
      start_browser();
    }
  }

  static std::string url(const std::string& path) { return hub_->http_base() + path; }
  // A program that starts like a browser but never says a word.
  static std::string silent_program() {
    // exec puts sleep in the shell's place, so the pid the browser object holds is the sleeping
    // process itself and ending it leaves no child behind. An empty result means the file could
    // not be made or marked executable.
    const std::string path = orv::fs::join(*profile_, "silent");
    if (orv::fs::write_file(path, "#!/bin/sh\nexec sleep 60\n") != orv::Error::Ok || ::chmod(path.c_str(), 0755) != 0)
      return "";
    return path;
  }

  static bool until(const std::function<bool()>& done, const std::vector<BrowserPage*>& pages = {}) {
    return orv::test::PageDriver{browser_.get(), pages}.until(done);
  }

  // The page is already navigating when the caller gets it. A test that needs its listeners or its
  // size in place before the first event builds the page by hand instead.
  std::unique_ptr<BrowserPage> open(const std::string& path, BrowserPage::Options options = {}) {
    auto page = std::make_unique<BrowserPage>(browser_, std::move(options));
    page->navigate(url(path));
    return page;
  }

  Record eval(BrowserPage& page, const std::string& script) {
    return orv::test::PageDriver{browser_.get(), {&page}}.eval(page, script);
  }
  bool load(BrowserPage& page, const std::string& path) {
    return orv::test::PageDriver{browser_.get(), {&page}}.load(page, url(path));
  }

  static inline std::string* profile_ = nullptr;
  static inline orv::test::TestHub* hub_ = nullptr;
  static inline std::shared_ptr<Browser> browser_;
};

// The components run from 0 to 1, and the margin of 0.05 allows for small colour differences on
// the way from page to frame. Callers check that the frame has a width first, since there is no
// pixel to read before one has arrived.
bool red_at(const orv::Image& img, int x, int y) {
  const orv::Color c = img.get_pixel(x, y);
  return c.r > 0.95f && c.g < 0.05f && c.b < 0.05f;
}

// A load error's text becomes its code, and the code says whether the
// server was reached and its certificate refused, or not reached at all.
TEST(NetErrors, CertificateRefusalsAreToldFromHostsThatDoNotAnswer) {
  struct Case {
    const char* text;
    int code;
    bool certificate;
  };
  // The certificate cases lie between -200 and -211. The TLS protocol error at -107 and the
  // invalid URL at -300 fall on either side and must not count as refusals, and a name that is not
  // known becomes the general failure, -2.
  const Case cases[] = {
      {"net::ERR_CERT_AUTHORITY_INVALID", -202, true},
      {"net::ERR_CERT_COMMON_NAME_INVALID", -200, true},
      {"net::ERR_CERT_DATE_INVALID", -201, true},
      {"net::ERR_CERT_REVOKED", -206, true},
      {"net::ERR_CERT_WEAK_KEY", -211, true},
      {"net::ERR_CONNECTION_REFUSED", -102, false},
      {"net::ERR_NAME_NOT_RESOLVED", -105, false},
      {"net::ERR_SSL_PROTOCOL_ERROR", -107, false},
      {"net::ERR_INVALID_URL", -300, false},
      {"net::ERR_SOMETHING_NEW", -2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orv::net_error_code(c.text), c.code) << c.text;
    EXPECT_EQ(orv::is_certificate_error(orv::net_error_code(c.text)), c.certificate) << c.text;
  }
}

TEST_F(BrowserSuite, APageLoadsAndItsPixelsReachTheFrameAtThePagesSize) {
  std::vector<std::string> events;
  BrowserPage::Options o;
  o.size = {320, 200};
  // Listeners are connected before the page navigates, so none of its first events can go by unheard.
  auto page = std::make_unique<BrowserPage>(browser_, std::move(o));
  page->load_started.connect([&](const std::string& u) { events.push_back("started " + u); });
  page->load_finished.connect([&](const std::string& u, int status) {
    events.push_back("finished " + u + " " + std::to_string(status));
  });
  page->address_changed.connect([&](const std::string& u) { events.push_back("address " + u); });
  page->navigate(url("/red"));
  // Waiting for red in the middle, not just for a frame, skips any blank frame drawn before the
  // page's own content.
  ASSERT_TRUE(until([&] { return page->frame().width() > 0 && red_at(page->frame(), 160, 100); }, {page.get()}));
  EXPECT_EQ(page->frame().width(), 320);
  EXPECT_EQ(page->frame().height(), 200);
  // The first and last pixels of a 320 by 200 frame show that the page fills it, with no border
  // and no unpainted edge.
  EXPECT_TRUE(red_at(page->frame(), 0, 0) && red_at(page->frame(), 319, 199));
  // Pixels and load events come separately, so a red frame does not mean that the finished event
  // has been heard yet.
  ASSERT_TRUE(until([&] { return std::find(events.begin(), events.end(), "finished " + url("/red") + " 200") != events.end(); },
                    {page.get()}));
  EXPECT_EQ(events.front(), "started " + url("/red"));
  EXPECT_NE(std::find(events.begin(), events.end(), "address " + url("/red")), events.end());
  EXPECT_EQ(page->url(), url("/red"));

  // A new size gives frames of that size.
  page->set_size({200, 120});
  ASSERT_TRUE(until([&] { return page->frame().width() == 200 && page->frame().height() == 120; }, {page.get()}));
}

TEST_F(BrowserSuite, AClickLandsAtItsPixelAtDevicePixelRatiosOneAndTwo) {
  for (double scale : {1.0, 2.0}) {
    BrowserPage::Options o;
    // The size is in frame pixels, not CSS pixels: at a scale of 2 the page lays itself out in 200
    // by 150.
    o.size = {400, 300};
    o.device_scale = scale;
    auto page = open("/clicks", o);
    bool loaded = false;
    page->load_finished.connect([&](const std::string&, int) { loaded = true; });
    // A click sent before the load ends could come before the page's script has added its
    // listener, and would then be lost.
    ASSERT_TRUE(until([&] { return loaded; }, {page.get()}));
    page->mouse_move({240, 120});
    page->mouse_button({240, 120}, orv::PageButton::Left, true);
    page->mouse_button({240, 120}, orv::PageButton::Left, false);
    // The click is given in frame pixels and the page reports CSS pixels, so at a scale of 2 the
    // point 240,120 becomes 120,60.
    const std::string want = scale == 1.0 ? "240,120" : "120,60";
    // Input reaches the page in order but may land after a script sent later.
    EXPECT_TRUE(until([&] { return eval(*page, "hits.length") != 0; }, {page.get()}));
    EXPECT_EQ(eval(*page, "hits.join(' ')"), want) << "scale " << scale;
    EXPECT_EQ(eval(*page, "devicePixelRatio"), scale);

    // Wheel steps of 40 page pixels times their factor scroll the page.
    page->wheel({200, 150}, orv::WheelStep::Down, 2.0);
    ASSERT_TRUE(until([&] { return eval(*page, "scrollY").get<double>() > 0; }, {page.get()}));
    // A factor of 2 makes 80 frame pixels. The page counts its scroll in CSS pixels, so it reads
    // 80 at a scale of 1 and 40 at a scale of 2.
    EXPECT_EQ(eval(*page, "scrollY"), 80.0 / scale);
  }
}

TEST_F(BrowserSuite, KeysTypeIntoTheFocusedInputAndEnterSubmitsItsForm) {
  auto page = open("/form");
  std::vector<std::string> started;
  page->load_started.connect([&](const std::string& u) { started.push_back(u); });
  bool loaded = false;
  page->load_finished.connect([&](const std::string&, int) { loaded = true; });
  ASSERT_TRUE(until([&] { return loaded; }, {page.get()}));
  // The key code stays that of the capital letter while the text says what is typed, so 'A' with
  // "a" enters a small letter. The flag is set for the capital B. Each key is sent down and then
  // up, the second time as a copy with pressed turned off.
  for (const orv::PageKey& k : {orv::PageKey{'A', "a", false}, orv::PageKey{'B', "B", true}, orv::PageKey{'7', "7", false}}) {
    page->key(k);
    orv::PageKey up = k;
    up.pressed = false;
    page->key(up);
  }
  // This key carries no text and takes away the last character: "aB7" becomes "aB".
  page->key({8, "", false, true});
  page->key({8, "", false, false});
  EXPECT_TRUE(until([&] { return eval(*page, "document.getElementById('q').value") == "aB"; }, {page.get()}));
  // The start of the form's own load may be in the list already. Clearing it makes the next entry
  // the one the submit causes.
  started.clear();
  page->key({13, "", false, true});
  page->key({13, "", false, false});
  ASSERT_TRUE(until([&] { return !started.empty(); }, {page.get()}));
  EXPECT_EQ(started.front(), url("/red?q=aB"));

  // Back returns to the form.
  ASSERT_TRUE(until([&] { return page->url() == url("/red?q=aB") && page->can_go_back(); }, {page.get()}));
  page->go_back();
  ASSERT_TRUE(until([&] { return page->url() == url("/form"); }, {page.get()})) << page->url();
  // Back at the form there is still an entry before it, the one the page held before its first
  // navigation, so both directions are open. The history state may come later than the address,
  // hence the wait.
  EXPECT_TRUE(until([&] { return page->can_go_forward() && page->can_go_back(); }, {page.get()}));
}

TEST_F(BrowserSuite, TheDocumentScriptRunsFirstAndThePageFunctionSendsMessages) {
  BrowserPage::Options o;
  o.document_script = "window.started = 'early';";
  auto page = open("/hello", o);
  std::vector<std::string> messages;
  page->page_message.connect([&](const std::string& m) { messages.push_back(m); });
  ASSERT_TRUE(until([&] { return !messages.empty(); }, {page.get()}));
  // The whole list is compared, so a message sent twice would fail as well as one with the wrong
  // text.
  EXPECT_EQ(messages, std::vector<std::string>{"hello early"});
}

TEST_F(BrowserSuite, DialogsAreDeclinedAtOnceAndLeavingAPageIsAllowed) {
  BrowserPage::Options o;
  o.size = {200, 150};
  // Built by hand because the dialogs open while the page is still loading, and their listener has
  // to be connected by then.
  auto page = std::make_unique<BrowserPage>(browser_, o);
  std::vector<std::string> dialogs;
  page->dialog_dismissed.connect([&](const std::string& type) { dialogs.push_back(type); });
  // An open dialog would stop the page's script, and its load with it.
  ASSERT_TRUE(load(*page, "/dialogs"));
  EXPECT_EQ(eval(*page, "window.after"), 1);
  // alert gives nothing back, so the page notes its name once it returns. A declined confirm gives
  // false and a declined prompt gives null, not its default text 'typed'.
  EXPECT_EQ(eval(*page, "JSON.stringify(answers)"), "[\"alert\",false,null]");
  EXPECT_EQ(dialogs, (std::vector<std::string>{"alert", "confirm", "prompt"}));
  // The page still draws.
  (void)eval(*page, "document.body.style.background = '#ff0000'");
  EXPECT_TRUE(until([&] { return page->frame().width() > 0 && red_at(page->frame(), 100, 75); }, {page.get()}));

  // A page that asks to be kept (after a click, as the browser requires) is left anyway.
  dialogs.clear();
  ASSERT_TRUE(load(*page, "/leave"));
  page->mouse_button({10, 10}, orv::PageButton::Left, true);
  page->mouse_button({10, 10}, orv::PageButton::Left, false);
  // Without the click having landed, the browser would skip the beforeunload dialog and the test
  // would prove nothing about it.
  ASSERT_TRUE(until([&] { return eval(*page, "window.clicked === true") == true; }, {page.get()}));
  // The jump is made from a timer so that the evaluation is answered before its document goes
  // away. Only a finished load of /red counts as having left.
  bool left = false;
  page->load_finished.connect([&](const std::string& u, int) { left = left || u == url("/red"); });
  (void)eval(*page, "setTimeout(() => location.href = '/red', 0), 1");
  EXPECT_TRUE(until([&] { return left; }, {page.get()}));
  EXPECT_EQ(dialogs, std::vector<std::string>{"beforeunload"});
}

TEST_F(BrowserSuite, FailedLoadsReportTheirNetworkErrorsAndHttpStatus) {
  // A port nothing listens on: a hub started and stopped again.
  orv::test::TestHub closed;
  ASSERT_TRUE(closed.start());
  // The address is taken while the hub runs, since its port belongs to it then. Once the hub
  // stops, connecting there is refused.
  const std::string refused = closed.http_base() + "/";
  closed.stop();
  struct Case {
    std::string url;
    int code;
    std::string text;
  };
  // The .invalid top-level domain is reserved and never resolves, so the second case does not
  // depend on the network the test runs in.
  for (const Case& c : {Case{refused, -102, "net::ERR_CONNECTION_REFUSED"},
                        Case{"http://no-such-host.invalid/", -105, "net::ERR_NAME_NOT_RESOLVED"}}) {
    BrowserPage page(browser_, {});
    page.navigate(c.url);
    std::vector<std::string> errors;
    page.load_error.connect([&](const std::string& u, int code, const std::string& text) {
      errors.push_back(u + " " + std::to_string(code) + " " + text);
    });
    ASSERT_TRUE(until([&] { return !errors.empty(); }, {&page})) << c.url;
    EXPECT_EQ(errors.front(), c.url + " " + std::to_string(c.code) + " " + c.text);
  }
  // An HTTP error is still an answer, so it arrives as a finished load with its status and not as
  // a load error.
  auto page = open("/nowhere");
  int status = 0;
  page->load_finished.connect([&](const std::string&, int s) { status = s; });
  ASSERT_TRUE(until([&] { return status != 0; }, {page.get()}));
  EXPECT_EQ(status, 404);
}

TEST_F(BrowserSuite, APopupIsReportedAndNeverOpened) {
  auto page = open("/popup");
  bool loaded = false;
  page->load_finished.connect([&](const std::string&, int) { loaded = true; });
  std::vector<std::string> popups;
  // The flag tells a window opened by a user's action from one a script opens by itself. Here it
  // must be set, as the request comes from a click.
  page->popup_requested.connect([&](const std::string& u, const std::string&, bool gesture) {
    popups.push_back(u + (gesture ? " gesture" : ""));
  });
  ASSERT_TRUE(until([&] { return loaded; }, {page.get()}));
  page->mouse_button({10, 10}, orv::PageButton::Left, true);
  page->mouse_button({10, 10}, orv::PageButton::Left, false);
  ASSERT_TRUE(until([&] { return !popups.empty(); }, {page.get()}));
  EXPECT_EQ(popups.front(), url("/red") + " gesture");
  // The page itself stays where it was.
  EXPECT_EQ(page->url(), url("/popup"));
  Record targets;
  bool listed = false;
  // Asks the browser for its own list of targets, so a popup that was opened without the page
  // object knowing would still be counted. The answer comes through a callback, so listed is
  // cleared before each request; otherwise a second call would go by the first one's list.
  const auto pages_open = [&] {
    listed = false;
    browser_->send("Target.getTargets", Record::object(), "", [&](const Record& r, const std::string&) {
      targets = r["targetInfos"];
      listed = true;
    });
    EXPECT_TRUE(until([&] { return listed; }, {page.get()}));
    return std::count_if(targets.begin(), targets.end(), [&](const Record& t) {
      return t["type"] == "page" && t["url"] == url("/red");
    });
  };
  // Polled rather than checked once, because the popup's target may still be listed for a moment
  // before it is gone.
  EXPECT_TRUE(until([&] { return pages_open() == 0; }, {page.get()}));
}

TEST_F(BrowserSuite, ABrowserThatEndsIsNoticedAndItsPagesGoInert) {
  auto page = open("/red");
  ASSERT_TRUE(until([&] { return page->frames() > 0; }, {page.get()}));
  bool died = false;
  browser_->set_died_handler([&] { died = true; });
  // SIGKILL cannot be caught, so the browser gets no chance to say goodbye and its end has to be
  // noticed from outside.
  ASSERT_EQ(::kill(browser_->pid(), SIGKILL), 0);
  ASSERT_TRUE(until([&] { return died; }));
  EXPECT_FALSE(browser_->alive());
  // With no descriptor left to offer, a caller that waits on read_fd does not go on waiting on a
  // closed pipe.
  EXPECT_EQ(browser_->read_fd(), -1);
  bool answered = false;
  // A request made after the end is still answered, with an error, so a caller waiting for its
  // callback is not left hanging.
  page->evaluate("1", [&](const Record&, const std::string& error) {
    answered = true;
    EXPECT_NE(error, "");
  });
  browser_->pump();
  EXPECT_TRUE(answered);
  // The page is let go after its browser has died, which must work without a process to tell about
  // it.
  page.reset();
}

TEST_F(BrowserSuite, SavedCookiesComeBackIntoABrowserStartedAfterAKilledOneAndGoOnceOneClosesProperly) {
  orv::BrowserSettings s;
  s.profile_dir = orv::fs::join(*profile_, "cookies");
  s.switches = {"disable-gpu", "disable-gpu-compositing", "password-store=basic"};
  // The saved copy sits beside the browser's own store in the same profile, and all three runs
  // below share both.
  s.cookie_file = orv::fs::join(s.profile_dir, "saved-cookies.json");
  // A page of a new browser on the profile, and the cookies it sees.
  struct Run {
    // Declared before page, so that when a Run is destroyed the page goes first and its browser
    // after it.
    std::shared_ptr<Browser> browser;
    std::unique_ptr<BrowserPage> page;
    // The driver only borrows raw pointers, so it is made afresh for each use and must not outlive
    // the Run.
    orv::test::PageDriver driver() const { return {browser.get(), {page.get()}}; }
  };
  // A failed ASSERT in here leaves this lambda but not the test that calls it.
  const auto start = [&](Run& run) {
    std::string error;
    run.browser = Browser::launch(s, error);
    ASSERT_NE(run.browser, nullptr) << error;
    run.page = std::make_unique<BrowserPage>(run.browser, BrowserPage::Options{});
    ASSERT_TRUE(run.driver().load(*run.page, url("/red")));
  };

  Run first;
  start(first);
  // Starting and loading a page write no copy by themselves. Of the two cookies set next, kept has
  // a lifetime of 86400 seconds, one day, while visit has none and so lasts only for the session.
  ASSERT_FALSE(orv::fs::exists(s.cookie_file));
  (void)first.driver().eval(*first.page, "document.cookie = 'kept=yes; max-age=86400'; document.cookie = 'visit=1'; 1");
  std::optional<orv::Error> flushed;
  // The flush is answered later through the callback, so the file may be read only once flushed
  // holds a value.
  first.browser->flush_cookies([&](orv::Error e) { flushed = e; });
  ASSERT_TRUE(first.driver().until([&] { return flushed.has_value(); }));
  EXPECT_EQ(*flushed, orv::Error::Ok);
  const std::optional<std::string> saved = orv::fs::read_file(s.cookie_file);
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"kept\""), std::string::npos) << *saved;
  EXPECT_EQ(saved->find("\"visit\""), std::string::npos) << "a session cookie ends with its browser: " << *saved;

  // Killed well before it writes its own store: the next browser has the
  // cookie from the saved copy.
  ASSERT_EQ(::killpg(first.browser->pid(), SIGKILL), 0);
  // The signal went to the whole process group, helpers included. The end must be noticed before
  // the old run is dropped and another browser starts on the same profile.
  ASSERT_TRUE(first.driver().until([&] { return !first.browser->alive(); }));
  first = Run();
  Run second;
  start(second);
  // The full string is compared, so this also shows that the session cookie did not come back.
  EXPECT_EQ(second.driver().eval(*second.page, "document.cookie"), "kept=yes");

  // Closed properly, it wrote everything itself: the copy goes, the cookie stays.
  second = Run();
  // Assigning an empty Run dropped the second browser while it was alive and answering, which
  // closes it in order. Only such an end removes the copy; after the kill above it had to stay.
  EXPECT_FALSE(orv::fs::exists(s.cookie_file));
  Run third;
  // With the copy gone, what this run sees can only come from the browser's own store.
  start(third);
  EXPECT_EQ(third.driver().eval(*third.page, "document.cookie"), "kept=yes");
}

TEST_F(BrowserSuite, AnAnimatedPageDeliversNoMoreFramesThanTheRateBound) {
  using namespace std::chrono;
  constexpr auto kWindow = seconds(2);
  struct Run {
    int fps;
    std::uint64_t frames = 0;
  };
  // Each frame after the first needs an acknowledgement, and those are at
  // least 1/fps apart; one frame may be on its way at each end of the
  // window. The window is as long as the pumping really took: a loaded
  // machine may hold the last round past its end.
  const auto bound = [&](int fps, duration<double> window) { return std::uint64_t(fps * window.count()) + 2; };
  // A cast that starts (the page's load restarts it) has up to three frames
  // out before the browser waits for an acknowledgement, and the first is
  // acknowledged at once: counting begins after those, once every frame
  // comes in answer to one.
  constexpr std::uint64_t kCastStart = 4;
  // Over exactly two seconds the bound is 15 * 2 + 2 = 32 frames for the first run and 120 * 2 + 2
  // = 242 for the second.
  Run runs[] = {{15}, {120}};
  for (Run& run : runs) {
    orv::BrowserSettings s;
    // The rate is fixed when a browser is launched, so each run needs its own browser and gets a
    // profile of its own.
    s.profile_dir = orv::fs::join(*profile_, "fps" + std::to_string(run.fps));
    s.max_fps = run.fps;
    s.switches = {"disable-gpu", "disable-gpu-compositing"};
    std::string error;
    std::shared_ptr<Browser> browser = Browser::launch(s, error);
    ASSERT_NE(browser, nullptr) << error;
    BrowserPage::Options o;
    o.size = {160, 120};
    BrowserPage page(browser, o);
    page.navigate(url("/animated"));
    const orv::test::PageDriver driver{browser.get(), {&page}};
    ASSERT_TRUE(driver.until([&] { return page.document_frames() > kCastStart; })) << run.fps;
    // Counting starts from the total at this moment, so the burst at the start of the cast is left
    // out of the result.
    const std::uint64_t first = page.frames();
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < kWindow) driver.pump();
    const duration<double> pumped = steady_clock::now() - start;
    run.frames = page.frames() - first;
    EXPECT_LE(run.frames, bound(run.fps, pumped)) << run.fps << " fps over " << pumped.count() << " s";
  }
  // The faster run must pass the 32 frames allowed at 15 fps. If the page could not draw that
  // fast, the first run would have stayed under its bound without any limiting.
  EXPECT_GT(runs[1].frames, bound(15, kWindow)) << "the page draws faster than the low bound, so that bound did the limiting";
}

TEST_F(BrowserSuite, EveryOpenPageKeepsDrawing) {
  BrowserPage::Options o;
  o.size = {160, 120};
  auto first = open("/animated", o);
  ASSERT_TRUE(until([&] { return first->frames() > 0; }, {first.get()}));
  auto second = open("/animated", o);
  ASSERT_TRUE(until([&] { return second->frames() > 0; }, {first.get(), second.get()}));
  // The older page is not put behind the newer one.
  const std::uint64_t a = first->frames(), b = second->frames();
  // Both pages have to gain more than five frames within the same wait, so one that stopped when
  // the other opened would fail it.
  EXPECT_TRUE(until([&] { return first->frames() > a + 5 && second->frames() > b + 5; }, {first.get(), second.get()}))
      << first->frames() - a << " and " << second->frames() - b << " new frames";
}

TEST_F(BrowserSuite, ABrowserHasSpokenOnceItAnswersAndAProgramThatNeverSpeaksEndsWithoutAGrace) {
  EXPECT_TRUE(until([&] { return browser_->spoke(); }));
  orv::BrowserSettings s;
  s.executable = silent_program();
  ASSERT_FALSE(s.executable.empty());
  s.profile_dir = orv::fs::join(*profile_, "silent-profile");
  std::string error;
  std::unique_ptr<Browser> mute = Browser::launch(s, error);
  ASSERT_NE(mute, nullptr) << error;
  // One pump gives the object a chance to read from the program. Silence alone must not make it
  // count as dead.
  mute->pump();
  EXPECT_TRUE(mute->alive());
  EXPECT_FALSE(mute->spoke());
  // Kept now because the object is gone by the time the process is looked for.
  const int pid = mute->pid();
  const auto start = std::chrono::steady_clock::now();
  // Destroying the object ends the program. As it has never spoken, nobody waits for it to close
  // by itself, and the one second limit below checks that.
  mute.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "no close is asked of it";
  // Signal 0 delivers nothing and only asks whether the process exists. A process that ended but
  // was not reaped would still be found, so -1 with ESRCH means it is gone altogether.
  EXPECT_EQ(::kill(pid, 0), -1) << "ended and reaped";
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(BrowserSuite, OnlyAValidToolsPortIsAnnouncedWithAWarningLine) {
  // 0 leaves the tools off and 70000 is beyond the highest port, 65535, so only 9333 may be
  // announced.
  for (int port : {0, 70000, 9333}) {
    orv::BrowserSettings s;
    // The warning is looked for straight after the launch, so a program that never answers is
    // enough and no real browser opens a port.
    s.executable = silent_program();
    s.profile_dir = orv::fs::join(*profile_, "tools-profile");
    s.devtools_port = port;
    orv::log::Capture log(true);
    std::string error;
    std::unique_ptr<Browser> b = Browser::launch(s, error);
    ASSERT_NE(b, nullptr) << error;
    const bool warned = log.contains("WARNING: browser developer tools open on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(warned, port == 9333) << port;
    // The refused ports are also checked against the plain words, so a line with another port or
    // another wording would be caught too.
    if (port != 9333) {
      EXPECT_FALSE(log.contains("developer tools")) << port;
    }
  }
}

TEST(BrowserCommandLine, SettingsBecomeSwitchesAndOnlyAValidPortOpensTools) {
  orv::BrowserSettings s;
  s.profile_dir = "/tmp/p";
  s.proxy_server = "proxy.lan:3128";
  s.proxy_bypass = "localhost,127.0.0.1";
  s.switches = {"disable-gpu"};
  auto has = [](const std::vector<std::string>& v, const std::string& a) {
    return std::find(v.begin(), v.end(), a) != v.end();
  };
  // The switches are built from the settings alone, so this test starts no process and the proxy
  // and folder need not exist.
  std::vector<std::string> args = Browser::command_line(s);
  EXPECT_TRUE(has(args, "--remote-debugging-pipe"));
  EXPECT_TRUE(has(args, "--user-data-dir=/tmp/p"));
  EXPECT_TRUE(has(args, "--proxy-server=proxy.lan:3128"));
  EXPECT_TRUE(has(args, "--proxy-bypass-list=localhost,127.0.0.1"));
  EXPECT_TRUE(has(args, "--disable-gpu"));
  // The word is searched for in every argument, values included, so the folder, proxy and switches
  // set above must not contain it themselves.
  EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find("port") != std::string::npos; }));
  for (int port : {0, -5, 70000}) {
    s.devtools_port = port;
    args = Browser::command_line(s);
    EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find("port") != std::string::npos; }));
  }
  s.devtools_port = 9222;
  args = Browser::command_line(s);
  EXPECT_TRUE(has(args, "--remote-debugging-port=9222"));
  // The tools are bound to the loopback address, so other machines cannot reach them.
  EXPECT_TRUE(has(args, "--remote-debugging-address=127.0.0.1"));
}

TEST(BrowserEnd, HowTheProcessEndedIsKeptAndLoggedAndAClosedPipeNeverEndsTheCaller) {
  // Programs that start like a browser and end in their own ways. Each
  // speaks no protocol; the browser object only has to notice the end.
  struct Case {
    // Also used as the program's file name, so it must be different for each case and valid in a
    // path.
    const char* name;
    const char* script;
    // The test ends it with SIGKILL; else it sends a command once the
    // program no longer reads them.
    bool killed;
    orv::BrowserEnd how;
    // Goes with how: the signal's number, the exit code, or 0 when the pipe closed and there is
    // neither.
    int value;
    const char* cause;
  };
  // The last script closes descriptors 3 and 4, the two ends of the protocol pipe it was given,
  // and then sleeps on. The process is alive but deaf, so its end can be told only from the pipe.
  const Case cases[] = {
      {"killed", "exec sleep 30", true, orv::BrowserEnd::Signalled, SIGKILL, "signal 9 (Killed)"},
      {"exits", "exit 3", false, orv::BrowserEnd::Exited, 3, "exit code 3"},
      {"stops reading", "exec 3<&- 4>&-; exec sleep 30", false, orv::BrowserEnd::PipeClosed, 0, "pipe closed"},
  };
  const std::string dir = orv::fs::make_temp_dir("orvane-browser-end");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = orv::fs::join(dir, c.name);
    ASSERT_EQ(orv::fs::write_file(program, std::string("#!/bin/sh\n") + c.script + "\n"), orv::Error::Ok);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    orv::BrowserSettings s;
    s.executable = program;
    s.profile_dir = orv::fs::join(dir, "profile");
    // Capturing begins before the launch and anew for each case, so the lines checked below belong
    // to this program alone.
    orv::log::Capture log(true);
    std::string error;
    std::unique_ptr<Browser> b = Browser::launch(s, error);
    ASSERT_NE(b, nullptr) << error;
    const int pid = b->pid();
    if (c.killed) {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
    } else {
      // Until its command pipe has no reader left, a command still goes in.
      ASSERT_TRUE(orv::test::poll_until(
          [&] {
            // Writing to a pipe without a reader raises SIGPIPE, which by default would end the
            // test itself; getting past this loop shows that it does not. A failed write may be
            // the first sign that a program is gone, yet one that exited must still be reported
            // with its exit code.
            b->send("Browser.getVersion", Record::object());
            b->pump();
            return !b->alive();
          },
          [] { std::this_thread::yield(); }, std::chrono::seconds(10)));
    }
    // The killed program is waited for here. The other two cases have already been seen to end, so
    // for them this is over at once.
    ASSERT_TRUE(orv::test::poll_until([&] { b->pump(); return !b->alive(); }, [] { std::this_thread::yield(); },
                                      std::chrono::seconds(10)));
    ASSERT_TRUE(b->exit().has_value());
    EXPECT_EQ(b->exit()->how, c.how);
    EXPECT_EQ(b->exit()->value, c.value);
    EXPECT_EQ(orv::describe(*b->exit()), c.cause);
    // The whole list is compared, so the end must be logged exactly once, even though pump ran
    // many times around it.
    EXPECT_EQ(log.matching("ORVANE_WEB browser ended"),
              std::vector<std::string>{"ORVANE_WEB browser ended pid=" + std::to_string(pid) + " cause=" + c.cause});
  }
  (void)orv::fs::remove_all(dir);
}

}  // namespace
