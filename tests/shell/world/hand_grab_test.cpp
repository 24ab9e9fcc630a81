/*
 * Runs scripted hand poses and mouse input through a connected shell on a manual clock and checks
 * what a grab does to the thing it takes. Input goes through the pointer to the HandGrab node
 * under the thing, and results are read from the body's transform and freeze state, the scene's
 * undo step and the events the test hub received. GrabShell sets up the shell, and its helpers
 * only store new input, which takes effect once frames() steps the tree. Checks that no event was
 * sent first call flush_events(), so that a late one cannot slip past.
 */
#include "shell/world/hand_grab.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/task.h"
#include "engine/input/input_state.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_server.h"
#include "shell/apps/apps.h"
#include "shell/apps/ar_toolkit.h"
#include "shell/core/link.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/world/node_handler.h"
#include "shell/world/world_thing.h"
#include "tests/support/link_fixture.h"
#include "tests/support/zip_writer.h"

using namespace orv;
using orv::shell::HandGrab;
using orv::shell::AimRay;
using orv::shell::Pointer;
using orv::shell::Hand;
using orv::shell::PinchPhase;
using orv::shell::PointerMode;
using orv::shell::PressPhase;
using orv::shell::RoomState;
using orv::shell::ZMP;

namespace {

// One step of the manual clock, about 16.7 ms, so frame counts in the tests are durations: 42
// frames are 0.7 s and 90 frames are 1.5 s.
constexpr double kFrameMs = 1000.0 / 60.0;

// The shell connected to a test hub whose (empty) scene replay has finished,
// on a manual clock. With XR: the simulated runtime in a focused session and
// controllers as hands; without: the desktop mouse.
class GrabShell {
 public:
  // The order matters: settings, the XR runtime and the hello answer are in place before
  // install(), the empty scene goes out only once the link is connected, and the constructor
  // returns after scene_ready() holds. A test's first put therefore meets a locked room with its
  // replay finished.
  explicit GrabShell(bool xr = true) : f(false) {
    f.write_link_settings(f.hub().ws_url());
    if (xr) {
      // The server takes ownership through the unique_ptr, and sim keeps a borrowed pointer for
      // scripting. Without XR it stays null, so hand() and the helpers built on it may be called
      // only on a shell made with XR.
      sim = XRServer::of(tree())->add_interface(std::make_unique<SimulatedXR>());
      EXPECT_EQ(sim->load_script(R"({"events": [{"at_ms": 0, "session": "focused"}]})"), Error::Ok);
      EXPECT_EQ(sim->initialize(), Error::Ok);
      // The head sits where the camera is placed below, 1.6 m up at the origin. The expected reach
      // gains are worked out from this point.
      sim->set_head_pose(Transform3D::from_origin(Vec3(0.0f, 1.6f, 0.0f)));
    }
    f.welcome_on_hello();
    f.install();
    auto* origin = tree().root()->make_child<XROrigin>("Origin");
    origin->make_child<Camera>("Camera")->set_position(Vec3(0.0f, 1.6f, 0.0f));
    pointer = tree().singleton<Pointer>();
    scene = tree().singleton<shell::Scene>();
    room = tree().singleton<shell::Room>();
    // Gives up after 120 frames, 2 s of the manual clock. The !sim test comes first because the
    // desktop shell has no session to ask.
    EXPECT_TRUE(tree().step_until(
        [&] { return room->locked() && (!sim || sim->session_state() == SessionState::Focused); }, kFrameMs, 120));
    EXPECT_TRUE(f.wait_connected());
    f.hub().send_to_all(R"({"t":"scene","room":"orvane-room-1","things":[]})");
    EXPECT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
    if (!xr) pointer->set_mode(PointerMode::Desktop);
  }

  SceneTree& tree() { return f.tree(); }
  void frames(int n = 1) { tree().step_frames(n, kFrameMs); }
  // The middle of the main view, where the mouse looks straight ahead.
  Vec2 centre() { return Vec2(Viewport::of(tree().root())->size()) * 0.5f; }

  // A node thing put by the hub.
  CollisionObject* put(const std::string& id, const std::string& physics, const Vec3& at, double size = 0.2,
                       double scale = 1.0) {
    Record thing{{"id", id},
                 {"kind", "node"},
                 {"physics", physics},
                 {"scale", scale},
                 {"shape", {{"type", "box"}, {"size", {size, size, size}}}},
                 {"pose", {{"p", {at.x, at.y, at.z}}}}};
    // The batch holds a single op, so its result is the first entry. A refused put fails here with
    // the whole answer printed.
    const Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}}}));
    EXPECT_TRUE(rec::get_bool(r[0], "ok")) << rec::dump(r);
    return dynamic_cast<CollisionObject*>(scene->node_for(id));
  }

  // A table top of the room (layer value 1) at that height.
  void table(float top) {
    auto* t = tree().root()->make_child<StaticBody>("Table");
    t->set_collision_layer(1);
    t->set_collision_mask(0);
    t->add_shape(Shape::box(Vec3(2.0f, 0.1f, 2.0f)));
    // The slab is 0.1 m thick, so its centre lies 0.05 below the wanted top. With top 1.2 a 0.2 m
    // box comes to rest with its centre at 1.3, the height the tests start from. The slab reaches
    // from z -1.8 to 0.2, under the boxes and in front of them.
    t->set_position(Vec3(0.0f, top - 0.05f, -0.8f));
  }

  // A controller pinching (trigger 1) or open at `at`, aiming at `toward`.
  void hand(TrackerHand which, const Vec3& at, const Vec3& toward, bool pinch) {
    // The two points must differ, as their difference is normalized. The direction goes into the
    // aim pose only; the pinch pose carries just the position, so moving a hand without turning it
    // means shifting `toward` by the same amount.
    const Vec3 direction = normalized(toward - at);
    sim->set_controller_pose(which, "aim", Transform3D::looking_at_from(at, at + direction));
    sim->set_controller_pose(which, "pinch_pose", Transform3D::from_origin(at));
    sim->set_controller_trigger(which, pinch ? 1.0f : 0.0f);
    sim->set_controller_active(which, true);
  }

  // Both controllers open, then the right pinches and the left joins it a
  // frame later, all aiming at `toward`.
  void pinch_both(const Vec3& right, const Vec3& left, const Vec3& toward) {
    hand(TrackerHand::Right, right, toward, false);
    hand(TrackerHand::Left, left, toward, false);
    // Three frames with open hands let the pointer see both controllers aiming before a trigger
    // closes, so the pinch counts as a new press.
    frames(3);
    hand(TrackerHand::Right, right, toward, true);
    // This frame between the two pinches fixes the roles: the right hand becomes the drag hand and
    // the left one the second hand, which the callers assert.
    frames(1);
    hand(TrackerHand::Left, left, toward, true);
    frames(1);
  }

  // An event the hub sees after everything sent before it.
  void flush_events() {
    // Counting the probes already received lets a test flush more than once: the wait ends on the
    // new probe and not on one from an earlier call.
    const std::size_t before = f.events_of("probe").size();
    f.link().send_event(Record{{"ev", "probe"}});
    EXPECT_TRUE(f.spin_until([&] { return f.events_of("probe").size() > before; }));
  }

  // Owns the tree and the hub. The pointers below are borrowed from that tree and are valid only
  // as long as this fixture lives.
  test::LinkFixture f;
  SimulatedXR* sim = nullptr;
  Pointer* pointer = nullptr;
  shell::Scene* scene = nullptr;
  shell::Room* room = nullptr;
};

// Searches the direct children only and returns the first controller found, or null when the thing
// has none. The body itself must not be null.
HandGrab* grab_of(Node* body) {
  for (Node* c : body->children())
    if (auto* g = dynamic_cast<HandGrab*>(c)) return g;
  return nullptr;
}

bool near(const Vec3& a, const Vec3& b, float eps) { return is_equal_approx(a, b, eps); }

