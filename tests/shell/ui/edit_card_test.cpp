// The object edit card beside a thing the hub put: where it opens, what each
// control sends to the hub, text editing and when it closes. The desktop
// mouse presses its controls through the real pointer.
#include "shell/ui/edit_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/input/input_state.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_nodes.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/input/pointer.h"
#include "shell/keyboard/keyboard.h"
#include "shell/room/room.h"
#include "shell/ui/edit_card_keyboard.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using orv::shell::CardControl;
using orv::shell::CardRect;
using orv::shell::CardView;
using orv::shell::ObjectEditor;

namespace {

// One frame at 60 Hz. The waits below are counted in these, for example 114 frames for 1.9 s.
constexpr double kFrameMs = 1000.0 / 60.0;

// The shell on the desktop, connected to a test hub whose empty scene has
// been replayed, with the edit card installed as the program does.
class CardShell {
 public:
  // The order matters: the hub's address is written and its welcome prepared before the shell is
  // installed, the room is locked before the link is waited for, and the scene is replayed last.
  // Failures here are non-fatal expectations, because a fatal assertion cannot stand in a
  // constructor.
  CardShell() : f(false) {
    f.write_link_settings(f.hub().ws_url());
    f.welcome_on_hello();
    f.install(true);
    auto* origin = tree().root()->make_child<XROrigin>("Origin");
    camera = origin->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.6f, 0.0f));
    pointer = tree().singleton<shell::Pointer>();
    scene = tree().singleton<shell::Scene>();
    room = tree().singleton<shell::Room>();
    scene->set_object_editor_maker([] { return std::make_unique<ObjectEditor>(); });
    EXPECT_TRUE(tree().step_until([&] { return room->locked(); }, kFrameMs, 120));
    EXPECT_TRUE(f.wait_connected());
    f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
    EXPECT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    pointer->set_mode(shell::PointerMode::Desktop);
    input = InputState::of(tree());
  }

  SceneTree& tree() { return f.tree(); }
  void frames(int n = 1) { tree().step_frames(n, kFrameMs); }

  // The extra fields are laid over a plain 0.2 m box without physics, so a test names just what
  // differs; the tests that change the shape pass a whole one.
  void put(const std::string& id, const Vec3& at, Record extra = Record::object()) {
    Record thing{{"id", id},
                 {"kind", "node"},
                 {"physics", "none"},
                 {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                 {"pose", {{"p", {at.x, at.y, at.z}}}}};
    thing.update(extra);
    const Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    ASSERT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
  }
  // Null means that the scene refused the id or that no such card was found.
  ObjectEditor* open(const std::string& id) {
    if (!scene->open_object_editor(id)) return nullptr;
    return dynamic_cast<ObjectEditor*>(scene->find_child("ObjectEditor"));
  }
  // The window pixel of a canvas pixel of the card.
  Vec2 screen(const ObjectEditor& card, Vec2 px) {
    // Canvas pixels start at the top left with y pointing down, while the card's own plane is
    // centred with y pointing up; hence the minus sign on y. The canvas middle maps to the card's
    // origin.
    const Vec3 local((px.x / ObjectEditor::PIXELS_X - 0.5f) * ObjectEditor::WIDTH,
                     -(px.y / ObjectEditor::PIXELS_Y - 0.5f) * ObjectEditor::HEIGHT, 0.0f);
    return camera->unproject_position(card.global_transform().xform(local));
  }
  Vec2 middle(const ObjectEditor& card, const std::string& key) {
    for (const CardControl& c : card.controls())
      if (c.key == key) return screen(card, Vec2(c.rect.x + c.rect.w * 0.5f, c.rect.y + c.rect.h * 0.5f));
    // An unknown key fails the test but does not stop it; the mouse then goes to the window's
    // corner.
    ADD_FAILURE() << "no control " << key;
    return Vec2(0.0f);
  }
  // A click: pressed on one control and released on another (or the same).
  void click(const ObjectEditor& card, const std::string& down, const std::string& up = "") {
    // Two frames follow each step so that the pointer can find what lies under the mouse before
    // the button changes. Moving between press and release is what lets a test let go on another
    // control.
    input->move_mouse_to(middle(card, down));
    frames(2);
    input->press_mouse_button(MouseButton::Left);
    frames(2);
    input->move_mouse_to(middle(card, up.empty() ? down : up));
    frames(2);
    input->release_mouse_button(MouseButton::Left);
    frames(2);
  }
  // The card's events the hub heard, after everything sent before.
  std::vector<Record> card_events() {
    // The probe goes out over the same link after everything else, so once the hub has heard it,
    // earlier events have arrived as well. Without it, an empty list could just mean that a
    // message was still on its way. The list covers the whole test so far, not just the time since
    // the last call.
    f.link().send_event(Record{{"ev", "probe"}});
    EXPECT_TRUE(f.spin_until([&] { return f.events_of("probe").size() > probes_; }));
    ++probes_;
    std::vector<Record> out;
    for (const Record& e : f.events_of("app"))
      if (rec::get_string(e, "app") == ObjectEditor::APP) out.push_back(e);
    return out;
  }

  test::LinkFixture f;
  Camera* camera = nullptr;
  shell::Pointer* pointer = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
  InputState* input = nullptr;
  std::size_t probes_ = 0;
};

}  // namespace

