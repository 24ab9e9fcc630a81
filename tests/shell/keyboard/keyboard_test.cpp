/*
 * Tests the on-screen keyboard: where its keys lie on the canvas, what a press sends, where the
 * board hangs and how its Mic key drives dictation. The plain tests put a keyboard under a simple
 * host and collect its two signals; the room tests use real windows and a floor, where a low
 * window makes the board lean back. layout() gives the board its size and place, so it comes
 * before anything that measures or aims at it, and a board must also be active to be hit.
 */
#include "shell/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/physics/collision_object.h"
#include "engine/scene/button.h"
#include "engine/scene/viewport.h"
#include "shell/voice/dictation.h"
#include "shell/voice/voice.h"
#include "tests/shell/panels/window_fixture.h"
#include "tests/shell/voice/voice_rig.h"
#include "tests/support/tree_fixture.h"

namespace orv::test {
namespace {

using shell::AimRay;
using shell::Keyboard;

// A plain host: a node with the three members a keyboard reads.
class Host : public Node3D, public shell::KeyboardHost {
 public:
  explicit Host(bool local = true) : Node3D("Host"), local_(local) {}
  const std::string& id() const override { return id_; }
  std::uint32_t hit_layer() const override { return 2; }
  bool session_local() const override { return local_; }

 private:
  std::string id_ = "card";
  bool local_;
};

// A keyboard under a plain host, with what it emits collected in order. The tree owns host and
// keys, and the signal handlers hold this object's address, so a Board must not be copied or
// moved.
struct Board {
  TempTree t;
  Host* host = nullptr;
  Keyboard* keys = nullptr;
  std::vector<std::string> typed;
  std::vector<std::string> specials;

