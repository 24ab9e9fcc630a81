// Web windows on the real headless browser, with pages served over HTTPS
// by a local server whose authority is trusted in the browser's store under
// the user's home: pixels, clicks, typing, load failures, the address rule,
// popups and a browser that dies.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/input/input_state.h"
#include "engine/web/page_sound.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/scene/button.h"
#include "engine/scene/label.h"
#include "shell/panels/browser_host.h"
#include "shell/panels/cef_web_producer.h"
#include "tests/shell/panels/browser_windows_fixture.h"
#include "tests/support/test_hub_tls.h"
#include "tests/support/trusted_site.h"

using namespace orv;
using namespace orv::shell;

namespace {

// Written by the tests and read in pages(). It outlives a single test, so SetUp clears it and
// /missing is a 404 until a test says otherwise.
std::atomic<bool> g_missing_found{false};
// A test arms it before it asks for /hang, waits for arrived(), and releases it on each way out,
// also when an assertion is about to end the test.
test::HangingPage g_hang;

using test::html;

// Looks at the path alone, so a form sent to /next with any query gets the blue page. A path that
// no branch names falls through to the 404, which the failure tests count on.
std::optional<test::HubReply> pages(const test::HubRequest& r) {
  if (r.path == "/red") return html("<html><body style='margin:0;background:#ff0000'></body></html>");
  // The hits are kept in viewport coordinates, which are the window's own pixels. The body is made
  // tall so that a drag has something to scroll.
  if (r.path == "/clicks")
    return html(
        "<html><body style='margin:0;height:3000px'><script>window.hits=[];"
        "addEventListener('click',e=>hits.push(e.clientX+','+e.clientY));</script></body></html>");
  // The script focuses the field while the page loads, before any tap. The field covers 400 by 60
  // pixels from the corner, so a tap at 100,30 lands inside it, and Enter sends the form to /next
  // as ?q=...
  if (r.path == "/form")
    return html(
        "<html><body style='margin:0'><form action='/next'><input id='q' name='q' "
        "style='position:absolute;left:0;top:0;width:400px;height:60px'></form>"
        "<script>q.focus()</script></body></html>");
  // Field a covers y 0 to 60 and field b y 100 to 160, so a tap at 100,30 reaches only a. Field b
  // is there for the page to move its focus to.
  if (r.path == "/fields")
    return html(
        "<html><body style='margin:0'><input id='a' style='position:absolute;left:0;top:0;width:400px;height:60px'>"
        "<input id='b' style='position:absolute;left:0;top:100px;width:400px;height:60px'></body></html>");
  // Two ways to a new window, told apart by where the click lands. At 50,50 it hits the link and
  // the script ignores it, as y is not past 200. At 300,400 it misses the link and the script
  // opens /red over plain http.
  if (r.path == "/links")
    return html(
        "<html><body style='margin:0'><a id='blank' href='/red' target='_blank' style='position:absolute;left:0;"
        "top:0;width:200px;height:100px'>new</a><script>addEventListener('click',e=>{if(e.clientY>200)"
        "window.open(location.href.replace('https:','http:').replace('/links','/red'))})</script></body></html>");
  if (r.path == "/hang") return g_hang.serve();
  if (r.path == "/next") return html("<html><body style='margin:0;background:#0000ff'>next</body></html>");
  if (r.path == "/popup")
    return html("<html><body style='margin:0;height:100%'><script>addEventListener('click',()=>window.open('/red'))"
                "</script></body></html>");
  // The tone starts in a click handler because browsers hold audio back until the user acts. A
  // second click changes nothing, since window.ctx is then set. window.started is the document's
  // time origin, which differs after a reload, so an equal value later proves the same document.
  if (r.path == "/tone")
    return html(
        "<html><body style='margin:0;height:100%'><script>window.started=performance.timeOrigin;"
        "addEventListener('click',()=>{if(window.ctx)return;window.ctx=new AudioContext();"
        "const o=ctx.createOscillator();o.frequency.value=440;const g=ctx.createGain();g.gain.value=0.5;"
        "o.connect(g);g.connect(ctx.destination);o.start();})</script></body></html>");
  // While the flag is false this falls through to the 404 below, so one address can fail first and
  // load on a later Reload.
  if (r.path == "/missing" && g_missing_found) return html("<html><body>found</body></html>");
  return test::HubReply{404, {{"Content-Type", "text/html"}}, "<html><body>not here</body></html>"};
}

// One site serves the whole suite, and each test puts its own windows on it. The helpers split in
// two: eval asks the page's script what it saw, while tap and the window's own state show the
// shell's side, so a test can check that both agree.
class BrowserWindows : public test::BrowserWindowsBase {
 protected:
  // The flag goes to the base unchanged. Only PageSound passes true, to have the sound mixed into
  // memory where a test can read it.
  explicit BrowserWindows(bool loopback_audio = false) : BrowserWindowsBase(loopback_audio) {}
  static void SetUpTestSuite() { start_site(pages); }
  void SetUp() override {
    BrowserWindowsBase::SetUp();
    g_missing_found = false;
  }

