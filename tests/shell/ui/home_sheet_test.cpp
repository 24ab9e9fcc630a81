// The home sheet's frame in the shell: opening from the launcher's keys,
// the fade, the rebuild that reuses buttons, the hit test, the mouse's
// hover, taps and drag of the grab bar, the blocking rules and the hub
// events it sends.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/companion/companion.h"
#include "shell/ui/bloom.h"
#include "tests/shell/ui/home_rig.h"
#include "tests/support/showcase_stages.h"

using namespace orv;
using orv::shell::AimRay;
using orv::shell::Hand;
using orv::shell::PointerHit;
using orv::shell::Spatial;
using orv::shell::HomeSheet;
using orv::shell::home::Tab;
using orv::test::SheetShell;
using orv::TrackerHand;

namespace {

// Returns -1 for a null node, a material that is no ShaderMaterial or a parameter that is not set
// as a float. No real fade has that value, so a comparison fails and cannot pass by chance on 0.
float fade_of(const MeshInstance* n) {
  auto m = n ? std::dynamic_pointer_cast<ShaderMaterial>(n->material_override()) : nullptr;
  return m ? value_as_float(m->get_parameter("fade")).value_or(-1.0f) : -1.0f;
}

}  // namespace

TEST(HomeSheet, LauncherKeysOpenTheirTabsAndAnUnknownKeyLeavesItClosed) {
  SheetShell s;
  // A refused key reports false and must not even start the fade, which is why visibility is
  // checked along with open().
  EXPECT_FALSE(s.sheet->bloom_action("teleport", Transform3D()));
  EXPECT_FALSE(s.sheet->open());
  EXPECT_FALSE(s.sheet->is_visible());
  struct Case {
    const char* key;
    Tab tab;
    const char* title;
  };
  const Case cases[] = {{"create", Tab::Create, "Create & Orvane Apps"}, {"room", Tab::Room, "Room"},
                        {"controls", Tab::Room, "Room"},                 {"settings", Tab::Display, "Display & Voice"},
                        {"diagnostics", Tab::Tools, "Tools"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The rig's open() runs 12 frames, about 0.2 s, so the 0.12 s fade-in is over before the
    // checks.
    ASSERT_TRUE(s.open(c.key));
    EXPECT_TRUE(s.sheet->open());
    EXPECT_EQ(s.sheet->tab(), c.tab);
    EXPECT_EQ(s.sheet->title(), c.title);
    EXPECT_TRUE(s.sheet->button(std::string("tab:") + std::string(shell::home::tab_name(c.tab)))->plan.selected);
    s.sheet->dismiss();
    // The sheet stays visible while it fades out; 20 frames, about 0.33 s, outlast the 0.18 s that
    // takes.
    s.frames(20);
    EXPECT_FALSE(s.sheet->is_visible());
  }
  // The sheet stands 0.08 m beyond the launcher's pose and 0.085 m above it.
  const Transform3D head = s.camera->global_transform();
  ASSERT_TRUE(s.open("create"));
  // The launcher's pose is 0.7 m ahead, so 0.7 + 0.08 gives the 0.78 m. Adding the offset in world
  // axes works only because the rig's camera is not turned.
  EXPECT_TRUE(is_equal_approx(s.sheet->global_transform().origin, head.origin + Vec3(0, 0.085f, -0.78f), 1e-4f));
}

TEST(HomeSheet, ItFadesInAndOutFromWhereverTheFadeHadGot) {
  SheetShell s;
  // Calls bloom_action directly, since the rig's open() would step frames and finish the fade
  // before it could be measured.
  ASSERT_TRUE(s.sheet->bloom_action("create", Transform3D::from_origin(Vec3(0, 1.6f, -0.7f))));
  EXPECT_TRUE(s.sheet->is_visible());
  s.frames(3, 20.0);  // 0.06 s of 0.12
  EXPECT_NEAR(s.sheet->alpha(), 0.5f, 1e-3f);
  s.sheet->dismiss();
  s.frames(1, 18.0);  // a tenth of the 0.18 s fade-out
  EXPECT_NEAR(s.sheet->alpha(), 0.4f, 1e-3f);
  const auto* cube = s.sheet->button("primitive:box");
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->area->collision_layer(), 0u) << "a closing sheet takes no hits";
  EXPECT_EQ(s.sheet->grab_area()->collision_layer(), 0u);
  // The shader gets an eased value while alpha() stays linear: at 0.4, smoothstep gives 0.16 * (3
  // - 0.8) = 0.352.
  EXPECT_NEAR(fade_of(cube->body), float(smoothstep(0.0, 1.0, 0.4)), 1e-4f);
  ASSERT_TRUE(s.sheet->bloom_action("create", Transform3D::from_origin(Vec3(0, 1.6f, -0.7f))));
  // 12 ms is a tenth of the 0.12 s fade-in, so alpha climbs from 0.4 to 0.5; a restart from zero
  // would show 0.1.
  s.frames(1, 12.0);
  EXPECT_NEAR(s.sheet->alpha(), 0.5f, 1e-3f) << "reopening fades in from there";
  // More time than the remaining half needs, so alpha must be clamped to exactly 1 for the
  // equality below.
  s.frames(10);
  EXPECT_EQ(s.sheet->alpha(), 1.0f);
  s.sheet->dismiss();
  s.frames(12);
  EXPECT_EQ(s.sheet->alpha(), 0.0f);
  EXPECT_FALSE(s.sheet->is_visible());
}

