// Dictation into a web field: the spoken prefix, latching by generation, the
// dictation capture, the preview line, the review with "insert" and
// "cancel", and a pinch on the preview.
#include <atomic>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "engine/scene/text_label.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/ar_producer.h"
#include "shell/panels/cef_web_producer.h"
#include "shell/panels/web_producer.h"
#include "shell/voice/dictation.h"
#include "tests/shell/voice/voice_rig.h"
#include "tests/support/trusted_site.h"
#include "tests/support/web_panel_stand_in.h"

using namespace orv;
using orv::shell::Dictation;
using orv::test::VoiceRig;

namespace {

// Checks dictation from its text rules up to real insertion into a page. The first tests call
// Dictation's static helpers directly. DictationRig then puts a window with a recording producer
// on the desktop shell, and PageDictation repeats the main path with a real browser page. In both,
// a queue of transcripts answers the speech requests in order, so a test must queue its answers
// before it speaks. Speech latches the field's generation, the text waits on review, and a spoken
// command or a pinch commits it only while that generation still holds.
TEST(Dictation, TheSpokenPrefixIsTheWordDictateAtTheVeryStart) {
  struct Case {
    const char* transcript;
    // Two kinds of nothing are kept apart: nullopt means the talk is not a dictation at all, while
    // an empty string means the prefix was said with nothing after it, as in "dictate?!".
    std::optional<std::string> payload;
  };
  // The prefix must be a whole word, so "dictated text" fails, and it must come first, so "please
  // dictate this" fails. Space before it is ignored, and the mark and space after it are dropped:
  // "  dictate, hi there " gives "hi there".
  const Case cases[] = {
      {"DICTATE: hello world", "hello world"},
      {"  dictate, hi there ", "hi there"},
      {"Dictate - buy milk", "buy milk"},
      {"dictate", ""},
      {"dictate?!", ""},
      {"dictated text", std::nullopt},
      {"please dictate this", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Dictation::spoken_payload(c.transcript), c.payload) << c.transcript;
}

TEST(Dictation, ReviewPhrasesIgnoreCaseSpaceAndTrailingMarks) {
  struct Case {
    const char* said;
    const char* phrase;
  };
  // Marks and space go from the ends only, so " cancel?! " becomes "cancel". Extra words stay,
  // which is what keeps "insert now" from matching the command "insert" later on.
  const Case cases[] = {{"Insert.", "insert"},       {"INSERT!", "insert"},   {" cancel?! ", "cancel"},
                        {"insert now", "insert now"}, {"Insert it.", "insert it"}};
  for (const Case& c : cases) EXPECT_EQ(Dictation::phrase(c.said), c.phrase) << c.said;
}

TEST(Dictation, ThePreviewLineIsCutToTheWindowsWidthBeforeItsHint) {
  const std::string twenty = "abcdefghijklmnopqrst";
  // The limit of 8 counts the ellipsis: seven letters, "abcdefg", and the ellipsis itself. The
  // hint is added after the cut and is never shortened. At 1.2 m all twenty letters fit.
  EXPECT_EQ(Dictation::preview_line(twenty, 0.3f, true), "abcdefg\u2026  \u00b7  Pinch or say Insert / Cancel")
      << "the hint alone fills a 0.3 m window: the limit is its minimum of 8";
  EXPECT_EQ(Dictation::preview_line(twenty, 0.3f, false), "abcdefg\u2026  \u00b7  Pinch to insert");
  EXPECT_EQ(Dictation::preview_line(twenty, 1.2f, true), twenty + "  \u00b7  Pinch or say Insert / Cancel");
  // A line feed and a carriage return each become one space, which keeps the preview on a single
  // line.
  EXPECT_EQ(Dictation::preview_line("two\nlines\rhere", 1.2f, false), "two lines here  \u00b7  Pinch to insert");
}

// A web page's focused field as a producer numbers it; the text committed
// into it is recorded.
class FieldProducer : public shell::ARProducer {
 public:
  // Tests change this number to act out the page's focus moving, or set it to 0 for a page with no
  // focused field.
  std::int64_t generation = 7;
  std::vector<std::pair<std::int64_t, std::string>> committed;
  bool is_live_web() const override { return true; }
  bool has_field_generation() const override { return true; }
  std::int64_t get_field_generation() const override { return generation; }
  bool commit_dictation(std::int64_t g, const std::string& text) override {
    // Refuses text meant for a field that has since lost the focus, so a late commit leaves no
    // entry in committed.
    if (g != generation) return false;
    committed.emplace_back(g, text);
    return true;
  }
};

// The desktop shell with a focused web window whose page has a focused field.
struct DictationRig {
  VoiceRig rig;
  shell::ARPanel* window = nullptr;
  // The window owns the producer once it is handed over; this pointer is only for looking at it,
  // and holds as long as the window keeps that producer.
  FieldProducer* field = nullptr;
  // Guards transcripts, which both answer() and the hub's speech handler change.
  std::mutex mutex;
  std::deque<std::string> transcripts;  // answered in order, then ""

  explicit DictationRig(double width = 0.6) {
    Record thing{{"id", "notes"},
                 {"kind", "panel"},
                 {"content", {{"type", "web"}, {"url", "https://notes.example/"}}},
                 {"size", {width, 0.4}},
                 {"pose", {{"p", {0.0, 1.5, -1.0}}}}};
    const Record r = rig.f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    // EXPECT and not ASSERT, because googletest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
    window = dynamic_cast<shell::ARPanel*>(rig.scene->node_for("notes"));
    EXPECT_TRUE(window);
    auto producer = std::make_unique<FieldProducer>();
    field = producer.get();
    window->replace_producer(std::move(producer));
    // The focus comes after the producer is replaced, so the window that gets it already has the
    // numbered field that a talk will latch.
    rig.scene->focus_panel("notes");
    EXPECT_TRUE(window->focused());
    rig.hub().set_speech_handler([this](const test::HubRequest&) -> std::optional<test::HubReply> {
      std::lock_guard lock(mutex);
      std::string text;
      if (!transcripts.empty()) {
        text = transcripts.front();
        transcripts.pop_front();
      }
      // An empty queue still answers 200 with an empty text. A capture that a test did not plan
      // for is thus heard as silence, not as a failed request.
      return test::HubReply{200, {}, rec::dump(Record{{"text", text}}), false};
    });
    rig.frames(2);
  }
  // Adds to the end of the queue, so a list can hold the talk's transcript followed by the one for
  // the review's command capture.
  void answer(std::initializer_list<std::string> texts) {
    std::lock_guard lock(mutex);
    for (const auto& t : texts) transcripts.push_back(t);
  }
  Dictation& dictation() { return *rig.voice->dictation(); }
  std::string preview() {
    // There is no label when nothing is latched, and this then gives an empty string.
    TextLabel* label = dictation().preview();
    return label ? label->text() : "";
  }
  void talk(const std::string& words) { rig.desktop_talk(words); }
  void say_into_capture(const std::string& words) { rig.say_into_capture(words); }
};

// Follows one dictation through both of its captures. The first request carries the talk, whose
// prefix is stripped to leave "hello world" on review. The second carries the command, and
// "Insert." commits the stored text with the generation latched at the start, not the command's
// own words.
TEST(Dictation, ADictateTalkPutsItsRestOnReviewAndASpokenInsertCommitsIt) {
  DictationRig d;
  d.answer({"DICTATE: hello world"});
  d.talk("dictate hello world");
  EXPECT_TRUE(d.rig.says().empty()) << "a dictate talk sends no say event";
  ASSERT_TRUE(d.dictation().latched());
  EXPECT_EQ(d.dictation().generation(), 7);
  EXPECT_EQ(d.dictation().text(), "hello world");
  // The clock moves on by a few frames between the start of the review and this check, hence the
  // 100 ms of slack.
  EXPECT_NEAR(double(d.dictation().review_until() - d.rig.tree().now_ms()), double(Dictation::REVIEW_MS), 100.0);
  EXPECT_TRUE(d.rig.voice->dictating()) << "review listening runs a command capture";
  EXPECT_EQ(d.preview(), "hello world  \u00b7  Pinch or say Insert / Cancel");
  ASSERT_TRUE(d.dictation().area());
  EXPECT_EQ(d.dictation().area()->collision_layer(), 2u) << "the preview takes pinches once text is there";
  // The window is 0.4 m high and its origin is at its centre, so the top edge is at 0.2; the line
  // sits one LINE_HEIGHT above that.
  EXPECT_NEAR(d.dictation().preview()->position().y, 0.2f + Dictation::LINE_HEIGHT, 1e-5f) << "above the window";

  d.answer({"Insert."});
  d.say_into_capture("insert");
  const auto requests = d.rig.speech_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("X-Orvane-Speech-Mode").value_or(""), "free-form") << "dictation is free-form";
  EXPECT_FALSE(requests[0].header("X-Orvane-Speech-Mode")) << "the talk was not";
  ASSERT_EQ(d.field->committed.size(), 1u);
  EXPECT_EQ(d.field->committed[0], (std::pair<std::int64_t, std::string>{7, "hello world"}));
  EXPECT_FALSE(d.dictation().latched());
  EXPECT_EQ(d.dictation().preview(), nullptr);
  EXPECT_FALSE(d.rig.voice->dictating());
}

TEST(Dictation, OnlyTheWholeCommandCountsAndListeningGoesOnForTheRest) {
  struct Case {
    const char* said;
    bool inserted;
    bool cancelled;
  };
  const Case cases[] = {{"INSERT!", true, false}, {"insert now", false, false}, {"Cancel.", false, true}};
  for (const Case& c : cases) {
    DictationRig d;
    // The first answer serves the talk and the second the command capture that the review starts
    // by itself.
    d.answer({"dictate: buy milk", c.said});
    d.talk("dictate buy milk");
    ASSERT_TRUE(d.dictation().latched()) << c.said;
    d.say_into_capture(c.said);
    EXPECT_EQ(d.field->committed.size(), c.inserted ? 1u : 0u) << c.said;
    // The latch must outlast exactly the phrases that are no command. For "insert now" both flags
    // are false, so the text stays and listening starts again.
    EXPECT_EQ(d.dictation().latched(), !c.inserted && !c.cancelled) << c.said;
    if (!c.inserted && !c.cancelled) {
      EXPECT_TRUE(d.rig.voice->dictating()) << c.said << ": another command capture for the rest of the review";
      EXPECT_EQ(d.dictation().text(), "buy milk");
    }
  }
}

TEST(Dictation, AfterTheReviewAPinchStillInsertsButVoiceIsNoLongerHeard) {
  DictationRig d;
  d.answer({"dictate hello"});
  d.talk("dictate hello");
  ASSERT_TRUE(d.dictation().latched());
  // The review's command capture hears nothing; it ends on its own, and with
  // the review over no new one starts.
  d.rig.frames(int(23000 / 20.0), 20.0);
  // The 23 s pass as 1150 frames of 20 ms. Only the listening has ended by then: the latch and the
  // text remain, and the hint drops its spoken half to match.
  EXPECT_FALSE(d.rig.voice->dictating());
  EXPECT_TRUE(d.dictation().latched());
  EXPECT_EQ(d.preview(), "hello  \u00b7  Pinch to insert");
  // A tap released on the preview's touch area.
  d.rig.pointer->hand(shell::Hand::Right).hit.collider = Ref<Node>(d.dictation().area());
  // The hand already points at the preview's area here, so the window id is the only thing that
  // can turn this tap away.
  d.rig.pointer->keyboard_tapped.emit("other", shell::Hand::Right);
  EXPECT_TRUE(d.field->committed.empty()) << "a tap for another window is not ours";
  d.rig.pointer->keyboard_tapped.emit("notes", shell::Hand::Right);
  ASSERT_EQ(d.field->committed.size(), 1u);
  EXPECT_EQ(d.field->committed[0].second, "hello");
}

TEST(Dictation, ThePagesFocusMovingToAnotherFieldCancelsAtTheNextFrame) {
  DictationRig d;
  d.answer({"dictate hello"});
  d.talk("dictate hello");
  ASSERT_TRUE(d.dictation().latched());
  // The latch still holds 7. Dictation compares the two numbers as frames run, so one frame is
  // enough to drop it without any signal from the producer.
  d.field->generation = 8;
  d.rig.frames(1);
  EXPECT_FALSE(d.dictation().latched());
  EXPECT_FALSE(d.rig.voice->dictating()) << "its capture was reset";
  EXPECT_TRUE(d.field->committed.empty());
}

TEST(Dictation, OnTheHeadsetsPageTheTalkLatchesThePluginsFieldAndInsertsThroughIt) {
  test::WebPanelStandIn plugin;  // outlives the window that uses it
  DictationRig d;
  ASSERT_NE(test::run_headset_session(d.rig.tree()), nullptr);
  auto producer = std::make_unique<shell::WebProducer>(&plugin);
  shell::WebProducer* page = producer.get();
  d.window->replace_producer(std::move(producer));
  page->open_content(Record{{"url", "https://notes.example/"}});
  d.rig.frames(2);  // the layer's surface comes at the runtime's next poll
  ASSERT_EQ(plugin.created.size(), 1u);
  // The order matters: the surface must exist before the plugin can report its panel ready, and
  // the page is bound only after it has painted too. Without a bound page there would be no field
  // to latch.
  plugin.ready_last();
  plugin.page_last("painted", "https://notes.example/");
  ASSERT_TRUE(page->bound());
  // The plugin records each dictation together with its view id, so the id is kept to show that
  // the text went to this window's page.
  const std::int64_t view = plugin.created.back().id;

  // Stands for a focused field in the page; the talk must latch this number as it comes from the
  // plugin.
  plugin.field_generation = 3;
  d.answer({"dictate: hello world", "Insert."});
  d.talk("dictate hello world");
  ASSERT_TRUE(d.dictation().latched());
  EXPECT_EQ(d.dictation().generation(), 3);
  d.say_into_capture("insert");
  EXPECT_EQ(plugin.dictations, (std::vector<test::WebPanelStandIn::Dictation>{{view, 3, "hello world"}}));
  EXPECT_FALSE(d.dictation().latched());

  d.answer({"dictate: again"});
  d.talk("dictate again");
  ASSERT_TRUE(d.dictation().latched());
  plugin.field_generation = 4;  // the page's focus moved to another field
  d.rig.frames(1);
  EXPECT_FALSE(d.dictation().latched());
  EXPECT_EQ(plugin.dictations.size(), 1u) << "nothing goes into the other field";
}

TEST(Dictation, AWindowWhoseKeyboardIsDismissedLatchesNothingAndDismissingItCancels) {
  DictationRig d;
  d.window->special_key("Hide");
  ASSERT_TRUE(d.window->keyboard_dismissed());
  // The window is focused and its field still has generation 7, so the dismissed keyboard is the
  // only reason for the refusal.
  d.rig.voice->toggle_dictation(d.window);
  EXPECT_FALSE(d.dictation().latched()) << "the Mic key latches nothing";
  EXPECT_FALSE(d.rig.voice->dictating());

  // A change of the page's text focus brings the keyboard back.
  d.field->text_focus_changed.emit(true);
  d.field->text_focus_changed.emit(false);
  ASSERT_FALSE(d.window->keyboard_dismissed());
  d.answer({"dictate hello"});
  d.talk("dictate hello");
  ASSERT_TRUE(d.dictation().latched());
  ASSERT_EQ(d.dictation().text(), "hello");
  // The field's generation does not change here. The dismissal alone must end the review, and it
  // is noticed on the next frame.
  d.window->special_key("Hide");
  d.rig.frames(1);
  EXPECT_FALSE(d.dictation().latched()) << "dismissing the keyboard during the review cancels";
  EXPECT_FALSE(d.rig.voice->dictating());
  EXPECT_EQ(d.dictation().preview(), nullptr);
  EXPECT_TRUE(d.field->committed.empty());
}

TEST(Dictation, TheMicKeyListensAndSilenceEndsItWithoutACaption) {
  DictationRig d;
  // Recording begins before the Mic key, so that a caption shown at the very start would be caught
  // as well.
  d.rig.record_captions();
  d.rig.voice->toggle_dictation(d.window);
  ASSERT_TRUE(d.dictation().latched());
  EXPECT_TRUE(d.rig.voice->dictating());
  EXPECT_TRUE(d.rig.voice->recording());
  EXPECT_EQ(d.preview(), "Dictating\u2026");
  ASSERT_TRUE(d.dictation().area());
  EXPECT_EQ(d.dictation().area()->collision_layer(), 0u) << "nothing to pinch before text arrives";
  // 330 frames of 20 ms make 6.6 s, just beyond the 6.5 s that a capture waits for speech.
  d.rig.frames(int(6600 / 20.0), 20.0);
  EXPECT_FALSE(d.dictation().latched()) << "no speech within 6.5 s ends it";
  EXPECT_TRUE(d.rig.captions.empty()) << "a dictation capture shows no caption";
  EXPECT_TRUE(d.rig.speech_requests().empty());
}

// The second press ends the capture and sends it, since speech was heard; it does not cancel the
// dictation. The latch made by the first press stays and takes the transcript when it arrives,
// with no prefix needed.
TEST(Dictation, TheMicKeyAgainWhileListeningSendsWhatWasHeard) {
  DictationRig d;
  d.answer({"remember the milk"});
  d.rig.voice->toggle_dictation(d.window);
  d.rig.hear(test::padded_speech("remember the milk", 48000, 0.1, 0.0));
  d.rig.let_it_play(0.6);
  d.rig.voice->toggle_dictation(d.window);
  EXPECT_EQ(d.preview(), "Transcribing dictation\u2026");
  ASSERT_TRUE(d.rig.spin_until([&] { return !d.rig.voice->transcribing(); }));
  // The frame after the answer gives the dictation its turn to take up the text.
  d.rig.frames(1);
  EXPECT_EQ(d.dictation().text(), "remember the milk");
}

TEST(Dictation, SpokenDictationWithoutAFieldSaysSo) {
  DictationRig d;
  d.field->generation = 0;  // the page has no focused field
  d.answer({"dictate hello"});
  d.talk("dictate hello");
  // The prefix was recognised but had no field to go to. The talk is used up all the same: it ends
  // in a toast and is not passed on as an ordinary say event.
  EXPECT_FALSE(d.dictation().latched());
  ASSERT_TRUE(d.rig.scene->current_toast());
  EXPECT_EQ(d.rig.scene->current_toast()->text(), "Open a text field first");
  EXPECT_TRUE(d.rig.says().empty());
}

// Dictation into a field of a real page in the headless browser: the Mic
// key, a dictation capture, the review and the page's insert hook.
class PageDictation : public ::testing::Test {
 protected:
  // The rig is built from the options here because a derived fixture must choose XR before
  // anything else is set up.
  explicit PageDictation(const VoiceRig::Options& options = {}) : rig(options) {}

