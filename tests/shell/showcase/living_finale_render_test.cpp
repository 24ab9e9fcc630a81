// The finale through EGL: every one of its own shaders compiles with the
// parameters the finale writes, and the quanta's cloud at frame 897 and the
// settled emblem at the hold frame 1032 draw; both are kept as artefacts.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;

// The tolerance of two 8-bit steps keeps rounding near the clear colour from counting as drawn.
// The count is of pixels in the whole image, so the thresholds in the tests depend on the size of
// the view they open.
int lit_pixels(const Image& img, const Color& clear) {
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (!img.get_pixel(x, y).is_equal_approx(clear, 2.0f / 255.0f)) ++lit;
  return lit;
}

class FinaleRender : public test::ShowcaseRender {};

TEST_F(FinaleRender, EveryFinaleShaderCompilesWithItsParameters) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  struct Case {
    const std::string& code;
    std::vector<const char*> names;
  };
  const Case cases[] = {
      {Finale::CORE, {"brand", "clock", "hold_clock", "arrive", "core_glow", "plasma_gain", "interior_gain"}},
      {Finale::CRADLE, {"landing", "mask_min", "mask_size", "public_frame", "hold_clock"}},
      {Finale::VOLUME,
       {"phase_palette", "strength", "orb_radius", "authored_t", "core_glow", "cloud_scale", "travel_gain",
        "public_frame"}},
      {Finale::ISOSURFACES, {"gain"}},
      {Finale::LETTERING, {"glyph_y", "public_frame", "hold_clock"}},
      {Finale::QUANTA,
       {"sites", "polars", "radial_cdf", "landing", "phase_palette", "mask_min", "mask_size", "radial_z0", "radial_z1",
        "glyph_y", "wave_starts", "sheet_basis", "orb_radius", "orbital_gain", "public_frame", "authored_t",
        "travel_gain"}},
  };
  for (const Case& c : cases) {
    const auto shader = Shader::from_code(c.code, package);
    // The streamed message is evaluated only when the assertion fails, so error() is dereferenced
    // just when ok() is false. Stopping here also keeps build_shader from being given a shader
    // that did not parse.
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    // A name the shader does not declare comes back null, which catches a uniform renamed in the
    // source but not in this list.
    for (const char* name : c.names) EXPECT_NE(shader->find_uniform(name), nullptr) << name;
  }
  EXPECT_TRUE(Shader::from_code(Finale::QUANTA, package)->has_render_mode("blend_add"));
  EXPECT_TRUE(Shader::from_code(Finale::VOLUME, package)->has_render_mode("cull_front"));
  EXPECT_TRUE(Shader::from_code(Finale::CORE, package)->has_render_mode("depth_draw_always"));
}

TEST_F(FinaleRender, TheCloudAt897AndTheEmblemAt1032Draw) {
  const Color clear(0.0f, 0.0f, 0.0f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(200, 150), clear, 40));
  darken();
  auto* finale = t.tree().root()->make_child<Finale>();
  finale->build();
  // One local unit a metre.
  finale->set_scale(Vec3(1.0f));
  camera->look_at_from_position(Vec3(0.0f, -0.25f, 2.4f), Vec3(0.0f, -0.25f, 0.0f));
  camera->make_current();
  // The frame is followed by two times in seconds at 24 frames a second, here both 37.375.
  finale->animate(897, 897 / 24.0, 897 / 24.0);
  const Image cloud = draw();
  test::keep_artefact(cloud, "living_finale_897.png");
  EXPECT_GT(lit_pixels(cloud, clear), 200);
  // The two times part here: frame 1032 is 43 s, while the last argument has run on to 60.
  finale->animate(1032, 1032 / 24.0, 60.0);
  const Image hold = draw();
  test::keep_artefact(hold, "living_finale_1032.png");
  const int emblem = lit_pixels(hold, clear);
  // The bound is one thirtieth of the view, 1000 of its 30000 pixels.
  EXPECT_GT(emblem, 200 * 150 / 30);
  finale->_title->set_visible(false);
  // No animate call comes between the two draws, so the title's visibility is the one thing
  // changed and the drop in lit pixels is the title's own share.
  EXPECT_LT(lit_pixels(draw(), clear), emblem);
}

// The cradle fills in from the top: nothing at 932, the lips first, the
// bottom by 946, all of it from 948.
TEST_F(FinaleRender, TheCradleFillsInFromTheTop) {
  const Color clear(0.0f, 0.0f, 0.0f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), clear, 40));
  darken();
  auto* finale = t.tree().root()->make_child<Finale>();
  finale->build();
  finale->set_scale(Vec3(1.0f));
  struct Seen {
    // Rows grow downwards, so the largest lit row is the lowest one; -1 stands for nothing lit.
    int lit = 0, lowest = -1;
  };
  const auto seen = [&](double frame) {
    finale->animate(frame, frame / 24.0);
    // The others are hidden after animate, so whatever it does to their visibility, the cradle
    // alone is left to light pixels.
    for (GeometryInstance* s : finale->surfaces)
      if (s != finale->_cradle) s->set_visible(false);
    // The emblem stands 0.3 high once lifted; look at the cradle's middle.
    const float lift = finale->_cradle->position().y;
    look_flat(Vec3(0.0f, lift - 0.13f, 2.0f), 0.7f);
    const Image img = draw();
    Seen out;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (!img.get_pixel(x, y).is_equal_approx(clear, 2.0f / 255.0f)) {
          ++out.lit;
          out.lowest = std::max(out.lowest, y);
        }
    return out;
  };
  EXPECT_EQ(seen(932).lit, 0);
  // Each call animates, aims the camera and draws afresh, so the three results do not build on one
  // another.
  const Seen top = seen(936), most = seen(946), all = seen(948);
  EXPECT_GT(top.lit, 0);
  EXPECT_LT(top.lit, most.lit);
  // Equality is allowed because the last two frames may add no pixel at this resolution.
  EXPECT_LE(most.lit, all.lit);
  EXPECT_LT(top.lowest, all.lowest);
  EXPECT_GT(all.lit, 160 * 120 / 20);
}

}  // namespace
}  // namespace orv::shell