  explicit Board(const std::string& text_target = "") {
    host = Viewport::of(t.tree().root())->scene_root()->make_child<Host>();
    auto kb = std::make_unique<Keyboard>();
    kb->text_target = text_target;
    keys = host->add_child(std::move(kb));
    keys->text_entered.connect([this](const std::string& s) { typed.push_back(s); });
    keys->special_key.connect([this](const std::string& s) { specials.push_back(s); });
    keys->layout(Vec2(0.6f, 0.4f));
    keys->set_active(true);
  }
  // A world ray straight at a canvas pixel of the board, from 0.5 m in front.
  AimRay ray_at(Vec2 pixel) const {
    // Canvas pixels count down from the top left, while local y goes up from the board's centre,
    // so y is flipped. On a board 0.6 m wide, pixel x 240 of 960 gives (0.25 - 0.5) * 0.6 = -0.15
    // m, left of the centre.
    const Vec2 s = keys->size();
    const Vec3 local((pixel.x / float(Keyboard::PIXELS.x) - 0.5f) * s.x, (0.5f - pixel.y / float(Keyboard::PIXELS.y)) * s.y,
                     0.0f);
    const Transform3D g = keys->global_transform();
    const Vec3 at = g * local;
    // The third basis column is the board's face normal. The ray starts out along it and comes
    // back, so it meets the board squarely even when the board is turned.
    const Vec3 front = normalized(g.basis[2]);
    return AimRay::of(at + front * 0.5f, -front);
  }
};

Vec2 center_of(const Rect2& r) { return r.position + r.size * 0.5f; }

TEST(Keyboard, FiftyEightKeysInFiveRowsDrawnWhereKeyAtFindsThem) {
  Board b;
  const std::vector<std::string> keys = b.keys->keys();
  ASSERT_EQ(keys.size(), 58u);
  std::size_t k = 0;
  float row_top = -1.0f;
  for (const std::vector<std::string>& row : Keyboard::rows()) {
    // left starts anew in each row and then holds the right edge of the last key, so a key that
    // touches or overlaps its neighbour fails.
    float left = -1.0f;
    for (const std::string& name : row) {
      ASSERT_EQ(keys[k++], name);
      const Rect2 r = b.keys->key_rect(name);
      // Every key inside the 8-pixel margin, left to right, rows top to bottom.
      EXPECT_GE(r.position.x, 8.0f) << name;
      EXPECT_LE(r.position.x + r.size.x, 952.0f) << name;
      EXPECT_GE(r.position.y, 8.0f) << name;
      EXPECT_LE(r.position.y + r.size.y, 322.0f) << name;
      EXPECT_GT(r.position.x, left) << name;
      EXPECT_GT(r.position.y, row_top) << name;
      left = r.position.x + r.size.x;
      EXPECT_EQ(b.keys->key_at(center_of(r)), name);
    }
    row_top = b.keys->key_rect(row.front()).position.y;
  }
  // The stretch ratios: Space three plain keys wide, the named keys wider than one.
  const float plain = b.keys->key_rect("@").size.x;
  EXPECT_NEAR(b.keys->key_rect("Space").size.x / plain, 3.0f, 0.35f);
  EXPECT_GT(b.keys->key_rect("Tab").size.x, 1.4f * b.keys->key_rect("q").size.x);
  EXPECT_NEAR(b.keys->key_rect("Mic").size.x, plain, 1.5f);

  // The gap between two neighbours and the margin are no key.
  const Rect2 q = b.keys->key_rect("q"), w = b.keys->key_rect("w");
  const Vec2 gap((q.position.x + q.size.x + w.position.x) * 0.5f, center_of(q).y);
  EXPECT_EQ(b.keys->key_at(gap), "");
  EXPECT_EQ(b.keys->key_at(Vec2(3.0f, 3.0f)), "");
  EXPECT_EQ(b.keys->key_at(Vec2(958.0f, 160.0f)), "");
}

TEST(Keyboard, ShiftIsOneShotAndRelabelsTheKeys) {
  struct Case {
    std::vector<std::string> presses;
    std::vector<std::string> typed;
    std::vector<std::string> specials;
    bool shift_after;
  };
  // Shift lasts for one typed character, even when that key has no shifted form: the underscore,
  // Space and @ use it up unchanged. Backspace leaves it on, and a second Shift takes it off. An
  // empty name presses nothing.
  const Case cases[] = {
      {{"Shift", "1"}, {"!"}, {}, false},
      {{"Shift", "0", "9"}, {")", "9"}, {}, false},
      {{"Shift", "Backspace"}, {}, {"Backspace"}, true},
      {{"Shift", "_"}, {"_"}, {}, false},
      {{"Shift", "q", "q"}, {"Q", "q"}, {}, false},
      {{"Shift", "Space", "a"}, {" ", "a"}, {}, false},
      {{"Shift", "Shift", "a"}, {"a"}, {}, false},
      {{"Shift", "`"}, {"~"}, {}, false},
      {{"Shift", "\\"}, {"|"}, {}, false},
      {{"Shift", "'"}, {"\""}, {}, false},
      {{"Shift", "/", "Shift", ";", "Shift", "@"}, {"?", ":", "@"}, {}, false},
      {{"Enter", "Tab", "Hide", ""}, {}, {"Enter", "Tab", "Hide"}, false},
  };
  for (const Case& c : cases) {
    // Shift would otherwise carry over to the next case, as Backspace leaves it on.
    Board b;
    for (const std::string& key : c.presses) b.keys->press(key);
    EXPECT_EQ(b.typed, c.typed) << c.presses[0] << " " << c.presses[1];
    EXPECT_EQ(b.specials, c.specials);
    EXPECT_EQ(b.keys->shift(), c.shift_after);
  }

  Board b;
  b.keys->press("Shift");
  EXPECT_EQ(b.keys->button("Shift")->text(), "Shift \u2713");
  // The button is still found by its plain name while shift is on: the label changes, the name
  // does not.
  EXPECT_EQ(b.keys->button("q")->text(), "Q");
  EXPECT_EQ(b.keys->button("1")->text(), "!");
  EXPECT_EQ(b.keys->button("Enter")->text(), "Enter");
  // Hiding the board turns shift off and the labels back.
  b.keys->set_active(false);
  EXPECT_FALSE(b.keys->shift());
  EXPECT_EQ(b.keys->button("Shift")->text(), "Shift");
  EXPECT_EQ(b.keys->button("q")->text(), "q");
}

TEST(Keyboard, ATextTargetLeavesMicOutAndNamesTheKeysCollider) {
  Board own;
  EXPECT_EQ(own.keys->area()->get_meta("thing_id"), "card");
  EXPECT_EQ(own.keys->area()->get_meta("local_keyboard"), true);
  EXPECT_TRUE(own.keys->button("Mic"));

  Board card("shell:object-editor/keys");
  EXPECT_EQ(card.keys->area()->get_meta("thing_id"), "shell:object-editor/keys");
  EXPECT_FALSE(card.keys->button("Mic"));
  EXPECT_EQ(card.keys->keys().size(), 57u);
  EXPECT_EQ(card.keys->key_at(center_of(card.keys->key_rect("Hide"))), "Hide");
}

TEST(Keyboard, ItsWidthIsClampedAndItHangsBelowItsHost) {
  Board b;
  const struct {
    float host_width;
    float width;
  } widths[] = {{0.4f, 0.57f}, {0.7f, 0.7f}, {1.2f, 0.85f}};
  for (const auto& w : widths) {
    // The same board is laid out three times, so size, place and collision box must follow each
    // call. The width stays between 0.57 and 0.85: 0.4 is raised, 0.7 kept and 1.2 lowered.
    b.keys->layout(Vec2(w.host_width, 0.48f));
    EXPECT_FLOAT_EQ(b.keys->size().x, w.width);
    EXPECT_NEAR(b.keys->size().y, w.width * 0.34375f, 1e-5f);
    const Vec3 box = b.keys->area()->shape_node(0)->shape().size;
    EXPECT_NEAR(box.x, w.width, 1e-5f);
    EXPECT_NEAR(box.z, 0.012f, 1e-6f);
    // The top edge 18 mm below the given bottom edge, 22 mm in front.
    const Vec3 p = b.keys->position();
    // The host is 0.48 m tall, so its bottom edge is 0.24 below its centre. For the 0.7 m board,
    // about 0.241 m tall, the centre comes to -0.258 - 0.120 = -0.378.
    EXPECT_NEAR(p.y + b.keys->size().y * 0.5f, -0.24f - 0.018f, 1e-5f);
    EXPECT_NEAR(p.z, 0.022f, 1e-6f);
    EXPECT_EQ(b.keys->basis(), Basis());
  }
}

TEST(Keyboard, RaysMeetKeysOnlyOnTheShownBoard) {
  Board b;
  const Rect2 g = b.keys->key_rect("g");
  const std::optional<Vec2> at = b.keys->hit(b.ray_at(center_of(g)));
  ASSERT_TRUE(at);
  EXPECT_NEAR(at->x, center_of(g).x, 0.05f);
  EXPECT_NEAR(at->y, center_of(g).y, 0.05f);
  EXPECT_TRUE(b.keys->has_key(b.ray_at(center_of(g))));

  const Rect2 h = b.keys->key_rect("h");
  const AimRay gap = b.ray_at(Vec2((g.position.x + g.size.x + h.position.x) * 0.5f, center_of(g).y));
  EXPECT_TRUE(b.keys->hit(gap)) << "the gap is on the board";
  EXPECT_FALSE(b.keys->has_key(gap));

  // Behind the ray's origin, off the board, along its plane, or hidden: no hit.
  const AimRay on = b.ray_at(center_of(g));
  EXPECT_FALSE(b.keys->hit(AimRay::of(on.origin, -on.direction)));
  EXPECT_FALSE(b.keys->hit(AimRay::of(on.origin + Vec3(1.0f, 0.0f, 0.0f), on.direction)));
  // This direction is parallel to the board, so the ray has no crossing point and hit() must cope
  // with a zero slope toward the plane.
  EXPECT_FALSE(b.keys->hit(AimRay::of(on.origin, Vec3(1.0f, 0.0f, 0.0f))));
  b.keys->set_active(false);
  EXPECT_FALSE(b.keys->hit(on));
  // Hiding also takes the area off its layer, so physics casts pass through a board that is not
  // shown. Showing it brings back the host's layer 2.
  EXPECT_EQ(b.keys->area()->collision_layer(), 0u);
  b.keys->set_active(true);
  EXPECT_EQ(b.keys->area()->collision_layer(), 2u);
}

// ---- Under a room window --------------------------------------------------------------

class RoomKeyboard : public Windows {};

TEST_F(RoomKeyboard, ALowRoomWindowsKeyboardLeansBackInFrontOfItAboveTheFloor) {
  room->install_floor(Plane(Vec3(0.0f, 1.0f, 0.0f), 0.0f), "test");
  shell::ARPanel* w = put_window(web("low", "about:blank", 0.6, 0.4));
  ASSERT_TRUE(w);
  const std::vector<shell::SurfaceFace> faces = room->surfaces();
  const shell::SurfaceFace* floor = nullptr;
  for (const auto& f : faces)
    if (f.kind == "floor") floor = &f;
  ASSERT_TRUE(floor) << "the locked desktop room has a floor";
  // The window's bottom edge 0.2 m above the floor.
  const Vec3 up = floor->plane.normal;
  const Vec3 on_floor = up * floor->plane.d;
  Transform3D pose = w->transform();
  // The window is 0.4 m tall, so its centre goes 0.2 + 0.2 = 0.4 m above the floor. Hanging
  // plainly, the board laid out below would end at 0.4 - 0.24 - 0.018 - 0.206 = -0.064 m, under
  // the floor, which is why it has to lean.
  pose.origin = room->frame_node().global_transform() * (on_floor + up * (0.2f + 0.2f) + Vec3(0.0f, 0.0f, -1.0f));
  w->set_global_transform(pose);

  auto kb = std::make_unique<Keyboard>();
  Keyboard* keys = w->add_child(std::move(kb));
  keys->layout(Vec2(0.6f, 0.48f));
  const Transform3D kr = room->world_to_room(keys->global_transform());
  // half_extent() gives how far the tilted box reaches from its centre along up. Taking it from
  // the centre's height gives the lowest point, which must clear the floor by 18 mm.
  const float along = Keyboard::half_extent(kr.basis, Vec3(keys->size(), Keyboard::DEPTH), up);
  const float lowest = floor->plane.distance_to(kr.origin) - along;
  EXPECT_GE(lowest, 0.018f - 1e-4f);
  // Leaning back 55 degrees: its face points up toward the wearer, its top away.
  EXPECT_NEAR(glm::dot(normalized(kr.basis[2]), up), std::sin(55.0f * float(M_PI) / 180.0f), 1e-3f);
  const Vec3 facing = normalized(room->world_to_room(w->global_transform()).basis[2]);
  EXPECT_LT(glm::dot(normalized(kr.basis[1]), facing), 0.0f);
  // The board's up axis is at a right angle to its face, so a face turned 55 degrees up leaves
  // that axis 90 - 55 = 35 degrees above level.
  EXPECT_NEAR(std::asin(glm::dot(normalized(kr.basis[1]), up)), 35.0f * float(M_PI) / 180.0f, 1e-3f);

}

// A low room window's own board: the floor rule places it as the window
// moves and as the room locks and unlocks.
class LowRoomWindow : public RoomKeyboard {
 protected:
  void SetUp() override {
    RoomKeyboard::SetUp();
    room->install_floor(Plane(Vec3(0.0f, 1.0f, 0.0f), 0.0f), "test");
    for (const auto& face : room->surfaces())
      if (face.kind == "floor") floor = face;
    // A fatal failure in SetUp keeps the test body from running, so the tests can use floor
    // without checking it. floor is a copy, as the list from surfaces() is gone after the loop.
    ASSERT_EQ(floor.kind, "floor") << "the locked desktop room has a floor";
  }
  // The window's pose with its bottom edge `above` metres over the floor, 1 m ahead.
  Transform3D low_pose(const shell::ARPanel* w, float above) const {
    // The place is worked out in room coordinates and then taken to the world by the room frame.
    // The centre lies half the window's height over its bottom edge: 0.2 with a 0.4 m tall window
    // gives 0.4 m. The window's own turn is kept.
    const Vec3 up = floor.plane.normal;
    Transform3D pose = w->transform();
    pose.origin = room->frame_node().global_transform() *
                  (up * floor.plane.d + up * (above + w->size_m().y * 0.5f) + Vec3(0.0f, 0.0f, -1.0f));
    return pose;
  }
  bool tilted(const Keyboard* keys) const {
    // transform() is relative to the window, so turning the window itself does not count as a
    // tilt.
    return !keys->transform().basis.is_equal_approx(Basis(), 1e-4f);
  }
  shell::SurfaceFace floor;
};

TEST_F(LowRoomWindow, TheShownBoardTakesTheFloorRuleAgainWheneverTheWindowMoves) {
  shell::ARPanel* w = put_window(web("low", "about:blank", 0.6, 0.4));
  ASSERT_TRUE(w);
  ASSERT_EQ(f.run_ops(Record::array({Record{{"op", "focus"}, {"id", "low"}}}))[0]["ok"], true);
  Keyboard* keys = w->keyboard();
  ASSERT_TRUE(keys && keys->active());
  EXPECT_FALSE(tilted(keys)) << "at eye height it hangs plainly below the window";

  // No layout() call and no frame follows: moving the window must by itself make the board take
  // its place again.
  w->set_global_transform(low_pose(w, 0.2f));
  EXPECT_TRUE(tilted(keys)) << "taken low, it leans back above the floor";
  const Transform3D kr = room->world_to_room(keys->global_transform());
  const float along = Keyboard::half_extent(kr.basis, Vec3(keys->size(), Keyboard::DEPTH), floor.plane.normal);
  EXPECT_GE(floor.plane.distance_to(kr.origin) - along, 0.018f - 1e-4f);

  w->set_global_transform(low_pose(w, 1.2f));
  EXPECT_FALSE(tilted(keys)) << "taken up again, it hangs plainly again";
  // Laid out for the window 0.08 m taller.
  EXPECT_NEAR(keys->position().y, -0.24f - Keyboard::DROP - keys->size().y * 0.5f, 1e-5f);
}

TEST_F(LowRoomWindow, ALowWindowsBoardKeepsThePlainPlaceWhileTheRoomIsNotLocked) {
  shell::ARPanel* w = put_window(web("low", "about:blank", 0.6, 0.4));
  ASSERT_TRUE(w);
  w->set_global_transform(low_pose(w, 0.2f));
  Keyboard* keys = w->add_child(std::make_unique<Keyboard>());
  keys->layout(Vec2(0.6f, 0.48f));
  ASSERT_TRUE(tilted(keys)) << "in the locked room";
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  frames(1);
  ASSERT_FALSE(room->locked());
  // The window is still 0.2 m above the floor, so the lock is what differs from the first
  // layout().
  keys->layout(Vec2(0.6f, 0.48f));
  EXPECT_FALSE(tilted(keys));
  EXPECT_NEAR(keys->position().y, -0.24f - Keyboard::DROP - keys->size().y * 0.5f, 1e-5f);
}

TEST(Keyboard, ARoomHostWithoutALockedRoomKeepsThePlainPlace) {
  TempTree t;
  auto* host = Viewport::of(t.tree().root())->scene_root()->make_child<Host>(false);
  host->set_position(Vec3(0.0f, 0.2f, -1.0f));
  Keyboard* keys = host->add_child(std::make_unique<Keyboard>());
  // The board's lower edge ends at 0.2 - 0.24 - 0.018 - 0.206 = -0.264 m in the world. With no
  // locked room there is no floor to keep clear of, so the board stays there.
  keys->layout(Vec2(0.6f, 0.48f));
  EXPECT_EQ(keys->basis(), Basis());
  EXPECT_NEAR(keys->position().y, -0.24f - 0.018f - keys->size().y * 0.5f, 1e-5f);
}

// A page whose fields are numbered, as the headset's web view numbers them.
class NumberedFields : public shell::ARProducer {
 public:
  bool is_live_web() const override { return true; }
  bool has_field_generation() const override { return true; }
  std::int64_t get_field_generation() const override { return 3; }
};

TEST(MicKey, AsksForDictationIntoTheHostWindowAndAgainStopsIt) {
  VoiceRig rig;
  const Record r = rig.f.run_ops(Record::array({Record{
      {"op", "put"},
      {"thing",
       {{"id", "notes"},
        {"kind", "panel"},
        {"content", {{"type", "web"}, {"url", "https://notes.example/"}}},
        {"size", {0.6, 0.4}},
        {"pose", {{"p", {0.0, 1.5, -1.0}}}}}}}}));
  ASSERT_EQ(r[0]["ok"], true) << rec::dump(r);
  auto* w = dynamic_cast<shell::ARPanel*>(rig.scene->node_for("notes"));
  ASSERT_TRUE(w);
  w->replace_producer(std::make_unique<NumberedFields>());
  rig.scene->focus_panel("notes");
  Keyboard* keys = w->add_child(std::make_unique<Keyboard>());
  // The board was neither laid out nor shown, so this covers what the key does and not how a click
  // reaches it.
  keys->press("Mic");
  EXPECT_EQ(rig.voice->dictation()->panel(), w);
  EXPECT_TRUE(rig.voice->dictating());
  keys->press("Mic");
  EXPECT_FALSE(rig.voice->dictation()->latched()) << "Mic again with nothing heard ends it";
}

TEST(MicKey, AClickOnTheWindowsOwnBoardDictatesIntoThatWindow) {
  VoiceRig rig;
  const Record r = rig.f.run_ops(Record::array({Record{
      {"op", "put"},
      {"thing",
       {{"id", "notes"},
        {"kind", "panel"},
        {"content", {{"type", "web"}, {"url", "https://notes.example/"}}},
        {"size", {0.6, 0.4}},
        {"pose", {{"p", {0.0, 1.5, -1.0}}}}}}}}));
  ASSERT_EQ(r[0]["ok"], true) << rec::dump(r);
  auto* w = dynamic_cast<shell::ARPanel*>(rig.scene->node_for("notes"));
  ASSERT_TRUE(w);
  auto page = std::make_unique<NumberedFields>();
  // The window takes ownership in the next line, so the plain pointer is taken first. It is good
  // for as long as the window keeps this page.
  NumberedFields* fields = page.get();
  w->replace_producer(std::move(page));
  rig.scene->focus_panel("notes");
  fields->text_focus_changed.emit(true);
  Keyboard* keys = w->keyboard();
  ASSERT_TRUE(keys && keys->active()) << "the window shows its own board for the focused field";
  rig.frames(2);

  // The desktop mouse clicks the board's "Mic" key where it shows.
  const Rect2 mic = keys->key_rect("Mic");
  const Vec2 at = center_of(mic) / Vec2(Keyboard::PIXELS);
  const Vec2 s = keys->size();
  // The fraction of the canvas becomes metres from the board's centre, with y flipped. The camera
  // then turns this world point into the screen point the mouse moves to.
  const Vec3 world = keys->global_transform() * Vec3((at.x - 0.5f) * s.x, (0.5f - at.y) * s.y, 0.0f);
  InputState& input = *InputState::of(rig.tree());
  input.move_mouse_to(rig.camera->unproject_position(world));
  // The pointer needs frames to find the board before the button goes down. Press and release get
  // frames of their own too, so that they are seen as separate events.
  rig.frames(2);
  ASSERT_TRUE(rig.pointer->over_keyboard());
  EXPECT_FALSE(rig.voice->dictation()->latched());
  input.press_mouse_button(MouseButton::Left);
  rig.frames(2);
  input.release_mouse_button(MouseButton::Left);
  rig.frames(2);
  EXPECT_EQ(rig.voice->dictation()->panel(), w);
  EXPECT_TRUE(rig.voice->dictating());
  // The click lands on the board, and it must not take the focus from the window being dictated
  // into.
  EXPECT_TRUE(w->focused());
}

}  // namespace
}  // namespace orv::test
