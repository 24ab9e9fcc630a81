// Shell focus, text focus, the shell keyboard under a window, desktop keys,
// the address bar's rule and hub typing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "engine/os/platform_services.h"
#include "engine/scene/text_field.h"
#include "engine/scene/text_label.h"
#include "engine/scene/view2d.h"
#include "shell/keyboard/keyboard.h"
#include "shell/panels/desktop_web.h"
#include "shell/panels/native_scenes.h"
#include "shell/panels/web_address.h"
#include "shell/ui/home_sheet.h"
#include "tests/shell/panels/window_fixture.h"

namespace orv::test {
namespace {

using shell::ARPanel;
using shell::DesktopWeb;
using shell::Keyboard;
using shell::WebAddress;

constexpr const char* kSearch = "https://search.example/search?q=";

TEST(AddressRule, TypedTextBecomesAnAddressOrASearch) {
  const struct {
    const char* typed;
    const char* address;
  } cases[] = {
      {"example.com", "https://example.com"},
      {"docs.example/guide?x=1", "https://docs.example/guide?x=1"},
      {"10.0.0.7/admin", "https://10.0.0.7/admin"},
      {"localhost/app", "https://localhost/app"},
      {"localhost", "https://localhost"},
      {"http://x", "http://x"},
      {"ftp://files.example/a", "ftp://files.example/a"},
      {"https://a.example/with space", "https://search.example/search?q=https%3A%2F%2Fa.example%2Fwith%20space"},
      {"two words", "https://search.example/search?q=two%20words"},
      {"weather", "https://search.example/search?q=weather"},
      {"localhost:8080", "https://search.example/search?q=localhost%3A8080"},
      {"about:blank", "https://search.example/search?q=about%3Ablank"},
      {"what?is.this", "https://search.example/search?q=what%3Fis.this"},
      {"c++ & c#", "https://search.example/search?q=c%2B%2B%20%26%20c%23"},
      {"a-b_c~d", "https://search.example/search?q=a-b_c~d"},
      {"caf\xC3\xA9 cr\xC3\xA8me", "https://search.example/search?q=caf%C3%A9%20cr%C3%A8me"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebAddress::typed_address(c.typed, kSearch), c.address) << c.typed;
  EXPECT_EQ(WebAddress::search_endpoint("search.example"), kSearch);
}

// The desktop preview with a way to see what desktop keys it is offered;
// it takes the letter keys as a page with a focused field would.
class OfferedKeys : public DesktopWeb {
 public:
  std::vector<Key>* offered = nullptr;
  bool handle_key_event(const InputEvent& e) override {
    if (e.kind != InputEvent::Kind::Key || e.key == Key::Unknown) return false;
    if (offered) offered->push_back(e.key);
    return e.key >= Key::A && e.key <= Key::Z;
  }
};

// The same, standing in for a live web page: the window keeps its desktop
// keys on while the page is active, whether a keyboard shows or not.
class LiveOfferedKeys : public OfferedKeys {
 public:
  bool is_live_web() const override { return true; }
};

class WindowTyping : public Windows {
 protected:
  InputState& input() { return *InputState::of(f.tree()); }
  // The window's preview card with its sample field focused, as a page
  // press would leave it.
  TextField* focus_sample_field(ARPanel* w) {
    auto* page = dynamic_cast<DesktopWeb*>(w->producer());
    if (!page) return nullptr;
    auto* field = dynamic_cast<TextField*>(page->viewport()->find_descendant("SampleText"));
    if (!field) return nullptr;
    page->viewport()->set_focus_owner(field);
    return field;
  }
  std::string toast() const {
    const TextLabel* t = scene->current_toast();
    return t ? t->text() : std::string();
  }
  Record op(Record o) {
    const Record r = f.run_ops(Record::array({std::move(o)}));
    return r.is_array() && r.size() == 1 ? r[0] : Record();
  }
  // Where a point of a node's plane (its own coordinates) shows on the
  // screen of the head camera that `aim_mouse_ahead` made.
  Vec2 screen_of(const Node3D* node, const Vec3& local) {
    auto* head = dynamic_cast<Camera*>(Viewport::of(f.tree().root())->scene_root()->find_child("Head"));
    return head->unproject_position(node->global_transform() * local);
  }
  // Where a key's centre shows on the screen.
  Vec2 screen_of_key(const Keyboard* keys, const std::string& key) {
    const Rect2 r = keys->key_rect(key);
    const Vec2 px = (r.position + r.size * 0.5f) / Vec2(Keyboard::PIXELS);
    const Vec2 s = keys->size();
    return screen_of(keys, Vec3((px.x - 0.5f) * s.x, (0.5f - px.y) * s.y, 0.0f));
  }
  // Where a page pixel of a window shows on the screen.
  Vec2 screen_of_page(const ARPanel* w, const Vec2& pixel) {
    const Vec2 uv = pixel / Vec2(w->producer()->px());
    const Vec2 page = w->producer()->content_size();
    return screen_of(w, Vec3((uv.x - 0.5f) * page.x, (0.5f - uv.y) * page.y, 0.0f));
  }
  // A desktop click: the button goes down at `down` and up at `up`.
  void click(const Vec2& down, const Vec2& up) {
    input().move_mouse_to(down);
    frames(2);
    input().press_mouse_button(MouseButton::Left);
    frames(2);
    input().move_mouse_to(up);
    frames(2);
    input().release_mouse_button(MouseButton::Left);
    frames(2);
  }
};

TEST_F(WindowTyping, TheHubsFocusOpensTheAddressBarWithTheShellKeyboardUnderTheWindow) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL, 0.6, 0.4));
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->keyboard()) << "made only when first needed";
  EXPECT_FALSE(w->takes_keys());

  EXPECT_EQ(op(Record{{"op", "focus"}, {"id", "start"}})["ok"], true);
  ASSERT_TRUE(w->editing_address());
  Keyboard* keys = w->keyboard();
  ASSERT_TRUE(keys);
  EXPECT_TRUE(w->shell_keyboard_visible());
  EXPECT_TRUE(w->takes_keys());
  EXPECT_EQ(keys->area()->collision_layer(), ARPanel::THINGS_LAYER);
  EXPECT_EQ(keys->area()->get_meta("thing_id"), "start");
  // Laid out for the window 0.08 m taller: 58 mm between the window's bottom
  // edge and the board's top edge.
  EXPECT_FLOAT_EQ(keys->size().x, 0.6f);
  EXPECT_NEAR(keys->position().y + keys->size().y * 0.5f, -0.2f - 0.058f, 1e-4f);

  // A resize lays it out again.
  ASSERT_EQ(patch("start", Record{{"size", {1.2, 0.5}}})["ok"], true);
  EXPECT_FLOAT_EQ(keys->size().x, 0.85f);

  // "Hide" ends the editing and hides the board, which is kept.
  keys->press("Hide");
  EXPECT_FALSE(w->editing_address());
  EXPECT_FALSE(w->shell_keyboard_visible());
  EXPECT_EQ(keys->area()->collision_layer(), 0u);
  EXPECT_FALSE(w->takes_keys());
  w->focus_start_address();
  EXPECT_EQ(w->keyboard(), keys) << "made once and reused";
  EXPECT_TRUE(w->shell_keyboard_visible());
  EXPECT_TRUE(w->dismiss_shell_keyboard());
  EXPECT_FALSE(w->dismiss_shell_keyboard()) << "nothing shown any more";
}

