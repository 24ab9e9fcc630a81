// The nucleus interior's skin and glow through EGL: both build and take the
// world's broadcast; the skin erodes away with `sanctum_opacity`, and the
// glow adds light only while the interior stands.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

// A square of `size` macro units facing +z, every vertex of kind `kind`.
std::shared_ptr<Mesh> patch(float size, float kind, const Color& colour) {
  // Needs a positive `size`, which the UVs are divided by. The normal and colour set once here
  // hold for all four vertices added below.
  MeshBuilder st;
  st.begin(PrimitiveType::Triangles);
  st.set_normal(Vec3(0, 0, 1));
  st.set_color(colour);
  // The kind travels in the x of the second UV set and y is a fixed 0.7, so one mesh layout serves
  // both the skin and the glow.
  st.set_uv2(Vec2(kind, 0.7f));
  const float h = size / 2;
  for (const Vec2& d : {Vec2(-h, -h), Vec2(h, -h), Vec2(h, h), Vec2(-h, h)}) {
    // Corners lie at plus or minus half the size, so dividing by `size` and adding 0.5 spans 0 to
    // 1: with size 0.4, x = -0.2 gives u = 0 and x = 0.2 gives u = 1.
    st.set_uv(Vec2(0.5f) + d / size);
    st.add_vertex(Vec3(d, 0.0f));
  }
  // The corners are added counter-clockwise as seen from +z, and these indices turn that round, so
  // both triangles run clockwise toward a viewer on the +z side.
  for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) st.add_index(i);
  return st.commit();
}

// Counts the pixels that differ by more than 1e-6, over the bounds of `a`; `b` must be at least as
// large.
int differing(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!a.get_pixel(x, y).is_equal_approx(b.get_pixel(x, y), 1e-6f)) ++n;
  return n;
}

class NucleusMaterialsRender : public test::ShowcaseRender {
 protected:
  // Makes the node on the first call and hands back the same one afterwards, so materials a test
  // has taken from it stay the ones it draws with. The tests open their view before calling it.
  NuclearSanctum* sanctum() {
    if (!node) {
      node = t.tree().root()->make_child<NuclearSanctum>();
      node->assign_shaders(t.tree().paths().package_dir());
    }
    return node;
  }
  NuclearSanctum* node = nullptr;
};

TEST_F(NucleusMaterialsRender, BothBuildAndTakeTheBroadcastAndTheClock) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  NuclearSanctum& s = *sanctum();
  for (const auto& material : {s.skin_material, s.glow_material}) {
    const auto& shader = material->shader();
    ASSERT_NE(shader, nullptr);
    // Two separate checks: `ok()` covers reading the source, and the GL build further down shows
    // that the driver accepts the result.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    // Read before anything is published, so this pins the default: an interior that receives no
    // broadcast stands whole.
    EXPECT_EQ(std::get<float>(material->get_parameter("sanctum_opacity")), 1.0f);
    for (const char* name : {"seconds", "cell_scale", "haze_color", "haze_clear", "haze_density"})
      EXPECT_NE(shader->find_uniform(name), nullptr) << name;
    EXPECT_EQ(material->render_priority(), 0);
  }
  EXPECT_TRUE(s.glow_material->shader()->has_render_mode("blend_add"));
  EXPECT_TRUE(s.glow_material->shader()->has_render_mode("unshaded"));
  s.animate(12.5);
  // 12.5 and the 0.25 published below are exact in binary, so plain equality holds after the trip
  // through float.
  EXPECT_EQ(std::get<float>(s.skin_material->get_parameter("seconds")), 12.5f);
  EXPECT_EQ(std::get<float>(s.glow_material->get_parameter("seconds")), 12.5f);
  // The world's walk finds both under the erosion's name.
  s.make_child<MeshInstance>(patch(0.1f, 0, Color(1, 1, 1)))->set_material_override(s.skin_material);
  s.make_child<MeshInstance>(patch(0.1f, 1, Color(1, 1, 1)))->set_material_override(s.glow_material);
  UniformBroadcast broadcast;
  // The walk starts at the root and reaches the materials through the mesh instances that wear
  // them, so both patches must be attached before it runs.
  broadcast.collect(*t.tree().root());
  const auto* list = broadcast.list("sanctum_opacity");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 2u);
  broadcast.publish("sanctum_opacity", 0.25f);
  EXPECT_EQ(std::get<float>(s.skin_material->get_parameter("sanctum_opacity")), 0.25f);
  EXPECT_EQ(std::get<float>(s.glow_material->get_parameter("sanctum_opacity")), 0.25f);
}