TEST(EditCard, ItsControlsHoldTheirLeftAndTopEdgesOnly) {
  const auto normal = shell::card_controls(CardView::Normal, false);
  ASSERT_EQ(normal.size(), 9u);
  EXPECT_EQ(normal[1].key, "color:#ff735f");
  EXPECT_EQ(normal[1].rect, (CardRect{132, 63, 92, 72}));
  EXPECT_EQ(normal.back().key, "delete");
  EXPECT_EQ(normal.back().rect, (CardRect{451, 153, 183, 80}));
  const auto text = shell::card_controls(CardView::Normal, true);
  EXPECT_EQ(text.back().key, "text");
  // For a text thing Delete shrinks from 183 to 104 pixels and moves left from 451 to 392, which
  // makes room for the last control.
  EXPECT_EQ(text[text.size() - 2].rect, (CardRect{392, 153, 104, 80})) << "Delete narrows beside Edit text";
  const auto editing = shell::card_controls(CardView::Editing, true);
  ASSERT_EQ(editing.size(), 3u);
  const CardRect r = editing[0].rect;
  // The rectangle covers x from 26 up to but not including 204, and y from 170 up to but not
  // including 233. Two controls that share an edge therefore never both hold the same point.
  EXPECT_TRUE(r.holds(Vec2(26.0f, 170.0f)));
  EXPECT_FALSE(r.holds(Vec2(26.0f + 178.0f, 170.0f)));
  EXPECT_FALSE(r.holds(Vec2(30.0f, 170.0f + 63.0f)));
  EXPECT_FALSE(r.holds(Vec2(25.9f, 200.0f)));
}

TEST(EditCard, ItOpensOnTheSideTowardTheViewsMiddleAndDuplicateGoesToTheFarSide) {
  struct Case {
    const char* what;
    float x;
    float card_side;  // sign of the card's offset along the camera's right
  };
  for (const Case& c : {Case{"a thing on the right gets the card on its left", 0.4f, -1.0f},
                        Case{"a thing on the left gets it on its right", -0.4f, 1.0f}}) {
    SCOPED_TRACE(c.what);
    CardShell s;
    s.put("crate", Vec3(c.x, 1.6f, -1.2f));
    ObjectEditor* card = s.open("crate");
    ASSERT_NE(card, nullptr);
    // Read from the scene's node and not from the number passed to put, so the expectation follows
    // where the thing really stands.
    const Vec3 thing = s.scene->node_for("crate")->global_transform().origin;
    const Vec3 at = card->global_transform().origin;
    // Half the box, half the card and the gap, then 5.5 cm toward the camera.
    const Vec3 toward = normalized(Vec3(0.0f, 1.6f, 0.0f) - thing);
    const Vec3 expect = thing + Vec3(c.card_side * (0.1f + ObjectEditor::WIDTH / 2 + 0.032f), 0, 0) + toward * 0.055f;
    EXPECT_TRUE(is_equal_approx(at, expect, 1e-4f)) << at.x << " " << at.y << " " << at.z;
    EXPECT_GT(glm::dot(card->global_transform().basis[2], Vec3(0.0f, 1.6f, 0.0f) - at), 0.0f) << "facing the camera";
    EXPECT_EQ(card->area()->collision_layer(), ObjectEditor::CARD_LAYER);
    // Ten frames are about 0.167 s, longer than the fade. The clicks below also start from a card
    // that has fully appeared.
    s.frames(10);
    EXPECT_FLOAT_EQ(card->alpha(), 1.0f) << "faded in within 0.12 s";

    s.click(*card, "duplicate");
    const auto events = s.card_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "duplicate");
    EXPECT_EQ(events[0]["data"]["id"], "crate");
    const Record& p = events[0]["data"]["value"]["p"];
    // The event gives the copy's place in room coordinates, so it is converted before it is
    // compared with world positions.
    const Vec3 copy = s.room->room_to_world(Vec3(float(p[0].get<double>()), float(p[1].get<double>()),
                                                 float(p[2].get<double>())));
    // Along the card's right axis, by the box's extent along it and 4.5 cm,
    // to the side away from the card.
    const Vec3 right = normalized(card->global_transform().basis[0]);
    // The extent of an axis-aligned cube along a slanted direction is its side times the sum of
    // the absolute components: 0.2 for a card facing straight on, about 0.283 for one turned by 45
    // degrees. The copy so clears the original at either angle.
    const float width = 0.2f * (std::abs(right.x) + std::abs(right.y) + std::abs(right.z));
    const Vec3 expect_copy = thing - right * c.card_side * (width + 0.045f);
    EXPECT_TRUE(is_equal_approx(copy, expect_copy, 1e-3f)) << copy.x << " " << copy.y << " " << copy.z;
    // Checks the side by sign alone, apart from the exact distance above.
    EXPECT_LT((copy.x - thing.x) * c.card_side, 0.0f) << "away from the card";
  }
}

