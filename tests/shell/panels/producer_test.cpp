// The content backends of put windows: the start page, the desktop
// preview with its fields and scrolling, native scenes and the base
// producer's answers.
#include <gtest/gtest.h>

#include "engine/scene/containers.h"
#include "engine/scene/label.h"
#include "engine/scene/panel.h"
#include "engine/scene/text_field.h"
#include "engine/scene/view2d.h"
#include "shell/panels/desktop_web.h"
#include "tests/shell/panels/window_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::Windows;

namespace {

// Puts windows through the fixture, takes each window's producer by dynamic_cast and checks what
// it lays out, how it handles input and what it answers. Sizes are patched through the hub, and
// the layout is then compared with fractions of the window's page size in pixels. Pointer phases
// and keys go straight to the producer in page pixels, so a tap is a "down" and an "up" on one
// spot. Pending redraws and a loss of text focus settle with a frame, so the tests run frames
// before they read that state.
TextField* field(ViewProducer* p, const char* name) {
  return dynamic_cast<TextField*>(p->viewport()->find_descendant(name));
}

// The centre is cut to whole pixels, because pointer() takes a Vec2i. The control must have its
// layout by then, since the rectangle is read at the moment of the call.
Vec2i middle_of(const Control* c) { return Vec2i(c->global_rect().center()); }

// What the view's focus owner hears, key by key.
class KeyLog : public Control {
 public:
  // Click focus lets the log own the focus although it is no text field, which is the case the
  // typing test needs.
  explicit KeyLog() : Control("KeyLog") { set_focus_mode(FocusMode::Click); }
  std::vector<InputEvent> keys;

 protected:
  void _gui_input(InputEvent& e) override {
    // Pointer events are left out, so an empty list means that no key arrived.
    if (e.kind == InputEvent::Kind::Key) keys.push_back(e);
  }
};

}  // namespace

TEST_F(Windows, TheStartPagesFieldFollowsThePageSize) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL, 0.6, 0.4));
  ASSERT_NE(w, nullptr);
  auto* start = dynamic_cast<ViewProducer*>(w->producer());
  ASSERT_TRUE(start && start->search());
  // The first size is the one the window was put with, so that pass checks the layout as built.
  // The second changes both the size and the proportions and checks that the field is laid out
  // again.
  for (const Vec2 size : {Vec2(0.6f, 0.4f), Vec2(1.2f, 0.5f)}) {
    EXPECT_EQ(patch("start", {{"size", {size.x, size.y}}})["ok"], true);
    const Vec2 page(w->web_viewport_size());
    ASSERT_EQ(start->px(), Vec2i(page));
    const Rect2 r = start->search()->global_rect();
    // The field takes 70% of the page's width and 9% of its height, centred across and a third of
    // the way down. On a page of 1000 x 600 pixels that is 700 x 54 around (500, 200).
    EXPECT_NEAR(r.size.x, 0.7f * page.x, 1e-3f) << size.x;
    EXPECT_NEAR(r.size.y, 0.09f * page.y, 1e-3f);
    EXPECT_NEAR(r.center().x, page.x * 0.5f, 1e-3f);
    EXPECT_NEAR(r.center().y, page.y / 3.0f, 1e-3f);
    // Half the height, rounded up, makes the ends of the field fully round: a height of 54 gives a
    // radius of 27.
    EXPECT_EQ(start->search()->style().radii.top_left, std::ceil(r.size.y * 0.5f));
    // The font follows whichever side of the field is tighter. For 700 x 54 the height allows 32.4
    // and the width 52.5, so the size is 32; a tiny field still gets 1.
    EXPECT_EQ(start->search_label()->font_size(),
              std::max(1, int(std::lround(std::min(0.6f * r.size.y, 0.075f * r.size.x)))));
    EXPECT_TRUE(start->start_field_has_point(Vec2i(r.center())));
    // Two pixels below the lower edge is clear of any rounding of that edge to whole pixels.
    EXPECT_FALSE(start->start_field_has_point(Vec2i(int(r.center().x), int(r.end().y) + 2)));
    EXPECT_EQ(start->search()->mouse_filter(), MouseFilter::Ignore) << "the field takes no pointer input";
  }
  start->set_start_address("", false);
  EXPECT_EQ(start->search_label()->text(), ViewProducer::SEARCH_PLACEHOLDER);
  start->set_start_address("orbit", true);
  EXPECT_EQ(start->search_label()->text(), "orbit|");
  // This frame uses up the redraw that the new text asked for. Without it the next check would
  // still see that request pending.
  frames(1);
  EXPECT_FALSE(start->viewport()->is_due()) << "a still start page draws nothing";
  start->set_start_address("orbits", true);
  EXPECT_TRUE(start->viewport()->is_due()) << "each change draws one frame";
}