TEST(HomeSheet, ARebuildKeepsButtonsOfTheSameSizeAndStyleAndFreesTheRest) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  // Plain pointers do for the two buttons that should survive, as they are only compared by
  // address.
  const Node3D* rail = s.sheet->button("tab:Room")->holder;
  const Node3D* close = s.sheet->button("close")->holder;
  // A Ref, because this node is freed during the test: it then reads as null, where a plain
  // pointer would dangle.
  const Ref<Node3D> cube(s.sheet->button("primitive:box")->holder);
  s.tap("tab:Room");
  EXPECT_EQ(s.sheet->tab(), Tab::Room);
  EXPECT_EQ(s.sheet->button("tab:Room")->holder, rail);
  // Reuse keeps the node but not the old plan: selection has to move from Create to Room on the
  // kept buttons.
  EXPECT_TRUE(s.sheet->button("tab:Room")->plan.selected);
  EXPECT_FALSE(s.sheet->button("tab:Create")->plan.selected);
  EXPECT_EQ(s.sheet->button("close")->holder, close);
  EXPECT_EQ(s.sheet->button("primitive:box"), nullptr);
  EXPECT_EQ(cube.get(), nullptr) << "a button no longer listed is hidden and freed";
  // Equal counts show that no button of the Create page stayed behind and none was built twice.
  EXPECT_EQ(s.sheet->live_button_count(), s.sheet->page().buttons.size());
  // Every hit area is a direct child of the sheet with its target id.
  for (const auto& plan : s.sheet->page().buttons) {
    const auto* b = s.sheet->button(plan.key);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->area->parent(), s.sheet);
    // The same id form comes back from the pointer's hit_target() and goes into the sheet's
    // click(), so a changed prefix or key here would break hover and taps.
    EXPECT_EQ(b->area->get_meta("thing_id"), Record("shell:home/" + plan.key));
    EXPECT_EQ(b->area->collision_layer(), shell::Pointer::SESSION_UI_LAYER);
  }
}

TEST(HomeSheet, TheHitTestFindsTheNearestButtonFaceAndTheGrabBarFromTheFrontOnly) {
  SheetShell s;
  const Vec3 eye = s.camera->global_transform().origin;
  ASSERT_TRUE(s.open("create"));
  const Vec3 cube = s.face_of("primitive:box");
  PointerHit h = s.sheet->hit(AimRay::of(eye, normalized(cube - eye)));
  ASSERT_TRUE(h);
  EXPECT_EQ(h.collider.get(), s.sheet->button("primitive:box")->area);
  // World +z points back at the eye, since the sheet stands ahead of an unturned camera.
  EXPECT_EQ(*h.normal, Vec3(0, 0, 1));
  // From behind the sheet, nothing.
  const Vec3 behind = cube + Vec3(0, 0, -1);
  EXPECT_FALSE(s.sheet->hit(AimRay::of(behind, normalized(cube - behind))));
  // The bar's stadium is wider than the bar: 0.1 m right of its centre still hits.
  const Vec3 bar = s.sheet->global_transform().xform(shell::home::canvas_point(330, 370, 0.0012f));
  h = s.sheet->hit(AimRay::of(eye, normalized(bar + Vec3(0.1f, 0, 0) - eye)));
  ASSERT_TRUE(h);
  EXPECT_EQ(h.collider.get(), s.sheet->grab_area());
  // Together with the hit at 0.1 m, this miss puts the end of the bar's reach between 0.1 and 0.13
  // m from its centre.
  EXPECT_FALSE(s.sheet->hit(AimRay::of(eye, normalized(bar + Vec3(0.13f, 0, 0) - eye))));
  s.sheet->dismiss();
  // No frame runs after dismiss(), so the sheet has to refuse rays at once and not when the fade
  // ends.
  EXPECT_FALSE(s.sheet->hit(AimRay::of(eye, normalized(cube - eye)))) << "closed";
}

