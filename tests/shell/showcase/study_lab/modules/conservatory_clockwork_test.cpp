// The ventilation clockwork on a fixture regulator: its materials, lights
// and perimeter, and the pose it takes from the room clock alone.
#include "shell/showcase/study_lab/modules/conservatory_clockwork_v4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/core/log.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_stand_in.h"

namespace orv::shell {
namespace {

using Clockwork = ConservatoryClockworkV4;
constexpr double kPi = std::numbers::pi;
// One half-tooth step is pi/24, about 0.1309 rad or 7.5 degrees. The clock makes one such step per
// 0.8 s beat, so 48 steps close a full turn.
constexpr double kHalfTooth = kPi / 24.0;

// Searches depth first in child order, so the first match wins when a name repeats; the root
// itself is not tested. A child whose name matches but which is no Node3D yields null at once,
// without a look at its later siblings.
Node3D* find_deep(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) return dynamic_cast<Node3D*>(child);
    if (Node3D* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}

// The regulator with its ten arbors (less `skip`), the shaft, sash and
// rod under one frame, the shaft a quarter metre beside the sash.
void write_regulator(const std::string& dir, std::string_view skip = "", Vec3 shaft_at = Vec3(0.25f, 0.0f, 0.0f)) {
  // An empty `skip` matches no part, so all ten arbors are written: three here in the linkage and
  // seven in the list below. GreatWheel and VentFrame are written whatever `skip` says.
  std::vector<test::PropPart> vent;
  const std::pair<const char*, Vec3> linkage[] = {
      {"RoofLineShaft", shaft_at}, {"RoofVentSash", Vec3(0.0f)}, {"LouverConnectingRod", Vec3(0.0f)}};
  for (const auto& [name, at] : linkage) {
    if (name != skip) vent.push_back({.name = name, .translation = at});
  }
  std::vector<test::PropPart> parts;
  // Two surfaces on one wheel let the material test tell an alloy surface, which gets the metal
  // shader, from a painted one, which keeps its own material.
  parts.push_back({.name = "GreatWheel", .material = "RegulatorAlloy", .more_surfaces = {"WheelPaint"}});
  for (const char* name : {"CentreWheel", "VentWheel", "LanternArbor", "EscapeWheel", "AnchorPallets",
                           "CompensatedPendulum"}) {
    if (name != skip) parts.push_back({.name = name});
  }
  // The frame's offset puts shaft, sash and rod away from the room's origin. They are siblings, so
  // their local positions can still be compared directly with each other.
  parts.push_back({.name = "VentFrame", .translation = Vec3(1.0f, 2.5f, -3.0f), .children = vent});
  test::PropModel::write(dir, "conservatory_regulator.glb", parts);
}

// Gives each test its own room and the folder where the clockwork looks for its models. `arbor`
// returns null for a part that was not loaded, and `turn` reads through that pointer unchecked, so
// ask `turn` only for parts the fixture wrote.
struct ClockworkScene : test::ConservatoryScene {
  std::string dir = fs::join(fs::parent_dir(shared), "conservatory_v4/clockwork");
  Node3D* arbor(std::string_view name) { return find_deep(*room, name); }
  float turn(std::string_view name) { return arbor(name)->rotation().z; }
};

// Brings an angle into the range from -pi to pi, where the node rotations are compared. For
// example 0.18 - 0.1309 + 6.2832 = 6.3323 becomes 0.0491.
float wrapped(double angle) { return float(std::remainder(angle, 2.0 * kPi)); }

TEST(ConservatoryClockwork, TheFolderIsBesideTheSharedPropsUnlessTheConservatoryIsPointedElsewhere) {
  ClockworkScene s;
  EXPECT_EQ(Clockwork::folder(*s.room), s.dir);
  // The variable names a sibling folder: its last part, v2, is dropped and
  // conservatory_v4/clockwork is put in its place. Asking the same room again after the change
  // shows that the folder is worked out on each call.
  s.t.tree().os().set_env("ORVANE_CONSERVATORY_ASSETS", "/data/glasshouse/v2");
  EXPECT_EQ(Clockwork::folder(*s.room), "/data/glasshouse/conservatory_v4/clockwork");
}

TEST(ConservatoryClockwork, TheWheelsEscapementAndPendulumFollowTheClock) {
  ClockworkScene s;
  write_regulator(s.dir);
  Clockwork::build(*s.room);
  // Built in its time-zero pose.
  EXPECT_NEAR(s.turn("EscapeWheel"), 0.18 - kHalfTooth, 1e-5);
  // The same pose as a plain number: 0.18 - 0.1309 = 0.0491. The pendulum below starts at 0.14 *
  // sin(0.46) = 0.0622, so neither of the two rests at zero when the clock does.
  EXPECT_NEAR(s.turn("EscapeWheel"), 0.0491, 1e-4);
  EXPECT_NEAR(s.turn("CompensatedPendulum"), 0.0622, 1e-4);
  for (const char* wheel : {"GreatWheel", "CentreWheel", "VentWheel", "LanternArbor", "RoofLineShaft"})
    EXPECT_NEAR(s.turn(wheel), 0.0, 1e-6) << wheel;

  // The escape wheel moves only in the first 0.04 s of a beat and then holds. At 0.02 s it is half
  // way through its step, from 0.04 s to 0.8 s it stays at 0.18, and at 0.84 s it has reached 0.18
  // + 0.1309 = 0.3109. The rows at 0.7999 and 0.8 check that there is no jump where two beats
  // meet.
  const struct {
    double t;
    double escape;
  } steps[] = {{0.02, 0.18 - kHalfTooth * 0.5}, {0.04, 0.18}, {0.5, 0.18}, {0.7999, 0.18},
               {0.8, 0.18},                     {0.84, 0.18 + kHalfTooth}, {1.6, 0.18 + kHalfTooth}};
  for (const auto& c : steps) {
    SCOPED_TRACE(c.t);
    // The second argument stays zero throughout this test, so the pose has to come from the
    // absolute clock in the third and not from summed frame steps.
    Clockwork::tick(*s.room, 0.0, c.t);
    EXPECT_NEAR(s.turn("EscapeWheel"), c.escape, 1e-4);
    // The lantern arbor turns evenly while the escape wheel steps. At 0.8 s theta is 0.1309, which
    // gives -0.0357 for the great wheel, 0.0654 for the centre wheel and -0.0462 for the vent
    // wheel.
    const double theta = c.t / 0.8 * kHalfTooth;
    EXPECT_NEAR(s.turn("LanternArbor"), theta, 1e-5);
    EXPECT_NEAR(s.turn("GreatWheel"), -theta * 12.0 / 44.0, 1e-5);
    EXPECT_NEAR(s.turn("CentreWheel"), theta * 12.0 / 24.0, 1e-5);
    EXPECT_NEAR(s.turn("VentWheel"), -theta * 12.0 / 34.0, 1e-5);
    EXPECT_NEAR(s.turn("RoofLineShaft"), s.turn("VentWheel"), 1e-6);
    // A full swing takes 1.6 s, two beats. Pallets and pendulum share one angle, so they can't
    // drift apart; at 0.8 s both stand at -0.0622, the mirror of their starting pose.
    const double swing = 0.14 * std::sin(kPi * c.t / 0.8 + 0.46);
    EXPECT_NEAR(s.turn("AnchorPallets"), swing, 1e-5);
    EXPECT_NEAR(s.turn("CompensatedPendulum"), swing, 1e-5);
  }
  // Forty-eight beats: the lantern arbor and the escape wheel each turn once.
  Clockwork::tick(*s.room, 0.0, 38.4);
  // The angle functions keep counting past a full turn, while the rotation read from the node is
  // compared in wrapped form.
  EXPECT_NEAR(Clockwork::input_angle(38.4), 2.0 * kPi, 1e-5);
  EXPECT_NEAR(Clockwork::escape_angle(38.4) - Clockwork::escape_angle(0.0), 2.0 * kPi, 1e-4);
  EXPECT_NEAR(s.turn("EscapeWheel"), wrapped(0.18 - kHalfTooth + 2.0 * kPi), 1e-4);
  // The same clock gives the same pose, whatever came before.
  Clockwork::tick(*s.room, 0.0, 3.3);
  const float at = s.turn("RoofVentSash");
  Clockwork::tick(*s.room, 0.0, 90.0);
  Clockwork::tick(*s.room, 0.0, 3.3);
  EXPECT_FLOAT_EQ(s.turn("RoofVentSash"), at);
}

TEST(ConservatoryClockwork, TheRodSpansCrankPinAndLeverTipAtItsLengthWheneverTheLinkageCloses) {
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    ClockworkScene s;
    // The lever is about 0.279 long and the rod 0.15, so the linkage closes when the crank pin is
    // between 0.129 and 0.429 from the sash's axis. The crank's radius is about 0.033: a shaft at
    // 0.25 keeps the pin within 0.217 to 0.283, and one at 1.2 never brings it nearer than 1.167.
    write_regulator(s.dir, "", reachable ? Vec3(0.25f, 0.0f, 0.0f) : Vec3(1.2f, 0.0f, 0.0f));
    Clockwork::build(*s.room);
    Node3D* shaft = s.arbor("RoofLineShaft");
    Node3D* sash = s.arbor("RoofVentSash");
    Node3D* rod = s.arbor("LouverConnectingRod");
    // The times spread the crank round its circle: the shaft turns once in 108.8 s, so 27.2 s is a
    // quarter turn and 54.4 s a half.
    for (const double t : {0.0, 7.3, 27.2, 54.4, 81.0}) {
      SCOPED_TRACE(t);
      Clockwork::tick(*s.room, 0.0, t);
      const float crank = shaft->rotation().z;
      // This is the crank pin's local offset (0.017, 0.028, 0.319) turned about z by the shaft's
      // angle. The lever tip below is (0.211, -0.183, 0.319) turned by the sash's angle; the equal
      // z keeps the rod in one plane.
      const Vec3 pin = shaft->position() + Vec3(0.017f * std::cos(crank) - 0.028f * std::sin(crank),
                                                0.017f * std::sin(crank) + 0.028f * std::cos(crank), 0.319f);
      EXPECT_NEAR(length(rod->position() - pin), 0.0f, 1e-5f);
      // The rod's local +y, one unit long, reaches the sash's lever tip.
      const Vec3 tip = rod->transform() * Vec3(0.0f, 1.0f, 0.0f);
      const float sigma = sash->rotation().z;
      const Vec3 wrist = sash->position() + Vec3(0.211f * std::cos(sigma) + 0.183f * std::sin(sigma),
                                                 0.211f * std::sin(sigma) - 0.183f * std::cos(sigma), 0.319f);
      EXPECT_NEAR(length(tip - wrist), 0.0f, 1e-4f);
      if (reachable) {
        // The rod is one unit long before scaling, so its y scale is the distance it spans.
        EXPECT_NEAR(rod->scale().y, 0.15f, 1e-4f);
      } else {
        // Out of reach the lever lies along the line and the rod stretches.
        EXPECT_GT(rod->scale().y, 0.5f);
      }
    }
  }
}

TEST(ConservatoryClockwork, TheAlloyTakesTheMetalAndOnlyTheThreeLargeWheelsThrowShadows) {
  ClockworkScene s;
  write_regulator(s.dir);
  test::PropModel::write(s.dir, "conservatory_perimeter.glb",
                         {{.name = "Perimeter_Glass"}, {.name = "Perimeter_OpaqueEquipment"}, {.name = "Bracket"}});
  test::write_picture(fs::join(s.assets, "stone_trim/arm.jpg"));
  Clockwork::build(*s.room);
  auto* regulator = s.room->find_child("VentilatingRegulator");
  ASSERT_NE(regulator, nullptr);
  auto* great = dynamic_cast<MeshInstance*>(s.arbor("GreatWheel"));
  ASSERT_NE(great, nullptr);
  EXPECT_TRUE(StudyRoomBase::uses_shader(great->surface_override_material(0).get(), Clockwork::kMetalShader));
  // The paint surface gets no override. Its settings are read from the mesh's own material, where
  // vertex colours must act as albedo and be taken as linear values.
  EXPECT_EQ(great->surface_override_material(1), nullptr);
  auto* paint = dynamic_cast<StandardMaterial*>(great->mesh()->surface_material(1).get());
  ASSERT_NE(paint, nullptr);
  EXPECT_TRUE(paint->vertex_color_use_as_albedo);
  EXPECT_FALSE(paint->vertex_color_is_srgb);
  for (const char* name : {"GreatWheel", "CentreWheel", "VentWheel"})
    EXPECT_EQ(dynamic_cast<MeshInstance*>(s.arbor(name))->cast_shadow(), ShadowCasting::On) << name;
  for (const char* name : {"LanternArbor", "EscapeWheel", "RoofVentSash", "VentFrame"})
    EXPECT_EQ(dynamic_cast<MeshInstance*>(s.arbor(name))->cast_shadow(), ShadowCasting::Off) << name;
  const auto train = s.room->get_meta_object<Clockwork::Train>(Clockwork::kTrainKey);
  ASSERT_NE(train, nullptr);
  // VentFrame carries the linkage but is not itself an arbor, so it is not in this count.
  EXPECT_EQ(train->arbors.size(), 10u);

  // The perimeter: smoked glass that follows the glasshouse, fittings on
  // the metal, ferns and steam.
  auto* glass = dynamic_cast<MeshInstance*>(s.arbor("Perimeter_Glass"));
  auto* smoked = dynamic_cast<ShaderMaterial*>(glass->material_override().get());
  ASSERT_NE(smoked, nullptr);
  EXPECT_EQ(value_as_bool(smoked->get_parameter("smoked_reservoir")), true);
  EXPECT_EQ(smoked->render_priority(), 2);
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Texture>>(smoked->get_parameter("mineral_map")));
  ASSERT_EQ(s.room->_curved_glass.size(), 1u);
  // Compares pointers, not values: the room's list must hold the very material the pane wears, or
  // changes made through the list would not reach it.
  EXPECT_EQ(s.room->_curved_glass[0].get(), smoked);
  auto* fittings = dynamic_cast<MeshInstance*>(s.arbor("Perimeter_OpaqueEquipment"));
  auto* metal = dynamic_cast<ShaderMaterial*>(fittings->material_override().get());
  ASSERT_NE(metal, nullptr);
  EXPECT_EQ(value_as_bool(metal->get_parameter("perimeter")), true);
  EXPECT_EQ(dynamic_cast<MeshInstance*>(s.arbor("Bracket"))->cast_shadow(), ShadowCasting::Off);
  ASSERT_EQ(s.room->plants.size(), 2u);
  EXPECT_EQ(s.room->plants[0].id, "fern_02_a");
  EXPECT_EQ(s.room->plants[1].at, Vec3(2.385f, 1.884f, -2.22f));
  auto* steam = dynamic_cast<FogVolume*>(s.room->find_child("BreathOfTheSteamUnion"));
  ASSERT_NE(steam, nullptr);
  EXPECT_EQ(steam->size, Vec3(0.23f, 0.4f, 0.19f));
  ASSERT_FALSE(s.room->_animated_materials.empty());
  // The check reads the last entry, so it depends on the steam being the last animated material
  // that the build adds.
  EXPECT_EQ(s.room->_animated_materials.back(), steam->material);