std::string text(const Vec3& v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

// 0.2 m to the right of, below and in front of the head, so about 0.35 m from it. That distance is
// the divisor of the reach gain in the single-hand tests.
const Vec3 kHand(0.2f, 1.4f, -0.2f);

// The press hit the pointer chose for a press on `id`, as the grab saw it.
struct PressPoint {
  Vec3 point{0.0f};
  bool seen = false;
  void follow(Pointer& p, const std::string& id) {
    // The slot keeps this object and the pointer by reference, so the PressPoint must stay alive
    // and in place while the pointer emits. Only a Down on the given id writes the point, so a
    // later release leaves it as it was.
    p.pinch_phase_changed.connect([this, &p, id](PinchPhase phase, Hand, const std::string& t) {
      if (phase == PinchPhase::Down && t == id && p.pinch_hit()) {
        point = p.pinch_hit().position;
        seen = true;
      }
    });
  }
};

// Moves a pinching hand from `from` to `to` in equal steps, one per frame.
void sweep(GrabShell& s, TrackerHand which, const Vec3& from, const Vec3& to, const Vec3& toward, int steps) {
  // Counting from 1 skips the starting pose, which the hand already has, and makes the last step
  // land on `to`. The step size sets the speed: 0.1 m in 10 steps is 1 cm a frame, or 0.6 m/s.
  for (int i = 1; i <= steps; ++i) {
    const Vec3 at = from + (to - from) * (float(i) / float(steps));
    // The aim target shifts with the hand, so the ray keeps its direction and the thing sees a
    // pure translation without any turn of the wrist.
    s.hand(which, at, toward + (at - from), true);
    s.frames(1);
  }
}

}  // namespace

// Needs no shell: the handler builds the node outside any tree, and the controller is looked up
// among its children. Both shapes must get one, and only the image has its picture flag set.
TEST(HandGrab, TheNodeHandlerGivesEveryGrabbableThingAController) {
  shell::NodeHandler handler;
  struct Case {
    const char* name;
    Record shape;
    bool grab;
    bool picture;
  };
  const std::vector<Case> cases = {
      {"a box", Record{{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}, true, false},
      {"a picture", Record{{"type", "image"}, {"url", "/packs/a.png"}, {"width", 0.5}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto thing = shell::HubThing::read(Record{{"id", "t"}, {"kind", "node"}, {"shape", c.shape}});
    ASSERT_TRUE(thing) << thing.error;
    std::unique_ptr<Node3D> node = handler.create(*thing.value, Transform3D());
    ASSERT_NE(node, nullptr);
    HandGrab* g = grab_of(node.get());
    EXPECT_EQ(g != nullptr, c.grab);
    if (g) {
      EXPECT_EQ(g->picture, c.picture);
    }
  }
}

// Follows one body through a whole grab: at rest, pressed but still in physics, frozen while it is
// dragged, thrown on release, and reported to the hub after it has come to rest again.
TEST(HandGrab, APinchDragsARigidBoxByTheGainedOffsetFrozenAndTossesItOnRelease) {
  GrabShell s;
  s.table(1.2f);
  // Put 5 mm above its resting height of 1.3, so that it drops onto the table and settles there
  // instead of starting inside it.
  auto* box = dynamic_cast<RigidBody*>(s.put("crate", "dynamic", Vec3(0.2f, 1.305f, -0.8f)));
  ASSERT_NE(box, nullptr);
  HandGrab* grab = grab_of(box);
  ASSERT_NE(grab, nullptr);
  s.frames(90);  // comes to rest on the table
  const Vec3 rest = box->global_position();
  ASSERT_NEAR(rest.y, 1.3f, 0.01f);
  Pointer& p = *s.pointer;
  PressPoint pressed;
  pressed.follow(p, "crate");

  // The open hand aims first for three frames, so the pinch that follows is a new press on a crate
  // that is already the target.
  s.hand(TrackerHand::Right, kHand, rest, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, rest, true);
  s.frames(1);
  ASSERT_EQ(p.hand(Hand::Right).phase, PressPhase::Drag);
  ASSERT_EQ(grab->drag_hand(), Hand::Right);
  ASSERT_TRUE(pressed.seen);
  EXPECT_FALSE(box->is_frozen()) << "an unmoved hand leaves the body to physics";

  // Up and to the side: the box lifts off its table and follows at the reach gain.
  const Vec3 move(0.04f, 0.05f, 0.0f);
  sweep(s, TrackerHand::Right, kHand, kHand + move, rest, 10);
  EXPECT_TRUE(box->is_kinematic_frozen());
  // The hand stands still for these frames. They give the box time to arrive before its place is
  // compared, and would show it sinking if gravity still acted on it.
  s.frames(40);
  EXPECT_TRUE(box->is_kinematic_frozen()) << "held, it does not fall";
  // The gain is the head's distance to the pressed point over its distance to the hand, kept
  // between 1 and 5. The ray meets the front face near (0.2, 1.32, -0.7), about 0.78 m from the
  // head, and the hand is 0.35 m away, so the gain is near 2.26. The hand's 5 cm upwards then lift
  // the box about 11 cm.
  const double gain = std::clamp(length(p.head_position() - pressed.point) /
                                     std::max(length(p.head_position() - kHand), 0.1f), 1.0f, 5.0f);
  ASSERT_LT(gain, 2.5) << "the depth cap plays no part in this geometry";
  ASSERT_GT(gain, 1.2);
  const Vec3 expected = rest + move * float(gain);
  EXPECT_TRUE(near(box->global_position(), expected, 2e-3f))
      << text(box->global_position()) << " vs " << text(expected);

  // A quick sweep to the right, then letting go mid-motion.
  Vec3 at = kHand + move;
  sweep(s, TrackerHand::Right, at, at + Vec3(0.1f, 0.0f, 0.0f), rest + move, 10);
  at += Vec3(0.1f, 0.0f, 0.0f);
  Vec3 hand_velocity(0.0f), body_velocity(0.0f);
  bool frozen_at_release = true;
  // Both velocities are read inside the Up signal because the frame that releases the body also
  // steps it, after which gravity has already changed its speed.
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand hand, const std::string& id) {
    if (phase != PinchPhase::Up || id != "crate") return;
    hand_velocity = p.hand_velocity(hand);
    body_velocity = box->linear_velocity();
    frozen_at_release = box->is_frozen();
  });
  // The hand moves on by another centimetre in the frame that opens it, so the release happens in
  // motion and not after a stop.
  s.hand(TrackerHand::Right, at + Vec3(0.01f, 0.0f, 0.0f), rest, false);
  s.frames(1);
  EXPECT_FALSE(grab->dragging());
  EXPECT_FALSE(frozen_at_release) << "back to physics";
  // The hand moves at about 0.6 m/s. Requiring half of that makes sure the comparison with the
  // body is not between two velocities near zero.
  ASSERT_GT(hand_velocity.x, 0.3f);
  EXPECT_TRUE(near(body_velocity, hand_velocity, 1e-3f)) << text(body_velocity) << " vs " << text(hand_velocity);
  EXPECT_TRUE(near(box->angular_velocity(), Vec3(0.0f), 1e-3f));
  EXPECT_GT(box->linear_velocity().x, 0.3f) << "still flying after the step";
  EXPECT_TRUE(box->has_meta("settle_after_grab"));
  EXPECT_TRUE(s.scene->has_manipulation());
  s.flush_events();
  EXPECT_TRUE(s.f.events_of("moved").empty()) << "a rigid thing reports its pose once it settles";

  // It lands and comes to rest: the hub hears where, once.
  for (int i = 0; i < 600 && !box->is_sleeping(); ++i) s.frames(1);
  // Fails when 600 frames, 10 s on the manual clock, were not enough for the box to fall asleep.
  // The pose comparisons below need a body that no longer moves.
  ASSERT_TRUE(box->is_sleeping());
  s.frames(10);  // the room's next physics steps report the settle
  s.flush_events();
  const std::vector<Record> moved = s.f.events_of("moved");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(rec::get_string(moved[0], "id"), "crate");
  // An exact comparison works because the body sleeps: the pose sent, the rest pose stored on the
  // node and the current transform are the same values.
  EXPECT_EQ(moved[0]["pose"], ZMP::pose(box->transform()));
  EXPECT_EQ(box->get_meta("rest_pose"), ZMP::pose(box->transform()));
  EXPECT_FALSE(box->has_meta("settle_after_grab"));
  EXPECT_GT(box->global_position().x, rest.x + 0.1f) << "it flew to the right";
  s.frames(60);
  s.flush_events();
  EXPECT_EQ(s.f.events_of("moved").size(), 1u) << "lying still, it says nothing more";
}

TEST(HandGrab, AnUnmovedPressOnARigidThingIsATapThatMovesNothing) {
  GrabShell s;
  s.table(1.2f);
  auto* box = dynamic_cast<RigidBody*>(s.put("crate", "dynamic", Vec3(0.2f, 1.305f, -0.8f)));
  ASSERT_NE(box, nullptr);
  s.frames(90);
  const Vec3 rest = box->global_position();
  bool ever_frozen = false;
  s.hand(TrackerHand::Right, kHand, rest, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, rest, true);
  // Six frames are 100 ms, well short of the 600 ms that make a hold. The freeze state is sampled
  // in each of them because a freeze undone by the release would not show at the end.
  for (int i = 0; i < 6; ++i) {
    s.frames(1);
    ever_frozen = ever_frozen || box->is_frozen();
  }
  ASSERT_EQ(s.pointer->hand(Hand::Right).phase, PressPhase::Drag);
  s.hand(TrackerHand::Right, kHand, rest, false);
  s.frames(1);
  // Events reach the hub some time after the frame that sent them, so the test waits for both
  // before it reads them by index.
  ASSERT_TRUE(s.f.spin_until([&] { return s.f.events_of("pinch").size() >= 2; }));
  const std::vector<Record> pinches = s.f.events_of("pinch");
  EXPECT_EQ(pinches[0]["phase"], "down");
  EXPECT_EQ(pinches[1]["phase"], "up");
  EXPECT_EQ(pinches[1]["target"], "crate");
  EXPECT_FALSE(ever_frozen);
  EXPECT_TRUE(near(box->global_position(), rest, 1e-4f));
  EXPECT_FALSE(s.scene->has_manipulation());
}

TEST(HandGrab, ASecondHandJoinsAndTheSpanScalesTheThingWithinItsLimits) {
  struct Case {
    double start_scale;
    float span_factor;
    double expected;
  };
  // The new scale is the start scale times the change in the hands' distance, kept within 0.1 and
  // 10. Tripling the span at scale 4 would give 12 and stops at 10; a span of 0.05 at scale 1
  // would give 0.05 and stops at 0.1. The other two cases stay inside the limits.
  const std::vector<Case> cases = {{1.0, 2.0f, 2.0}, {4.0, 3.0f, 10.0}, {1.0, 0.05f, 0.1}, {2.0, 0.5f, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.start_scale) + " span x" + std::to_string(c.span_factor));
    GrabShell s;
    const Vec3 centre(0.0f, 1.3f, -1.0f);
    // At start scale 4 the cube is 0.4 m wide with its front at z -0.8, so the hands at z -0.45
    // begin outside it in each case.
    CollisionObject* box = s.put("cube", "none", centre, 0.1, c.start_scale);
    ASSERT_NE(box, nullptr);
    HandGrab* grab = grab_of(box);
    Pointer& p = *s.pointer;
    const Vec3 right(0.2f, 1.3f, -0.45f), left(-0.2f, 1.3f, -0.45f);
    s.pinch_both(right, left, centre);
    ASSERT_EQ(grab->drag_hand(), Hand::Right);
    ASSERT_EQ(grab->second_hand(), Hand::Left);
    EXPECT_TRUE(grab->compound());
    EXPECT_TRUE(p.hand(Hand::Left).pairable);

    // Both hands move symmetrically about x = 0, so their midpoint stays where it was and only the
    // span changes. The aim targets shift along with them, which keeps the rays from turning.
    const Vec3 r2(0.2f * c.span_factor, 1.3f, -0.45f), l2(-0.2f * c.span_factor, 1.3f, -0.45f);
    s.hand(TrackerHand::Right, r2, centre + (r2 - right), true);
    s.hand(TrackerHand::Left, l2, centre + (l2 - left), true);
    s.frames(90);
    EXPECT_NEAR(shell::WorldThing::grab_scale(box), c.expected, c.expected * 0.01);
    EXPECT_TRUE(near(box->global_position(), centre, 5e-3f)) << "hands spread about the thing do not move it";

    // Letting go of one hand goes on with the other, without a jump.
    const Vec3 before = box->global_position();
    s.hand(TrackerHand::Left, l2, centre, false);
    s.frames(1);
    EXPECT_EQ(grab->drag_hand(), Hand::Right);
    EXPECT_FALSE(grab->second_hand());
    // Ten more frames with the right hand still would show a jump or a drift caused by going from
    // two hands back to one.
    s.frames(10);
    EXPECT_TRUE(near(box->global_position(), before, 1e-4f));
    s.hand(TrackerHand::Right, r2, centre, false);
    s.frames(1);
    EXPECT_FALSE(grab->dragging());
    EXPECT_NEAR(shell::WorldThing::grab_scale(box), c.expected, c.expected * 0.01) << "the release keeps the scale";
    ASSERT_TRUE(s.scene->has_manipulation());
    // One undo covers the whole grab, both the part with two hands and the part with one, and
    // returns to the scale from before the first pinch.
    s.scene->undo_manipulation();
    EXPECT_NEAR(shell::WorldThing::grab_scale(box), c.start_scale, 1e-5) << "undo gives the scale back";
  }
}