TEST_F(NucleusMaterialsRender, TheSkinErodesAwayWithTheSanctumOpacity) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(24, 24), Color(0, 0, 0), 60));
  look_flat(Vec3(0, 0, 1), 0.2f);
  NuclearSanctum& s = *sanctum();
  // The baseline is taken before a patch exists; the later counts are measured against it.
  const Image empty = draw();
  for (float kind : {0.0f, 1.0f}) {
    SCOPED_TRACE(kind > 0.5f ? "condensate" : "fibre");
    auto* skin = t.tree().root()->make_child<MeshInstance>(patch(0.4f, kind, Color(0.5f, 0.3f, 0.6f)));
    skin->set_material_override(s.skin_material);
    ASSERT_EQ(s.skin_material->try_set_parameter("sanctum_opacity", 1.0f), Error::Ok);
    EXPECT_EQ(differing(draw(), empty), 24 * 24) << "standing whole: nothing is discarded";
    ASSERT_EQ(s.skin_material->try_set_parameter("sanctum_opacity", 0.5f), Error::Ok);
    // Half eroded must be clearly partial. Of 576 pixels the integer bounds are 57 and 518, so 58
    // to 517 may differ; a skin that vanished at a threshold, or stayed whole, would fail.
    const int half = differing(draw(), empty);
    EXPECT_GT(half, 24 * 24 / 10);
    EXPECT_LT(half, 24 * 24 * 9 / 10);
    ASSERT_EQ(s.skin_material->try_set_parameter("sanctum_opacity", 0.0f), Error::Ok);
    EXPECT_EQ(differing(draw(), empty), 0) << "eroded: every fragment is gone";
    // Both patches share one skin material, so the first must be hidden before the next round
    // raises the opacity again, or it would reappear in the second kind's counts.
    skin->set_visible(false);
  }
}

TEST_F(NucleusMaterialsRender, TheGlowAddsLightOnlyWhileTheInteriorStands) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(16, 16), Color(0.2f, 0.2f, 0.2f), 60));
  look_flat(Vec3(0, 0, 1), 0.2f);
  NuclearSanctum& s = *sanctum();
  const Image backdrop = draw_linear();
  auto* halo = t.tree().root()->make_child<MeshInstance>(patch(0.4f, 1, Color(0.8f, 0.5f, 1.0f)));
  halo->set_material_override(s.glow_material);
  ASSERT_EQ(s.glow_material->try_set_parameter("sanctum_opacity", 0.0f), Error::Ok);
  // Compared with a grey backdrop, not black, so a halo that darkened or replaced what lies behind
  // it would show up here too.
  EXPECT_EQ(differing(draw_linear(), backdrop), 0);
  ASSERT_EQ(s.glow_material->try_set_parameter("sanctum_opacity", 1.0f), Error::Ok);
  const Image glowing = draw_linear();
  const Color before = backdrop.get_pixel(8, 8), after = glowing.get_pixel(8, 8);
  // Facing the eye through clear haze the halo adds 0.22 x the pulse of
  // its colour, the pulse within 0.85 and 1.
  EXPECT_GE(after.b - before.b, 0.22f * 0.85f * 1.0f - 1e-4f);
  // The halo's blue is 1.0, so the gain must lie between 0.22 x 0.85 = 0.187 and 0.22, with 1e-4
  // of slack at either end.
  EXPECT_LE(after.b - before.b, 0.22f * 1.0f + 1e-4f);
  EXPECT_GT(after.r, before.r);
}

}  // namespace
}  // namespace orv::shell