TEST(HomeSheet, TheMouseHoversAButtonAndAClickOnTheCubeReachesTheHub) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  s.point_mouse_at(s.face_of("primitive:sphere"));
  // Checks the pointer's own target before the sheet's hover, so a failure tells whether the ray
  // or the hover handling is at fault.
  EXPECT_EQ(s.pointer->hit_target(s.pointer->pointer_hit()), "shell:home/primitive:sphere");
  // The lift is a spring and needs a few frames before it passes 0.3.
  s.frames(4);
  EXPECT_EQ(s.sheet->hover_key(), "primitive:sphere");
  EXPECT_GT(s.sheet->button("primitive:sphere")->spring.position, 0.3f) << "the hovered button lifts";
  s.click_mouse("primitive:box");
  // The probe event reaches the hub after everything sent earlier, so the count below would also
  // catch a second create event.
  s.flush_events();
  const auto created = s.app_events("create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["app"], "shell:home");
  EXPECT_EQ(created[0]["data"]["type"], "box");
  ASSERT_TRUE(created[0]["data"]["pose"].contains("p"));
  EXPECT_TRUE(s.sheet->open()) << "shapes leave the sheet open for the next one";
  s.click_mouse("close");
  EXPECT_FALSE(s.sheet->open());
}

TEST(HomeSheet, TheHoverTicksOnEachNewButtonAndATapChimesWithoutTouchingThePlayer) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  // A reference to the live record of sound requests; only the count is copied below, as the base
  // for the differences.
  const Spatial::UiSoundAsks& asks = Spatial::ui_sound_asks(s.tree());
  const auto tick = Spatial::glass_tick_stream(s.tree());
  const auto select = Spatial::glass_select_stream(s.tree());
  const Vec3 beside = s.sheet->global_transform().xform(Vec3(0.6f, 0.4f, 0.0f));
  const int before = asks.count;
  struct Step {
    const char* what;
    std::function<void()> act;
    int asked;  // since the opening
    std::shared_ptr<AudioClip> last;
    float last_db;
  };
  // The steps run in order and the counts add up, so a row depends on those before it. Staying on
  // a button and leaving the sheet ask for nothing. The tap on tab:Room comes while the mouse is
  // off the sheet, so no tick mixes in. It also takes primitive:box off the page, which is why the
  // last tap adds no chime.
  const Step steps[] = {
      {"the hover reaches a button", [&] { s.point_mouse_at(s.face_of("primitive:sphere")); }, 1, tick, -16.0f},
      {"staying on it", [&] { s.frames(10); }, 1, tick, -16.0f},
      {"another button", [&] { s.point_mouse_at(s.face_of("primitive:box")); }, 2, tick, -16.0f},
      {"off the sheet", [&] { s.point_mouse_at(beside); }, 2, tick, -16.0f},
      {"a tap on a button", [&] { s.tap("tab:Room"); }, 3, select, -12.0f},
      {"a tap on a key not on the page", [&] { s.tap("primitive:box"); }, 3, select, -12.0f},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    s.frames(4);
    EXPECT_EQ(asks.count - before, step.asked);
    // Compares the shared pointers, so the request must name the very clip that the tree hands
    // out.
    EXPECT_EQ(asks.last, step.last);
    EXPECT_FLOAT_EQ(asks.last_db, step.last_db);
  }
  // The player has to exist, or its missing stream would prove nothing.
  ASSERT_NE(s.sheet->ui_player(), nullptr);
  EXPECT_EQ(s.sheet->ui_player()->stream(), nullptr) << "the interface stays silent";
  EXPECT_FALSE(s.sheet->ui_player()->is_playing());
}