  static std::optional<test::HubReply> pages(const test::HubRequest& r) {
    // Two fields at fixed places, with no body margin, so that a tap at (100, 30) lands inside q,
    // which covers 0 to 60 px from the top. Sending the form would lead to /sent, and the tests
    // detect that by the changed address.
    if (r.path == "/form")
      return test::HubReply{200,
                            {{"Content-Type", "text/html"}},
                            "<html><body style='margin:0'><form action='/sent'>"
                            "<input id='q' name='q' style='position:absolute;left:0;top:0;width:400px;height:60px'>"
                            "<input id='r' name='r' style='position:absolute;left:0;top:100px;width:400px;height:60px'>"
                            "</form></body></html>"};
    return test::HubReply{404, {{"Content-Type", "text/html"}}, "<html><body>sent</body></html>"};
  }
  // googletest calls this once for each suite, so SpokenPageDictation, which inherits it, starts a
  // site of its own. The suites run one after the other and can therefore share the one site_
  // pointer.
  static void SetUpTestSuite() {
    site_ = new test::TrustedSite();
    ASSERT_TRUE(site_->start(pages)) << site_->error();
  }
  static void TearDownTestSuite() {
    site_->stop();
    delete site_;
  }

  void SetUp() override {
    // Must come before the window is put into the scene: the producer is chosen when the window is
    // made, and the cast below needs the browser's.
    rig.tree().os().set_user_args({"--cef-web"});
    Record thing{{"id", "form"},
                 {"kind", "panel"},
                 {"content", {{"type", "web"}, {"url", site_->url("/form")}}},
                 {"size", {0.8, 0.5}},
                 {"pose", {{"p", {0.0, 1.5, -1.0}}}}};
    const Record r = rig.f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    ASSERT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
    window = dynamic_cast<shell::ARPanel*>(rig.scene->node_for("form"));
    ASSERT_NE(window, nullptr);
    page = dynamic_cast<shell::CefWebProducer*>(window->producer());
    ASSERT_NE(page, nullptr) << "the window shows a page of the browser";
    rig.scene->focus_panel("form");
    rig.hub().set_speech_handler([this](const test::HubRequest&) -> std::optional<test::HubReply> {
      std::lock_guard lock(mutex);
      std::string text;
      if (!transcripts.empty()) {
        text = transcripts.front();
        transcripts.pop_front();
      }
      return test::HubReply{200, {}, rec::dump(Record{{"text", text}}), false};
    });
  }

