// The teacher's face: a recorded track with its gains, the procedural face
// and blink, the override frame, and the live face tracker of the simulated
// runtime switched on and off while the tree runs.
#include "shell/showcase/creative_studio/teacher_face.h"

#include <gtest/gtest.h>

#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_face_modifier3d.h"
#include "tests/shell/showcase/showcase_fixture.h"
#include "tests/support/focused_headset.h"

namespace orv::shell {
namespace {

const std::vector<std::string> kShapes = {"JawOpen",      "mouthLowerDownLeft", "mouthSmileLeft", "eyeBlinkLeft",
                                          "eyeBlinkRight", "browInnerUp",       "mouthFunnel",    "cheekPuff"};

std::shared_ptr<Mesh> face_mesh(const std::vector<std::string>& shapes) {
  auto mesh = std::make_shared<Mesh>();
  for (const std::string& name : shapes) EXPECT_EQ(mesh->add_blend_shape(name), Error::Ok);
  SurfaceArrays a;
  a.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  for (std::size_t i = 0; i < shapes.size(); ++i) a.blend_shapes.push_back(BlendShapeArrays{{Vec3(0), Vec3(0), Vec3(0, 0.1f, 0)}, {}});
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
  return mesh;
}

struct FaceScene {
  test::ShowcaseTree t;
  Node* owner = t.tree().root()->make_child<Node3D>("CobaltTeacher");
  MeshInstance* mesh = owner->make_child<MeshInstance>(face_mesh(kShapes), "Face");
  TeacherFace face;
  FaceScene() { face.register_face_shapes(*mesh); }
  float shape(const char* name) const { return mesh->blend_shape_value(mesh->find_blend_shape_by_name(name)); }
  void track(const std::string& text) {
    const std::string path = test::touch(fs::join(t.home(), "cue_arkit.json"), text);
    ASSERT_TRUE(face.load_arkit_track(path));
  }
};

TEST(TeacherFace, TrackWeightsTakeTheirGainsAndTheBlinkAndBrowFillWhatTheTrackLacks) {
  FaceScene s;
  s.track(R"({"channels": ["jawOpen", "mouthLowerDownLeft", "mouthSmileLeft", "mouthFunnel"],
              "frames": [[0.6, 0.5, 0.5, 0.5]]})");
  s.face.update(0.0f, 0.01, 1.0, 0.0, *s.owner);
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 1.0f);  // 0.6 x 1.75, held at 1
  EXPECT_FLOAT_EQ(s.shape("mouthLowerDownLeft"), 0.7f);
  EXPECT_FLOAT_EQ(s.shape("mouthSmileLeft"), 0.5f);
  EXPECT_FLOAT_EQ(s.shape("mouthFunnel"), 0.7f);
  EXPECT_EQ(s.shape("cheekPuff"), 0.0f);
  // Awake at T = 0 the blink pulse is at exp(-((1.3 - 0.15) / 0.07)^2): lids open.
  EXPECT_NEAR(s.shape("eyeBlinkLeft"), 0.0f, 1e-6f);
  EXPECT_NEAR(s.shape("browInnerUp"), 0.14f + 0.16f * 0.5f, 1e-6f);
  // At rest (w = 0) the lids sit at 0.28 and the brows are still.
  s.face.update(0.0f, 0.01, 0.0, 0.0, *s.owner);
  EXPECT_NEAR(s.shape("eyeBlinkRight"), 0.28f, 1e-6f);
  EXPECT_EQ(s.shape("browInnerUp"), 0.0f);
  // Awake, once every 4.1 s the lids close in a short pulse (b = 0.15 at T = 2.95).
  s.face.update(0.0f, 0.01, 1.0, 2.95, *s.owner);
  EXPECT_NEAR(s.shape("eyeBlinkLeft"), 0.92f, 1e-5f);
}

TEST(TeacherFace, ChannelsMatchByNormalisedNameButPresenceByExactSpelling) {
  FaceScene s;
  s.track(R"({"channels": ["jaw_open", "EyeBlinkLeft", "eyeBlinkRight", "browInnerUp"],
              "frames": [[0.2, 0.9, 0.8, 0.05]]})");
  s.face.update(0.0f, 0.0, 0.0, 0.0, *s.owner);
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.35f);
  // "EyeBlinkLeft" is applied and then replaced by the procedural blink.
  EXPECT_NEAR(s.shape("eyeBlinkLeft"), 0.28f, 1e-6f);
  EXPECT_FLOAT_EQ(s.shape("eyeBlinkRight"), 0.8f);
  EXPECT_FLOAT_EQ(s.shape("browInnerUp"), 0.05f);
}