  // What the window and its page say, for failure messages.
  static std::string state(ARPanel* w) {
    CefWebProducer* p = cef(w);
    if (!p) return "no browser page";
    // The window can have a producer and yet no page, as when the browser program is missing, so
    // the page is checked before its address is read.
    return "state=" + w->page_state() + " url=" + w->web_url() + " page=" + (p->page() ? p->page()->url() : "-") +
           " loading=" + p->loading_url() + " failed=" + p->failed_url();
  }
  // A window put at the page, once its page painted.
  ARPanel* open(const std::string& id, const std::string& path) { return open_at(id, url(path)); }
  // The page answers later through the callback, so this waits until it has come. A script error
  // fails the test and names the script. It needs a live page: cef(w)->page() must not be null. A
  // script that yields nothing, such as reading an unset variable, gives a null Record.
  Record eval(ARPanel* w, const std::string& script) {
    Record value;
    bool done = false;
    cef(w)->page()->evaluate(script, [&](const Record& v, const std::string& error) {
      EXPECT_EQ(error, "") << script;
      value = v;
      done = true;
    });
    EXPECT_TRUE(until([&] { return done; })) << script;
    return value;
  }
  // Goes straight to the producer in page pixels, past the pointer and the hit test of the scene.
  // Down and up share one pixel, which makes it a click and not a drag.
  void tap(ARPanel* w, Vec2i at) {
    w->producer()->pointer(at, "down");
    w->producer()->pointer(at, "up");
  }
};

TEST_F(BrowserWindows, APutWindowShowsItsPageInItsTextureAtTheWindowsPixelSize) {
  const Record result = put(web("red", url("/red")));
  EXPECT_EQ(result["ok"], true) << result.dump();
  // ok alone does not tell that the page loaded, since a put whose page failed is also answered
  // with ok true. The missing msg is what tells the two apart.
  EXPECT_FALSE(result.contains("msg")) << result.dump();
  ARPanel* w = window("red");
  ASSERT_NE(cef(w), nullptr) << "a web window on the desktop with --cef-web uses the browser";
  // The open waits for the page: once the put is answered its pixels show.
  EXPECT_TRUE(painted(w)) << state(w);
  EXPECT_TRUE(red(texel(w, {0.5f, 0.5f}))) << state(w);
  const auto t = w->producer()->display_texture();
  // The texture must match the viewport exactly, not a scaled copy of it. The two texels near
  // opposite corners then show that the page fills it, as its body has no margin.
  EXPECT_EQ(Vec2i(t->width(), t->height()), w->web_viewport_size());
  EXPECT_TRUE(red(texel(w, {0.01f, 0.01f})) && red(texel(w, {0.99f, 0.99f})));
  EXPECT_EQ(w->web_url(), url("/red"));
  EXPECT_TRUE(w->open_error().empty());
}

TEST_F(BrowserWindows, AClickAtAWindowPixelReachesThePageThereAndADragScrollsIt) {
  ARPanel* w = open("clicks", "/clicks");
  ASSERT_NE(w, nullptr);
  tap(w, {300, 200});
  tap(w, {17, 401});
  // Joining the hits checks number, order and position at once. The page handles input in its own
  // process, so the value is polled for.
  EXPECT_TRUE(until([&] { return eval(w, "hits.join(' ')") == "300,200 17,401"; }));
  // The content follows the pointer: 80 px up is one wheel step down of factor 2.
  w->producer()->pointer({300, 200}, "down");
  // From y 200 to y 120 the pointer moves up by 80, and the page has to scroll down by the same
  // 80.
  w->producer()->pointer({300, 120}, "move");
  w->producer()->pointer({300, 120}, "up");
  EXPECT_TRUE(until([&] { return eval(w, "scrollY") == 80; }));
  EXPECT_EQ(eval(w, "hits.length"), 2) << "a drag does not click";
}

TEST_F(BrowserWindows, TypedTextLandsInTheFocusedFieldEnterSubmitsAndBackReturns) {
  ARPanel* w = open("form", "/form");
  ASSERT_NE(w, nullptr);
  w->set_focused(true);
  ASSERT_TRUE(cef(w)->editing());
  // The field took focus while loading, so the window knows no field yet:
  // the text goes as keys.
  EXPECT_EQ(cef(w)->get_field_generation(), 0);
  cef(w)->type_text("Hi 5");
  EXPECT_TRUE(until([&] { return eval(w, "q.value") == "Hi 5"; }));
  cef(w)->press_key("Enter");
  // The form encodes the space as a plus sign, so "Hi 5" becomes q=Hi+5 in the address.
  ASSERT_TRUE(until([&] { return w->web_url() == url("/next?q=Hi+5") && painted(w); }));
  EXPECT_TRUE(w->browse("back"));
  ASSERT_TRUE(until([&] { return w->web_url() == url("/form") && painted(w); })) << state(w);

  // A tap on the field tells the window a field has focus; the hub's text
  // then goes in through the page (after what the restored page kept), and
  // submit sends the form.
  w->set_focused(true);
  (void)eval(w, "q.blur()");
  // The blur just before makes this tap a real change of focus. Without it the field might hold
  // the focus already and the page would have nothing new to report.
  tap(w, {100, 30});
  // Both are waited for, because type_into_field needs a field that the window knows, and
  // generation 0 means it knows none.
  ASSERT_TRUE(until([&] { return w->text_focused() && cef(w)->get_field_generation() > 0; }));
  EXPECT_TRUE(w->type_into_field("more", true));
  // The restored field still held "Hi 5" and the new text went in after it, which gives Hi+5more.
  // The true passed above is what sends the form.
  ASSERT_TRUE(until([&] { return w->web_url() == url("/next?q=Hi+5more") && painted(w); }));
  EXPECT_FALSE(w->text_focused()) << "a new page clears the field focus";
}

TEST_F(BrowserWindows, FailedLoadsShowTheFailureCardWithReload) {
  // Starting a hub and stopping it again yields a port on which nothing listens, so the connection
  // is refused at once and does not hang.
  test::TestHub closed;
  ASSERT_TRUE(closed.start());
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.port()) + "/";
  closed.stop();
  struct Case {
    const char* id;
    std::string url;
    std::string host;
  };
  // Three different causes end in the same card: a server that answers 404, a port that refuses,
  // and a name that cannot resolve, as .invalid is a reserved ending.
  const Case cases[] = {{"missing", url("/missing"), "127.0.0.1"},
                        {"refused", refused, "127.0.0.1"},
                        {"unknown", "https://no-such-host.invalid/", "no-such-host.invalid"}};
  for (const Case& c : cases) {
    // The window stands with its card, and the put says the page is not there.
    const Record result = put(web(c.id, c.url));
    ASSERT_TRUE(result.is_object()) << c.id;
    EXPECT_EQ(result["ok"], true) << c.id;
    // The put itself succeeded, so ok stays true and msg carries the failure. It names the host
    // alone, without port or path.
    EXPECT_EQ(result["msg"], "The page did not load: " + c.host) << c.id;
    ARPanel* w = window(c.id);
    ASSERT_NE(cef(w), nullptr) << c.id;
    EXPECT_EQ(w->page_state(), "failure") << c.id;
    EXPECT_EQ(card_message(w), "Can't reach " + c.host) << c.id;
    ASSERT_NE(w->status_card()->reload(), nullptr) << c.id;
    EXPECT_TRUE(w->status_card()->reload()->is_visible()) << c.id;
  }
  // Reload tries the failed address again.
  g_missing_found = true;
  ARPanel* w = window("missing");
  EXPECT_TRUE(w->browse("reload"));
  // The state changes inside browse, before a frame runs, so the card of the old failure is gone
  // at once and the wait below cannot be met by stale state.
  EXPECT_EQ(w->page_state(), "loading");
  ASSERT_TRUE(until([&] { return painted(w); })) << state(w);
  EXPECT_EQ(eval(w, "document.body.textContent"), "found");
}