TEST(HandGrab, AMouseDragsAPictureAlongItsRayAtTheDepthOfItsOrigin) {
  GrabShell s(false);
  InputState* input = InputState::of(s.tree());
  shell::NodeHandler handler;
  const Record picture_thing{{"id", "app:photo/p"},
                             {"kind", "node"},
                             {"shape", {{"type", "image"}, {"url", "/packs/p.png"}, {"width", 0.5}}}};
  const auto thing = shell::HubThing::read(picture_thing);
  ASSERT_TRUE(thing) << thing.error;
  // The handler builds this picture directly and the test hangs it under the room's content, so it
  // does not come from a hub put as the boxes do.
  std::unique_ptr<Node3D> made = handler.create(*thing.value, Transform3D::from_origin(Vec3(0.0f, 1.6f, -1.5f)));
  ASSERT_NE(made, nullptr);
  Node3D* picture = s.room->content()->add_child(std::move(made));
  HandGrab* grab = grab_of(picture);
  ASSERT_TRUE(grab && grab->picture);
  Pointer& p = *s.pointer;

  input->move_mouse_to(s.centre());
  s.frames(2);
  ASSERT_EQ(p.target(), "app:photo/p");
  const AimRay start = p.live_ray(Hand::Right);
  // The depth is the picture's origin projected on the mouse ray, about 1.5 m here. The drag must
  // keep this length along the new ray, whatever point of the picture was pressed.
  const float depth = glm::dot(picture->global_position() - start.origin, start.direction);
  input->press_mouse_button(MouseButton::Left);
  s.frames(1);
  ASSERT_EQ(grab->drag_hand(), Hand::Right);
  EXPECT_FALSE(grab->holding()) << "an app's thing opens no edit card";
  input->move_mouse_to(s.centre() + Vec2(70.0f, -50.0f));
  s.frames(60);
  const AimRay now = p.live_ray(Hand::Right);
  // Guards the check below: had the ray not turned, a picture that never moved would pass it too.
  ASSERT_FALSE(near(now.direction, start.direction, 1e-3f));
  const Vec3 expected = now.origin + now.direction * depth;
  EXPECT_TRUE(near(picture->global_position(), expected, 1e-3f))
      << text(picture->global_position()) << " vs " << text(expected);
  input->release_mouse_button(MouseButton::Left);
  s.frames(1);
  EXPECT_FALSE(grab->dragging());
  EXPECT_TRUE(near(picture->global_position(), expected, 1e-3f)) << "it stays where it was let go";
}

TEST(HandGrab, ADragLeavesOneUndoStepAndANonRigidThingSendsOneMovedEvent) {
  GrabShell s;
  const Vec3 at(0.2f, 1.3f, -0.8f);
  CollisionObject* box = s.put("shelf", "none", at);
  ASSERT_NE(box, nullptr);
  const Transform3D before = box->transform();
  s.hand(TrackerHand::Right, kHand, at, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, at, true);
  s.frames(1);
  sweep(s, TrackerHand::Right, kHand, kHand + Vec3(-0.05f, 0.03f, 0.0f), at, 10);
  s.frames(30);
  s.hand(TrackerHand::Right, kHand + Vec3(-0.05f, 0.03f, 0.0f), at, false);
  s.frames(1);
  // Makes sure that the drag really moved the shelf by more than the tolerance, or the undo check
  // at the end would prove nothing.
  ASSERT_FALSE(box->transform().is_equal_approx(before, 1e-2f));
  s.flush_events();
  const std::vector<Record> moved = s.f.events_of("moved");
  // No physics has to settle for this body, so its single event is already there after the
  // release, unlike the rigid crate's, which waits until the box sleeps.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["id"], "shelf");
  EXPECT_TRUE(near(ZMP::vec(moved[0]["pose"]["p"]), box->transform().origin, 1e-5f));
  EXPECT_TRUE(near(ZMP::vec((*s.scene->thing_record("shelf"))["pose"]["p"]), box->transform().origin, 1e-5f))
      << "the stored record follows";
  ASSERT_TRUE(s.scene->has_manipulation());
  // The release must have stored the transform from before the press, as the undo has to match it
  // far more closely than the distance moved.
  EXPECT_TRUE(rec::get_bool(s.scene->undo_manipulation(), "ok"));
  EXPECT_TRUE(box->transform().is_equal_approx(before, 1e-5f));
}