TEST(TeacherFace, OutsideTheTrackTheFaceIsProcedural) {
  FaceScene s;
  s.track(R"({"fps": 10, "channels": ["jawOpen"], "frames": [[0.1], [0.2]]})");
  s.face.update(0.5f, 0.25, 0.0, 0.0, *s.owner);  // past the end (0.2 s)
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.5f * 0.42f);
  EXPECT_FLOAT_EQ(s.shape("mouthLowerDownLeft"), 0.5f * 0.48f);
  EXPECT_FLOAT_EQ(s.shape("mouthFunnel"), 0.5f * 0.28f);  // sin(0) = 0
  EXPECT_EQ(s.shape("mouthSmileLeft"), 0.0f);
  s.face.update(2.0f, -1.0, 1.0, 0.0, *s.owner);  // stopped voice; the level is held to 1
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.42f);
  EXPECT_FLOAT_EQ(s.shape("mouthSmileLeft"), 0.16f);
  // Within the track the procedural mouth gives way.
  s.face.update(0.5f, 0.05, 0.0, 0.0, *s.owner);
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.15f * 1.75f);
  EXPECT_EQ(s.shape("mouthLowerDownLeft"), 0.0f);
  // An override frame replaces the track until it is cleared.
  s.face.set_arkit_frame({{"mouthSmileLeft", 0.3f}});
  s.face.update(0.5f, 0.05, 0.0, 0.0, *s.owner);
  EXPECT_FLOAT_EQ(s.shape("mouthSmileLeft"), 0.3f);
  EXPECT_EQ(s.shape("JawOpen"), 0.0f);
  EXPECT_TRUE(s.face.override_active());
  s.face.set_arkit_frame({{"eyeBlinkLeft", 1.0f}, {"eyeBlinkRight", 1.0f}, {"jawOpen", 0.02f}});
  EXPECT_FALSE(s.face.override_active());
}

TEST(TeacherFace, ATrackFileWithoutFramesOrChannelsLeavesThePreviousTrack) {
  FaceScene s;
  s.track(R"({"channels": ["jawOpen"], "frames": [[0.4]]})");
  for (const char* text : {R"({"channels": ["jawOpen"]})", R"({"frames": [[1]]})", "[1, 2]", R"({"fps": 0})"}) {
    const std::string path = test::touch(fs::join(s.t.home(), "next_arkit.json"), text);
    EXPECT_FALSE(s.face.load_arkit_track(path)) << text;
  }
  EXPECT_FALSE(s.face.load_arkit_track(fs::join(s.t.home(), "absent_arkit.json")));
  ASSERT_TRUE(s.face.arkit_track());
  EXPECT_FLOAT_EQ(s.face.sample(0.0).at("jawOpen"), 0.4f);
}

TEST(TeacherFace, TheLiveTrackerTakesOverAndHandsBackOnTheSameTick) {
  FaceScene s;
  SimulatedXR* sim = test::start_focused_headset(s.t.tree());
  s.track(R"({"channels": ["jawOpen"], "frames": [[0.1]]})");
  s.face.update(0.0f, 0.0, 0.0, 0.0, *s.owner);
  EXPECT_TRUE(s.face.face_modifiers().empty());  // no live face yet
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.175f);

  sim->set_face_weight("jawOpen", 0.7f);
  s.t.tree().step(16);
  EXPECT_TRUE(TeacherFace::has_live_xr_face(s.t.tree()));
  s.face.update(0.0f, 0.0, 0.0, 0.0, *s.owner);
  ASSERT_EQ(s.face.face_modifiers().size(), 1u);
  XRFaceModifier3D* modifier = s.face.face_modifiers()[0].first.get();
  ASSERT_TRUE(modifier);
  EXPECT_EQ(modifier->name(), "MuseFaceTracker_0");
  EXPECT_EQ(modifier->parent(), s.owner);
  EXPECT_TRUE(modifier->is_processing());
  EXPECT_EQ(modifier->target(), s.mesh);
  s.t.tree().step(16);  // the runtime's weights reach the mesh
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.7f);
  s.face.update(0.0f, 0.0, 0.0, 0.0, *s.owner);  // the track stays out of it
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.7f);

  // Weights at 0.001 or below are no live face: the track resumes at once.
  sim->set_face_weight("jawOpen", 0.001f);
  s.t.tree().step(16);
  s.face.update(0.0f, 0.0, 0.0, 0.0, *s.owner);
  EXPECT_FALSE(modifier->is_processing());
  EXPECT_EQ(modifier->target(), nullptr);
  EXPECT_FLOAT_EQ(s.shape("JawOpen"), 0.175f);
  // Live again: the same modifier is switched back on, none is added.
  sim->set_face_weight("jawOpen", 0.5f);
  s.t.tree().step(16);
  s.face.update(0.0f, 0.0, 0.0, 0.0, *s.owner);
  EXPECT_EQ(s.face.face_modifiers().size(), 1u);
  EXPECT_TRUE(modifier->is_processing());
}

TEST(TeacherFace, AMeshWithoutBlendShapesRegistersNothingAndNeverGetsAModifier) {
  FaceScene s;
  SimulatedXR* sim = test::start_focused_headset(s.t.tree());
  TeacherFace plain;
  MeshInstance* rock = s.owner->make_child<MeshInstance>(face_mesh({}), "Rock");
  plain.register_face_shapes(*rock);
  EXPECT_TRUE(plain.face_shapes().empty());
  sim->set_face_weight("jawOpen", 0.7f);
  s.t.tree().step(16);
  plain.update(0.5f, 0.0, 1.0, 0.0, *s.owner);
  EXPECT_TRUE(plain.face_modifiers().empty());
}

}  // namespace
}  // namespace orv::shell
