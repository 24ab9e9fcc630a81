// The live face copy: a face tracker of the simulated runtime, switched on
// and off from C++ while the tree runs, drives a mesh's blend shapes by
// normalised name only while the modifier processes and the face is tracked.
#include <memory>

#include <gtest/gtest.h>

#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/xr/xr_face_modifier3d.h"
#include "tests/engine/xr/sim_fixture.h"

using namespace orv;

namespace {

std::shared_ptr<Mesh> face_mesh() {
  auto mesh = std::make_shared<Mesh>();
  for (const char* name : {"JawOpen", "eye_blink_left", "mouthSmileLeft", "Eye_Blink_Left"})
    EXPECT_EQ(mesh->add_blend_shape(name), Error::Ok);
  SurfaceArrays a;
  a.positions = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)};
  for (int i = 0; i < 4; ++i) a.blend_shapes.push_back(BlendShapeArrays{{Vec3(0, 0.1f, 0), Vec3(0), Vec3(0)}, {}});
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
  return mesh;
}

struct FaceScene : test::SimXR {
  MeshInstance* mesh = nullptr;
  XRFaceModifier3D* modifier = nullptr;

  FaceScene() {
    start(R"({"events": [{"at_ms": 0, "session": "focused"}]})");
    mesh = tree.root()->make_child<MeshInstance>(face_mesh(), "Face");
    modifier = tree.root()->make_child<XRFaceModifier3D>("MuseFaceTracker_0");
    modifier->set_face_tracker(xr_names::kFace);
    modifier->set_target(mesh);
  }
  float shape(int i) const { return mesh->blend_shape_value(i); }
};

}  // namespace

TEST(XRFaceModifier3D, NamesMatchInLowerCaseWithoutUnderscores) {
  struct Case {
    const char* name;
    const char* expected;
  };
  for (const Case& c : {Case{"jawOpen", "jawopen"}, Case{"Jaw_Open", "jawopen"}, Case{"EyeBlink_Left", "eyeblinkleft"},
                        Case{"", ""}})
    EXPECT_EQ(XRFaceModifier3D::normalised(c.name), c.expected) << c.name;
}

TEST(XRFaceModifier3D, CopiesTheLiveFaceOnlyWhileProcessingAndTracked) {
  FaceScene s;
  s.sim->set_face_weight("jawOpen", 0.4f);
  s.sim->set_face_weight("eyeBlinkLeft", 0.9f);
  s.sim->set_face_weight("browInnerUp", 0.7f);  // the mesh has no such shape
  s.tree.step_frames(2, 16);
  // Off by default: nothing is copied.
  EXPECT_EQ(s.shape(0), 0.0f);

  s.modifier->set_process(true);
  s.tree.step(16);
  EXPECT_FLOAT_EQ(s.shape(0), 0.4f);
  // Two shapes normalise to "eyeblinkleft": the later one is driven.
  EXPECT_EQ(s.shape(1), 0.0f);
  EXPECT_FLOAT_EQ(s.shape(3), 0.9f);
  EXPECT_EQ(s.shape(2), 0.0f);

  // The runtime changes the face live; the copy follows on the next frame.
  s.sim->set_face_weight("jawOpen", 0.1f);
  s.tree.step(16);
  EXPECT_FLOAT_EQ(s.shape(0), 0.1f);

  // Switched off, the weights stay where they were.
  s.modifier->set_process(false);
  s.sim->set_face_weight("jawOpen", 0.8f);
  s.tree.step(16);
  EXPECT_FLOAT_EQ(s.shape(0), 0.1f);

  // A lost face writes nothing, even while processing.
  s.modifier->set_process(true);
  s.sim->set_face_tracked(false);
  s.tree.step(16);
  EXPECT_EQ(s.modifier->apply_now(), 0);
  EXPECT_FLOAT_EQ(s.shape(0), 0.1f);
  s.sim->set_face_tracked(true);
  s.tree.step(16);
  EXPECT_FLOAT_EQ(s.shape(0), 0.8f);

  // A freed target is forgotten.
  s.mesh->free_now();
  EXPECT_EQ(s.modifier->target(), nullptr);
  EXPECT_EQ(s.modifier->apply_now(), 0);
}