  auto* lamp = dynamic_cast<Light*>(s.room->find_child("RegulatorInspectionLamp"));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(lamp->kind(), Light::Kind::Spot);
  EXPECT_FLOAT_EQ(lamp->spot_angle, 72.0f);
  // A light shines along its local -z axis. The wanted direction runs from (2.01, 2.67, -2.99) to
  // (1.8, 1.91, -3.34), about (-0.243, -0.881, -0.406) once normalized.
  const Vec3 facing = -lamp->global_basis()[2];
  const Vec3 want = normalized(Vec3(1.8f, 1.91f, -3.34f) - Vec3(2.01f, 2.67f, -2.99f));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(facing[k], want[k], 1e-5f);
  auto* glazing = dynamic_cast<Light*>(s.room->find_child("CoolGlazingReturn"));
  ASSERT_NE(glazing, nullptr);
  EXPECT_EQ(glazing->kind(), Light::Kind::Omni);
  EXPECT_FLOAT_EQ(glazing->range, 1.85f);
}

TEST(ConservatoryClockwork, WithoutTheRegulatorNothingIsMadeAndTheTickLeavesTheRoomAlone) {
  ClockworkScene s;
  // Only the perimeter model is written, to show that it is not loaded on its own: the regulator
  // is required and the perimeter is optional.
  test::PropModel::write(s.dir, "conservatory_perimeter.glb", {{.name = "Perimeter_Glass"}});
  log::Capture capture(true);
  // Counted before the build, so the comparison at the end covers both the build and the tick.
  const std::size_t before = s.room->children().size();
  Clockwork::build(*s.room);
  EXPECT_TRUE(capture.contains("WARNING: StudyRoomBase: missing GLB "));
  EXPECT_EQ(s.room->find_child("RegulatorInspectionLamp"), nullptr);
  EXPECT_EQ(s.room->find_child("PerimeterEquipment"), nullptr);
  EXPECT_FALSE(s.room->has_meta(Clockwork::kTrainKey));
  EXPECT_TRUE(s.room->plants.empty());
  Clockwork::tick(*s.room, 0.016, 5.0);
  EXPECT_EQ(s.room->children().size(), before);

  // Without the perimeter the lights still stand, without ferns or steam.
  ClockworkScene bare;
  write_regulator(bare.dir);
  Clockwork::build(*bare.room);
  EXPECT_NE(bare.room->find_child("CoolGlazingReturn"), nullptr);
  EXPECT_EQ(bare.room->find_child("BreathOfTheSteamUnion"), nullptr);
  EXPECT_TRUE(bare.room->plants.empty());
}