TEST_F(Windows, ThePreviewCardShowsItsLinesInOrder) {
  ARPanel* w = put_window(with(web("card", "https://docs.example/guide", 0.8, 0.6), "title", "Guide"));
  ASSERT_NE(w, nullptr);
  auto* preview = dynamic_cast<DesktopWeb*>(w->producer());
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(preview->scroll_area(), nullptr);
  EXPECT_EQ(preview->stack()->parent(), preview->scroll_area()) << "the stack scrolls inside the area";
  const float h = float(w->web_viewport_size().y);
  const char* texts[] = {ViewProducer::PREVIEW_HEADING, "Guide", "https://docs.example/guide",
                         ViewProducer::PREVIEW_WARNING};
  // Shares of the page height, one for each line in the order of the texts. The product is cut,
  // not rounded: at 600 pixels the title's 94.8 becomes 94 and the warning's 28.2 becomes 28.
  const float sizes[] = {0.064f, 0.158f, 0.065f, 0.047f};
  for (int i = 0; i < 4; ++i) {
    auto* line = dynamic_cast<Label*>(preview->stack()->child(i));
    ASSERT_NE(line, nullptr) << i;
    EXPECT_EQ(line->text(), texts[i]);
    EXPECT_EQ(line->font_size(), std::max(1, int(sizes[i] * h))) << i;
  }
  EXPECT_EQ(dynamic_cast<Label*>(preview->stack()->child(1))->overrun(), TextOverrun::Ellipsis);
  TextField* text = field(preview, "SampleText");
  TextField* password = field(preview, "SamplePassword");
  ASSERT_TRUE(text && password);
  EXPECT_EQ(preview->stack()->child(4), text);
  EXPECT_EQ(text->placeholder(), "Sample text");
  EXPECT_TRUE(password->is_secret());
  // The fields' font has a floor of 14, unlike the lines above, whose floor is 1. A page 200
  // pixels high would give about 11, so 14 is used.
  EXPECT_EQ(password->font_size(), std::max(14, int(0.055f * h)));
  const Vec2 page(w->web_viewport_size());
  const Rect2 area = preview->scroll_area()->global_rect();
  // The area is inset by 8.5% of the page on each side, which leaves 1 - 2 * 0.085 = 0.83 of it.
  EXPECT_TRUE(glm::length(area.position - page * 0.085f) < 1e-3f);
  EXPECT_TRUE(glm::length(area.size - page * 0.83f) < 1e-3f);

  // A resize lays the area out again; the fonts stay as built.
  const int title_font = dynamic_cast<Label*>(preview->stack()->child(1))->font_size();
  EXPECT_EQ(patch("card", {{"size", {1.2, 0.9}}})["ok"], true);
  const Vec2 bigger(w->web_viewport_size());
  EXPECT_TRUE(glm::length(preview->scroll_area()->global_rect().size - bigger * 0.83f) < 1e-3f);
  EXPECT_EQ(dynamic_cast<Label*>(preview->stack()->child(1))->font_size(), title_font);
}

TEST_F(Windows, TypingReachesOnlyAFocusedSingleLineField) {
  ARPanel* w = put_window(web("form", "https://docs.example/", 0.8, 0.6));
  ASSERT_NE(w, nullptr);
  auto* preview = dynamic_cast<DesktopWeb*>(w->producer());
  TextField* text = field(preview, "SampleText");
  TextField* password = field(preview, "SamplePassword");
  std::vector<bool> focus_reports;
  // Collects the reports in order, so that a loss and a gain that cancel out within a frame can be
  // told from two separate reports.
  preview->text_focus_changed.connect([&](bool on) { focus_reports.push_back(on); });

  // Nothing focused: the keys and the hub's text go nowhere.
  preview->type_text("lost");
  preview->press_key("Backspace");
  EXPECT_EQ(text->text(), "");
  // The window has the scene's focus here but no field inside it has the keyboard's, so the
  // refusal comes from the missing field.
  scene->focus_panel("form");
  Record r = f.run_ops(Record::array({Record{{"op", "type"}, {"id", "form"}, {"text", "x"}}}));
  EXPECT_EQ(r[0]["msg"], "no focused field in a visible web panel");

  // A tap on the field focuses it; typing goes in, accented letters too.
  preview->pointer(middle_of(text), "down");
  preview->pointer(middle_of(text), "up");
  ASSERT_TRUE(text->has_focus());
  EXPECT_TRUE(preview->text_focused());
  EXPECT_TRUE(w->text_focused());
  r = f.run_ops(Record::array({Record{{"op", "type"}, {"id", "form"}, {"text", "caf\u00e9"}}}));
  EXPECT_EQ(r[0]["ok"], true);
  EXPECT_EQ(text->text(), "caf\u00e9");
  // Backspace takes away the whole accented letter, which is two bytes in UTF-8. "Hide" and
  // "Escape" change nothing, so "caf" remains.
  preview->press_key("Backspace");
  preview->press_key("Hide");
  preview->press_key("Escape");
  EXPECT_EQ(text->text(), "caf");

  // Focus moving to the other field never reports a loss; leaving both does, at the frame's end.
  preview->press_key("Tab");
  EXPECT_TRUE(password->has_focus());
  // The frame gives a wrongly queued loss the chance to be reported before the list is read.
  frames(1);
  EXPECT_EQ(focus_reports, (std::vector<bool>{true}));
  // The focus is gone at once but text_focused() holds until the frame ends. That delay is what
  // lets Tab pass from one field to the other without a false report.
  preview->viewport()->release_focus();
  EXPECT_TRUE(preview->text_focused());
  frames(1);
  EXPECT_EQ(focus_reports, (std::vector<bool>{true, false}));
  EXPECT_FALSE(w->text_focused());
}