TEST_F(WindowTyping, TheFirstKeyReplacesTheShownAddressAndEnterOpensIt) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_TRUE(w);
  ASSERT_EQ(op(Record{{"op", "focus"}, {"id", "start"}})["ok"], true);
  Keyboard* keys = w->keyboard();
  ASSERT_TRUE(keys);
  for (const char* k : {"Shift", "d", "o", "c", "s", ".", "e", "x", "a", "m", "p", "l", "e"}) keys->press(k);
  EXPECT_EQ(w->address(), "Docs.example");
  keys->press("Backspace");
  EXPECT_EQ(w->address(), "Docs.exampl");
  EXPECT_EQ(w->frame()->address(), "Docs.exampl");
  f.hub().clear_records();
  keys->press("e");
  keys->press("Enter");
  EXPECT_FALSE(w->editing_address());
  EXPECT_EQ(w->web_url(), "https://Docs.example");
  EXPECT_FALSE(w->shell_keyboard_visible());
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("app").empty(); }));
  EXPECT_EQ(f.events_of("app").back()["data"], (Record{{"id", "start"}, {"origin", "https://Docs.example"}}));

  // Other text is a search on the package's search host.
  ARPanel* other = put_window(web("other", ARPanel::BLANK_URL));
  scene->focus_panel("other");
  other->focus_start_address();
  other->keyboard_text("x");
  other->special_key("Enter");
  EXPECT_EQ(other->web_url(), "https://www.google.com/search?q=x");
}