TEST(HandGrab, TheMouseLeavesAThingThatIsNoPictureWhereItIsAndItsPressStaysAClick) {
  for (const char* physics : {"none", "dynamic"}) {
    SCOPED_TRACE(physics);
    GrabShell s(false);
    // With the table top at 1.5 a 0.2 m box rests with its centre at 1.6, level with the camera.
    // The centre of the view therefore hits the rigid box as well as the fixed one.
    s.table(1.5f);
    InputState* input = InputState::of(s.tree());
    CollisionObject* box = s.put("crate", physics, Vec3(0.0f, 1.6f, -1.5f), 0.2);
    ASSERT_NE(box, nullptr);
    HandGrab* grab = grab_of(box);
    s.frames(30);  // a rigid box comes to rest on the table
    s.flush_events();
    // Clearing comes after the flush, so events from the setup have arrived and are dropped with
    // the rest. Anything counted later comes from the mouse press.
    s.f.hub().clear_records();
    const Vec3 rest = box->global_position();
    input->move_mouse_to(s.centre());
    s.frames(2);
    ASSERT_EQ(s.pointer->target(), "crate");
    input->press_mouse_button(MouseButton::Left);
    s.frames(1);
    EXPECT_FALSE(grab->dragging());
    input->move_mouse_to(s.centre() + Vec2(70.0f, -50.0f));
    // The wheel turns while the button is down, so the check below covers a push or pull in depth
    // as well as the sideways move.
    input->scroll(MouseButton::WheelUp, 2.0f);
    s.frames(30);
    EXPECT_TRUE(near(box->global_position(), rest, 1e-3f)) << text(box->global_position());
    input->release_mouse_button(MouseButton::Left);
    s.frames(1);
    s.flush_events();
    EXPECT_TRUE(s.f.events_of("moved").empty());
    EXPECT_FALSE(s.scene->has_manipulation());
    EXPECT_TRUE(near(box->global_position(), rest, 1e-3f));
  }
}

TEST(HandGrab, AMouseClickThatMovesNothingStaysAClick) {
  for (const char* physics : {"none", "dynamic"}) {
    SCOPED_TRACE(physics);
    GrabShell s(false);
    s.table(1.5f);
    InputState* input = InputState::of(s.tree());
    CollisionObject* box = s.put("button", physics, Vec3(0.0f, 1.6f, -1.5f), 0.2);
    ASSERT_NE(box, nullptr);
    s.frames(30);  // a rigid box comes to rest on the table
    s.flush_events();
    s.f.hub().clear_records();
    const Vec3 rest = box->global_position();
    input->move_mouse_to(s.centre());
    s.frames(2);
    ASSERT_EQ(s.pointer->target(), "button");
    input->press_mouse_button(MouseButton::Left);
    // Three frames are 50 ms, far below the hold time, so the press ends as a click and not as a
    // request for the edit card.
    s.frames(3);
    input->release_mouse_button(MouseButton::Left);
    s.frames(1);
    s.flush_events();
    const std::vector<Record> pinches = s.f.events_of("pinch");
    // Exactly one down and one up: the grab controller may neither swallow the click nor send it
    // twice.
    ASSERT_EQ(pinches.size(), 2u);
    EXPECT_EQ(pinches[0]["phase"], "down");
    EXPECT_EQ(pinches[1]["phase"], "up");
    EXPECT_EQ(pinches[1]["target"], "button");
    EXPECT_TRUE(s.f.events_of("moved").empty());
    EXPECT_FALSE(s.scene->has_manipulation());
    EXPECT_TRUE(near(box->global_position(), rest, 1e-3f));
    // The cast gives null for the fixed box, which has no freeze state to check.
    if (auto* rigid = dynamic_cast<RigidBody*>(box)) {
      EXPECT_FALSE(rigid->is_frozen()) << "it never left physics";
    }
  }
}

namespace {

// The edit card as the scene knows it, accepting every request.
class AcceptingCard : public Node, public shell::ObjectEditorCard {
 public:
  // The node name matters: the hold test finds the card that the scene made by looking for a child
  // called ObjectEditor.
  AcceptingCard() : Node("ObjectEditor") {}
  bool open_for(const std::string& id) override {
    // Each accepted id is kept in order, so a test can see both which thing was asked for and how
    // often.
    opened.push_back(id);
    return true;
  }
  std::vector<std::string> opened;

 protected:
  void _enter_tree() override {
    // Registers the same object twice over, as a node and as the card interface. The check for
    // null covers a tree without a scene view, and leaving the tree takes the registration back so
    // the scene keeps no card that is gone.
    if (shell::SceneView* scene = shell::SceneView::of(tree())) scene->register_object_editor(*this, *this);
  }
  void _exit_tree() override {
    if (shell::SceneView* scene = shell::SceneView::of(tree())) scene->unregister_object_editor(*this);
  }
};

}  // namespace

// Three cases share one press: a card already in the scene, a card the scene makes on demand, and
// none at all. The first two must open once and take the tap, while the third must leave the press
// an ordinary click.
TEST(HandGrab, AStillMouseHoldOf600MsAsksForTheEditCard) {
  struct Case {
    const char* name;
    bool card;
    bool made;  // the scene makes the card at the first hold
  };
  for (const Case& c : {Case{"a card that opens", true, false}, Case{"a card the scene makes when asked", true, true},
                        Case{"no card and no card maker", false, false}}) {
    SCOPED_TRACE(c.name);
    GrabShell s(false);
    InputState* input = InputState::of(s.tree());
    // Made beforehand only in the first case. With a maker it stays null until the hold has run,
    // and is then looked up in the scene.
    AcceptingCard* card = c.card && !c.made ? s.scene->make_child<AcceptingCard>() : nullptr;
    int made = 0;
    if (c.made) {
      s.scene->set_object_editor_maker([&]() -> std::unique_ptr<Node> {
        ++made;
        return std::make_unique<AcceptingCard>();
      });
    }
    std::vector<std::string> requests;
    std::vector<std::int64_t> requested_ms;
    s.scene->object_editor_requested.connect([&](const std::string& id) {
      requests.push_back(id);
      // Takes the time on the manual clock, the same one `pressed` is read from, so the difference
      // does not depend on how fast the test runs.
      requested_ms.push_back(s.tree().now_ms());
    });
    const Vec3 at(0.0f, 1.6f, -1.5f);
    CollisionObject* box = s.put("lamp", "none", at);
    HandGrab* grab = grab_of(box);
    input->move_mouse_to(s.centre());
    s.frames(2);
    ASSERT_EQ(s.pointer->target(), "lamp");
    input->press_mouse_button(MouseButton::Left);
    s.frames(1);
    const std::int64_t pressed = s.tree().now_ms();
    ASSERT_TRUE(grab->holding());
    EXPECT_FALSE(grab->dragging()) << "the mouse moves no thing but a picture";
    s.frames(42);  // 0.7 s
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "lamp");
    // `pressed` is read after the frame that handled the press, so it may lie up to one frame
    // late. A hold of 600 ms can then measure about 583, which the bound of 580 allows.
    EXPECT_GE(requested_ms[0] - pressed, 580);
    if (c.made) {
      EXPECT_EQ(made, 1);
      card = dynamic_cast<AcceptingCard*>(s.scene->find_child("ObjectEditor"));
      ASSERT_NE(card, nullptr);
    }
    if (c.card) {
      EXPECT_EQ(card->opened, std::vector<std::string>{"lamp"});
      EXPECT_TRUE(grab->hold_opened());
      EXPECT_EQ(requests.size(), 1u) << "asked once, then the hold waits for the release";
    } else {
      EXPECT_FALSE(grab->hold_opened());
      // The 0.7 s run on for about 0.1 s after the hold is due, which leaves several frames in
      // which a refused request can come again.
      EXPECT_GT(requests.size(), 1u) << "a refusal is asked again every frame";
    }
    input->release_mouse_button(MouseButton::Left);
    s.frames(1);
    s.flush_events();
    // Zero counts the down phase too, so a press that opened the card must not have reported
    // anything beforehand. Without a card both phases arrive.
    EXPECT_EQ(s.f.events_of("pinch").size(), c.card ? 0u : 2u) << "an opened card takes the tap";
    EXPECT_TRUE(near(box->global_position(), at, 1e-5f));
    EXPECT_FALSE(grab->holding());
    EXPECT_FALSE(s.scene->has_manipulation());
  }
}