TEST(HomeSheet, TheMouseDragsTheSheetByItsGrabBarAndTheDragEndsWithThePinch) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  const Vec3 start = s.sheet->global_transform().origin;
  const Vec3 bar = s.sheet->global_transform().xform(shell::home::canvas_point(330, 370, 0.0012f));
  s.point_mouse_at(bar);
  // Confirms that the press will land on the bar, whose id ends in "move", and not on a button
  // beside it.
  ASSERT_EQ(s.pointer->hit_target(s.pointer->pointer_hit()), "shell:home/move");
  InputState* input = InputState::of(s.tree());
  input->press_mouse_button(MouseButton::Left);
  s.frames(2);
  ASSERT_TRUE(s.sheet->dragging());
  EXPECT_EQ(s.sheet->pressed_key(), "move");
  // The target lies at the bar's own depth, so the mouse's path on the screen corresponds to a
  // shift of 0.2 m right and 0.1 m up in the sheet's plane.
  input->move_mouse_to(s.camera->unproject_position(bar + Vec3(0.2f, 0.1f, 0)));
  // One second of frames lets the sheet arrive within the 1 cm allowed below.
  s.frames(60);
  const Vec3 moved = s.sheet->global_transform().origin;
  EXPECT_NEAR(moved.x - start.x, 0.2f, 0.01f);
  EXPECT_NEAR(moved.y - start.y, 0.1f, 0.01f);
  input->release_mouse_button(MouseButton::Left);
  s.frames(2);
  EXPECT_FALSE(s.sheet->dragging());
  EXPECT_EQ(s.sheet->pressed_key(), "");
  EXPECT_TRUE(s.sheet->open()) << "the drag's press is no tap";
  // A pinch on the bar of a closed sheet does nothing.
  s.sheet->dismiss();
  // Goes straight to the sheet, past the pointer's hit test, so the sheet itself must turn down
  // the press because it is closed.
  s.sheet->phase(shell::PinchPhase::Down, Hand::Right, "shell:home/move");
  EXPECT_FALSE(s.sheet->dragging());
}

TEST(HomeSheet, BlockedButtonsAreMutedAndATapOnlyToasts) {
  // Without the replay the hub is connected and the room locked, but the scene is not ready; this
  // alone blocks the keys tapped here.
  SheetShell s(SheetShell::Options{.replay = false});
  ASSERT_TRUE(s.open("create"));
  const auto* cube = s.sheet->button("primitive:box");
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->ink, *Color::from_hex("a6b0c4"));
  // Opening more primitives is not blocked, so its ink stays normal and shows that muting goes by
  // button, not by page.
  EXPECT_EQ(s.sheet->button("more_primitives")->ink, Spatial::INK);
  s.tap("primitive:box");
  EXPECT_EQ(s.toast(), "Needs the hub and saved scene. Try again when connected.");
  s.tap("clear");
  s.flush_events();
  // Checked after the flush, so neither blocked tap can still have an event on its way.
  EXPECT_TRUE(s.f.events_of("app").empty());
  EXPECT_TRUE(s.sheet->open());
  // The launcher's choices obey the same rules.
  s.sheet->dismiss();
  // A companion that is already on is exempt from the block, so the refusal below needs it off.
  ASSERT_FALSE(s.tree().singleton<shell::Companion>()->enabled());
  EXPECT_FALSE(s.sheet->bloom_action("companion", Transform3D()));
  EXPECT_EQ(s.toast(), "Companion needs the hub connection and saved scene.");
}

