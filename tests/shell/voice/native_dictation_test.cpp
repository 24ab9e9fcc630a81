// Dictation into a native window's field: latching the focused single-line
// field of the window's view, the preview just above it, inserting at its
// caret through the window's typing, and what cancels or latches nothing.
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "engine/physics/collision_object.h"
#include "engine/scene/button.h"
#include "engine/scene/text_field.h"
#include "engine/scene/text_label.h"
#include "engine/scene/view2d.h"
#include "shell/keyboard/keyboard.h"
#include "shell/panels/ar_panel.h"
#include "shell/panels/desktop_web.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/view_producer.h"
#include "shell/voice/dictation.h"
#include "tests/shell/voice/voice_rig.h"

using namespace orv;
using orv::shell::Dictation;
using orv::test::VoiceRig;

namespace {

// A native form of 1024 x 680 pixels: two fields, a read-only field and a
// button, each 600 x 60 pixels from x 100.
class NoteForm : public shell::NativeSceneRoot {
 public:
  // The key that ties the registration in NativeRig to the window's content record. Both must use
  // the same path for the window to build this form.
  static constexpr const char* PATH = "ui/note.scene";
  NoteForm() : shell::NativeSceneRoot("NoteForm") {
    title = field("Title", 200.0f);
    body = field("Body", 300.0f);
    code = field("Code", 400.0f);
    // The text gives the read-only field something to lose, so a test can tell that dictation left
    // it alone.
    code->set_text("AB-12");
    code->set_editable(false);
    auto button = std::make_unique<Button>("Save", "Save");
    // A focusable button can take the focus away from a field, which gives the tests a focused
    // control that is no text field.
    button->set_focus_mode(FocusMode::All);
    save = add_child(std::move(button));
    save->set_rect(Rect2(Vec2(100.0f, 500.0f), Vec2(600.0f, 60.0f)));
  }
  // Places a focusable field from x 100 to 700 and from the given top down 60 pixels. Tests press
  // at x 400 and 30 pixels below a top: y 230 hits the title, 330 the body, 430 the code and 530
  // the button.
  TextField* field(const char* name, float top) {
    auto f = std::make_unique<TextField>(name);
    f->set_focus_mode(FocusMode::All);
    TextField* made = add_child(std::move(f));
    made->set_rect(Rect2(Vec2(100.0f, top), Vec2(600.0f, 60.0f)));
    return made;
  }
  // These point at children that the form owns, so they are valid only as long as the form itself.
  TextField* title = nullptr;
  TextField* body = nullptr;
  TextField* code = nullptr;
  Button* save = nullptr;
};

// The desktop shell with a focused native window showing the form.
struct NativeRig {
  VoiceRig rig;
  shell::ARPanel* window = nullptr;
  shell::ViewProducer* view = nullptr;
  NoteForm* form = nullptr;
  std::vector<std::string> changes;  // the title field's `text_changed`
  int submits = 0;
  // Guards the transcripts, which the test fills through answer() and the hub's speech handler
  // empties.
  std::mutex mutex;
  std::deque<std::string> transcripts;  // answered in order, then ""