// A page served with a certificate the browser's store does not hold gets
// a card of its own, which says how to trust a local authority; a host that
// does not answer keeps the plain card. The put's answer is the same for both.
TEST_F(BrowserWindows, ACertificateTheBrowserDoesNotTrustShowsItsOwnCardAndAnUnreachableHostThePlainOne) {
  // The certificate names the very address that is asked for, so the name matches and only the
  // unknown issuer is left as a reason to refuse it.
  const test::TestCertificate stranger = test::make_self_signed_certificate({"127.0.0.1"});
  test::TestHub untrusted;
  ASSERT_TRUE(untrusted.start_tls(stranger.cert_pem, stranger.key_pem));
  untrusted.set_http_handler([](const test::HubRequest&) -> std::optional<test::HubReply> { return html("<p>hi</p>"); });
  test::TestHub closed;
  ASSERT_TRUE(closed.start());
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.port()) + "/";
  closed.stop();
  struct Case {
    const char* id;
    std::string url;
    PageFailure failure;
    const char* title;
    const char* message;
  };
  // Both cases fail on the same host, so the put gives one and the same answer. Only
  // page_failure() and the card tell them apart.
  const Case cases[] = {
      {"stranger", untrusted.http_base() + "/", PageFailure::Untrusted, ViewProducer::UNTRUSTED_TITLE,
       "Untrusted certificate from 127.0.0.1"},
      {"refused", refused, PageFailure::Unreachable, "127.0.0.1", "Can't reach 127.0.0.1"},
  };
  for (const Case& c : cases) {
    const Record result = put(web(c.id, c.url));
    EXPECT_EQ(result["msg"], "The page did not load: 127.0.0.1") << c.id << " " << result.dump();
    ARPanel* w = window(c.id);
    ASSERT_NE(cef(w), nullptr) << c.id;
    ASSERT_EQ(w->page_state(), "failure") << c.id << " " << state(w);
    EXPECT_EQ(w->page_failure(), c.failure) << c.id;
    ViewProducer* card = w->status_card();
    ASSERT_NE(card, nullptr) << c.id;
    EXPECT_EQ(card->status_title()->text(), c.title) << c.id;
    EXPECT_EQ(card_message(w), c.message) << c.id;
    // The hint's text is set on both cards, but it is shown only for the untrusted certificate.
    // That is why visibility and text are checked apart.
    EXPECT_EQ(card->status_hint()->is_visible(), c.failure == PageFailure::Untrusted) << c.id;
    EXPECT_NE(card->status_hint()->text().find("NSS"), std::string::npos) << c.id;
    EXPECT_TRUE(card->reload()->is_visible()) << c.id;
  }
  untrusted.stop();
}

TEST_F(BrowserWindows, AnAddressOutsideTheRuleIsBlankedAndReloadReturnsToTheLastAllowedPage) {
  ARPanel* w = open("rule", "/red");
  ASSERT_NE(w, nullptr);
  // Host, port and path are those of the allowed page. Only the scheme differs, so it is the
  // scheme that puts this address outside the rule.
  const std::string plain = "http://127.0.0.1:" + std::to_string(site_->hub().port()) + "/red";
  (void)eval(w, "location.href = '" + plain + "'");
  ASSERT_TRUE(until([&] { return w->page_state() == "failure"; }));
  EXPECT_EQ(card_message(w), "Can't reach 127.0.0.1");
  // The producer remembers the refused address as the failed one, while web_url() below stays at
  // the last allowed page. Reload goes by the latter, so it cannot lead back to the refused
  // address.
  EXPECT_EQ(cef(w)->failed_url(), plain);
  // The page itself is sent to about:blank, so the refused content does not go on running behind
  // the card.
  EXPECT_TRUE(until([&] { return cef(w)->page()->url() == "about:blank"; }));
  EXPECT_EQ(w->web_url(), url("/red"));
  EXPECT_TRUE(w->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(w) && red(texel(w, {0.5f, 0.5f})); })) << state(w) << " texel=" << texel(w, {0.5f, 0.5f}).to_hex();
  EXPECT_FALSE(w->browse("load", plain)) << "a load outside the rule is refused";
}

TEST_F(BrowserWindows, APopupLoadsInTheSameWindow) {
  ARPanel* w = open("popup", "/popup");
  ASSERT_NE(w, nullptr);
  tap(w, {50, 50});
  // The click opens /red as a popup. No second window appears for it: the address of this window
  // changes, and it paints again.
  ASSERT_TRUE(until([&] { return w->web_url() == url("/red") && painted(w); }));
  EXPECT_TRUE(until([&] { return red(texel(w, {0.5f, 0.5f})); }));
}

TEST_F(BrowserWindows, ABrowserThatDiesShowsTheFailureCardAndTheNextWindowStartsANewOne) {
  ARPanel* first = open("first", "/red");
  ASSERT_NE(first, nullptr);
  std::shared_ptr<Browser> browser = BrowserHost::of(f.tree()).browser();
  ASSERT_NE(browser, nullptr);
  // Noted before the kill, since the host's browser is another one afterwards and the two pids are
  // compared.
  const int old_pid = browser->pid();
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);
  ASSERT_TRUE(until([&] { return first->page_state() == "failure"; }));
  EXPECT_EQ(card_message(first), "Can't reach 127.0.0.1");

  // A new window needs a live browser, so opening it brings up a new process. The first window
  // keeps its failed page meanwhile, until its own Reload.
  ARPanel* second = open("second", "/red");
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(until([&] { return red(texel(second, {0.5f, 0.5f})); }));
  EXPECT_NE(BrowserHost::of(f.tree()).browser()->pid(), old_pid);
  // Reload in the first window replaces its dead page.
  EXPECT_TRUE(first->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(first) && red(texel(first, {0.5f, 0.5f})); })) << state(first);
}