TEST(HomeSheet, TheMenuSayEventNamesNoSessionAndCarriesTheHeadRay) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  s.tap("pin_apps");
  EXPECT_FALSE(s.sheet->open()) << "a sent command closes the sheet";
  s.flush_events();
  const auto says = s.f.events_of("say");
  ASSERT_EQ(says.size(), 1u);
  const Record& e = says[0];
  EXPECT_EQ(e["text"], "show my Orvane apps on this wall");
  EXPECT_EQ(e["final"], true);
  EXPECT_TRUE(e["target"].is_null());
  const std::string utterance = e["utterance"];
  // The id is built from the connection id, which can be sent around, and the dump of the whole
  // event below verifies that no field holds the session token.
  EXPECT_TRUE(utterance.starts_with("menu:" + s.f.link().connection_id() + ":")) << utterance;
  EXPECT_EQ(rec::dump(e).find(SheetShell::kSession), std::string::npos) << "the session token stays in the link";
  EXPECT_FALSE(e.contains("hit"));
  EXPECT_FALSE(e.contains("voice_globe"));
  const Record& ray = e["ray"];
  // The unturned camera looks along -z, so the ray's direction ends in -1.
  EXPECT_NEAR(ray["d"][2].get<double>(), -1.0, 1e-5);
  // The placement gaze starts at the same origin as the main ray.
  EXPECT_EQ(ray["placementGaze"]["ray"]["o"], ray["o"]);
  EXPECT_TRUE(ray["placementGaze"].contains("hit"));
  EXPECT_TRUE(e.contains("focused"));
}

TEST(HomeSheet, LosingTheLockedRoomClosesTheSheetAndOtherStateChangesRebuildIt) {
  SheetShell s;
  ASSERT_TRUE(s.open("room"));
  // Present only if the page was built for the room's current state, which makes this the baseline
  // before mapping is switched off.
  ASSERT_NE(s.sheet->button("forget_mesh"), nullptr);
  // Switching mapping off unlocks the room, and the loss of the lock is what closes the sheet.
  s.tap("mapping");
  EXPECT_FALSE(s.room->mapping_enabled());
  EXPECT_FALSE(s.room->locked());
  EXPECT_FALSE(s.sheet->open()) << "leaving the locked state resets the sheet";
  // The Room tab must open without a lock too, since the switch that resumes mapping is found
  // there.
  ASSERT_TRUE(s.open("room"));
  EXPECT_EQ(s.sheet->button("room_occlusion"), nullptr) << "unlocked rooms offer no occlusion switches";
  EXPECT_EQ(s.sheet->page().captions.at(0).text, "Unmapped \u00b7 0 active tiles");
}

TEST(HomeSheet, ATapOnAKeyThatLeftThePageOrOnAClosedSheetIsIgnored) {
  SheetShell s;
  ASSERT_TRUE(s.open("create"));
  // Leaves the Create page, so primitive:box is no longer listed when it is tapped next.
  s.tap("tab:Tools");
  s.tap("primitive:box");
  s.flush_events();
  EXPECT_TRUE(s.app_events("create").empty());
  s.sheet->dismiss();
  // No frame has run since dismiss(), so the sheet is still fading and its buttons exist; the tap
  // must be refused because the sheet is closed.
  s.tap("tab:Room");
  EXPECT_EQ(s.sheet->tab(), Tab::Tools) << "a closed sheet takes no taps";
}

namespace {

// A controller standing in for a hand: at `at`, aiming at `toward`, its
// trigger pinching or open.
void controller(SheetShell& s, TrackerHand which, const Vec3& at, const Vec3& toward, bool pinch) {
  // The aim pose is turned toward the target while the pinch pose carries only the position. No
  // frame runs in here, so callers have to step some before they read the result.
  s.sim->set_controller_pose(which, "aim", Transform3D::looking_at_from(at, toward));
  s.sim->set_controller_pose(which, "pinch_pose", Transform3D::from_origin(at));
  s.sim->set_controller_trigger(which, pinch ? 1.0f : 0.0f);
  s.sim->set_controller_active(which, true);
}

}  // namespace