TEST(EditCard, EachControlSendsItsActionAndAPressReleasedElsewhereSendsNothing) {
  CardShell s;
  s.put("crate", Vec3(0.0f, 1.6f, -1.2f), Record{{"material", {{"color", "#FF735F"}}}, {"physics", "static"}});
  ObjectEditor* card = s.open("crate");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->color(), "#ff735f") << "the ring goes on the swatch of the upper-case colour";
  EXPECT_FALSE(card->physics());
  s.frames(10);

  // An action needs its press and its release on the same control, so sliding off before letting
  // go is how a user backs out.
  s.click(*card, "color:#73dba4", "delete");
  EXPECT_TRUE(s.card_events().empty()) << "pressed on a swatch, released on Delete";
  s.click(*card, "color:#73dba4");
  s.click(*card, "physics");
  s.click(*card, "delete");
  const auto events = s.card_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["name"], "color");
  EXPECT_EQ(events[0]["data"]["value"], "#73dba4");
  EXPECT_EQ(events[1]["name"], "physics");
  EXPECT_EQ(events[1]["data"]["value"], "dynamic") << "a static thing is asked to fall";
  EXPECT_EQ(events[2]["name"], "delete");
  // Deleting needs nothing but the thing's id, so the value is null.
  EXPECT_TRUE(events[2]["data"]["value"].is_null());
  // Even after Delete was sent the thing is still there, because the hub in this test does not act
  // on the request.
  EXPECT_TRUE(card->is_open()) << "the card never changes the thing itself";

  // The hub makes it fall: the card follows the record.
  ASSERT_TRUE(rec::get_bool(
      s.f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "crate"}, {"set", {{"physics", "dynamic"}}}}}))[0],
      "ok"));
  // The patch comes from the hub and not from the card's own click, so this shows that the switch
  // is read from the record.
  s.frames(1);
  EXPECT_TRUE(card->physics());
}

TEST(EditCard, APressRightAfterAReleaseInOneSlowFrameStillSendsItsAction) {
  CardShell s;
  s.put("crate", Vec3(0.0f, 1.6f, -1.2f), Record{{"physics", "static"}});
  ObjectEditor* card = s.open("crate");
  ASSERT_NE(card, nullptr);
  s.frames(10);
  s.input->move_mouse_to(s.middle(*card, "color:#73dba4"));
  s.frames(2);
  s.input->press_mouse_button(MouseButton::Left);
  s.frames(2);
  // The swatch is let go of and Physics pressed before a frame long enough
  // for two physics steps; Physics is let go of in the next.
  s.input->release_mouse_button(MouseButton::Left);
  s.input->move_mouse_to(s.middle(*card, "physics"));
  // Release, move and press all happen before the next frame. A card that looked at the button's
  // state once per frame would see it held down throughout and miss both the end of the first
  // click and the start of the second.
  s.input->press_mouse_button(MouseButton::Left);
  s.tree().step_frames(1, 2.0 * kFrameMs);
  s.input->release_mouse_button(MouseButton::Left);
  s.frames(4);
  const auto events = s.card_events();
  ASSERT_EQ(events.size(), 2u) << (events.empty() ? "" : rec::dump(events[0]));
  EXPECT_EQ(events[0]["name"], "color");
  EXPECT_EQ(events[1]["name"], "physics");
}