TEST_F(WindowTyping, AnAddressShownInTheBarIsReplacedByTheFirstKeyOrClearedByBackspace) {
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");  // for the toast
  frames(1);
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_TRUE(w);
  scene->focus_panel("start");
  // An open that fails at once (an Android build without its web view)
  // gives the bar back with the typed address in it.
  f.tree().os().set_feature("android", true);
  w->focus_start_address();
  w->keyboard_text("docs.example");
  w->special_key("Enter");
  ASSERT_TRUE(w->editing_address());
  ASSERT_EQ(w->address(), "https://docs.example");
  w->keyboard_text("n");
  EXPECT_EQ(w->address(), "n");
  w->keyboard_text("ews.example");
  w->special_key("Enter");
  ASSERT_EQ(w->address(), "https://news.example");
  w->special_key("Backspace");
  EXPECT_EQ(w->address(), "");
  w->special_key("Backspace");
  EXPECT_EQ(w->address(), "");
  EXPECT_TRUE(w->takes_keys()) << "an Android build types into the bar with desktop keys too";
}

TEST_F(WindowTyping, OnAnAndroidBuildTheSystemKeyboardServesTheAddressBarAndTheShellKeyboardNeverShows) {
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");  // for the toast
  frames(1);
  f.tree().os().set_feature("android", true);
  PlatformServices::of(f.tree()).set_system_keyboard(std::make_unique<SimulatedSystemKeyboard>());
  auto* system = dynamic_cast<SimulatedSystemKeyboard*>(PlatformServices::of(f.tree()).system_keyboard());
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_TRUE(w);
  scene->focus_panel("start");
  w->focus_start_address();
  ASSERT_TRUE(w->editing_address());
  EXPECT_FALSE(w->keyboard());
  EXPECT_EQ(system->times_shown(), 0) << "shown at the end of the frame";
  frames(1);
  ASSERT_EQ(system->times_shown(), 1);
  EXPECT_EQ(system->last_shown().text, "");
  EXPECT_EQ(system->last_shown().max_length, -1);
  frames(1);
  EXPECT_TRUE(w->address_ime_visible());

  // Typing goes on through it; an open that fails gives the typed address
  // back, all of it selected so the first key replaces it.
  w->keyboard_text("docs.example");
  w->special_key("Enter");
  ASSERT_TRUE(w->editing_address());
  EXPECT_FALSE(w->address_ime_visible()) << "the failed open ended the edit and began it again";
  frames(1);
  EXPECT_EQ(system->last_shown().text, "https://docs.example");
  EXPECT_EQ(system->last_shown().selection_from, 0);
  EXPECT_EQ(system->last_shown().selection_to, 20);

  // Closed by the wearer before the window saw it: the address action opens it again.
  system->close_by_wearer();
  w->address_action();
  EXPECT_EQ(system->times_shown(), 3);
  EXPECT_TRUE(w->editing_address());
  frames(1);
  // Closed after it was seen open: the edit ends.
  system->close_by_wearer();
  frames(1);
  EXPECT_FALSE(w->editing_address());
  EXPECT_TRUE(w->keyboard_dismissed());
  EXPECT_FALSE(w->keyboard()) << "the shell keyboard never came";

  // A page field with focus gets no shell keyboard either.
  w->replace_producer(std::make_unique<DesktopWeb>());
  w->producer()->open_content(Record{{"type", "web"}, {"url", "https://docs.example/"}, {"title", "Docs"}});
  ASSERT_TRUE(focus_sample_field(w));
  EXPECT_TRUE(w->text_focused());
  EXPECT_FALSE(w->keyboard());
  EXPECT_FALSE(w->takes_keys()) << "desktop keys type into a page field only off Android";
}