TEST_F(Windows, KeysAreSynthesisedAsPressAndReleasePairs) {
  ARPanel* w = put_window(native("clock"));
  ASSERT_NE(w, nullptr);
  auto* view = dynamic_cast<ViewProducer*>(w->producer());
  ASSERT_NE(view, nullptr);
  // A field of the native scene that records what it is given.
  class Recorder : public TextField {
   public:
    Recorder() : TextField("Note") {}
    std::vector<InputEvent> events;

   protected:
    void _gui_input(InputEvent& e) override {
      if (e.kind == InputEvent::Kind::Key) events.push_back(e);
      // The event is noted first and then handled by the real field, so the test can check both
      // the events and the text they produce.
      TextField::_gui_input(e);
    }
  };
  // The scene root takes ownership, and the returned pointer stays good while the control is in
  // the tree.
  auto* note = view->scene_root()->add_child(std::make_unique<Recorder>());
  note->set_rect(Rect2(10, 10, 200, 40));
  view->pointer(Vec2i(20, 20), "down");
  view->pointer(Vec2i(20, 20), "up");
  ASSERT_TRUE(note->has_focus());
  ASSERT_TRUE(view->text_focused());

  view->type_text("\u00e9", true);
  // One character and the submit make two pairs: down and up for the letter, then down and up for
  // Enter. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(note->events.size(), 4u);
  EXPECT_TRUE(note->events[0].pressed);
  EXPECT_EQ(note->events[0].unicode, U'\u00e9') << "a character carries its code point";
  EXPECT_EQ(note->events[0].key, Key::Unknown) << "and no key";
  EXPECT_FALSE(note->events[1].pressed);
  EXPECT_EQ(note->events[1].unicode, U'\u00e9');
  EXPECT_EQ(note->events[2].key, Key::Enter) << "submit ends with Enter";
  EXPECT_EQ(note->events[2].unicode, char32_t(0));
  EXPECT_FALSE(note->events[3].pressed);
  EXPECT_EQ(note->text(), "\u00e9");

  view->press_key("Backspace");
  EXPECT_EQ(note->text(), "");
  // The count is compared as well as the text, because an ignored name must not even reach the
  // field as an event.
  const std::size_t before = note->events.size();
  for (const char* ignored : {"Hide", "Delete", "Escape", ""}) view->press_key(ignored);
  EXPECT_EQ(note->events.size(), before) << "only Backspace, Enter and Tab are keys";

  // A focused control that is no text field takes no typing.
  auto* log = view->scene_root()->add_child(std::make_unique<KeyLog>());
  // The focus is set directly, without a tap, and the frame after it lets the text focus settle to
  // false.
  view->viewport()->set_focus_owner(log);
  frames(1);
  EXPECT_FALSE(view->text_focused());
  view->type_text("x", true);
  view->press_key("Enter");
  EXPECT_TRUE(log->keys.empty());
}