TEST(EditCard, LookingAwayForTwoSecondsClosesItButNotForLess) {
  CardShell s;
  s.put("crate", Vec3(0.0f, 1.6f, -1.2f));
  ObjectEditor* card = s.open("crate");
  ASSERT_NE(card, nullptr);
  // The mouse looks far to the side, at nothing.
  s.input->move_mouse_to(Vec2(2.0f, 2.0f));
  // 114 frames are 1.9 s, just short of the limit.
  s.frames(114);  // 1.9 s
  EXPECT_TRUE(card->is_open());
  s.input->move_mouse_to(s.middle(*card, "physics"));
  s.frames(2);
  EXPECT_EQ(card->hover(), "physics");
  s.input->move_mouse_to(Vec2(2.0f, 2.0f));
  // 119 frames are 1.98 s and two more make 2.02 s, so the limit is tested from both sides. Had
  // the count not restarted at the hover, the card would have closed early in this wait.
  s.frames(119);
  EXPECT_TRUE(card->is_open()) << "looking back started the count again";
  s.frames(2);
  EXPECT_FALSE(card->is_open());
  // The collision layer is cleared at once, while the card is still fading, so a closing card can
  // no longer be pressed.
  EXPECT_EQ(card->area()->collision_layer(), 0u);
  s.frames(20);
  EXPECT_FALSE(card->is_visible()) << "faded out";
  // A hidden card stops its per-frame work.
  EXPECT_FALSE(card->is_processing());
}

TEST(EditCard, AfterTheRoomIsLostItClosesAndSendsNothing) {
  CardShell s;
  s.put("crate", Vec3(0.0f, 1.6f, -1.2f));
  ObjectEditor* card = s.open("crate");
  ASSERT_NE(card, nullptr);
  s.frames(10);
  // The pixel is worked out while the card is open, so that the click below lands where Delete
  // used to be.
  const Vec2 at = s.middle(*card, "delete");
  ASSERT_EQ(s.room->set_mapping_enabled(false), Error::Ok);
  ASSERT_NE(s.room->state(), shell::RoomState::Locked);
  // No frame has run since the lock was lost, so the card closes as part of the room's state
  // change and not at its next update.
  EXPECT_FALSE(card->is_open());
  s.input->move_mouse_to(at);
  s.frames(2);
  s.input->press_mouse_button(MouseButton::Left);
  s.frames(2);
  s.input->release_mouse_button(MouseButton::Left);
  s.frames(2);
  EXPECT_TRUE(s.card_events().empty());
  EXPECT_FALSE(s.open("nothing")) << "an id the scene does not hold";
}

TEST(EditCard, TextIsEditedWithTheKeyboardAndOnlyDoneSendsIt) {
  CardShell s;
  s.put("sign", Vec3(0.0f, 1.6f, -1.2f),
        Record{{"shape", {{"type", "text"}, {"text", "Hi"}, {"size", {0.2, 0.1, 0.02}}}}});
  ObjectEditor* card = s.open("sign");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->text_thing());
  s.frames(10);
  s.click(*card, "text");
  ASSERT_TRUE(card->editing());
  EXPECT_EQ(card->draft(), "Hi");
  // Kept to check that starting and ending text editing leaves the card where it stood.
  const Vec3 fixed = card->global_transform().origin;
  // The accented letter takes two bytes in UTF-8. Taking off just one would leave half a character
  // in the draft and later in the event.
  s.input->type_text("!\u00e9");
  s.input->press_key(Key::Backspace);
  s.input->release_key(Key::Backspace);
  EXPECT_EQ(card->draft(), "Hi!") << "backspace takes the whole last character";
  // The control with the key "back" is Cancel: it drops the draft and leaves the card open.
  s.click(*card, "back");
  EXPECT_FALSE(card->editing()) << "Cancel ends editing";
  EXPECT_TRUE(card->is_open());
  EXPECT_TRUE(s.card_events().empty()) << "Cancel sends nothing";
  EXPECT_TRUE(is_equal_approx(card->global_transform().origin, fixed, 1e-5f));

  s.click(*card, "text");
  s.click(*card, "clear");
  s.click(*card, "done");
  auto events = s.card_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "text");
  EXPECT_EQ(events[0]["data"]["value"], "") << "Done with an empty text sends it";

  // The back step leaves editing first, then closes.
  s.click(*card, "text");
  ASSERT_TRUE(card->editing());
  // The result says whether there was anything to step back from. Editing goes first, the card
  // second, and the third call finds nothing.
  EXPECT_TRUE(s.scene->back_shell_tool());
  EXPECT_FALSE(card->editing());
  EXPECT_TRUE(card->is_open());
  EXPECT_TRUE(s.scene->back_shell_tool());
  EXPECT_FALSE(card->is_open());
  EXPECT_FALSE(s.scene->back_shell_tool()) << "nothing left to go back from";
}