TEST_F(WindowTyping, AWindowThatLeavesTheSceneWhileItsAddressIsEditedClosesTheSystemKeyboard) {
  f.tree().os().set_feature("android", true);
  PlatformServices::of(f.tree()).set_system_keyboard(std::make_unique<SimulatedSystemKeyboard>());
  auto* system = dynamic_cast<SimulatedSystemKeyboard*>(PlatformServices::of(f.tree()).system_keyboard());
  struct Case {
    const char* id;
    // The keyboard had opened before the window left.
    bool opened;
    std::function<std::unique_ptr<Node>(ARPanel*)> leave;
  };
  const std::vector<Case> cases = {
      {"removed", true,
       [this](ARPanel* w) {
         EXPECT_EQ(op(Record{{"op", "remove"}, {"id", w->id()}})["ok"], true);
         return std::unique_ptr<Node>();
       }},
      {"kept", true, [](ARPanel* w) { return w->parent()->remove_child(w); }},
      {"kept before it opened", false, [](ARPanel* w) { return w->parent()->remove_child(w); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ARPanel* w = put_window(web(c.id, ARPanel::BLANK_URL));
    ASSERT_TRUE(w);
    scene->focus_panel(c.id);
    const int shown = system->times_shown();
    w->focus_start_address();
    ASSERT_TRUE(w->editing_address());
    if (c.opened) {
      frames(1);
      ASSERT_EQ(system->times_shown(), shown + 1);
      ASSERT_GT(system->height(), 0);
    }
    const std::unique_ptr<Node> kept = c.leave(w);
    EXPECT_EQ(system->height(), 0);
    frames(2);
    EXPECT_EQ(system->height(), 0) << "nothing opens it again";
    EXPECT_EQ(system->times_shown(), shown + (c.opened ? 1 : 0));
  }
}

TEST_F(WindowTyping, BackAtTheFirstEntryAnswersButReportsNothing) {
  ARPanel* w = put_window(web("page", "https://docs.example/"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("app").empty(); })) << "the first open reports its site";
  f.hub().clear_records();
  EXPECT_EQ(op(Record{{"op", "browse"}, {"id", "page"}, {"action", "back"}})["ok"], true);
  EXPECT_EQ(op(Record{{"op", "browse"}, {"id", "page"}, {"action", "forward"}})["ok"], true);
  EXPECT_EQ(op(Record{{"op", "browse"}, {"id", "page"}, {"action", "load"}, {"url", "https://u:p@news.example:8443/a?b#c"}})["ok"],
            true);
  ASSERT_TRUE(f.spin_until([&] { return !f.events_of("app").empty(); }));
  // Only the load was reported, with the host and port alone.
  ASSERT_EQ(f.events_of("app").size(), 1u);
  EXPECT_EQ(f.events_of("app")[0]["data"], (Record{{"id", "page"}, {"origin", "https://news.example:8443"}}));
}

TEST_F(WindowTyping, BackspaceFirstClearsAndBlankOrRefusedAddressesStayInTheBar) {
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");  // for the toast
  frames(1);
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_TRUE(w);
  scene->focus_panel("start");
  w->focus_start_address();
  w->keyboard_text("ab");
  w->special_key("Backspace");
  EXPECT_EQ(w->address(), "a");

  // Enter on a blank address does nothing at all.
  w->special_key("Backspace");
  w->keyboard_text("   ");
  w->special_key("Enter");
  EXPECT_TRUE(w->editing_address());
  EXPECT_EQ(w->web_url(), ARPanel::BLANK_URL);
  EXPECT_EQ(toast(), "");

  // Another scheme is kept as typed and refused by the URL rule.
  w->special_key("Backspace");
  EXPECT_EQ(w->address(), "  ");
  for (int i = 0; i < 2; ++i) w->special_key("Backspace");
  w->keyboard_text("  http://x ");
  w->special_key("Enter");
  EXPECT_EQ(toast(), ARPanel::ADDRESS_REFUSED);
  EXPECT_TRUE(w->editing_address()) << "editing goes on";
  EXPECT_EQ(w->web_url(), ARPanel::BLANK_URL);
  // The non-character keys do nothing in the bar.
  w->special_key("Tab");
  EXPECT_EQ(w->address(), "  http://x ");
}

TEST_F(WindowTyping, TheShellKeyboardTypesIntoAFocusedPageFieldUntilHiddenAndANewFocusBringsItBack) {
  ARPanel* w = put_window(web("page", "https://docs.example/"));
  ASSERT_TRUE(w);
  // Typing needs a focused field and a focused window.
  Record r = op(Record{{"op", "type"}, {"id", "page"}, {"text", "no"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"], "no focused field in a visible web panel");
  TextField* field = focus_sample_field(w);
  ASSERT_TRUE(field);
  frames(1);
  ASSERT_TRUE(w->text_focused());
  EXPECT_FALSE(w->shell_keyboard_visible()) << "the window is not focused";
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "page"}, {"text", "no"}})["ok"], false);

  ASSERT_EQ(op(Record{{"op", "focus"}, {"id", "page"}})["ok"], true);
  EXPECT_FALSE(w->editing_address()) << "only the start page opens its address bar";
  ASSERT_TRUE(w->shell_keyboard_visible());
  for (const char* k : {"Shift", "h", "i", "Space"}) w->keyboard()->press(k);
  EXPECT_EQ(field->text(), "Hi ");
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "page"}, {"text", "there"}})["ok"], true);
  EXPECT_EQ(field->text(), "Hi there");
  w->keyboard()->press("Backspace");
  EXPECT_EQ(field->text(), "Hi ther");

  // "Hide" keeps the field focused but the board away.
  w->keyboard()->press("Hide");
  EXPECT_TRUE(w->keyboard_dismissed());
  EXPECT_FALSE(w->shell_keyboard_visible());
  EXPECT_TRUE(w->text_focused());
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "page"}, {"text", "e"}})["ok"], true);
  // The field losing and taking focus again brings it back.
  auto* page = dynamic_cast<DesktopWeb*>(w->producer());
  page->viewport()->release_focus();
  frames(1);
  EXPECT_FALSE(w->text_focused());
  page->viewport()->set_focus_owner(field);
  EXPECT_TRUE(w->shell_keyboard_visible());

  // Losing shell focus hides it; a hidden window takes no typing.
  scene->focus_panel("");
  EXPECT_FALSE(w->shell_keyboard_visible());
  scene->focus_panel("page");
  ASSERT_EQ(patch("page", Record{{"minimized", true}})["ok"], true);
  EXPECT_FALSE(w->shell_keyboard_visible());
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "page"}, {"text", "x"}})["ok"], false);
}