  void answer(std::initializer_list<std::string> texts) {
    std::lock_guard lock(mutex);
    for (const auto& t : texts) transcripts.push_back(t);
  }
  Dictation& dictation() { return *rig.voice->dictation(); }
  // Turns the page's asynchronous answer into a plain return value by spinning until the callback
  // has run. A script error is recorded as a failure but does not stop the test, and the value is
  // returned either way.
  Record eval(const std::string& script) {
    Record value;
    bool done = false;
    page->page()->evaluate(script, [&](const Record& v, const std::string& error) {
      EXPECT_EQ(error, "") << script;
      value = v;
      done = true;
    });
    EXPECT_TRUE(rig.spin_until([&] { return done; })) << script;
    return value;
  }
  // A tap on the page that leaves a field of it focused, as the window knows.
  void tap_field(Vec2i at) {
    // Read before the tap, because the page may already have a generation and only a higher one
    // proves that this tap moved the focus. The window's own flag is awaited too, as it may follow
    // later.
    const std::int64_t before = page->get_field_generation();
    page->pointer(at, "down");
    page->pointer(at, "up");
    ASSERT_TRUE(rig.spin_until([&] { return page->get_field_generation() > before && window->text_focused(); }));
  }
  void say_into_capture(const std::string& words) { rig.say_into_capture(words); }