TEST(HandGrab, AHoldThatDriftsEndsAndTheDragGoesOn) {
  GrabShell s;
  int requests = 0;
  s.scene->object_editor_requested.connect([&](const std::string&) { ++requests; });
  const Vec3 at(0.2f, 1.3f, -0.8f);
  CollisionObject* box = s.put("vase", "none", at);
  HandGrab* grab = grab_of(box);
  s.hand(TrackerHand::Right, kHand, at, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, at, true);
  s.frames(1);
  ASSERT_TRUE(grab->holding());
  s.frames(6);
  EXPECT_TRUE(near(box->global_position(), at, 1e-6f)) << "a running hold keeps the thing still";
  // Three steps of 3 mm each. The total of 9 mm has to be enough drift to end the hold, well
  // before its 600 ms are over.
  sweep(s, TrackerHand::Right, kHand, kHand + Vec3(0.0f, 0.009f, 0.0f), at, 3);
  EXPECT_FALSE(grab->holding());
  // These 45 frames add 0.75 s, more than a full hold, so a hold that had survived the drift would
  // have asked for the card by now.
  s.frames(45);
  EXPECT_EQ(requests, 0);
  // The gain is above 1 in this geometry, so the vase must rise by more than the 9 mm of the hand
  // itself.
  EXPECT_GT(box->global_position().y, at.y + 0.009f) << "the drag follows the hand's offset";
}

TEST(HandGrab, CancelDragEndsTheGrabAndPutsTheThingBack) {
  GrabShell s;
  s.table(1.2f);
  auto* box = dynamic_cast<RigidBody*>(s.put("crate", "dynamic", Vec3(0.2f, 1.305f, -0.8f)));
  ASSERT_NE(box, nullptr);
  HandGrab* grab = grab_of(box);
  s.frames(90);
  const Vec3 rest = box->global_position();
  s.hand(TrackerHand::Right, kHand, rest, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, rest, true);
  s.frames(1);
  sweep(s, TrackerHand::Right, kHand, kHand + Vec3(0.0f, 0.06f, 0.0f), rest, 10);
  s.frames(20);
  ASSERT_TRUE(box->is_kinematic_frozen());
  // The hand's 6 cm come out at more than twice that for the box, so it is clearly off the table
  // and putting it back is a visible move.
  ASSERT_GT(box->global_position().y, rest.y + 0.05f);

  // The checks that follow run without a frame in between, so the cancel must end the drag,
  // unfreeze the body and restore its place before it returns.
  s.pointer->cancel_drag("crate");
  EXPECT_FALSE(grab->dragging());
  EXPECT_EQ(s.pointer->hand(Hand::Right).phase, PressPhase::Idle);
  EXPECT_FALSE(box->is_frozen());
  EXPECT_TRUE(near(box->global_position(), rest, 1e-3f));
  EXPECT_FALSE(s.scene->has_manipulation());
  EXPECT_FALSE(box->has_meta("settle_after_grab"));
  // The controller still pinches during these frames. The box staying put shows that the old press
  // does not start a new drag.
  s.frames(10);
  EXPECT_TRUE(near(box->global_position(), rest, 2e-3f)) << "the hand no longer moves it";
}