// A native scene with one field, registered as "ui/name.scene".
class NameForm : public shell::NativeSceneRoot {
 public:
  static constexpr const char* PATH = "ui/name.scene";
  NameForm() : shell::NativeSceneRoot("NameForm") {
    field = add_child(std::make_unique<TextField>("Name"));
    field->set_rect(Rect2(Vec2(100.0f, 100.0f), Vec2(400.0f, 60.0f)));
  }
  TextField* field = nullptr;
};

TEST_F(WindowTyping, TheHubTypesIntoTheFocusedFieldOfANativeWindowWithoutAKeyboard) {
  shell::NativeScenes::of(f.tree()).register_scene(NameForm::PATH, [] { return std::make_unique<NameForm>(); });
  ARPanel* w = put_window(with(native("form"), "content", Record{{"type", "native"}, {"scene", NameForm::PATH}}));
  ASSERT_TRUE(w);
  auto* view = dynamic_cast<shell::ViewProducer*>(w->producer());
  ASSERT_TRUE(view);
  auto* form = dynamic_cast<NameForm*>(view->scene_root());
  ASSERT_TRUE(form);
  ASSERT_EQ(op(Record{{"op", "focus"}, {"id", "form"}})["ok"], true);
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "form"}, {"text", "Ada"}})["ok"], false) << "no field has the focus";

  view->pointer({300, 130}, "down");
  view->pointer({300, 130}, "up");
  ASSERT_EQ(view->viewport()->focus_owner(), form->field);
  EXPECT_FALSE(w->shell_keyboard_visible()) << "a native window shows no shell keyboard";
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "form"}, {"text", "Ada\nLovelace"}})["ok"], true);
  EXPECT_EQ(form->field->text(), "Ada Lovelace") << "a line break is a blank in a single-line field";

  // A read-only field keeps the focus but takes no text, so nothing is
  // answered as typed.
  form->field->set_editable(false);
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "form"}, {"text", "x"}})["ok"], false);
  EXPECT_EQ(form->field->text(), "Ada Lovelace");
  form->field->set_editable(true);

  view->viewport()->release_focus();
  frames(1);
  EXPECT_EQ(op(Record{{"op", "type"}, {"id", "form"}, {"text", "x"}})["ok"], false);
  EXPECT_EQ(form->field->text(), "Ada Lovelace");
}