  static inline test::TrustedSite* site_ = nullptr;
  VoiceRig rig;
  shell::ARPanel* window = nullptr;
  shell::CefWebProducer* page = nullptr;
  std::mutex mutex;
  std::deque<std::string> transcripts;
};

// The Mic key needs no prefix, so "hello world" is taken whole. The form must stay where it is:
// inserting text may not act like the Enter key.
TEST_F(PageDictation, TheMicKeyPutsTheSpeechIntoThePagesFieldWithoutSendingTheForm) {
  tap_field({100, 30});
  answer({"hello world", "Insert."});
  rig.voice->toggle_dictation(window);
  ASSERT_TRUE(dictation().latched());
  // The number is compared with the producer's and not with a constant, since the browser counts
  // its own focus changes.
  EXPECT_EQ(dictation().generation(), page->get_field_generation());
  say_into_capture("hello world");
  ASSERT_EQ(dictation().text(), "hello world");
  say_into_capture("insert");
  EXPECT_FALSE(dictation().latched());
  // The latch is dropped before the page is known to hold the text, so its value is asked for
  // again and again. The eval in the message runs only if the check fails.
  EXPECT_TRUE(rig.spin_until([&] { return eval("q.value") == "hello world"; })) << eval("q.value").dump();
  // Ten frames give a form sent by mistake the time to leave the page before both addresses are
  // checked.
  rig.frames(10);
  EXPECT_EQ(window->web_url(), site_->url("/form")) << "the form was not sent";
  EXPECT_EQ(eval("location.pathname"), "/form");
}

TEST_F(PageDictation, AnotherFieldFocusedDuringTheReviewCancelsAndTheFirstKeepsItsText) {
  tap_field({100, 30});
  (void)eval("q.value = 'kept'");
  answer({"more words"});
  rig.voice->toggle_dictation(window);
  say_into_capture("more words");
  ASSERT_TRUE(dictation().latched());
  ASSERT_EQ(dictation().text(), "more words");
  (void)eval("r.focus()");
  // The script's focus change has to travel from the page back to the producer before the
  // generation differs, so one frame may be too few here.
  ASSERT_TRUE(rig.spin_until([&] { return !dictation().latched(); })) << "the page's focus moved";
  EXPECT_FALSE(rig.voice->dictating());
  // The part before the bar is q with its old text, and nothing after it means r is empty: the
  // reviewed words went into neither field.
  EXPECT_EQ(eval("q.value + '|' + r.value"), "kept|");
}

// On the headset the ring gesture talks, so the spoken prefix reaches the page too.
class SpokenPageDictation : public PageDictation {
 protected:
  SpokenPageDictation() : PageDictation({.xr = true}) {}
};

TEST_F(SpokenPageDictation, ADictateTalkAndASpokenInsertPutTheRestIntoThePagesField) {
  tap_field({100, 30});
  answer({"DICTATE: hello world", "insert"});
  ASSERT_TRUE(rig.toggle_talk());
  // Samples are made at the rate the audio side runs at, so the words last as long as they should
  // in the capture.
  rig.hear(test::spoken_samples("dictate hello world", rig.audio->mix_rate()));
  rig.let_it_play(1.6);
  ASSERT_TRUE(rig.toggle_talk());
  // Ending the talk only sends it. The latch is made from the transcript, so the answer must be in
  // and one more frame run before it can be checked.
  ASSERT_TRUE(rig.spin_until([&] { return !rig.voice->transcribing(); }));
  rig.frames(1);
  ASSERT_TRUE(dictation().latched());
  EXPECT_EQ(dictation().text(), "hello world");
  EXPECT_TRUE(rig.says().empty()) << "a dictate talk sends no say event";
  // The talk itself was opened by the gesture, but this command goes into the capture that the
  // review opened, and takes the second queued answer.
  say_into_capture("insert");
  EXPECT_FALSE(dictation().latched());
  EXPECT_TRUE(rig.spin_until([&] { return eval("q.value") == "hello world"; })) << eval("q.value").dump();
  EXPECT_EQ(eval("location.pathname"), "/form") << "the form was not sent";
}

}  // namespace
