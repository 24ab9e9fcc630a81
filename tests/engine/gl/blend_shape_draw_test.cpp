// Blend shapes blended in the vertex stage: the same pixels as the CPU's
// deformation, from the mesh as it was uploaded once.
#include <memory>

#include "engine/scene/light.h"
#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;

// A lit strip of 4 x 4 vertices whose "bulge" shape pushes its middle
// toward the camera and turns its normals up, drawn at `weight`, then at
// 0.5 again a frame later.
struct Bulge {
  GlScene s{Vec2i(96, 96)};
  MeshInstance* node = nullptr;

  explicit Bulge(bool on_gpu) {
    if (!s.gl) return;
    s.gl->set_gpu_blend_shapes(on_gpu);
    s.camera(Vec3(0.3f, 0.4f, 2.2f), Vec3(0.0f));
    s.root()->make_child<Light>(Light::Kind::Directional, "Sun")->look_at_from_position(Vec3(0.5f, 1, 1), Vec3(0.0f));
    SurfaceArrays a;
    BlendShapeArrays bulge;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        a.positions.push_back(Vec3(float(x) / 3.0f - 0.5f, float(y) / 3.0f - 0.5f, 0.0f));
        a.normals.push_back(Vec3(0, 0, 1));
        const bool middle = x > 0 && x < 3 && y > 0 && y < 3;
        bulge.positions.push_back(middle ? Vec3(0, 0, 0.6f) : Vec3(0.0f));
        bulge.normals.push_back(middle ? Vec3(0, 0.8f, -0.4f) : Vec3(0.0f));
      }
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 3; ++x) {
        const std::uint32_t i = y * 4 + x;
        a.indices.insert(a.indices.end(), {i, i + 4, i + 1, i + 1, i + 4, i + 5});
      }
    a.blend_shapes.push_back(bulge);
    auto mesh = std::make_shared<Mesh>();
    EXPECT_EQ(mesh->add_blend_shape("bulge"), Error::Ok);
    EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
    node = s.root()->make_child<MeshInstance>(mesh, "Strip");
    auto m = std::make_shared<StandardMaterial>();
    m->cull = CullMode::Disabled;
    m->albedo_color = Color(0.9f, 0.6f, 0.3f);
    node->set_material_override(m);
  }

  // The drawing at weight 0.5, after one at 0.25.
  Image draw() {
    EXPECT_EQ(node->set_blend_shape_value("bulge", 0.25f), Error::Ok);
    (void)s.render();
    EXPECT_EQ(node->set_blend_shape_value("bulge", 0.5f), Error::Ok);
    return s.render();
  }
};

TEST(GlBlendShapes, AStripAtHalfWeightDrawsAsTheCpuDeformedItWithoutAMeshUploadPerFrame) {
  Bulge gpu(true), cpu(false);
  ASSERT_NE(gpu.s.gl, nullptr);
  const Image on_gpu = gpu.draw();
  const Image on_cpu = cpu.draw();
  test::keep_artefact(on_gpu, "blend-shape-half-weight.png");
  EXPECT_EQ(gpu.s.gl->stats(gpu.s.main()->id()).meshes_uploaded, 0) << "the weights changed, the mesh did not";
  EXPECT_EQ(cpu.s.gl->stats(cpu.s.main()->id()).meshes_uploaded, 1) << "the CPU's copy goes up each frame";
  int differing = 0, bulged = 0;
  for (int y = 0; y < on_gpu.height(); ++y)
    for (int x = 0; x < on_gpu.width(); ++x) {
      if (!test::near_rgba(test::rgba8(on_gpu, x, y), test::rgba8(on_cpu, x, y), 1)) ++differing;
      if (test::brightness(on_gpu, x, y) > 0.1f) ++bulged;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(bulged, 500) << "the strip is drawn";
  // At rest the strip is flat again: the same as a strip without the shape.
  ASSERT_EQ(gpu.node->set_blend_shape_value("bulge", 0.0f), Error::Ok);
  ASSERT_EQ(cpu.node->set_blend_shape_value("bulge", 0.0f), Error::Ok);
  const Image flat_gpu = gpu.s.render();
  const Image flat_cpu = cpu.s.render();
  EXPECT_EQ(flat_gpu.data(), flat_cpu.data());
  EXPECT_NE(flat_gpu.data(), on_gpu.data());
}

}  // namespace
}  // namespace orv