  NativeRig() {
    // The scene must be known before the put below, whose record names it by its path.
    shell::NativeScenes::of(rig.tree()).register_scene(NoteForm::PATH, [] { return std::make_unique<NoteForm>(); });
    Record thing{{"id", "note"},
                 {"kind", "panel"},
                 {"content", {{"type", "native"}, {"scene", NoteForm::PATH}}},
                 {"size", {0.6, 0.4}},
                 {"pose", {{"p", {0.0, 1.5, -1.0}}}}};
    const Record r = rig.f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    EXPECT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
    // Walks from the window to its producer, to the view's root and on to the form. Each step
    // passes a null along, so a failed put shows up as failed checks instead of a crash here. They
    // are EXPECTs because gtest's ASSERT macros cannot be used in a constructor.
    window = dynamic_cast<shell::ARPanel*>(rig.scene->node_for("note"));
    EXPECT_TRUE(window);
    view = window ? dynamic_cast<shell::ViewProducer*>(window->producer()) : nullptr;
    EXPECT_TRUE(view) << "a native window draws into a view";
    form = view ? dynamic_cast<NoteForm*>(view->scene_root()) : nullptr;
    EXPECT_TRUE(form);
    if (form) {
      // Connected before any test acts, so edits and submits made through the view's typing are
      // recorded as the form itself would hear them.
      form->title->text_changed.connect([this](const std::string& t) { changes.push_back(t); });
      form->title->text_submitted.connect([this](const std::string&) { ++submits; });
    }
    rig.scene->focus_panel("note");
    EXPECT_TRUE(window && window->focused());
    // Each speech request takes the next queued transcript. Once the queue is empty the reply is
    // still a 200, but with an empty text, so a stray request cannot repeat an earlier answer.
    rig.hub().set_speech_handler([this](const test::HubRequest&) -> std::optional<test::HubReply> {
      std::lock_guard lock(mutex);
      std::string text;
      if (!transcripts.empty()) {
        text = transcripts.front();
        transcripts.pop_front();
      }
      return test::HubReply{200, {}, rec::dump(Record{{"text", text}}), false};
    });
    rig.frames(2);
  }
  // Appends to the queue, so the order of the texts must match the order in which the test speaks.
  void answer(std::initializer_list<std::string> texts) {
    std::lock_guard lock(mutex);
    for (const auto& t : texts) transcripts.push_back(t);
  }
  Dictation& dictation() { return *rig.voice->dictation(); }
  View2D* viewport() { return view->viewport(); }
  // Gives an empty string when no preview is up, so it can be called at any time. Tests that need
  // the label itself to be gone ask for the pointer.
  std::string preview() {
    TextLabel* label = dictation().preview();
    return label ? label->text() : "";
  }
  // A press and release on the form, as the wearer's pinch gives the view.
  void press(Vec2i at) {
    view->pointer(at, "down");
    view->pointer(at, "up");
    rig.frames(1);
  }
  // The words are what is spoken, while the transcript comes from answer(). The callback runs
  // while the talk is still held.
  void talk(const std::string& words, const std::function<void()>& during = {}) { rig.desktop_talk(words, during); }
  // For speech into a capture that is already open, after the Mic key or during the review of a
  // dictated text. It starts no talk of its own.
  void say_into_capture(const std::string& words) { rig.say_into_capture(words); }
};

// Follows a dictation from start to end: the focused field is latched, the text is held for
// review, and a second utterance inserts it over the selection.
TEST(NativeDictation, ADictateTalkTypesTheRestAtTheFieldsCaretOverItsSelectionOnASpokenInsert) {
  NativeRig d;
  d.press({400, 230});
  ASSERT_EQ(d.viewport()->focus_owner(), d.form->title);
  d.form->title->set_text("Dear Sam, thanks");
  // "Dear " is five characters long, so the selection covers indices 5, 6 and 7, and 8 is just
  // past its end.
  d.form->title->select(5, 8);  // "Sam"
  // The first answer loses its "dictate:" and leaves "Alex". The second must count as the command
  // in spite of its capital letter and full stop.
  d.answer({"dictate: Alex", "Insert."});
  d.talk("dictate alex", [&] {
    EXPECT_EQ(d.rig.voice->talk_field(), d.form->title) << "the field the talk began in is remembered";
  });
  EXPECT_TRUE(d.rig.says().empty()) << "a dictate talk sends no say event";
  ASSERT_TRUE(d.dictation().latched());
  EXPECT_EQ(d.dictation().field(), d.form->title);
  EXPECT_EQ(d.dictation().text(), "Alex");
  EXPECT_EQ(d.form->title->text(), "Dear Sam, thanks") << "nothing is typed before the insert";

  // The preview stands just above the field, as wide as it: the field's
  // 600 of 1024 pixels from x 100, its top at 200 of 680.
  TextLabel* label = d.dictation().preview();
  ASSERT_TRUE(label);
  const Vec2 content = d.window->content_size();
  // The label is centred on the field. The middle is 100 + 300 = 400 of 1024 pixels, which is
  // 0.390625 of the width, or 0.109375 left of the window's centre.
  EXPECT_NEAR(label->position().x, (400.0f / 1024.0f - 0.5f) * content.x, 1e-5f);
  // Pixels count downwards while the window's y goes up, hence the reversed subtraction. 200 of
  // 680 is 0.294, so the field's top lies 0.206 of the height above the centre, and the label
  // stands a bit over a third of a line higher.
  EXPECT_NEAR(label->position().y, (0.5f - 200.0f / 680.0f) * content.y + 0.35f * Dictation::LINE_HEIGHT, 1e-5f);
  // The line is fitted to the width of the field, 600 of 1024 pixels or 0.586 of the content, not
  // to that of the window.
  EXPECT_EQ(d.preview(), Dictation::preview_line("Alex", 600.0f / 1024.0f * content.x, true));
  ASSERT_TRUE(d.dictation().area());
  EXPECT_EQ(d.dictation().area()->collision_layer(), 2u) << "the preview takes pinches once text is there";

  // Forgets the changes recorded while the test set up the field, so those checked below can only
  // come from the insert.
  d.changes.clear();
  d.say_into_capture("insert");
  EXPECT_EQ(d.form->title->text(), "Dear Alex, thanks");
  // The selection began at 5 and "Alex" has four characters, so the caret ends at 5 + 4 = 9.
  EXPECT_EQ(d.form->title->caret(), 9) << "the caret stands after the dictated text";
  EXPECT_FALSE(d.form->title->has_selection());
  ASSERT_FALSE(d.changes.empty()) << "the form hears the edit as it hears typing";
  // Only the last change is compared, so the insert may reach the field in one edit or in several.
  EXPECT_EQ(d.changes.back(), "Dear Alex, thanks");
  EXPECT_EQ(d.submits, 0) << "dictation never submits";
  EXPECT_FALSE(d.dictation().latched());
  EXPECT_EQ(d.dictation().preview(), nullptr);
  EXPECT_FALSE(d.rig.voice->dictating());
}

// Covers the path without a talk: the Mic key latches the field, the whole transcript becomes the
// text with no leading command, and a pinch does what the spoken insert does elsewhere.
TEST(NativeDictation, TheMicKeyListensAndAPinchOnThePreviewInsertsALineBreakAsABlank) {
  NativeRig d;
  d.press({400, 230});
  d.answer({"first line\nsecond line"});
  d.rig.voice->toggle_dictation(d.window);
  ASSERT_TRUE(d.dictation().latched());
  EXPECT_EQ(d.preview(), Dictation::LISTENING);
  ASSERT_TRUE(d.dictation().area());
  EXPECT_EQ(d.dictation().area()->collision_layer(), 0u) << "nothing to pinch before text arrives";
  d.say_into_capture("first line second line");
  // The text under review keeps its line break. It turns into a blank only on insertion, because
  // the field has a single line.
  ASSERT_EQ(d.dictation().text(), "first line\nsecond line");
  // Stages the pinch in two steps: the right hand is first made to point at the preview, then the
  // tap of the same hand is sent for the window. The tap carries no target, so the hit has to be
  // in place before it.
  d.rig.pointer->hand(shell::Hand::Right).hit.collider = Ref<Node>(d.dictation().area());
  d.rig.pointer->keyboard_tapped.emit("note", shell::Hand::Right);
  EXPECT_EQ(d.form->title->text(), "first line second line");
  EXPECT_FALSE(d.dictation().latched());
}

// The field here belongs to the preview card's own view instead of a native form, so this checks
// that latching does not depend on the kind of window.
TEST(NativeDictation, TheMicKeyOfADesktopPreviewCardDictatesIntoItsSampleField) {
  NativeRig d;
  Record thing{{"id", "card"},
               {"kind", "panel"},
               {"content", {{"type", "web"}, {"url", "https://notes.example/"}}},
               {"size", {0.8, 0.5}},
               {"pose", {{"p", {0.0, 1.5, -1.0}}}}};
  ASSERT_TRUE(rec::get_bool(d.rig.f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}))[0], "ok"));
  auto* window = dynamic_cast<shell::ARPanel*>(d.rig.scene->node_for("card"));
  ASSERT_TRUE(window);
  auto* card = dynamic_cast<shell::DesktopWeb*>(window->producer());
  ASSERT_TRUE(card) << "a desktop web window shows the preview card";
  auto* field = dynamic_cast<TextField*>(card->viewport()->find_descendant("SampleText"));
  ASSERT_TRUE(field);
  d.rig.scene->focus_panel("card");
  // Sets the focus directly instead of pressing on the field. The frame after it lets the window
  // bring up its keyboard, whose Mic key is used below.
  card->viewport()->set_focus_owner(field);
  d.rig.frames(1);
  ASSERT_TRUE(window->shell_keyboard_visible());

  d.answer({"hello world", "insert"});
  window->keyboard()->press("Mic");
  ASSERT_TRUE(d.dictation().latched());
  EXPECT_EQ(d.dictation().field(), field);
  // The first utterance only fills the preview. The second is taken as the command, so the field
  // ends up with "hello world" and not with the word "insert".
  d.say_into_capture("hello world");
  ASSERT_EQ(d.dictation().text(), "hello world");
  d.say_into_capture("insert");
  EXPECT_EQ(field->text(), "hello world");
  EXPECT_FALSE(d.dictation().latched());
}