TEST_F(BrowserWindows, AMissingBrowserProgramShowsTheFailureAtOnceAndReloadTriesAgain) {
  // The override lives in the environment of the tree, not of the test process, and names a file
  // that does not exist.
  f.tree().os().set_env("ORVANE_WEB_BROWSER", fs::join(site_->home(), "no-such-browser"));
  const Record result = put(web("nobrowser", url("/red")));
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["msg"], "The page did not load: 127.0.0.1");
  ARPanel* w = window("nobrowser");
  ASSERT_NE(cef(w), nullptr);
  EXPECT_EQ(w->page_state(), "failure");
  // The browser never started, so the window has a producer but no page. Calling eval on it here
  // would go through a null pointer.
  EXPECT_EQ(cef(w)->page(), nullptr);
  ASSERT_NE(w->status_card()->reload(), nullptr);
  EXPECT_TRUE(w->status_card()->reload()->is_visible());
  EXPECT_TRUE(w->browse("reload"));
  // browse returned true because the reload was accepted, not because it worked. The failure is
  // known at once, with no frame in between.
  EXPECT_EQ(w->page_state(), "failure") << "the program is still missing";

  // Without the override the usual program is found again. The environment is read anew on each
  // start, so the same window recovers by Reload.
  f.tree().os().set_env("ORVANE_WEB_BROWSER", std::nullopt);
  EXPECT_TRUE(w->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(w) && red(texel(w, {0.5f, 0.5f})); })) << state(w);
}

TEST_F(BrowserWindows, ABrowserThatNeverSpeaksFailsAtItsStartUpDeadlineAndReloadReplacesIt) {
  const std::string silent = fs::join(site_->home(), "silent-browser");
  // The script starts as a browser would but never says a word. Its exec replaces the shell, so
  // the pid the host knows is that of the sleeping process itself, and the later check that it is
  // gone tests the right one.
  ASSERT_EQ(fs::write_file(silent, "#!/bin/sh\nexec sleep 60\n"), Error::Ok);
  ASSERT_EQ(::chmod(silent.c_str(), 0755), 0);
  f.tree().os().set_env("ORVANE_WEB_BROWSER", silent);
  const std::int64_t seq = f.send_ops(Record::array({Record{{"op", "put"}, {"thing", web("silent", url("/red"))}}}));
  // The window stands in the room before its put is answered.
  ARPanel* w = nullptr;
  // The put is not answered yet, so the usual way of opening a window, which waits for the answer,
  // cannot be used. The window is looked up in the room on each try until it has its browser
  // producer.
  ASSERT_TRUE(until([&] {
    room->content()->walk_descendants([&](Node* n) {
      if (auto* p = dynamic_cast<ARPanel*>(n); p && p->id() == "silent") w = p;
      return true;
    });
    return cef(w) != nullptr;
  }));
  const int old_pid = BrowserHost::of(f.tree()).browser()->pid();

  // The put is answered at its deadline with the page still loading.
  frames(1, double(Scene::OPEN_TIMEOUT_MS));
  ASSERT_TRUE(until([&] { return !f.ack_of(seq).is_null(); }));
  const Record result = f.ack_of(seq)["results"][0];
  EXPECT_EQ(result["ok"], true) << result.dump();
  // A page that is still loading at the deadline is neither loaded nor failed. The put is answered
  // with ok and no msg, and the window goes on waiting.
  EXPECT_FALSE(result.contains("msg")) << result.dump();
  EXPECT_EQ(w->page_state(), "loading") << state(w);

  frames(1, double(CefWebProducer::STARTUP_TIMEOUT_MS));
  EXPECT_EQ(w->page_state(), "failure") << state(w);
  EXPECT_TRUE(cef(w)->startup_failed());
  EXPECT_EQ(card_message(w), "Can't reach 127.0.0.1");
  // What such a browser reports later is not believed.
  BrowserPage* page = cef(w)->page();
  ASSERT_NE(page, nullptr);
  // The three signals are emitted by hand, as if the browser woke up late. The window has given up
  // on it, so neither its state nor its two addresses may move to /next.
  page->load_started.emit(url("/next"));
  page->address_changed.emit(url("/next"));
  page->popup_requested.emit(url("/next"), "new_window", true);
  EXPECT_EQ(w->page_state(), "failure");
  EXPECT_EQ(cef(w)->failed_url(), url("/red"));
  EXPECT_EQ(w->web_url(), url("/red"));

  // Reload starts another browser; the silent one is gone.
  EXPECT_TRUE(w->browse("reload"));
  EXPECT_EQ(w->page_state(), "loading");
  const int new_pid = BrowserHost::of(f.tree()).browser()->pid();
  EXPECT_NE(new_pid, old_pid);
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH means that it has ended
  // and was also reaped, since a zombie would still be found.
  EXPECT_EQ(::kill(old_pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  f.tree().os().set_env("ORVANE_WEB_BROWSER", std::nullopt);
  // The browser started by the last Reload is a silent one too, as the override was removed only
  // after it. It must pass its own start-up deadline before the next Reload brings up the real
  // program.
  frames(1, double(CefWebProducer::STARTUP_TIMEOUT_MS));
  EXPECT_TRUE(w->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(w) && red(texel(w, {0.5f, 0.5f})); })) << state(w);
}

TEST_F(BrowserWindows, TheDesktopMouseClicksThePageAtItsHitPixelAndDesktopKeysTypeIntoIt) {
  ARPanel* w = open("mouse", "/clicks");
  ASSERT_NE(w, nullptr);
  aim_mouse_ahead();
  auto* head = dynamic_cast<Camera*>(Viewport::of(f.tree().root())->scene_root()->find_child("Head"));
  ASSERT_NE(head, nullptr);
  InputState& input = *InputState::of(f.tree());
  // Where a page pixel's centre shows on the screen.
  const auto screen_of = [&](ARPanel* window, Vec2i pixel) {
    // Half a pixel is added to aim at the pixel's centre and not at its corner, where rounding
    // could pick the neighbour.
    const Vec2 uv = (Vec2(pixel) + 0.5f) / Vec2(window->producer()->px());
    const Vec2 cs = window->content_size();
    // Pixels count downward and the window's y axis points up, so y is flipped. For example uv
    // 0.25,0.25 gives a quarter of the width to the left of the centre and a quarter of the height
    // above it.
    const Vec3 local = window->content_center() + Vec3((uv.x - 0.5f) * cs.x, (0.5f - uv.y) * cs.y, 0.0f);
    return head->unproject_position(window->global_transform() * local);
  };
  const auto click = [&](ARPanel* window, Vec2i pixel) {
    input.move_mouse_to(screen_of(window, pixel));
    // Move, press and release each get frames of their own. The pointer has to be over the right
    // spot before the press, and the press must be seen before the release.
    frames(2);
    input.press_mouse_button(MouseButton::Left);
    frames(2);
    input.release_mouse_button(MouseButton::Left);
    frames(2);
  };
  click(w, {300, 200});
  click(w, {40, 500});
  EXPECT_TRUE(until([&] { return eval(w, "hits.join(' ')") == "300,200 40,500"; })) << eval(w, "hits.join(' ')").dump();
  // The first window goes before the second one opens, so it cannot cover the field or take the
  // keys meant for it.
  ASSERT_TRUE(scene->remove("mouse"));

  // A click on the field gives it the focus; the desktop's keys then reach it.
  ARPanel* form = open("keys", "/form");
  ASSERT_NE(form, nullptr);
  (void)eval(form, "q.blur()");
  click(form, {100, 30});
  // Both are needed before typing: the page has to report its field, and the window has to accept
  // the desktop's keys. Text sent earlier could be lost.
  ASSERT_TRUE(until([&] { return form->text_focused() && form->takes_keys(); }));
  input.type_text("Hi");
  // "Hi" less its last letter is "H", and "ey" makes it "Hey". The result proves that text and
  // keys arrive in the order in which they were sent.
  input.press_key(Key::Backspace);
  input.release_key(Key::Backspace);
  input.type_text("ey");
  EXPECT_TRUE(until([&] { return eval(form, "q.value") == "Hey"; })) << eval(form, "q.value").dump();
  input.press_key(Key::Enter);
  input.release_key(Key::Enter);
  EXPECT_TRUE(until([&] { return form->web_url() == url("/next?q=Hey") && painted(form); })) << state(form);
}