TEST(HomeSheet, OnTheHeadsetAHandsPinchOnAButtonTapsItWithThatHand) {
  SheetShell s(SheetShell::Options{.xr = true});
  ASSERT_EQ(s.pointer->set_input_preference("hands"), Error::Ok);
  ASSERT_TRUE(s.open("room"));
  const Vec3 hand(-0.15f, 1.35f, -0.25f);
  const Vec3 forget = s.face_of("forget_mesh");
  // Aims with the trigger open first, so the next call is a clean change from open to pinched with
  // the ray already on the button.
  controller(s, TrackerHand::Left, hand, forget, false);
  s.frames(4);
  controller(s, TrackerHand::Left, hand, forget, true);
  s.frames(3);
  EXPECT_EQ(s.sheet->pressed_key(), "forget_mesh");
  controller(s, TrackerHand::Left, hand, forget, false);
  s.frames(3);
  EXPECT_EQ(s.sheet->pressed_key(), "");
  ASSERT_TRUE(s.sheet->forget().active()) << "the left hand's tap armed the confirmation";
  // At most six frames, 0.1 s, have passed since the pinch began, and the 3.9 s left round up to
  // 4.
  EXPECT_EQ(s.sheet->button("forget_mesh")->plan.label, "Pinch again to Forget Room (4s)");

  // The grab bar follows the pinching hand with the reach gain.
  const Vec3 start = s.sheet->global_transform().origin;
  const Vec3 bar = s.sheet->global_transform().xform(shell::home::canvas_point(330, 370, 0.0012f));
  const Vec3 right(0.15f, 1.3f, -0.3f);
  controller(s, TrackerHand::Right, right, bar, false);
  s.frames(4);
  controller(s, TrackerHand::Right, right, bar, true);
  s.frames(2);
  ASSERT_TRUE(s.sheet->dragging());
  // Only the hand rises, by 0.05 m; it keeps aiming at the bar's old place.
  controller(s, TrackerHand::Right, right + Vec3(0.0f, 0.05f, 0.0f), bar, true);
  s.frames(60);
  const float lift = s.sheet->global_transform().origin.y - start.y;
  // The hand is about 0.45 m from the head and the bar about 0.79 m, so the gain must exceed 1.
  // The second bound caps it at 5, or 0.25 m of lift, with 1 mm of tolerance.
  EXPECT_GT(lift, 0.05f) << "a hand nearer the head than the bar moves it farther";
  EXPECT_LT(lift, 0.05f * 5.0f + 1e-3f);
  controller(s, TrackerHand::Right, right + Vec3(0.0f, 0.05f, 0.0f), bar, false);
  s.frames(2);
  EXPECT_FALSE(s.sheet->dragging());
}

TEST(HomeSheet, TheFunChoiceSwitchesCreativeModeAndTheLaunchersPipFollows) {
  SheetShell s;
  std::vector<Record> fun_ops;
  // Stands in for the real stage: it records the operations and answers ok, so the test can count
  // what creative mode asks for.
  test::matrix_stage(*s.scene).set_runner([&](const Record& op) {
    fun_ops.push_back(op);
    return Record{{"ok", true}};
  });
  ASSERT_TRUE(s.sheet->bloom_action("fun", Transform3D()));
  EXPECT_TRUE(s.scene->creative_mode());
  // The scene and the pointer's gestures each hold the mode, and both have to change together in
  // either direction.
  EXPECT_TRUE(s.pointer->gestures().creative_mode) << "the right middle pinch now snaps Fun Mode";
  EXPECT_FALSE(s.sheet->open()) << "creative mode opens no page";
  // Switching on only permits Fun Mode and sends nothing; the single operation comes with
  // switching off.
  EXPECT_TRUE(fun_ops.empty());
  ASSERT_TRUE(s.sheet->bloom_action("fun", Transform3D()));
  EXPECT_FALSE(s.scene->creative_mode());
  EXPECT_FALSE(s.pointer->gestures().creative_mode);
  ASSERT_EQ(fun_ops.size(), 1u) << "switching creative mode off lets Fun Mode recede";
  EXPECT_EQ(fun_ops[0], (Record{{"op", "showcase.matrix"}, {"action", "off"}}));

  // Through the launcher, whose home is this sheet: the tile stays open and lights its pip.
  auto* bloom = s.tree().root()->make_child<shell::Bloom>();
  bloom->set_home(s.sheet);
  s.frames(1);
  ASSERT_TRUE(bloom->toggle(s.camera, s.tree().now_ms()));
  s.frames(2);
  auto* pip = bloom->tiles().tile("fun")->pip;
  ASSERT_NE(pip, nullptr);
  // The two choices above left creative mode off, so the pip starts dark and its light below can
  // only come from the launcher's choice.
  EXPECT_FALSE(pip->is_visible());
  ASSERT_TRUE(bloom->choose("fun"));
  s.frames(2);
  EXPECT_TRUE(bloom->opened());
  EXPECT_TRUE(s.scene->creative_mode());
  EXPECT_TRUE(pip->is_visible());
  EXPECT_FALSE(s.sheet->open());
}