TEST(ConservatoryClockwork, ARegulatorLackingAnArborWarnsOnceAndMovesTheRest) {
  // `linkage` tells whether the sash should still move. Losing the escape wheel leaves shaft, sash
  // and rod whole; losing the rod stops the sash but not the wheels.
  const struct {
    const char* skip;
    bool linkage;
  } cases[] = {{"EscapeWheel", true}, {"LouverConnectingRod", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    ClockworkScene s;
    write_regulator(s.dir, c.skip);
    log::Capture capture(true);
    Clockwork::build(*s.room);
    EXPECT_EQ(capture.matching("WARNING: ConservatoryClockworkV4: the regulator lacks ").size(), 1u);
    EXPECT_TRUE(capture.contains(c.skip));
    for (int frame = 1; frame <= 3; ++frame) Clockwork::tick(*s.room, 0.0, 10.0 * frame);
    // The count is still one after three ticks, so the warning belongs to the build and is not
    // repeated per frame.
    EXPECT_EQ(capture.matching("WARNING: ConservatoryClockworkV4").size(), 1u);
    // At 30 s the input has made 37.5 beats, 4.9087 rad, which wraps to -1.3744. The pendulum
    // needs no wrapping, as its swing never exceeds 0.14.
    EXPECT_NEAR(s.turn("LanternArbor"), wrapped(Clockwork::input_angle(30.0)), 1e-5);
    EXPECT_NEAR(s.turn("CompensatedPendulum"), 0.14 * std::sin(kPi * 30.0 / 0.8 + 0.46), 1e-5);
    // The sash turns only while shaft, sash and rod are all there.
    EXPECT_EQ(std::abs(s.turn("RoofVentSash")) > 1e-4f, c.linkage);
  }
}

}  // namespace
}  // namespace orv::shell