TEST_F(WindowTyping, DesktopKeysTypeIntoTheAddressBarWithoutStartingTalk) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL));
  ASSERT_TRUE(w);
  scene->focus_panel("start");
  w->focus_start_address();
  ASSERT_TRUE(w->takes_keys());
  std::vector<bool> talk;
  input().action_changed.connect([&](const std::string& a, bool on) {
    if (a == InputState::kPointerTalk) talk.push_back(on);
  });
  input().type_text("a");
  // The desktop sends the blank's key, then its character.
  input().press_key(Key::Space);
  input().type_text(" ");
  EXPECT_FALSE(input().is_action_pressed(InputState::kPointerTalk)) << "typing a blank is no talk";
  input().release_key(Key::Space);
  input().type_text("b");
  input().press_key(Key::B, kModControl);  // shortcuts are not typing
  input().release_key(Key::B, kModControl);
  EXPECT_EQ(w->address(), "a b");
  input().press_key(Key::Backspace);
  input().repeat_key(Key::Backspace);
  input().release_key(Key::Backspace);
  EXPECT_EQ(w->address(), "a");
  EXPECT_EQ(talk, (std::vector<bool>{true, false}));

  input().type_text("lpha.example");
  input().press_key(Key::KpEnter);
  EXPECT_EQ(w->web_url(), "https://alpha.example");
  EXPECT_FALSE(w->takes_keys()) << "no field, no bar: the window takes no keys";
  // Escape no longer reaches the window.
  bool unhandled_escape = false;
  input().unhandled_input.connect(
      [&](InputEvent& e) { unhandled_escape = unhandled_escape || (e.is_key_press(Key::Escape) && !e.handled); });
  input().press_key(Key::Escape);
  EXPECT_TRUE(unhandled_escape);
}

TEST_F(WindowTyping, APageIsOfferedDesktopKeysFirstButNeverTheShellsOwn) {
  ARPanel* w = put_window(web("page", "https://docs.example/"));
  ASSERT_TRUE(w);
  std::vector<Key> offered;
  auto page = std::make_unique<OfferedKeys>();
  page->offered = &offered;
  OfferedKeys* keys_page = page.get();
  w->replace_producer(std::move(page));
  keys_page->open_content(Record{{"type", "web"}, {"url", "https://docs.example/"}, {"title", "Docs"}});
  scene->focus_panel("page");
  ASSERT_TRUE(focus_sample_field(w));
  ASSERT_TRUE(w->takes_keys());
  ASSERT_TRUE(w->shell_keyboard_visible());

  std::vector<std::string> reached;
  input().unhandled_input.connect([&](InputEvent& e) {
    if (e.kind == InputEvent::Kind::Key && e.pressed && !e.handled) reached.push_back(key_name(e.key));
  });
  auto* field = dynamic_cast<TextField*>(keys_page->viewport()->find_descendant("SampleText"));
  for (Key k : {Key::Q, Key::F3, Key::F4, Key::F8}) {
    input().press_key(k);
    input().release_key(k);
  }
  // The page took Q (press and release); the shell's keys were never offered.
  EXPECT_EQ(offered, (std::vector<Key>{Key::Q, Key::Q}));
  EXPECT_EQ(reached, (std::vector<std::string>{"F3", "F4", "F8"}));
  EXPECT_EQ(field->text(), "");

  // The talk key taken by a page does not start talking.
  ASSERT_EQ(input().action_add_key(InputState::kPointerTalk, Key::T), Error::Ok);
  offered.clear();
  input().press_key(Key::T);
  EXPECT_EQ(offered, (std::vector<Key>{Key::T}));
  EXPECT_FALSE(input().is_action_pressed(InputState::kPointerTalk));
  input().release_key(Key::T);

  // Escape is never offered to the page while the shell keyboard shows: it hides it.
  offered.clear();
  reached.clear();
  input().press_key(Key::Escape);
  input().release_key(Key::Escape);
  EXPECT_TRUE(offered.empty());
  EXPECT_TRUE(reached.empty());
  EXPECT_FALSE(w->shell_keyboard_visible());
  EXPECT_TRUE(w->keyboard_dismissed());
}