// All cases begin a talk in the title field and differ in what happens to the focus before it
// ends. Only a focus that was merely lost goes back to the title.
TEST(NativeDictation, TheTalksFieldGetsTheFocusBackOnlyWhenNothingElseTookIt) {
  struct Case {
    const char* name;
    // What happens in the view while the talk key is held.
    std::function<void(NativeRig&)> during;
    // The field latched afterwards, from the form; null for none.
    std::function<TextField*(NoteForm&)> latched;
  };
  const Case cases[] = {
      {"the view lost its focus", [](NativeRig& d) { d.viewport()->release_focus(); },
       [](NoteForm& f) { return f.title; }},
      {"another field took it", [](NativeRig& d) { d.viewport()->set_focus_owner(d.form->body); },
       [](NoteForm& f) { return f.body; }},
      {"the wearer left the talk's typed field",
       [](NativeRig& d) {
         // Begins like the first case, which does get its field back. The Escape is what makes the
         // difference: it tells that the wearer left the field on purpose.
         d.viewport()->release_focus();
         InputState::of(d.rig.tree())->press_key(Key::Escape);
         InputState::of(d.rig.tree())->release_key(Key::Escape);
         d.rig.frames(1);
       },
       [](NoteForm&) -> TextField* { return nullptr; }},
  };
  for (const Case& c : cases) {
    // A fresh rig for each case, so no focus, toast or queued transcript carries over from the one
    // before.
    NativeRig d;
    d.press({400, 230});
    d.answer({"dictate hello"});
    d.talk("dictate hello", [&] { c.during(d); });
    TextField* expected = c.latched(*d.form);
    // Also covers the case without a field, where both sides are null.
    EXPECT_EQ(d.dictation().field(), expected) << c.name;
    if (expected) {
      EXPECT_EQ(d.viewport()->focus_owner(), expected) << c.name;
      EXPECT_EQ(d.dictation().text(), "hello") << c.name;
    } else {
      EXPECT_EQ(d.viewport()->focus_owner(), nullptr) << c.name;
      ASSERT_TRUE(d.rig.scene->current_toast()) << c.name;
      EXPECT_EQ(d.rig.scene->current_toast()->text(), Dictation::NO_FIELD) << c.name;
    }
  }
}