namespace {

// The window pixel of the middle of a key of the card's keyboard.
Vec2 key_on_screen(const Camera& camera, const shell::Keyboard& keys, const std::string& key) {
  // A key that the keyboard lacks shows up as an empty rectangle, which is reported here and not
  // as a click that silently misses.
  const Rect2 r = keys.key_rect(key);
  EXPECT_GT(r.size.x, 0.0f) << "no key " << key;
  const Vec2 px = r.position + r.size * 0.5f;
  // The same mapping as for the card: keyboard pixels to centred metres with y turned over, using
  // the keyboard's own size and transform.
  const Vec3 local((px.x / float(shell::Keyboard::PIXELS.x) - 0.5f) * keys.size().x,
                   (0.5f - px.y / float(shell::Keyboard::PIXELS.y)) * keys.size().y, 0.0f);
  return camera.unproject_position(keys.global_transform().xform(local));
}

}  // namespace

TEST(EditCard, TheShellKeyboardHangsBelowTheCardAndItsKeysEditTheText) {
  CardShell s;
  // The card as the program makes it, with its shell keyboard.
  s.scene->set_object_editor_maker([] {
    auto card = std::make_unique<ObjectEditor>();
    // The card gets a maker and not a keyboard; the check further down that a second edit returns
    // the same host shows that it is called once and its result kept.
    card->set_keyboard_maker([] { return std::make_unique<shell::EditCardKeyboard>(); });
    return card;
  });
  s.put("sign", Vec3(0.0f, 1.45f, -1.2f),
        Record{{"shape", {{"type", "text"}, {"text", "Hi"}, {"size", {0.2, 0.1, 0.02}}}}});
  ObjectEditor* card = s.open("sign");
  ASSERT_NE(card, nullptr);
  s.frames(10);
  s.click(*card, "text");
  ASSERT_TRUE(card->editing());
  auto* host = dynamic_cast<shell::EditCardKeyboard*>(card->keyboard());
  ASSERT_NE(host, nullptr);
  shell::Keyboard* keys = host->keys();
  ASSERT_TRUE(keys->active());
  EXPECT_TRUE(keys->is_visible_in_tree());
  EXPECT_EQ(keys->area()->collision_layer(), ObjectEditor::CARD_LAYER);
  EXPECT_EQ(keys->area()->get_meta("thing_id"), ObjectEditor::KEYS);
  EXPECT_EQ(keys->button("Mic"), nullptr) << "dictation needs a window";
  // 0.57 m wide, its top edge 18 mm under the card's lower edge, 22 mm in front of the card.
  const Transform3D local = card->global_transform().affine_inverse() * keys->global_transform();
  EXPECT_NEAR(keys->size().x, 0.57f, 1e-5f);
  // The origin is the keyboard's middle, so half its height is added to reach the top edge; the
  // card's lower edge lies half its height below its own origin.
  EXPECT_NEAR(local.origin.y + keys->size().y * 0.5f, -ObjectEditor::HEIGHT * 0.5f - 0.018f, 1e-4f);
  EXPECT_NEAR(local.origin.z, 0.022f, 1e-4f);
  EXPECT_NEAR(local.origin.x, 0.0f, 1e-4f);

  auto click_key = [&](const std::string& key) {
    // Worked out anew for each key, from where the keyboard stands at that moment.
    const Vec2 at = key_on_screen(*s.camera, *keys, key);
    s.input->move_mouse_to(at);
    s.frames(2);
    s.input->press_mouse_button(MouseButton::Left);
    s.frames(2);
    s.input->release_mouse_button(MouseButton::Left);
    s.frames(2);
  };
  struct Step {
    const char* key;
    const char* draft;
  };
  // Shift holds for one letter: "b" comes out as a capital and "c" does not. Shift and Tab leave
  // the draft as it was.
  const Step steps[] = {{"a", "Hia"},        {"Shift", "Hia"}, {"b", "HiaB"}, {"c", "HiaBc"},
                        {"Backspace", "HiaB"}, {"Space", "HiaB "}, {"Tab", "HiaB "}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    click_key(step.key);
    EXPECT_EQ(card->draft(), step.draft);
    EXPECT_TRUE(card->editing()) << "the card stays wanted while the mouse is on its keys";
  }
  EXPECT_TRUE(s.card_events().empty()) << "typing sends nothing";
  // Enter does what Done does: it sends the draft once and ends editing. The keys also lose their
  // collision layer, so they can no longer catch the pointer.
  click_key("Enter");
  EXPECT_FALSE(card->editing());
  EXPECT_FALSE(keys->active());
  EXPECT_EQ(keys->area()->collision_layer(), 0u);
  auto events = s.card_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["name"], "text");
  EXPECT_EQ(events[0]["data"]["value"], "HiaB ");

  // "Hide" ends editing and sends nothing; the same keyboard comes back.
  s.click(*card, "text");
  ASSERT_TRUE(card->editing());
  EXPECT_EQ(card->keyboard(), host) << "made once";
  click_key("z");
  click_key("Hide");
  EXPECT_FALSE(card->editing());
  EXPECT_TRUE(card->is_open());
  // The list still holds the one event from Enter, so the "z" typed before Hide was dropped with
  // its draft.
  EXPECT_EQ(s.card_events().size(), 1u);

  // The back step ends editing and hides the keys.
  s.click(*card, "text");
  ASSERT_TRUE(keys->active());
  EXPECT_TRUE(s.scene->back_shell_tool());
  EXPECT_FALSE(card->editing());
  EXPECT_FALSE(keys->is_visible_in_tree());
}