TEST_F(WindowTyping, TheDesktopMouseTypesOnTheKeyboardOnlyWhenReleasedOnThePressedKey) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL, 0.8, 0.5));
  ASSERT_TRUE(w);
  aim_mouse_ahead();
  ASSERT_EQ(op(Record{{"op", "focus"}, {"id", "start"}})["ok"], true);
  Keyboard* keys = w->keyboard();
  ASSERT_TRUE(keys && keys->active());
  frames(2);
  auto click_keys = [&](const std::string& down_key, const std::string& up_key) {
    click(screen_of_key(keys, down_key), screen_of_key(keys, up_key));
  };
  click_keys("w", "w");
  click_keys("e", "e");
  EXPECT_EQ(w->address(), "we");
  click_keys("b", "n");  // slid off its key
  EXPECT_EQ(w->address(), "we");
  EXPECT_EQ(w->keyboard_key(shell::Hand::Right), "");
  click_keys("Backspace", "Backspace");
  EXPECT_EQ(w->address(), "w");
}

TEST_F(WindowTyping, EveryNewPressForgetsTheKeyOfAPressReleasedOffTheBoard) {
  ARPanel* w = put_window(web("start", ARPanel::BLANK_URL, 0.8, 0.5));
  ASSERT_TRUE(w);
  aim_mouse_ahead();
  ASSERT_EQ(op(Record{{"op", "focus"}, {"id", "start"}})["ok"], true);
  Keyboard* keys = w->keyboard();
  ASSERT_TRUE(keys && keys->active());
  frames(2);
  const Vec2 page = screen_of(w, Vec3(0.0f, -0.15f, 0.0f));
  // Down on "w", up on the page: no tap on the board, so the key stays.
  click(screen_of_key(keys, "w"), page);
  ASSERT_EQ(w->keyboard_key(shell::Hand::Right), "w");
  EXPECT_EQ(w->address(), "");
  // A press on the page forgets it.
  input().move_mouse_to(page);
  frames(2);
  input().press_mouse_button(MouseButton::Left);
  frames(2);
  EXPECT_EQ(w->keyboard_key(shell::Hand::Right), "");
  input().release_mouse_button(MouseButton::Left);
  frames(2);
}

TEST_F(WindowTyping, APressOnTheFocusedFieldBringsTheHiddenKeyboardBack) {
  ARPanel* w = put_window(web("page", "https://docs.example/"));
  ASSERT_TRUE(w);
  aim_mouse_ahead();
  scene->focus_panel("page");
  TextField* field = focus_sample_field(w);
  ASSERT_TRUE(field);
  ASSERT_TRUE(w->shell_keyboard_visible());
  w->keyboard()->press("Hide");
  ASSERT_TRUE(w->keyboard_dismissed());
  ASSERT_FALSE(w->shell_keyboard_visible());

  // The same field: its focus does not change, the press alone brings the board back.
  input().move_mouse_to(screen_of_page(w, field->global_rect().center()));
  frames(2);
  EXPECT_FALSE(w->shell_keyboard_visible()) << "aiming is no press";
  input().press_mouse_button(MouseButton::Left);
  frames(2);
  EXPECT_FALSE(w->keyboard_dismissed());
  EXPECT_TRUE(w->shell_keyboard_visible());
  input().release_mouse_button(MouseButton::Left);
  frames(2);
  auto* page = dynamic_cast<DesktopWeb*>(w->producer());
  EXPECT_EQ(page->viewport()->focus_owner(), field);
  EXPECT_TRUE(w->shell_keyboard_visible());
}

