// The page script in the real browser: field focus with document id and
// generations, taps on the focused field, the insert hook with submit, the
// gaze halo's dwell and the tap-prepare answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "shell/panels/page_script.h"
#include "tests/support/page_driver.h"

namespace {

using orv::BrowserPage;
using orv::Record;

// The fields and buttons the tests use, with a log of the events that matter.
constexpr const char* kFields = R"HTML(<html><body style="margin:0">
<form id="f" action="/next"><input id="text" name="q"><input id="search" type="search" name="s"></form>
<input id="ro" readonly><input id="box" type="checkbox"><input id="date" type="date">
<textarea id="area"></textarea>
<div id="outer" contenteditable="true"><p id="inner">edit <b id="bold">here</b></p></div>
<button id="b1" style="position:absolute;left:40px;top:300px;width:100px;height:40px">One</button>
<button id="b2" style="position:absolute;left:200px;top:300px;width:100px;height:40px">Two</button>
<canvas id="c" style="position:absolute;left:40px;top:400px;width:100px;height:60px"></canvas>
<script>
window.log = [];
for (const type of ['keydown', 'keypress', 'keyup', 'input', 'change'])
  document.addEventListener(type, (e) => log.push(type), true);
document.getElementById('f').addEventListener('submit', (e) => { log.push('submit'); e.preventDefault(); });
</script></body></html>)HTML";

// A button in a frame, 10 px into it, 80 x 30; the frame tells its parent once loaded.
constexpr const char* kInner =
    "<html><body style='margin:0'><button style='position:absolute;left:10px;top:10px;width:80px;height:30px'>In"
    "</button><script>parent.postMessage('ready', '*')</script></body></html>";

class PageScript : public ::testing::Test {
 protected:
  // The same frame twice, 200 x 100 with a 2 px border: from this page's own
  // origin at (100, 100) and from another origin (localhost) at (100, 300).
  static std::string frames_page() {
    const std::string other = "http://localhost:" + std::to_string(hub_->port()) + "/inner";
    const std::string frame_style = "position:absolute;left:100px;width:200px;height:100px;border:2px solid black";
    return "<html><body style='margin:0'><script>window.ready = 0;"
           "addEventListener('message', e => { if (e.data === 'ready') ++ready; });</script>"
           "<iframe src='/inner' style='" + frame_style + ";top:100px'></iframe>"
           "<iframe src='" + other + "' style='" + frame_style + ";top:300px'></iframe></body></html>";
  }

  static void SetUpTestSuite() {
    home_ = new std::string(orv::fs::make_temp_dir("orvane-page-script"));
    hub_ = new orv::test::TestHub();
    ASSERT_TRUE(hub_->start());
    hub_->set_http_handler([](const orv::test::HubRequest& r) -> std::optional<orv::test::HubReply> {
      if (r.path == "/fields") return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, kFields};
      if (r.path == "/frames") return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, frames_page()};
      if (r.path == "/inner") return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, kInner};
      return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, "<html><body>next</body></html>"};
    });
    orv::BrowserSettings s;
    s.profile_dir = orv::fs::join(*home_, "profile");
    s.switches = {"disable-gpu", "disable-gpu-compositing"};
    std::string error;
    browser_ = orv::Browser::launch(s, error);
    ASSERT_NE(browser_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    browser_.reset();
    hub_->stop();
    delete hub_;
    (void)orv::fs::remove_all(*home_);
    delete home_;
  }

  void SetUp() override { open(1.0); }

  void open(double scale) {
    BrowserPage::Options o;
    // The same 800 x 600 CSS pixels at every ratio.
    o.size = {int(800 * scale), int(600 * scale)};
    o.device_scale = scale;
    o.document_script = orv::shell::PRELOAD;
    page_ = std::make_unique<BrowserPage>(browser_, o);
    page_->page_message.connect([this](const std::string& m) { messages_.push_back(m); });
    driver_ = {browser_.get(), {page_.get()}};
    ASSERT_TRUE(driver_.load(*page_, hub_->http_base() + "/fields"));
    document_ = driver_.eval(*page_, "window.__arDocument").get<std::string>();
  }

  Record eval(const std::string& script) { return driver_.eval(*page_, script); }
  // Messages that arrive while the script runs (the page sends before it answers).
  std::vector<std::string> after(const std::string& script) {
    messages_.clear();
    (void)eval(script);
    // A marker message flushes what the page sent before it.
    (void)eval("sendIpcMessage('end')");
    EXPECT_TRUE(driver_.until([&] { return !messages_.empty() && messages_.back() == "end"; }));
    std::vector<std::string> out = messages_;
    out.pop_back();
    return out;
  }
  std::string focus(int g) const { return "ar:focus:" + std::to_string(g) + ":" + document_; }
  void click_at(int x, int y) {
    page_->mouse_move({x, y});
    page_->mouse_button({x, y}, orv::PageButton::Left, true);
    page_->mouse_button({x, y}, orv::PageButton::Left, false);
  }

  static inline std::string* home_ = nullptr;
  static inline orv::test::TestHub* hub_ = nullptr;
  static inline std::shared_ptr<orv::Browser> browser_;
  std::unique_ptr<BrowserPage> page_;
  orv::test::PageDriver driver_;
  std::vector<std::string> messages_;
  std::string document_;
};