TEST(EditCard, PhysicsAsksAThingThatStaysToFallAndAFallingOneRestingOnAShelfToStay) {
  struct Case {
    const char* physics;
    bool falls;        // what the card shows
    const char* sent;  // what a tap asks the hub for
  };
  for (const Case& c : {Case{"static", false, "dynamic"}, Case{"kinematic", false, "dynamic"},
                        Case{"dynamic", true, "none"}}) {
    SCOPED_TRACE(c.physics);
    CardShell s;
    // A shelf whose top the crate's bottom rests on, so that a falling crate
    // stays beside its card.
    s.put("shelf", Vec3(0.0f, 1.45f, -1.2f),
          Record{{"physics", "static"}, {"shape", {{"type", "box"}, {"size", {0.6, 0.1, 0.6}}}}});
    // The shelf's top is at 1.45 + 0.05 = 1.5 m and the crate's bottom at 1.6 - 0.1 = 1.5 m, so a
    // dynamic crate starts in contact instead of dropping onto it.
    s.put("crate", Vec3(0.0f, 1.6f, -1.2f), Record{{"physics", c.physics}});
    // Half a second for the physics to settle before the card is placed beside the crate.
    s.frames(30);
    const Vec3 rested = s.scene->node_for("crate")->global_transform().origin;
    EXPECT_NEAR(rested.y, 1.6f, 0.02f) << "the crate rests on the shelf";
    ObjectEditor* card = s.open("crate");
    ASSERT_NE(card, nullptr);
    // Just "dynamic" counts as falling; "static" and "kinematic" both show as staying.
    EXPECT_EQ(card->physics(), c.falls);
    s.frames(10);
    s.click(*card, "physics");
    const auto events = s.card_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "physics");
    EXPECT_EQ(events[0]["data"]["id"], "crate");
    // The request is the opposite of what the card shows. A falling thing is asked to become
    // "none", so a static one switched on and off again does not get "static" back.
    EXPECT_EQ(events[0]["data"]["value"], c.sent);
    EXPECT_TRUE(card->is_open());
  }
}