TEST_F(WindowTyping, ADesktopClickIntoAPageFieldLetsDesktopKeysTypeThereButNeverTakesTheShellsKeys) {
  struct Case {
    const char* name;
    bool live;
  };
  const std::vector<Case> cases = {{"the desktop preview", false}, {"a live page", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.live ? "live" : "preview";
    ARPanel* w = put_window(web(id, "https://docs.example/"));
    ASSERT_TRUE(w);
    std::vector<Key> offered;
    std::unique_ptr<OfferedKeys> made = c.live ? std::make_unique<LiveOfferedKeys>() : std::make_unique<OfferedKeys>();
    made->offered = &offered;
    OfferedKeys* page = made.get();
    w->replace_producer(std::move(made));
    page->open_content(Record{{"type", "web"}, {"url", "https://docs.example/"}, {"title", "Docs"}});
    aim_mouse_ahead();
    ASSERT_FALSE(w->focused());
    auto* field = dynamic_cast<TextField*>(page->viewport()->find_descendant("SampleText"));
    ASSERT_TRUE(field);

    const Vec2 at = screen_of_page(w, field->global_rect().center());
    click(at, at);
    EXPECT_TRUE(w->focused());
    ASSERT_TRUE(w->text_focused());
    EXPECT_EQ(page->viewport()->focus_owner(), field);
    ASSERT_TRUE(w->takes_keys());

    std::vector<std::string> reached;
    Connection heard = input().unhandled_input.connect([&](InputEvent& e) {
      if (e.kind == InputEvent::Kind::Key && e.pressed && !e.handled) reached.push_back(key_name(e.key));
    });
    input().type_text("hi");
    EXPECT_EQ(field->text(), "hi");
    input().press_key(Key::F3);
    input().release_key(Key::F3);
    EXPECT_EQ(reached, (std::vector<std::string>{"F3"}));
    EXPECT_TRUE(offered.empty()) << "F3 is never offered to the page";

    // With the board hidden, Escape is still the shell's.
    w->keyboard()->press("Hide");
    ASSERT_FALSE(w->shell_keyboard_visible());
    EXPECT_EQ(w->takes_keys(), c.live) << "a live page keeps taking keys with no board shown";
    offered.clear();
    reached.clear();
    input().press_key(Key::Escape);
    input().release_key(Key::Escape);
    EXPECT_TRUE(offered.empty());
    EXPECT_EQ(reached, (std::vector<std::string>{"Escape"}));
    EXPECT_EQ(field->text(), "hi");
    heard.disconnect();
    ASSERT_EQ(patch(id, Record{{"hidden", true}})["ok"], true);  // out of the next case's way
  }
}

// The launcher stays shut while the wearer types: a keyboard shows for the
// focused window's text, the shell's own or the platform's.
TEST_F(WindowTyping, TheHomeSheetCountsTypingOnlyWhileAKeyboardShowsForTheFocusedWindowsText) {
  auto* sheet = f.tree().root()->make_child<shell::HomeSheet>();
  frames(1);
  ARPanel* w = put_window(web("page", "https://docs.example/"));
  ASSERT_TRUE(w);
  ASSERT_TRUE(focus_sample_field(w));
  frames(1);
  ASSERT_TRUE(w->text_focused());
  EXPECT_FALSE(sheet->typing()) << "no window is focused";
  ASSERT_EQ(op(Record{{"op", "focus"}, {"id", "page"}})["ok"], true);
  ASSERT_TRUE(w->shell_keyboard_visible());
  EXPECT_TRUE(sheet->typing());
  w->keyboard()->press("Hide");
  ASSERT_TRUE(w->text_focused());
  EXPECT_FALSE(sheet->typing()) << "no keyboard shows, and this platform has none of its own";

  // The platform's keyboard showing over the focused field counts as typing.
  PlatformServices::of(f.tree()).set_system_keyboard(std::make_unique<SimulatedSystemKeyboard>());
  auto* system = dynamic_cast<SimulatedSystemKeyboard*>(PlatformServices::of(f.tree()).system_keyboard());
  EXPECT_FALSE(sheet->typing()) << "installed but closed";
  system->show("", -1, 0, 0);
  EXPECT_TRUE(sheet->typing());
  EXPECT_EQ(patch("page", {{"hidden", true}})["ok"], true);
  EXPECT_FALSE(sheet->typing()) << "a hidden window's field does not count";
}

}  // namespace
}  // namespace orv::test