TEST_F(PageScript, TheDocumentIdIsTwoRandomNumbersAndEachDocumentGetsItsOwn) {
  const std::string first = document_;
  const auto dash = first.find('-');
  ASSERT_NE(dash, std::string::npos) << first;
  EXPECT_GT(first.size(), dash + 1);
  EXPECT_EQ(first.find_first_not_of("0123456789-"), std::string::npos);
  ASSERT_TRUE(driver_.load(*page_, hub_->http_base() + "/fields"));
  EXPECT_NE(eval("window.__arDocument").get<std::string>(), first);
}

TEST_F(PageScript, FocusReportsFieldsWithNewGenerationsAndOtherControlsAsZero) {
  struct Step {
    const char* script;
    std::vector<std::string> want;
  };
  const std::vector<Step> steps = {
      {"text.focus()", {focus(1)}},
      // Straight from one field to the next: one message, no 0 between.
      {"search.focus()", {focus(2)}},
      {"ro.focus()", {focus(0)}},
      {"area.focus()", {focus(3)}},
      {"box.focus()", {focus(0)}},
      {"date.focus()", {}},
      {"text.focus()", {focus(4)}},
      {"text.blur()", {focus(0)}},
  };
  for (const Step& s : steps) EXPECT_EQ(after(s.script), s.want) << s.script;
}

TEST_F(PageScript, ANestedEditableRegionReportsItsOutermostRegionOnce) {
  const auto inner = eval("(() => { const r = bold.getBoundingClientRect(); return [r.left + 3, r.top + 3]; })()");
  messages_.clear();
  click_at(int(inner[0].get<double>()), int(inner[1].get<double>()));
  ASSERT_TRUE(driver_.until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.front(), focus(1));
  EXPECT_EQ(eval("document.activeElement.id"), "outer");
  // Moving the caret inside it sends nothing.
  EXPECT_EQ(after("getSelection().collapse(inner.firstChild, 2)"), std::vector<std::string>{});
}

TEST_F(PageScript, ATrustedTapOnTheFocusedFieldIsReportedAndAScriptClickIsNot) {
  const auto at = eval("(() => { const r = text.getBoundingClientRect(); return [r.left + 5, r.top + 5]; })()");
  const int x = int(at[0].get<double>()), y = int(at[1].get<double>());
  messages_.clear();
  click_at(x, y);
  ASSERT_TRUE(driver_.until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_, std::vector<std::string>{focus(1)}) << "the first tap only focuses";
  EXPECT_EQ(after("0"), std::vector<std::string>{});
  messages_.clear();
  click_at(x, y);
  ASSERT_TRUE(driver_.until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_, std::vector<std::string>{"ar:tap:1"});
  EXPECT_EQ(after("text.click()"), std::vector<std::string>{});
}