TEST_F(BrowserWindows, ACrashedRendererShowsTheFailureCardAndReloadPaintsAgain) {
  ARPanel* w = open("crash", "/red");
  ASSERT_NE(w, nullptr);
  std::shared_ptr<Browser> browser = BrowserHost::of(f.tree()).browser();
  // The command below is addressed by session. An empty one would not name this page, so it is
  // ruled out first.
  ASSERT_FALSE(cef(w)->page()->session().empty());
  // Page.crash is a DevTools command that ends the renderer of the addressed page. The browser
  // process lives on, so Reload needs no new browser.
  browser->send("Page.crash", Record::object(), cef(w)->page()->session());
  ASSERT_TRUE(until([&] { return w->page_state() == "failure"; })) << state(w);
  EXPECT_EQ(card_message(w), "Can't reach 127.0.0.1");
  EXPECT_TRUE(browser->alive()) << "only the page's renderer ended";
  EXPECT_TRUE(w->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(w) && red(texel(w, {0.5f, 0.5f})); })) << state(w);
}

TEST_F(BrowserWindows, AStoppedLoadShowsNoFailureCard) {
  ARPanel* w = open("stop", "/red");
  ASSERT_NE(w, nullptr);
  std::vector<int> codes;
  // Connected only after /red has loaded, so the list holds nothing but what the stopped load
  // reports.
  cef(w)->page()->load_error.connect([&](const std::string&, int code, const std::string&) { codes.push_back(code); });
  g_hang.arm();
  EXPECT_TRUE(w->browse("load", url("/hang")));
  ASSERT_EQ(w->page_state(), "loading");
  // FAIL returns from the test, so the held request is released first.
  if (!until([&] { return g_hang.arrived(); })) {
    g_hang.release();
    FAIL() << "the page was not asked for";
  }
  cef(w)->page()->stop_loading();
  // The result is stored and not asserted here, so that the release below runs even when no error
  // came.
  const bool stopped = until([&] { return !codes.empty(); });
  g_hang.release();
  ASSERT_TRUE(stopped);
  // Stopping reports exactly one load error, with code -3. The checks after it show that the
  // window does not take this code for a failure.
  EXPECT_EQ(codes, std::vector<int>{-3});
  // Some frames for a wrong reaction to show up, since the checks below are for things that must
  // not happen.
  frames(3);
  EXPECT_NE(w->page_state(), "failure") << state(w);
  EXPECT_TRUE(cef(w)->failed_url().empty());
}

TEST_F(BrowserWindows, LinksToANewWindowLoadInTheWindowAndAPopupOutsideTheRuleIsDropped) {
  ARPanel* w = open("links", "/links");
  ASSERT_NE(w, nullptr);
  std::vector<std::string> popups;
  // A dropped popup leaves no trace on the window. The page's own signal shows when the request
  // has arrived, so there is something to wait for.
  cef(w)->page()->popup_requested.connect(
      [&](const std::string& u, const std::string&, bool) { popups.push_back(u); });
  // A popup to a plain http address: nothing happens to the window.
  tap(w, {300, 400});
  ASSERT_TRUE(until([&] { return !popups.empty(); }));
  const std::string plain = "http://127.0.0.1:" + std::to_string(site_->hub().port()) + "/red";
  EXPECT_EQ(popups.front(), plain);
  frames(3);
  EXPECT_TRUE(painted(w)) << state(w);
  EXPECT_EQ(w->web_url(), url("/links"));
  // A link with a target of its own loads here.
  tap(w, {50, 50});
  ASSERT_TRUE(until([&] { return w->web_url() == url("/red") && painted(w); })) << state(w);
  EXPECT_TRUE(until([&] { return red(texel(w, {0.5f, 0.5f})); }));
}

TEST_F(BrowserWindows, GazeHoverIsThrottledAndItsEndTellsThePage) {
  ARPanel* w = open("hover", "/clicks");
  ASSERT_NE(w, nullptr);
  CefWebProducer* p = cef(w);
  (void)eval(w,
             "window.seen = []; addEventListener('mousemove', e => seen.push(e.clientX + ',' + e.clientY));"
             "window.pageHover = window.__orvaneGazeHover;"
             "window.__orvaneGazeHover = (x, y) => { seen.push('hook ' + x + ',' + y); return pageHover(x, y); };");
  // 20 ms after the first the update is dropped; at 34 ms it goes.
  p->gaze_hover(Vec2i(10, 10));
  // The times add up from the first update: 20 ms is too soon, so 20,20 is dropped, and 14 ms more
  // make 34 ms, so 30,30 goes out.
  frames(1, 20.0);
  p->gaze_hover(Vec2i(20, 20));
  frames(1, 14.0);
  p->gaze_hover(Vec2i(30, 30));
  // The end is not throttled. It follows 30,30 within the same frame and still reaches the page,
  // as null,null, since a lost end would leave the page hovered.
  p->gaze_hover(std::nullopt);
  EXPECT_FALSE(p->hovering());
  // The throttle starts afresh after the end.
  p->gaze_hover(Vec2i(40, 40));
  const std::string hooks = "seen.filter(s => s.startsWith('hook')).join(' ')";
  // The hooks are compared as one string, so a dropped, repeated or reordered update shows.
  EXPECT_TRUE(until([&] { return eval(w, hooks) == "hook 10,10 hook 30,30 hook null,null hook 40,40"; }))
      << eval(w, "seen").dump();
  // The page's mouse follows (it merges moves within one of its frames).
  const std::string last_move = "seen.filter(s => !s.startsWith('hook')).pop()";
  EXPECT_TRUE(until([&] { return eval(w, last_move) == "40,40"; })) << eval(w, "seen").dump();
  // The dropped position must not reach the page as a mouse move either. The list of hooks above
  // would not show that.
  EXPECT_EQ(eval(w, "seen.indexOf('20,20')"), -1);
}