TEST_F(Windows, DraggingThePreviewScrollsItWithinItsEnds) {
  // A narrow window: the card's lines wrap and it grows taller than its area.
  ARPanel* w = put_window(web("tall", "https://docs.example/a/long/path/that/wraps/over/lines", 0.3, 0.6));
  ASSERT_NE(w, nullptr);
  auto* preview = dynamic_cast<DesktopWeb*>(w->producer());
  ScrollContainer* area = preview->scroll_area();
  // The range is read from the laid-out card, as it depends on how the lines wrap. More than 20
  // pixels are needed so that the 12 pixel move below is not cut short by the end.
  const float range = area->max_scroll().y;
  ASSERT_GT(range, 20.0f) << "the card must be taller than its area";
  TextField* text = field(preview, "SampleText");

  const Vec2i start(middle_of(area));
  preview->pointer(start, "down");
  // Moving the pointer up by 12 pixels moves the content up with it, so the scroll offset grows by
  // 12.
  preview->pointer(start - Vec2i(0, 12), "move");
  EXPECT_EQ(area->scroll().y, 12.0f) << "the content follows the pointer";
  preview->pointer(start + Vec2i(0, 5000), "move");
  EXPECT_EQ(area->scroll().y, 0.0f) << "stops at the top";
  preview->pointer(start - Vec2i(0, 5000), "move");
  EXPECT_NEAR(area->scroll().y, range, 0.5f) << "stops at the bottom";
  // Scrolled to the end, the fields are in view: a release over one clicks nothing.
  ASSERT_TRUE(area->global_rect().has_point(Vec2(middle_of(text))));
  // The release lands right on the text field, so it would focus it if the drag had not already
  // turned the press into a scroll.
  preview->pointer(middle_of(text), "up");
  EXPECT_FALSE(text->has_focus()) << "a drag clicks nothing";

  // A tap without a drag clicks where it began.
  preview->pointer(middle_of(text), "down");
  preview->pointer(middle_of(text), "up");
  EXPECT_TRUE(text->has_focus());

  // A history move shows the address and scrolls back to the top.
  preview->pointer(start, "down");
  preview->pointer(start - Vec2i(0, 30), "move");
  ASSERT_GT(area->scroll().y, 0.0f);
  EXPECT_TRUE(w->browse("load", "https://docs.example/next"));
  EXPECT_EQ(area->scroll().y, 0.0f);

  // A card shorter than its area never scrolls.
  ARPanel* roomy = put_window(web("roomy", "https://docs.example/", 3.0, 1.6));
  auto* roomy_preview = dynamic_cast<DesktopWeb*>(roomy->producer());
  // With a range of zero both ends are the same place, so a drag of 200 pixels has nowhere to go.
  ASSERT_EQ(roomy_preview->scroll_area()->max_scroll().y, 0.0f);
  const Vec2i at(middle_of(roomy_preview->scroll_area()));
  roomy_preview->pointer(at, "down");
  roomy_preview->pointer(at - Vec2i(0, 200), "move");
  EXPECT_EQ(roomy_preview->scroll_area()->scroll().y, 0.0f);
}

TEST_F(Windows, AProducerThatOverridesNothingShowsNothingAndRefuses) {
  ARPanel* w = put_window(web("host", "https://docs.example/", 0.6, 0.4));
  ASSERT_NE(w, nullptr);
  // Overrides pointer() alone, to show how the base class passes a touch on; the other answers are
  // the base's own.
  class Pointing : public ARProducer {
   public:
    std::vector<std::pair<Vec2i, std::string>> calls;
    void pointer(Vec2i pixel, const std::string& phase) override { calls.emplace_back(pixel, phase); }
  };
  Pointing base;
  // Attaching gives the producer its window and its pixel size, which the answers below depend on.
  base.attach(w, Vec2i(64, 32));
  EXPECT_EQ(base.panel(), w);
  EXPECT_EQ(base.px(), Vec2i(64, 32));
  EXPECT_EQ(base.display_quad(), nullptr);
  EXPECT_EQ(base.display_texture(), nullptr);
  EXPECT_FALSE(base.is_live_web());
  EXPECT_FALSE(base.navigate("load", "https://docs.example/"));
  EXPECT_FALSE(base.type_into_field("x", true));
  EXPECT_FALSE(base.commit_dictation(1, "x"));
  EXPECT_FALSE(base.has_field_generation());
  EXPECT_FALSE(base.needs_tick());
  EXPECT_EQ(base.layer_count(), 0);
  // The base turns the start of a touch into an ordinary "down" at the same pixel.
  base.begin_touch(Vec2i(3, 4), true);
  ASSERT_EQ(base.calls.size(), 1u);
  EXPECT_EQ(base.calls[0], (std::pair<Vec2i, std::string>(Vec2i(3, 4), "down")));
  // Its page size is the window's at the moment of asking, also mid-resize.
  EXPECT_EQ(base.content_size(), w->content_size());
  w->begin_grab("resize", Hand::Right);
  EXPECT_EQ(patch("host", {{"size", {1.0, 0.7}}})["ok"], true);
  EXPECT_EQ(base.content_size(), w->content_size());
  // The frame takes 4 cm from each side: 1.0 x 0.7 m less 0.08 m each way leaves 0.92 x 0.62 m.
  EXPECT_TRUE(glm::length(base.content_size() - Vec2(0.92f, 0.62f)) < 1e-6f);
  // The pixel size is kept apart from the size in metres and can be set without touching the
  // window.
  base.resize_viewport(Vec2i(10, 12));
  EXPECT_EQ(base.px(), Vec2i(10, 12));
}