TEST_F(PageScript, TheInsertHookChecksTheGenerationAndSubmitsInOrder) {
  EXPECT_EQ(after("text.focus()"), std::vector<std::string>{focus(1)});
  EXPECT_EQ(eval("__arInsertText(2, 'stale', false)"), false);
  EXPECT_EQ(eval("text.value"), "");
  EXPECT_EQ(eval("log.length"), 0);
  EXPECT_EQ(eval("__arInsertText(1, 'hi', false)"), true);
  EXPECT_EQ(eval("[text.value, text.selectionStart]"), Record::array({"hi", 2}));
  EXPECT_EQ(eval("log.join(' ')"), "input change");
  // Generation 0 takes whatever field has focus.
  EXPECT_EQ(eval("text.setSelectionRange(0, 0); __arInsertText(0, '>', false)"), true);
  EXPECT_EQ(eval("text.value"), ">hi");

  // Submit: the key events and the form's submit request in order.
  EXPECT_EQ(eval("log = []; __arInsertText(1, '', true)"), true);
  EXPECT_EQ(eval("log.join(' ')"), "keydown keypress submit keyup");
  // A page that cancels keydown gets neither keypress nor a submit.
  EXPECT_EQ(eval("log = []; text.addEventListener('keydown', e => e.preventDefault()); __arInsertText(1, '', true)"),
            true);
  EXPECT_EQ(eval("log.join(' ')"), "keydown keyup");
  // A text area never submits a form.
  EXPECT_EQ(after("area.focus()"), std::vector<std::string>{focus(2)});
  EXPECT_EQ(eval("log = []; __arInsertText(2, 'x', true)"), true);
  EXPECT_EQ(eval("log.join(' ')"), "input change keydown keypress keyup");
  // No focused field: false.
  (void)after("area.blur()");
  EXPECT_EQ(eval("__arInsertText(0, 'x', false)"), false);
}

TEST_F(PageScript, AnInsertTheEditingCommandRefusesStillEditsAnInputButNotAnEditableRegion) {
  EXPECT_EQ(after("text.focus()"), std::vector<std::string>{focus(1)});
  EXPECT_EQ(eval("text.value = 'abcd'; text.setSelectionRange(1, 3); document.execCommand = () => false; log = [];"
                 "__arInsertText(1, 'XY', false)"),
            true);
  EXPECT_EQ(eval("[text.value, text.selectionStart, text.selectionEnd]"), Record::array({"aXYd", 3, 3}));
  EXPECT_EQ(eval("log.join(' ')"), "input change");
  EXPECT_EQ(after("outer.focus()"), std::vector<std::string>{focus(2)});
  EXPECT_EQ(eval("__arInsertText(2, 'XY', false)"), false);
}

TEST_F(PageScript, TheHaloWaitsItsDwellAndSitsAroundTheElement) {
  // The page notes when the halo begins to show, against the hover call.
  (void)eval(
      "window.shownAt = 0; new MutationObserver(() => { const h = document.querySelector('[data-orvane-gaze-hover]');"
      " if (h && h.style.opacity === '1' && !shownAt) shownAt = performance.now(); })"
      ".observe(document.documentElement, {subtree: true, attributes: true, attributeFilter: ['style']});"
      "window.hoverAt = performance.now(); __orvaneGazeHover(90, 320)");
  ASSERT_TRUE(driver_.until([&] { return eval("shownAt").get<double>() > 0; }));
  EXPECT_GE(eval("shownAt - hoverAt").get<double>(), 80.0);
  const Record box = eval(
      "(() => { const h = document.querySelector('[data-orvane-gaze-hover]'); const s = h.style;"
      " return [s.left, s.top, s.width, s.height, s.borderRadius, getComputedStyle(h).position,"
      " getComputedStyle(h).pointerEvents, getComputedStyle(h).zIndex]; })()");
  EXPECT_EQ(box, Record::array({"36px", "296px", "108px", "48px", "12px", "fixed", "none", "2147483647"}));

  // The tap-prepare answer, once the fade-in has begun: the button's centre
  // in backing pixels.
  ASSERT_TRUE(driver_.until([&] {
    return eval("parseFloat(getComputedStyle(document.querySelector('[data-orvane-gaze-hover]')).opacity) > 0") == true;
  }));
  messages_.clear();
  (void)eval("__orvaneGazeTapPrepare('00112233aabbccdd')");
  ASSERT_TRUE(driver_.until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.front(), "ar:tap:00112233aabbccdd:90:320");

  // No halo over a canvas or the page body; the answer stops with it.
  for (const char* where : {"__orvaneGazeHover(60, 420)", "__orvaneGazeHover(600, 550)"}) {
    (void)eval(where);
    ASSERT_TRUE(driver_.until([&] {
      return eval("document.querySelector('[data-orvane-gaze-hover]').style.opacity").get<std::string>() == "0";
    })) << where;
    EXPECT_EQ(after("__orvaneGazeTapPrepare('00112233aabbccdd')"), std::vector<std::string>{}) << where;
  }
}