TEST_F(BrowserWindows, ANewProfileKeepsPasswordSavingOff) {
  // The browser writes its profile when it starts, so a window has to be opened before there is a
  // Preferences file to read.
  ASSERT_NE(open("prefs", "/red"), nullptr);
  const std::string path = fs::join(f.user_dir(), "cef-data/Default/Preferences");
  std::string text;
  ASSERT_EQ(fs::read_file(path, text), Error::Ok) << path;
  const std::optional<Record> prefs = rec::parse(text);
  ASSERT_TRUE(prefs && prefs->is_object());
  EXPECT_EQ((*prefs)["credentials_enable_service"], false);
  EXPECT_EQ((*prefs)["profile"]["password_manager_enabled"], false);
}

TEST_F(BrowserWindows, ThePagesCookiesAreSavedWhenItsWindowHidesOrClosesAndABrowserAfterACrashHasThem) {
  const std::string saved_file = fs::join(f.user_dir(), std::string("cef-data/") + WebEngineConfig::COOKIE_FILE);
  const auto saved = [&] { return fs::read_file(saved_file).value_or(""); };
  struct Case {
    const char* id;
    Record op;
  };
  // The two ways in which a window stops showing its page: it is hidden by a patch, or removed for
  // good.
  const std::vector<Case> cases = {
      {"hidden", Record{{"op", "patch"}, {"id", "hidden"}, {"set", {{"hidden", true}}}}},
      {"closed", Record{{"op", "remove"}, {"id", "closed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ARPanel* w = open(c.id, "/red");
    ASSERT_NE(w, nullptr);
    // The quotes make this the whole cookie name as a JSON string, so the same word inside some
    // other value does not count.
    const std::string name = std::string("\"") + c.id + "\"";
    (void)eval(w, std::string("document.cookie = '") + c.id + "=kept; max-age=86400; Secure'; 1");
    EXPECT_EQ(saved().find(name), std::string::npos) << "saved only when the page hides or closes";
    EXPECT_EQ(f.run_ops(Record::array({c.op}))[0]["ok"], true);
    EXPECT_TRUE(until([&] { return saved().find(name) != std::string::npos; })) << saved();
  }

  // The browser dies before it wrote its own store; the next one has both.
  std::shared_ptr<Browser> browser = BrowserHost::of(f.tree()).browser();
  ASSERT_NE(browser, nullptr);
  ASSERT_EQ(::kill(browser->pid(), SIGKILL), 0);
  // The host has to notice the death first. A window opened before that could be given the dead
  // browser.
  ASSERT_TRUE(until([&] { return !browser->alive(); }));
  ARPanel* after = open("after", "/red");
  ASSERT_NE(after, nullptr);
  EXPECT_NE(BrowserHost::of(f.tree()).browser()->pid(), browser->pid());
  // The order of document.cookie is not relied on, so the script sorts the cookies, which puts
  // "closed" before "hidden". Both belong to one site, so any page of it sees them.
  const Record cookies = eval(after, "document.cookie.split('; ').sort().join(' ')");
  EXPECT_EQ(cookies, "closed=kept hidden=kept");
}

TEST_F(BrowserWindows, TheTypeOpAnswersWhatThePageDidWithTheText) {
  ARPanel* w = open("fields", "/fields");
  ASSERT_NE(w, nullptr);
  w->set_focused(true);
  tap(w, {100, 30});
  ASSERT_TRUE(until([&] { return w->text_focused() && cef(w)->get_field_generation() > 0; }));
  // Gives the result of the single op, or a null Record when the answer is not exactly one result.
  // frame_ms sets how far the clock moves while waiting.
  const auto type = [&](const std::string& text, double frame_ms = 0) {
    const Record r = f.run_ops(Record::array({Record{{"op", "type"}, {"id", "fields"}, {"text", text}}}), frame_ms);
    return r.is_array() && r.size() == 1 ? r[0] : Record();
  };
  EXPECT_EQ(type("hello")["ok"], true);
  // Read once and not polled for, because the op's ok promises that the text is already in the
  // field.
  EXPECT_EQ(eval(w, "a.value"), "hello") << "the answer came after the page took it";

  // A page that never answers has not taken the text when the op's time is up.
  (void)eval(w, "window.__arInsertText = () => new Promise(() => {})");
  const std::int64_t sent = f.tree().now_ms();
  // Steps of 100 ms carry the tree's clock to the op's deadline. The page's insert was replaced by
  // a promise that never settles, so only the deadline can end this op.
  const Record silent = type(" more", 100);
  EXPECT_EQ(silent["ok"], false) << silent.dump();
  EXPECT_GE(f.tree().now_ms() - sent, Scene::OPEN_TIMEOUT_MS);
  // A fresh document drops the replaced insert function, so the next part meets the page's real
  // one.
  ASSERT_TRUE(w->browse("reload"));
  ASSERT_TRUE(until([&] { return painted(w); }));

  // The page moves its focus while the window still knows the old field:
  // the page refuses the stale generation.
  tap(w, {100, 30});
  ASSERT_TRUE(until([&] { return w->text_focused() && cef(w)->get_field_generation() > 0; }));
  (void)eval(w, "window.sendIpcMessage = () => {}; b.focus()");
  // The page's messages were cut off before its focus moved to b. The window therefore still sends
  // the generation of a, and the page refuses it instead of writing into the wrong field.
  const Record stale = type("lost");
  EXPECT_EQ(stale["ok"], false) << stale.dump();
  // Dictation's insert is refused the same way by the page, and at once for
  // a field the window does not know.
  std::vector<bool> answers;
  const std::int64_t g = cef(w)->get_field_generation();
  cef(w)->commit_dictation_answered(g, "lost", [&](bool ok) { answers.push_back(ok); });
  cef(w)->commit_dictation_answered(g + 1, "lost", [&](bool ok) { answers.push_back(ok); });
  // Only the second call has answered by now. Its generation is unknown to the window, which
  // refuses it on the spot, while the first one is still on its way to the page and back.
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(until([&] { return answers.size() == 2; }));
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
  // Both fields are empty, so neither of the refused texts went into a or b.
  EXPECT_EQ(eval(w, "a.value + '|' + b.value"), "|");
}

}  // namespace

namespace {

TEST_F(BrowserWindows, PageMessagesAreCheckedAndAGazeTapSnapsOnlyWithinReach) {
  ARPanel* w = open("messages", "/clicks");
  ASSERT_NE(w, nullptr);
  CefWebProducer* p = cef(w);
  std::vector<bool> focus;
  p->text_focus_changed.connect([&](bool f) { focus.push_back(f); });
  const auto say = [&](const std::string& m) { (void)eval(w, "sendIpcMessage('" + m + "')"); };
  // Each one breaks a single part of the form: a negative generation, one that is no number, no
  // document, a missing prefix, and a part too many.
  for (const char* bad : {"ar:focus:-1:d1", "ar:focus:x:d1", "ar:focus:1", "focus:1:d1", "ar:focus:1:d1:extra"}) say(bad);
  EXPECT_TRUE(focus.empty());
  EXPECT_EQ(p->get_field_generation(), 0);
  say("ar:focus:3:d1");
  EXPECT_EQ(focus, std::vector<bool>{true});
  EXPECT_EQ(p->document(), "d1");
  // The page spoke of generation 3, but this is the first field the window has seen, so its own
  // count is 1. The taps below are still matched against the page's 3.
  EXPECT_EQ(p->get_field_generation(), 1) << "the window counts fields, not the page's generations";
  say("ar:tap:2");
  EXPECT_EQ(focus.size(), 1u) << "a tap of another generation";
  say("ar:tap:3");
  EXPECT_EQ(focus, (std::vector<bool>{true, true})) << "a tap on the focused field brings the keyboard back";

  // A gaze tap: the page's answer moves the click within 200 px of the press.
  struct Case {
    Vec2i answer;
    Vec2i click;
  };
  const Vec2i press{100, 100};
  // From the press at 100,100 the first answer is 150 px away, so the click moves to it. The
  // second is 250 px away, past the reach of 200, so the click stays where the press was.
  for (const Case& c : {Case{{250, 100}, {250, 100}}, Case{{350, 100}, press}}) {
    p->gaze_hover(press);
    ASSERT_TRUE(p->hovering());
    p->begin_touch(press, true);
    ASSERT_EQ(p->tap_nonce().size(), 16u);
    EXPECT_EQ(p->tap_nonce().find_first_not_of("0123456789abcdef"), std::string::npos);
    // The answer must come between begin_touch and the release, and must carry the nonce of this
    // very press. The message after it has another nonce, so its 10,10 must not become the click.
    say("ar:tap:" + p->tap_nonce() + ":" + std::to_string(c.answer.x) + ":" + std::to_string(c.answer.y));
    say("ar:tap:0000000000000000:10:10");
    p->pointer(press, "up");
    (void)eval(w, "hits = hits");
    const std::string want = std::to_string(c.click.x) + "," + std::to_string(c.click.y);
    EXPECT_TRUE(until([&] { return eval(w, "hits[hits.length - 1]") == want; })) << want;
    p->gaze_hover(std::nullopt);
    EXPECT_FALSE(p->hovering());
  }
  // An answer after the release is too late.
  p->gaze_hover(press);
  p->begin_touch(press, true);
  const std::string nonce = p->tap_nonce();
  p->pointer(press, "up");
  say("ar:tap:" + nonce + ":150:100");
  // The answer is only 50 px away and has the right nonce. It is ignored just because the press
  // had ended.
  EXPECT_FALSE(p->tap_center().has_value());
}

TEST_F(BrowserWindows, AFragmentShowsNoCardTheSameAddressReloadsAndHidingKeepsThePage) {
  ARPanel* w = open("nav", "/clicks");
  ASSERT_NE(w, nullptr);
  (void)eval(w, "window.kept = 'yes'");
  EXPECT_TRUE(w->browse("load", url("/clicks#part")));
  // Checked at once, before any frame, as a loading card would be up by now. window.kept, set
  // above, lives as long as the document and shows below that it was not replaced.
  EXPECT_EQ(w->page_state(), "") << "a fragment alone shows no card";
  ASSERT_TRUE(until([&] { return w->web_url() == url("/clicks#part"); }));
  EXPECT_EQ(eval(w, "window.kept"), "yes");
  EXPECT_TRUE(w->browse("load", url("/clicks#part")));
  EXPECT_EQ(w->page_state(), "loading") << "the same address reloads with a card";
  ASSERT_TRUE(until([&] { return painted(w); }));
  // The new document never set the variable, so the value comes back as null. This tells a true
  // reload from a mere change of address.
  EXPECT_TRUE(eval(w, "window.kept").is_null());

  // Hiding pauses the page; showing it again goes on without a reload.
  (void)eval(w, "window.kept = 'again'");
  EXPECT_EQ(patch("nav", {{"hidden", true}})["ok"], true);
  EXPECT_TRUE(cef(w)->page()->hidden());
  EXPECT_EQ(patch("nav", {{"hidden", false}})["ok"], true);
  EXPECT_FALSE(cef(w)->page()->hidden());
  EXPECT_EQ(eval(w, "window.kept"), "again");
  EXPECT_TRUE(painted(w));
}

// The loudness of each side of a stretch of frames (root mean square).
Vec2 loudness(const std::vector<Vec2>& frames) {
  // Squares are summed for each side on its own, so that opposite signs do not cancel out. The
  // frames (1,0) and (-1,0) give (1,0), where a plain mean would give silence.
  Vec2 sum(0.0f);
  for (const Vec2& f : frames) sum += Vec2(f.x * f.x, f.y * f.y);
  // No frames count as silence, which also avoids dividing by zero.
  return frames.empty() ? Vec2(0.0f) : Vec2(std::sqrt(sum.x / frames.size()), std::sqrt(sum.y / frames.size()));
}

// The same pages, with the tree's sound mixed into memory.
class PageSound : public BrowserWindows {
 protected:
  PageSound() : BrowserWindows(true) {}
};

TEST_F(PageSound, APagesToneIsHeardFromItsWindowsSideIsSilentWhileHiddenAndResumesWithoutAReload) {
  AudioServer& audio = AudioServer::of(f.tree());
  // render() below stands in for a sound device, so the test has meaning only with the loopback
  // output.
  ASSERT_EQ(audio.output_kind(), AudioOutputKind::Loopback);
  ARPanel* w = open("tone", "/tone");
  ASSERT_NE(w, nullptr);
  BrowserHost& host = BrowserHost::of(f.tree());
  ASSERT_NE(host.sound_route(), nullptr) << "this machine has the pages' sound route (scripts/setup)";
  ASSERT_NE(cef(w)->audio(), nullptr);
  EXPECT_EQ(host.sound_owner(), cef(w));
  // The listener stands 2 m to the window's left, looking where it looks.
  Camera* head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Listener");
  head->make_current();
  // basis[0] is the window's right, so two metres against it is a place to its left. Turned the
  // same way, the listener has the window on the right, which is the y side of each frame.
  head->set_global_transform(Transform3D(w->global_transform().basis.orthonormalized(),
                                         w->global_position() - normalized(w->global_transform().basis[0]) * 2.0f));
  EXPECT_NEAR(length(cef(w)->audio()->global_position() - w->global_position()), 0.0f, 1e-4f)
      << "the sound plays at the content centre";
  // Read before anything is played or hidden, to be compared at the very end.
  const double started = eval(w, "window.started").get<double>();
  tap(w, w->web_viewport_size() / 2);

  Vec2 heard(0.0f);
  // Each call takes the next 2400 frames of the mix, so polling moves the sound on. The bound only
  // tells a tone from silence, and heard keeps the last stretch for the comparison of the two
  // sides.
  const auto hear = [&] {
    heard = loudness(audio.render(2400));
    return heard.y > 0.02f;
  };
  ASSERT_TRUE(until(hear)) << "no tone reached the window's player";
  EXPECT_GT(heard.y, 2.0f * heard.x) << "louder on the window's side: " << heard.x << " " << heard.y;

  // Hidden: the window's player stops, and the page itself goes quiet, so
  // the mix that anyone else takes is silence.
  EXPECT_EQ(patch("tone", {{"hidden", true}})["ok"], true);
  EXPECT_FALSE(cef(w)->audio()->is_playing());
  EXPECT_EQ(host.sound_owner(), nullptr);
  EXPECT_LT(loudness(audio.render(4800)).y, 1e-4f);
  // A silent window could just mean that its player stopped. The probe takes the route's sound in
  // place of the window and so hears what the page itself still puts out.
  auto probe = std::make_shared<AudioGenerator>(PageSoundRoute::RATE, 0.1);
  // Only its address matters, as a mark of who holds the sound. The same address has to be given
  // back on release.
  int probe_owner = 0;
  host.claim_sound(&probe_owner, probe);
  // Judges nothing until the buffer is full, then takes the highest peak of both sides and empties
  // it. A rest of the tone in the first stretch thus only costs another try.
  const auto quiet_stretch = [&] {
    if (probe->frames_queued() < probe->capacity()) return false;
    float peak = 0.0f;
    for (int i = 0; i < probe->frames_queued(); ++i) peak = std::max({peak, std::abs(probe->peek(i).x), std::abs(probe->peek(i).y)});
    probe->clear();
    return peak < 1e-3f;
  };
  EXPECT_TRUE(until(quiet_stretch)) << "a hidden page is muted at its source";
  // Given back before the window is shown, so that the window can own the sound again.
  host.release_sound(&probe_owner);

  // Shown again: the same page, the tone from the window again.
  EXPECT_EQ(patch("tone", {{"hidden", false}})["ok"], true);
  EXPECT_EQ(host.sound_owner(), cef(w));
  EXPECT_TRUE(until(hear)) << "the tone resumes";
  EXPECT_GT(heard.y, 2.0f * heard.x);
  EXPECT_EQ(eval(w, "window.started").get<double>(), started) << "no reload";
}

// What the page script does for a hidden window, seen in the page: playing
// contexts suspended and sounding media muted; shown, exactly those play on.
TEST_F(BrowserWindows, ThePageScriptQuietsAHiddenPagesContextsAndMediaAndRestoresOnlyThose) {
  ARPanel* w = open("quiet", "/tone");
  ASSERT_NE(w, nullptr);
  tap(w, w->web_viewport_size() / 2);
  // The context exists only after the click has been handled, so the script gives an empty string
  // until then and does not fail.
  ASSERT_TRUE(until([&] { return eval(w, "window.ctx ? ctx.state : ''") == "running"; }));
  (void)eval(w,
             "window.loud = document.body.appendChild(document.createElement('audio'));"
             "window.hush = document.body.appendChild(document.createElement('video')); hush.muted = true;"
             "window.idle = new AudioContext(); idle.suspend().then(() => 1)");
  (void)eval(w, "__orvanePageSound(false); 1");
  // Suspending a context takes effect some time later, so its state is polled for. Muting an
  // element takes effect at once, and the next check reads it directly.
  EXPECT_TRUE(until([&] { return eval(w, "ctx.state") == "suspended"; }));
  EXPECT_EQ(eval(w, "loud.muted && hush.muted"), true);
  (void)eval(w, "__orvanePageSound(true); 1");
  EXPECT_TRUE(until([&] { return eval(w, "ctx.state") == "running"; }));
  // Of the four, only the running context and the loud element were changed by the hiding, so only
  // these two are set back.
  EXPECT_EQ(eval(w, "loud.muted"), false);
  EXPECT_EQ(eval(w, "hush.muted"), true) << "what the page muted itself stays muted";
  EXPECT_EQ(eval(w, "idle.state"), "suspended") << "what the page paused itself stays paused";
}

TEST_F(BrowserWindows, KeyNamesTypeOneCharacterOrAKnownKeyAndNothingElse) {
  ARPanel* w = open("keys", "/form");
  ASSERT_NE(w, nullptr);
  w->set_focused(true);
  // "Hide" and "Shift" are longer than one character and type nothing. The last entry is two bytes
  // in UTF-8 but one character, so it is typed. What is left is a, B, 7 and that character.
  for (const char* k : {"a", "Hide", "B", "Shift", "7", "\xc3\xa9"}) cef(w)->press_key(k);
  EXPECT_TRUE(until([&] { return eval(w, "q.value") == "aB7\xc3\xa9"; })) << eval(w, "q.value").dump();
  // Removes the whole last character, both of its bytes, and leaves aB7.
  cef(w)->press_key("Backspace");
  EXPECT_TRUE(until([&] { return eval(w, "q.value") == "aB7"; })) << eval(w, "q.value").dump();
}

}  // namespace
