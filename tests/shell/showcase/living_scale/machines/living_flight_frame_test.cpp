// One stereo frame of the flight's two roots through the world's broadcast:
// the nucleus interior under "MacroRoot" erodes when the world publishes its
// opacity, while an atom under "AtomOrigin", which takes the scale in inner
// units, keeps drawing in both eyes.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"
#include "tests/support/living_frame.h"

namespace orv::shell {
namespace {

// Pixels off the clear colour in columns [from, to) of the image.
int lit(const Image& img, int from, int to) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = from; x < to; ++x) {
      const Color c = img.get_pixel(x, y);
      if (c.r + c.g + c.b > 2.0f / 255.0f) ++n;
    }
  return n;
}

TEST(LivingFlightFrame, TheMacroRootErodesWhileTheAtomsOfTheInnerRootStay) {
  test::LivingFrame f(Vec2i(128, 64), 2.0, 0.064f, 30.0f);
  ASSERT_NE(f.gl, nullptr) << "EGL (Mesa) must be available";
  f.camera->look_at_from_position(Vec3(0, 0, 3), Vec3(0.0f));
  const std::string package = f.t.tree().paths().package_dir();

  // The interior: a skin patch 0.2 macro units wide left of the axis.
  auto* sanctum = f.macro_root->make_child<NuclearSanctum>();
  sanctum->assign_shaders(package);
  MeshBuilder st;
  st.begin(PrimitiveType::Triangles);
  st.set_normal(Vec3(0, 0, 1));
  st.set_color(Color(0.8f, 0.4f, 0.9f));
  for (const Vec2& d : {Vec2(-0.1f, -0.1f), Vec2(0.1f, -0.1f), Vec2(0.1f, 0.1f), Vec2(-0.1f, 0.1f)})
    st.add_vertex(Vec3(Vec2(-0.2f, 0.0f) + d, 0.0f));
  for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) st.add_index(i);
  sanctum->make_child<MeshInstance>(st.commit(), "InnerLamina")->set_material_override(sanctum->skin_material);

  // One protein atom of 2 inner units' radius, 5 inner units right of the anchor.
  auto atom = std::make_shared<ShaderMaterial>(
      DnaReplisomeClimax::atom_shader(DnaReplisomeClimax::PROTEIN_SPHERES, package));
  ASSERT_TRUE(atom->shader()->ok()) << atom->shader()->error()->message;
  ASSERT_EQ(atom->try_set_parameter("helix_alpha", 1.0f), Error::Ok);
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_colors(true);
  buffer->set_use_custom_data(true);
  buffer->set_mesh(primitives::quad({.size = Vec2(1.0f)}));
  ASSERT_EQ(buffer->try_set_instance_count(1), Error::Ok);
  ASSERT_EQ(buffer->try_set_instance_transform(0, Transform3D(Basis::from_scale(Vec3(2.0f)), Vec3(5, 0, 0))), Error::Ok);
  ASSERT_EQ(buffer->try_set_instance_color(0, Color(0.2f, 0.9f, 0.3f, 1.0f)), Error::Ok);
  ASSERT_EQ(buffer->try_set_instance_custom_data(0, Vec4(0, 1.5f, 0, 0)), Error::Ok);
  f.atom_origin->make_child<MultiMeshInstance>(buffer, "Atoms")->set_material_override(atom);

  UniformBroadcast broadcast;
  broadcast.collect(*f.t.tree().root());
  ASSERT_NE(broadcast.list("cell_scale"), nullptr);
  EXPECT_EQ(broadcast.list("cell_scale")->size(), 1u) << "the atom takes its scale in inner units";
  broadcast.publish("cell_scale", float(f.mag()));
  broadcast.publish_inner(f.mag(), 0.0, 0.0);
  EXPECT_EQ(std::get<float>(sanctum->skin_material->get_parameter("cell_scale")), 2.0f);
  EXPECT_FLOAT_EQ(std::get<float>(atom->get_parameter("cell_scale")), float(2.0 * test::LivingFrame::INNER_UNIT));

  const Image standing = f.draw();
  EXPECT_EQ(f.gl_errors(), 0);
  broadcast.publish("sanctum_opacity", 0.0f);
  const Image eroded = f.draw();
  for (int eye : {0, 1}) {
    SCOPED_TRACE(eye);
    const int left = eye * 64, middle = left + 30;
    EXPECT_GT(lit(standing, left, middle), 50) << "the interior stands";
    EXPECT_EQ(lit(eroded, left, middle), 0) << "the interior is gone";
    EXPECT_GT(lit(standing, middle + 6, left + 64), 20) << "the atom draws";
    EXPECT_EQ(lit(eroded, middle + 6, left + 64), lit(standing, middle + 6, left + 64)) << "and stays";
  }
}

}  // namespace
}  // namespace orv::shell