TEST_F(PageScript, TheHaloStaysForTheDwellAndFindsButtonsInFramesOfThePagesOwnOrigin) {
  const auto halo = [&](const std::string& property) {
    return eval("(h => h ? h.style." + property + " : '')(document.querySelector('[data-orvane-gaze-hover]'))");
  };
  (void)eval("__orvaneGazeHover(90, 320)");  // button One
  ASSERT_TRUE(driver_.until([&] { return halo("left") == "36px" && halo("opacity") == "1"; }));
  // To button Two: One keeps the halo until the gaze dwelt 80 ms on Two.
  (void)eval(
      "window.movedAt = 0; new MutationObserver(() => { const h = document.querySelector('[data-orvane-gaze-hover]');"
      " if (h.style.left === '196px' && !movedAt) movedAt = performance.now(); })"
      ".observe(document.documentElement, {subtree: true, attributes: true, attributeFilter: ['style']});"
      "window.hoverAt = performance.now(); __orvaneGazeHover(250, 320)");
  ASSERT_TRUE(driver_.until([&] { return eval("movedAt").get<double>() > 0; }));
  EXPECT_GE(eval("movedAt - hoverAt").get<double>(), 80.0);

  ASSERT_TRUE(driver_.load(*page_, hub_->http_base() + "/frames"));
  ASSERT_TRUE(driver_.until([&] { return eval("ready") == 2; })) << "both frames loaded";
  // The frame's button, at its place in this page: 100 + 2 + 10 = 112 less the halo's 4.
  (void)eval("__orvaneGazeHover(152, 127)");
  ASSERT_TRUE(driver_.until([&] { return halo("opacity") == "1"; }));
  EXPECT_EQ(halo("left"), "108px");
  EXPECT_EQ(halo("top"), "108px");
  EXPECT_EQ(halo("width"), "88px");
  // The other origin's frame hides its button: the halo goes and stays away.
  (void)eval("__orvaneGazeHover(152, 327)");
  ASSERT_TRUE(driver_.until([&] { return halo("opacity") == "0"; }));
  (void)eval("new Promise(done => { let n = 0; const f = () => ++n >= 12 ? done(true) : requestAnimationFrame(f);"
             " requestAnimationFrame(f); })");
  EXPECT_EQ(halo("opacity"), "0");
  EXPECT_EQ(halo("top"), "108px") << "never moved onto the other frame";
}

TEST_F(PageScript, AtDevicePixelRatioTwoBackingPixelsAreHalvedAndTheAnswerDoubled) {
  open(2.0);
  (void)eval("__orvaneGazeHover(180, 640)");  // CSS (90, 320): button One
  ASSERT_TRUE(driver_.until([&] {
    return eval("(h => h ? parseFloat(getComputedStyle(h).opacity) : 0)(document.querySelector('[data-orvane-gaze-hover]'))")
        .get<double>() > 0;
  }));
  messages_.clear();
  (void)eval("__orvaneGazeTapPrepare('ffeeddccbbaa9988')");
  ASSERT_TRUE(driver_.until([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_.front(), "ar:tap:ffeeddccbbaa9988:180:640");
}

}  // namespace