TEST(NativeDictation, LosingTheFieldOrTheWindowDuringTheReviewCancelsAndTypesNothing) {
  struct Case {
    const char* name;
    std::function<void(NativeRig&)> change;
    bool at_once;  // cancelled before the next frame
  };
  // Focus changes inside the view cancel the dictation at once. Losing the window's focus, or the
  // window itself, needs to take effect only with the next frame.
  const Case cases[] = {
      {"the field lost the focus", [](NativeRig& d) { d.viewport()->release_focus(); }, true},
      {"a press moved it to another field", [](NativeRig& d) { d.press({400, 330}); }, true},
      {"the window lost the focus", [](NativeRig& d) { d.rig.scene->focus_panel(""); }, false},
      {"the window closed", [](NativeRig& d) { d.window->queue_free(); }, false},
  };
  for (const Case& c : cases) {
    NativeRig d;
    d.press({400, 230});
    d.form->title->set_text("kept");
    // Closing the window can take the form and its fields with it, so the raw pointers in the rig
    // must not be used afterwards. These references can be tested first, which the checks at the
    // end do.
    const Ref<TextField> title(d.form->title), body(d.form->body);
    // The second answer stays queued as a trap: if the review's capture went on after the cancel,
    // its next transcript would be an insert and would change the field.
    d.answer({"dictate hello", "insert"});
    d.talk("dictate hello");
    ASSERT_TRUE(d.dictation().latched()) << c.name;
    ASSERT_TRUE(d.rig.voice->dictating()) << c.name << ": the review listens";
    c.change(d);
    // The two window cases are not checked here, since they may still be latched until the frame
    // below has run.
    if (c.at_once) {
      EXPECT_FALSE(d.dictation().latched()) << c.name;
    }
    d.rig.frames(1);
    EXPECT_FALSE(d.dictation().latched()) << c.name;
    EXPECT_FALSE(d.rig.voice->dictating()) << c.name << ": its capture was reset";
    EXPECT_EQ(d.dictation().preview(), nullptr) << c.name;
    // Speech that would have been the insert command changes nothing now.
    d.rig.frames(10);
    if (title) {
      EXPECT_EQ(title->text(), "kept") << c.name;
    }
    if (body) {
      EXPECT_EQ(body->text(), "") << c.name;
    }
  }
}