TEST(HandGrab, TheBackStepCancelsAHandsDragAndPutsTheThingBackUnreported) {
  enum class By { RightHand, LeftHand, Mouse };
  struct Case {
    const char* name;
    By by;
  };
  const Case cases[] = {
      {"the right hand", By::RightHand},
      {"the left hand", By::LeftHand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabShell s(c.by != By::Mouse);
    InputState* input = InputState::of(s.tree());
    const Vec3 at = c.by == By::Mouse ? Vec3(0.0f, 1.6f, -1.5f) : Vec3(0.2f, 1.3f, -0.8f);
    CollisionObject* box = s.put("crate", "none", at);
    ASSERT_NE(box, nullptr);
    HandGrab* grab = grab_of(box);
    ASSERT_NE(grab, nullptr);
    // Asked before any press, the back step must say that it did nothing. The true returned later
    // can then only stand for the drag it ended.
    EXPECT_FALSE(s.scene->back_shell_tool()) << "with no drag there is nothing to back out of";
    const Transform3D pressed = box->transform();

    const TrackerHand which = c.by == By::LeftHand ? TrackerHand::Left : TrackerHand::Right;
    // The left hand starts from the mirror image of kHand, so it reaches across to the same box on
    // the right.
    const Vec3 from = c.by == By::LeftHand ? Vec3(-kHand.x, kHand.y, kHand.z) : kHand;
    const Vec3 to = from + Vec3(-0.05f, 0.03f, 0.0f);
    if (c.by == By::Mouse) {
      input->move_mouse_to(s.centre());
      s.frames(2);
      input->press_mouse_button(MouseButton::Left);
      s.frames(1);
      input->move_mouse_to(s.centre() + Vec2(70.0f, -50.0f));
      s.frames(30);
    } else {
      s.hand(which, from, at, false);
      s.frames(3);
      s.hand(which, from, at, true);
      s.frames(1);
      sweep(s, which, from, to, at, 10);
      s.frames(30);
    }
    ASSERT_TRUE(grab->dragging());
    ASSERT_FALSE(box->transform().is_equal_approx(pressed, 1e-2f));

    // The thing must be back at its old transform as soon as this returns, since no frame is
    // stepped before the checks.
    EXPECT_TRUE(s.scene->back_shell_tool());
    EXPECT_FALSE(grab->dragging());
    EXPECT_TRUE(box->transform().is_equal_approx(pressed, 1e-5f)) << "back where it was pressed";
    // The button or pinch still held moves nothing more, and letting go
    // reports nothing.
    if (c.by == By::Mouse) {
      input->move_mouse_to(s.centre() + Vec2(-40.0f, 20.0f));
      s.frames(10);
      input->release_mouse_button(MouseButton::Left);
    } else {
      // Moves the hand all the way back with the pinch still closed, and only then opens it.
      // Neither the move nor the release may touch the thing.
      sweep(s, which, to, from, at, 10);
      s.hand(which, from, at, false);
    }
    s.frames(1);
    EXPECT_TRUE(box->transform().is_equal_approx(pressed, 1e-5f));
    EXPECT_FALSE(s.scene->has_manipulation());
    s.flush_events();
    EXPECT_TRUE(s.f.events_of("moved").empty());
    EXPECT_FALSE(s.scene->back_shell_tool()) << "the drag was the last thing to back out of";
  }
}

TEST(HandGrab, AHeldRigidBoxStopsAtItsTableWithoutStickingToIt) {
  GrabShell s;
  s.table(1.2f);
  auto* box = dynamic_cast<RigidBody*>(s.put("crate", "dynamic", Vec3(0.2f, 1.305f, -0.8f)));
  ASSERT_NE(box, nullptr);
  s.frames(90);
  const Vec3 rest = box->global_position();
  s.hand(TrackerHand::Right, kHand, rest, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, rest, true);
  s.frames(1);
  // Down into the table: the move stops where the box meets it.
  const Vec3 low = kHand + Vec3(0.0f, -0.08f, 0.0f);
  // With a gain near 2.26 the hand's 8 cm down ask for about 18 cm, far below the table top. The
  // box must stay at its resting height instead.
  sweep(s, TrackerHand::Right, kHand, low, rest, 10);
  s.frames(30);
  ASSERT_TRUE(box->is_kinematic_frozen());
  EXPECT_NEAR(box->global_position().y, rest.y, 3e-3f) << "stopped at the table";
  // Back up and along the table: touching it does not hold the box back.
  const Vec3 along = kHand + Vec3(-0.05f, 0.0f, 0.0f);
  // The hand ends at its starting height and 5 cm to the left, so the wanted place is on the table
  // about 11 cm to the left. The box starts this move in contact with the table, which must not
  // block the slide.
  sweep(s, TrackerHand::Right, low, along, rest, 10);
  s.frames(30);
  EXPECT_LT(box->global_position().x, rest.x - 0.05f);
  EXPECT_NEAR(box->global_position().y, rest.y, 3e-3f);
}

TEST(HandGrab, AFastTossLeavesAtMostSixMetresASecondWithoutSpin) {
  GrabShell s;
  s.table(1.2f);
  auto* box = dynamic_cast<RigidBody*>(s.put("ball", "dynamic", Vec3(0.2f, 1.305f, -0.8f)));
  ASSERT_NE(box, nullptr);
  s.frames(90);
  const Vec3 rest = box->global_position();
  Pointer& p = *s.pointer;
  s.hand(TrackerHand::Right, kHand, rest, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, rest, true);
  s.frames(1);
  // Six frames are 0.1 s and the way is about 1.53 m, which gives the 15 m/s named below and lies
  // well above the cap on tosses.
  const Vec3 far = kHand + Vec3(-1.5f, 0.3f, 0.0f);
  sweep(s, TrackerHand::Right, kHand, far, rest, 6);  // about 15 m/s
  // The spin starts at 1 so that the check for zero fails if the slot never ran.
  Vec3 hand_velocity(0.0f), body_velocity(0.0f), spin(1.0f);
  p.pinch_phase_changed.connect([&](PinchPhase phase, Hand hand, const std::string& id) {
    if (phase != PinchPhase::Up || id != "ball") return;
    hand_velocity = p.hand_velocity(hand);
    body_velocity = box->linear_velocity();
    spin = box->angular_velocity();
  });
  // The same step as in the sweep, a sixth of the way, so the hand does not slow down in the frame
  // that lets go.
  s.hand(TrackerHand::Right, far + Vec3(-0.25f, 0.05f, 0.0f), rest, false);
  s.frames(1);
  // A condition for the test itself: the hand must be faster than the cap, or the body's speed
  // would not show any capping.
  ASSERT_GT(length(hand_velocity), 7.0f);
  EXPECT_NEAR(length(body_velocity), HandGrab::TOSS_SPEED_CAP, 1e-3f);
  EXPECT_TRUE(near(normalized(body_velocity), normalized(hand_velocity), 1e-4f)) << "the hand's direction";
  EXPECT_TRUE(near(spin, Vec3(0.0f), 1e-6f));
}

// Holds the body as a restored thing in three ways and expects a grab to take it in two of them. A
// taken thing leaves the room's hold on release, and the plain one stays frozen where it was.
TEST(HandGrab, AThingTheRoomHoldsStillIsLeftAloneUnlessItIsAnAppDrop) {
  struct Case {
    const char* name;
    bool app_drop;
    bool put_back;  // the room put it back after a fall
  };
  for (const Case& c : {Case{"a room thing", false, false}, Case{"an app drop", true, false},
                        Case{"a thing the room put back after a fall", false, true}}) {
    SCOPED_TRACE(c.name);
    GrabShell s;
    const Vec3 at(0.2f, 1.3f, -0.8f);
    auto* box = dynamic_cast<RigidBody*>(s.put("drop", "dynamic", at));
    ASSERT_NE(box, nullptr);
    shell::WorldThing::hold_restored(box);
    if (c.app_drop) box->add_to_group(shell::WorldThing::APP_DROPS);
    if (c.put_back) {
      // Sets by hand the three marks of a recovery, so the test needs no real fall. A grab has to
      // be allowed because of them and must remove them on release.
      box->set_meta("room_recovery_attempts", 1);
      box->set_meta("room_recovery_after", 0);
      box->set_meta("room_recovery_pose", ZMP::pose(box->transform()));
    }
    const bool rescued = c.app_drop || c.put_back;
    HandGrab* grab = grab_of(box);
    s.hand(TrackerHand::Right, kHand, at, false);
    s.frames(3);
    s.hand(TrackerHand::Right, kHand, at, true);
    s.frames(1);
    EXPECT_EQ(grab->dragging(), rescued);
    sweep(s, TrackerHand::Right, kHand, kHand + Vec3(0.0f, 0.03f, 0.0f), at, 5);
    s.frames(20);
    Vec3 let_go(0.0f);
    // The place is noted inside the Up signal because the freed body starts to fall within the
    // same frame, while the rest pose has to be the point where the hand let go.
    s.pointer->pinch_phase_changed.connect([&](PinchPhase phase, Hand, const std::string&) {
      if (phase == PinchPhase::Up) let_go = box->transform().origin;
    });
    s.hand(TrackerHand::Right, kHand + Vec3(0.0f, 0.03f, 0.0f), at, false);
    s.frames(1);
    if (rescued) {
      // Put down by hand: its place now, and no longer waiting for the room.
      EXPECT_FALSE(box->has_meta("restore_hold"));
      EXPECT_FALSE(box->has_meta("room_paused"));
      EXPECT_FALSE(box->is_frozen());
      ASSERT_TRUE(box->has_meta("rest_pose"));
      EXPECT_TRUE(near(ZMP::vec(box->get_meta("rest_pose")["p"]), let_go, 1e-5f));
      for (const char* mark : {"room_recovery_attempts", "room_recovery_after", "room_recovery_pose"})
        EXPECT_FALSE(box->has_meta(mark)) << mark;
      EXPECT_EQ(box->has_meta("settle_after_grab"), !c.app_drop) << "app drops report through their app";
      // The hand rose 3 cm and the gain is above 1, so a box that was really carried ends more
      // than 3 cm higher.
      EXPECT_GT(let_go.y, at.y + 0.03f);
    } else {
      EXPECT_TRUE(box->has_meta("restore_hold"));
      EXPECT_TRUE(box->is_frozen());
      EXPECT_TRUE(near(box->global_position(), at, 1e-5f));
    }
  }
}

TEST(HandGrab, TwoHandsTurnAThingAboutItsOwnOrigin) {
  GrabShell s;
  const Vec3 centre(0.0f, 1.3f, -1.0f);
  CollisionObject* box = s.put("globe", "none", centre, 0.1);
  ASSERT_NE(box, nullptr);
  HandGrab* grab = grab_of(box);
  const Vec3 mid(0.0f, 1.3f, -0.55f);
  const Vec3 right = mid + Vec3(0.2f, 0.0f, 0.0f), left = mid - Vec3(0.2f, 0.0f, 0.0f);
  s.pinch_both(right, left, centre);
  ASSERT_EQ(grab->second_hand(), Hand::Left);
  // A quarter turn about the vertical, in small steps so the turn is followed.
  for (int i = 1; i <= 20; ++i) {
    const float a = kPiF / 2.0f * float(i) / 20.0f;
    // The arm keeps its length of 0.2 m while it turns, so neither the span nor the midpoint
    // changes. At the last step it is (0, 0, -0.2): the right hand has gone from the right side to
    // the far side.
    const Vec3 arm(0.2f * std::cos(a), 0.0f, -0.2f * std::sin(a));
    s.hand(TrackerHand::Right, mid + arm, centre, true);
    s.hand(TrackerHand::Left, mid - arm, centre, true);
    s.frames(1);
  }
  s.frames(60);
  const Basis turned = box->transform().basis;
  // The quarter turn takes the hands' line from +x to -z, so the thing's own x axis has to point
  // to -z as well.
  EXPECT_TRUE(near(turned * Vec3(1, 0, 0), Vec3(0, 0, -1), 2e-2f)) << text(turned * Vec3(1, 0, 0));
  EXPECT_TRUE(near(box->global_position(), centre, 5e-3f)) << "it turns in place";
  // The distance between the hands stayed at 0.4 m throughout, so a turn must not leak into the
  // scale.
  EXPECT_NEAR(shell::WorldThing::grab_scale(box), 1.0, 1e-3);
}

TEST(HandGrab, ARigidThingTurnedIntoTheRoomKeepsItsOrientation) {
  struct Case {
    const char* name;
    float lift;
    bool turns;
  };
  for (const Case& c : {Case{"resting on its table", 0.0f, false}, Case{"lifted clear of it", 0.12f, true}}) {
    SCOPED_TRACE(c.name);
    GrabShell s;
    s.table(1.2f);
    auto* box = dynamic_cast<RigidBody*>(s.put("brick", "dynamic", Vec3(0.0f, 1.305f, -0.8f)));
    ASSERT_NE(box, nullptr);
    s.frames(90);
    const Vec3 rest = box->global_position();
    const Vec3 mid(0.0f, 1.45f, -0.45f);
    Vec3 right = mid + Vec3(0.15f, 0.0f, 0.0f), left = mid - Vec3(0.15f, 0.0f, 0.0f);
    // The two hands aim 5 cm to either side of the middle, so both rays end on the same 0.2 m box.
    s.hand(TrackerHand::Right, right, rest + Vec3(0.05f, 0, 0), false);
    s.hand(TrackerHand::Left, left, rest - Vec3(0.05f, 0, 0), false);
    s.frames(3);
    s.hand(TrackerHand::Right, right, rest + Vec3(0.05f, 0, 0), true);
    s.frames(1);
    if (c.lift > 0.0f) {
      sweep(s, TrackerHand::Right, right, right + Vec3(0.0f, c.lift, 0.0f), rest + Vec3(0.05f, 0, 0), 10);
      right += Vec3(0.0f, c.lift, 0.0f);
      // The left hand has not taken the box yet. Only its later starting point is raised, so that
      // both hands are level when it joins.
      left += Vec3(0.0f, c.lift, 0.0f);
      s.frames(30);
    }
    const Vec3 held = box->global_position();
    // Aims at where the box is now. After the lift the earlier target would lie below it and the
    // second pinch could miss.
    const Vec3 left_aim = held - Vec3(0.05f, 0, 0);
    s.hand(TrackerHand::Left, left, left_aim, true);
    s.frames(1);
    ASSERT_EQ(grab_of(box)->second_hand(), Hand::Left);
    // Roll the hands about the forward axis: a resting box would dig into its table.
    const Vec3 pair_mid = (right + left) * 0.5f;
    for (int i = 1; i <= 15; ++i) {
      // Ends at 0.6 rad, about 34 degrees. A 0.2 m box turned that far reaches 0.14 m below its
      // centre instead of 0.1, so it needs 4 cm of room: there is none on the table, and more than
      // enough after a lift of at least 12 cm.
      const float a = 0.6f * float(i) / 15.0f;
      const Vec3 arm(0.15f * std::cos(a), 0.15f * std::sin(a), 0.0f);
      s.hand(TrackerHand::Right, pair_mid + arm, held + arm, true);
      s.hand(TrackerHand::Left, pair_mid - arm, left_aim - arm, true);
      s.frames(1);
    }
    s.frames(40);
    const Vec3 x_axis = box->transform().basis * Vec3(1, 0, 0);
    // Followed in full, the roll lifts the x axis to sin 0.6, about 0.56, while a refused turn
    // leaves it near 0. The bound of 0.3 tells the two apart.
    EXPECT_EQ(x_axis.y > 0.3f, c.turns) << text(x_axis);
    EXPECT_GE(box->global_position().y, rest.y - 3e-3f) << "never pushed into the table";
  }
}

TEST(HandGrab, AThingMovedByAnotherHandDuringADragEndsTheDragWhereItIs) {
  GrabShell s;
  const Vec3 at(0.2f, 1.3f, -0.8f);
  CollisionObject* box = s.put("note", "none", at);
  HandGrab* grab = grab_of(box);
  s.hand(TrackerHand::Right, kHand, at, false);
  s.frames(3);
  s.hand(TrackerHand::Right, kHand, at, true);
  s.frames(1);
  sweep(s, TrackerHand::Right, kHand, kHand + Vec3(0.0f, 0.05f, 0.0f), at, 10);
  ASSERT_TRUE(grab->dragging());
  const Transform3D elsewhere = Transform3D::from_origin(Vec3(-0.5f, 1.0f, -1.0f));
  // Stands in for another part of the program placing the thing in the middle of a drag. The grab
  // has to notice on the next frame that the transform is no longer the one it left.
  box->set_transform(elsewhere);
  s.frames(1);
  EXPECT_FALSE(grab->dragging());
  EXPECT_EQ(s.pointer->hand(Hand::Right).phase, PressPhase::Idle);
  EXPECT_TRUE(box->transform().is_equal_approx(elsewhere, 1e-6f)) << "not moved back";
  EXPECT_FALSE(s.scene->has_manipulation());
  s.flush_events();
  EXPECT_TRUE(s.f.events_of("moved").empty());
}

TEST(HandGrab, TheSceneNamesTheThingsEachHandDragsLeftHandFirst) {
  GrabShell s;
  auto* a = s.put("a", "dynamic", Vec3(0.3f, 1.4f, -0.6f));
  auto* b = s.put("b", "static", Vec3(-0.3f, 1.4f, -0.6f));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(s.scene->dragged_things().empty());
  const Vec3 right(0.3f, 1.4f, -0.45f), left(-0.3f, 1.4f, -0.45f);
  s.hand(TrackerHand::Right, right, a->global_position(), false);
  s.hand(TrackerHand::Left, left, b->global_position(), false);
  s.frames(3);
  // Nothing holds the first box up before it is grabbed, so the aim is taken again from its
  // current position and not from where it was put.
  s.hand(TrackerHand::Right, right, a->global_position(), true);
  s.frames(1);
  EXPECT_EQ(s.scene->dragged_things(), std::vector<Node3D*>{a});
  s.hand(TrackerHand::Left, left, b->global_position(), true);
  s.frames(1);
  // The right hand pinched first, so this order shows that the list goes by hand and not by the
  // time of the grab.
  EXPECT_EQ(s.scene->dragged_things(), (std::vector<Node3D*>{b, a}));
  // A thing the hand may no longer take is not counted.
  b->set_meta("hand_grabbable", false);
  // No frame is stepped after the mark is set: the list is filtered when it is asked for, although
  // the left hand still pinches.
  EXPECT_EQ(s.scene->dragged_things(), std::vector<Node3D*>{a});
  s.hand(TrackerHand::Right, right, a->global_position(), false);
  s.frames(1);
  EXPECT_TRUE(s.scene->dragged_things().empty());
}

TEST(HandGrab, AnAppsThingIsTakenOnlyOnceItsAppHasStarted) {
  GrabShell s;
  // An app whose start spawns a box 20 cm wide at its root, loaded and
  // staged: the hub has not yet acknowledged the batch that commits it.
  const std::string packs = fs::make_temp_dir("orvane-packs");
  s.f.hub().set_static_root(packs);
  const char* main_js =
      "export function app_start(kit) {\n"
      "  kit.spawn('cube', { type: 'box', size: [0.2, 0.2, 0.2] }, { local: { p: [0, 0, 0] } });\n"
      "  return true;\n"
      "}\n";
  // The pack lies in the directory the test hub serves, under the name that the app record gives
  // in its pack path, so the loader can fetch it over the link.
  ASSERT_TRUE(test::write_zip(fs::join(packs, "kit-1.pck"), {{"apps/kit/1/main.js", main_js}}));
  const Record app{{"id", "kit"}, {"version", "1"}, {"entry", "apps/kit/1/main.js"}, {"lang", "js"},
                   {"pack", "/packs/kit-1.pck"}};
  const Vec3 at(0.2f, 1.3f, -0.8f);
  auto* apps = s.tree().singleton<shell::Apps>();
  const Record pose{{"p", {at.x, at.y, at.z}}, {"q", {0, 0, 0, 1}}};
  const std::int64_t deadline = s.tree().now_ms() + shell::Apps::LOAD_TIMEOUT_MS;
  std::optional<Record> answer;
  s.tree().root()->spawn(task_from([&answer, apps, app, pose, deadline]() -> Task<> {
    // The load runs as a task on the tree, so it advances only while the tree is stepped by the
    // wait below. The answer is captured by reference and the other values by copy, as the task
    // goes on after this statement.
    answer = co_await apps->load_app(app, pose, deadline);
  }));
  ASSERT_TRUE(s.f.spin_until([&] { return answer.has_value(); }));
  ASSERT_EQ((*answer)["ok"], true) << *answer;
  // The app can be found in the room's content although it has no active root yet. This state
  // between loading and commit is the one under test.
  ASSERT_EQ(apps->app_root("kit"), nullptr) << "staged, not active";
  auto* root = dynamic_cast<Node3D*>(s.room->content()->find_child("App_kit"));
  ASSERT_NE(root, nullptr);
  auto* kit = dynamic_cast<shell::ARToolkit*>(root->find_child("ARToolkit"));
  ASSERT_NE(kit, nullptr);
  auto* cube = dynamic_cast<CollisionObject*>(kit->handle("app:kit/cube"));
  ASSERT_NE(cube, nullptr);
  ASSERT_NE(grab_of(cube), nullptr);
  auto* box = s.put("crate", "static", Vec3(-0.3f, 1.3f, -0.8f));
  ASSERT_NE(box, nullptr);
  // The crate is draggable all the same, as shown below, so the thing's own processing flag cannot
  // be what decides whether it may be taken.
  ASSERT_FALSE(box->is_processing()) << "a hub thing never switches processing on";
  // The test shows the staged app: only its start still holds it back.
  root->show();
  cube->show();
  ASSERT_TRUE(cube->is_visible_in_tree());

  // Pinched and moved 3 cm: whether the grab took it.
  auto drags = [&](CollisionObject* thing) {
    const Vec3 toward = thing->global_position();
    s.hand(TrackerHand::Right, kHand, toward, false);
    s.frames(3);
    s.hand(TrackerHand::Right, kHand, toward, true);
    s.frames(1);
    sweep(s, TrackerHand::Right, kHand, kHand + Vec3(0.0f, 0.03f, 0.0f), toward, 5);
    // Read before the hand opens, because the release ends the drag and would make the answer
    // false in both cases.
    const bool taken = grab_of(thing)->dragging();
    s.hand(TrackerHand::Right, kHand + Vec3(0.0f, 0.03f, 0.0f), toward, false);
    s.frames(3);
    return taken;
  };
  EXPECT_FALSE(drags(cube)) << "the app has not started";
  // The cube was spawned at its app's root, so its place is the pose given to the load, and the
  // refused pinch must not have moved it.
  EXPECT_TRUE(near(cube->global_position(), at, 1e-5f));
  EXPECT_TRUE(drags(box)) << "a hub box as ever";
  // Commits the batch, after which the app's root processes. The same pinch that was refused
  // before must now succeed.
  apps->finish_batch(true);
  ASSERT_TRUE(root->is_processing());
  EXPECT_TRUE(drags(cube)) << "the committed app's thing";
  EXPECT_FALSE(near(cube->global_position(), at, 1e-3f));
  (void)fs::remove_all(packs);
}

TEST(HandGrab, ADragTheRoomInterruptsPutsTheThingBackWithNoUndo) {
  enum class Interrupt { MappingOff, Relock };
  struct Case {
    const char* name;
    bool picture;
    Interrupt interrupt;
  };
  const Case cases[] = {
      {"a picture, the room switched off", true, Interrupt::MappingOff},
      {"a picture, the room locked anew and its replay not yet in", true, Interrupt::Relock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GrabShell s(false);
    InputState* input = InputState::of(s.tree());
    const Vec3 at(0.0f, 1.6f, -1.5f);
    Node3D* thing = nullptr;
    if (c.picture) {
      shell::NodeHandler handler;
      const auto read = shell::HubThing::read(
          Record{{"id", "app:photo/p"},
                 {"kind", "node"},
                 {"shape", {{"type", "image"}, {"url", "/packs/p.png"}, {"width", 0.5}}}});
      ASSERT_TRUE(read) << read.error;
      thing = s.room->content()->add_child(handler.create(*read.value, Transform3D::from_origin(at)));
    } else {
      thing = s.put("crate", "none", at);
    }
    ASSERT_NE(thing, nullptr);
    HandGrab* grab = grab_of(thing);
    const Transform3D pressed = thing->transform();
    input->move_mouse_to(s.centre());
    s.frames(2);
    input->press_mouse_button(MouseButton::Left);
    s.frames(1);
    input->move_mouse_to(s.centre() + Vec2(70.0f, -50.0f));
    s.frames(30);
    ASSERT_TRUE(grab->dragging());
    // Without a real move before the interruption, the check that the picture is back in its place
    // would pass even if nothing had put it back.
    ASSERT_FALSE(thing->transform().is_equal_approx(pressed, 1e-2f));

    switch (c.interrupt) {
      case Interrupt::MappingOff:
        ASSERT_EQ(s.room->set_mapping_enabled(false), Error::Ok);
        ASSERT_FALSE(s.room->locked());
        break;
      case Interrupt::Relock:
        // Locking anew makes the link wait for another replay. This test sends none, so the room
        // is locked while the scene stays not ready, and that alone must end the drag.
        s.room->lock("qr");
        ASSERT_TRUE(s.room->locked()) << "the desktop room locks again at once";
        ASSERT_FALSE(s.f.link().scene_ready()) << "until the hub replays it";
        break;
    }
    // The room tells the test nothing about the grab, so two frames pass for the grab to see the
    // change. The button stays down meanwhile.
    s.frames(2);
    EXPECT_FALSE(grab->dragging());
    // Let go only after the drag has ended: this late release must neither leave an undo step nor
    // report a move.
    input->release_mouse_button(MouseButton::Left);
    s.frames(1);
    EXPECT_TRUE(thing->transform().is_equal_approx(pressed, 1e-5f)) << "back where it was pressed";
    EXPECT_FALSE(s.scene->has_manipulation());
    s.flush_events();
    EXPECT_TRUE(s.f.events_of("moved").empty());
  }
}

TEST(HandGrab, LettingGoOfBothHandsWithNoOneHandMoveSinceTossesWithThePairsVelocity) {
  GrabShell s;
  s.table(1.2f);
  auto* box = dynamic_cast<RigidBody*>(s.put("crate", "dynamic", Vec3(0.0f, 1.305f, -1.0f)));
  ASSERT_NE(box, nullptr);
  HandGrab* grab = grab_of(box);
  s.frames(90);
  const Vec3 centre = box->global_position();
  const Vec3 right(0.2f, 1.3f, -0.45f), left(-0.2f, 1.3f, -0.45f);
  s.pinch_both(right, left, centre);
  ASSERT_TRUE(grab->compound());
  // The body is frozen before any hand has moved. With a single hand an unmoved press leaves it to
  // physics, so the change comes from the second hand.
  ASSERT_TRUE(box->is_kinematic_frozen()) << "the second hand takes it";
  // Both hands carry it up and to the right, 1 cm a frame.
  const Vec3 step(0.01f, 0.01f, 0.0f);
  Vec3 r = right, l = left, before(0.0f);
  for (int i = 0; i < 20; ++i) {
    r += step;
    l += step;
    // Overwritten before each step, so after the loop it holds the place one frame before the last
    // and the difference below covers the final frame only.
    before = box->global_position();
    s.hand(TrackerHand::Right, r, centre + (r - right), true);
    s.hand(TrackerHand::Left, l, centre + (l - left), true);
    s.frames(1);
  }
  // One frame's way divided by its length in seconds. This is the velocity of the thing as the
  // pair carried it, not that of either hand.
  const Vec3 pair_velocity = (box->global_position() - before) / float(kFrameMs / 1000.0);
  ASSERT_GT(pair_velocity.x, 0.1f);
  // The left lets go; the right, held still, lets go a frame later.
  s.hand(TrackerHand::Left, l, centre, false);
  // For this one frame the right hand holds the crate alone and does not move, so there is no
  // newer motion of its own that could replace the pair's velocity.
  s.frames(1);
  ASSERT_EQ(grab->drag_hand(), Hand::Right);
  ASSERT_FALSE(grab->second_hand());
  Vec3 hand_velocity(0.0f), body_velocity(0.0f);
  s.pointer->pinch_phase_changed.connect([&](PinchPhase phase, Hand hand, const std::string& id) {
    if (phase != PinchPhase::Up || id != "crate") return;
    hand_velocity = s.pointer->hand_velocity(hand);
    body_velocity = box->linear_velocity();
  });
  s.hand(TrackerHand::Right, r, centre, false);
  s.frames(1);
  EXPECT_FALSE(grab->dragging());
  EXPECT_TRUE(near(body_velocity, pair_velocity, 1e-3f)) << text(body_velocity) << " vs " << text(pair_velocity);
  // Rules out the other source of a toss: the right hand has slowed since the pair's last move,
  // and a body thrown with its velocity would have to lie within 0.05 of it.
  EXPECT_FALSE(near(body_velocity, hand_velocity, 0.05f)) << "not the right hand's own " << text(hand_velocity);
}