// Tries both ways into dictation for each case: the Mic key and a spoken dictate talk. Neither may
// latch, and the talk has to tell the wearer why.
TEST(NativeDictation, NoEditableSingleLineFieldInTheViewLatchesNothing) {
  struct Case {
    const char* name;
    std::function<void(NativeRig&)> focus;
  };
  const Case cases[] = {
      {"a read-only field", [](NativeRig& d) { d.press({400, 430}); }},
      {"a button", [](NativeRig& d) { d.press({400, 530}); }},
      {"no focused control", [](NativeRig& d) { d.viewport()->release_focus(); }},
  };
  for (const Case& c : cases) {
    NativeRig d;
    // Starts with the title focused, so each case has to take the focus away from a field that
    // would have been latched.
    d.press({400, 230});
    c.focus(d);
    // Without this, a press that missed its target would leave the title focused and the checks
    // below would fail for the wrong reason.
    ASSERT_NE(d.viewport()->focus_owner(), d.form->title) << c.name;
    EXPECT_EQ(d.dictation().focused_desktop_field(), nullptr) << c.name;
    d.rig.voice->toggle_dictation(d.window);
    EXPECT_FALSE(d.dictation().latched()) << c.name << ": the Mic key latches nothing";
    EXPECT_FALSE(d.rig.voice->dictating()) << c.name;
    d.answer({"dictate hello"});
    // The focus was already gone when this talk began, so there is no field to return to. That is
    // the difference from a focus lost while the talk is held.
    d.talk("dictate hello");
    EXPECT_FALSE(d.dictation().latched()) << c.name;
    ASSERT_TRUE(d.rig.scene->current_toast()) << c.name;
    EXPECT_EQ(d.rig.scene->current_toast()->text(), Dictation::NO_FIELD) << c.name;
    EXPECT_EQ(d.form->code->text(), "AB-12") << c.name;
  }
}

}  // namespace
