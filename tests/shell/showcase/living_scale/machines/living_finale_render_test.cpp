// The finale through EGL: every one of its own shaders compiles with the
// parameters the finale writes, and the quanta's cloud at frame 897 and the
// settled emblem at the hold frame 1032 draw; both are kept as artefacts.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/transcription/duplex.h"
#include "tests/engine/gl/gl_fixture.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Finale = QuantumOrvaneFinale;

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
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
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
  finale->animate(897, 897 / 24.0, 897 / 24.0);
  const Image cloud = draw();
  test::keep_artefact(cloud, "living_finale_897.png");
  EXPECT_GT(test::lit_pixels(cloud, clear), 200);
  finale->animate(1032, 1032 / 24.0, 60.0);
  const Image hold = draw();
  test::keep_artefact(hold, "living_finale_1032.png");
  const int emblem = test::lit_pixels(hold, clear);
  EXPECT_GT(emblem, 200 * 150 / 30);
  finale->_title->set_visible(false);
  EXPECT_LT(test::lit_pixels(draw(), clear), emblem);
}

// From frame 920 the quanta keep off the orb's silhouette: with the orb
// itself hidden its disc stays dark while the quanta stream around it.
TEST_F(FinaleRender, NoQuantumCoversTheOrbFrom920) {
  const Color clear(0.0f, 0.0f, 0.0f);
  const Vec2i size(160, 120);
  ASSERT_NO_FATAL_FAILURE(open_view(size, clear, 40));
  darken();
  auto* finale = t.tree().root()->make_child<Finale>();
  finale->build();
  finale->set_scale(Vec3(1.0f));
  const double frame = 925;
  finale->animate(frame, frame / 24.0);
  ASSERT_TRUE(finale->_quanta->is_visible());
  for (GeometryInstance* s : finale->surfaces)
    if (s != finale->_quanta) s->set_visible(false);
  const Vec3 centre = finale->_quanta->position();
  camera->look_at_from_position(centre + Vec3(0, 0, 1.2f), centre);
  camera->make_current();
  const Image img = draw();
  test::keep_artefact(img, "living_finale_quanta_925.png");
  const double radius_px = Finale::nucleus_radius(frame) / (1.2 * std::tan(20.0 * M_PI / 180)) * size.y / 2;
  ASSERT_GT(radius_px, 4.0);
  int inside = 0, outside = 0;
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) {
      const double d = std::hypot(x + 0.5 - size.x / 2.0, y + 0.5 - size.y / 2.0);
      const bool lit = !img.get_pixel(x, y).is_equal_approx(clear, 2.0f / 255.0f);
      if (d < 0.8 * radius_px) inside += lit;
      else outside += lit;
    }
  EXPECT_EQ(inside, 0);
  EXPECT_GT(outside, 50);
}

// Until the orbital gain arrives the hull shows only the nucleus' corona:
// without it nothing at all.
TEST_F(FinaleRender, TheVolumeShowsOnlyTheCoronaWhileTravelling) {
  const Color clear(0.0f, 0.0f, 0.0f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(120, 90), clear, 40));
  darken();
  auto* finale = t.tree().root()->make_child<Finale>();
  finale->build();
  finale->set_scale(Vec3(1.0f));
  finale->animate(800, 800 / 24.0);
  ASSERT_TRUE(finale->_volume->is_visible());
  for (GeometryInstance* s : finale->surfaces)
    if (s != finale->_volume) s->set_visible(false);
  camera->look_at_from_position(Vec3(0, 0, 1.6f), Vec3(0.0f));
  camera->make_current();
  ShaderMaterial& m = *Finale::_material(*finale->_volume);
  ASSERT_EQ(m.try_set_parameter("travel_gain", 1.0f), Error::Ok);
  ASSERT_EQ(m.try_set_parameter("core_glow", 0.0f), Error::Ok);
  EXPECT_EQ(test::lit_pixels(draw(), clear), 0);
  ASSERT_EQ(m.try_set_parameter("core_glow", 1.0f), Error::Ok);
  const int corona = test::lit_pixels(draw(), clear);
  EXPECT_GT(corona, 0);
  ASSERT_EQ(m.try_set_parameter("travel_gain", 0.0f), Error::Ok);
  ASSERT_EQ(m.try_set_parameter("strength", 1.0f), Error::Ok);
  EXPECT_GT(test::lit_pixels(draw(), clear), corona);
}

// The interlude's duplex draws through its sites shader from the frame
// table it uploads, and its penumbra mists join in late in the ride.
TEST_F(FinaleRender, TheTranscriptionDuplexDraws) {
  const Color clear(0.0f, 0.0f, 0.0f);
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), clear, 40));
  darken();
  auto* duplex = t.tree().root()->make_child<TranscriptionDuplex>();
  duplex->build();
  // A centimetre an Ångström.
  duplex->set_scale(Vec3(0.01f));
  duplex->sample(650, (650 - 528) / 24.0, 1, 0, 0, 650);
  camera->look_at_from_position(Vec3(0.0f, 0.0f, 2.4f), Vec3(0.0f, -0.05f, 0.0f));
  camera->make_current();
  const Image img = draw();
  test::keep_artefact(img, "living_transcription_duplex_650.png");
  EXPECT_GT(test::lit_pixels(img, clear), 160 * 120 / 50);
  // Late in the ride, close on the hero, the mists show too.
  duplex->sample(740, (740 - 528) / 24.0, 1, 1, 0.9, 740);
  ASSERT_TRUE(duplex->_penumbra->is_visible());
  camera->look_at_from_position(Vec3(0.0f, 0.0f, 0.3f), Vec3(0.0f));
  const Image close = draw();
  test::keep_artefact(close, "living_transcription_duplex_740.png");
  const int with_mist = test::lit_pixels(close, clear);
  duplex->_penumbra->set_visible(false);
  EXPECT_LT(test::lit_pixels(draw(), clear), with_mist);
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
    int lit = 0, lowest = -1;
  };
  const auto seen = [&](double frame) {
    finale->animate(frame, frame / 24.0);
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
  const Seen top = seen(936), most = seen(946), all = seen(948);
  EXPECT_GT(top.lit, 0);
  EXPECT_LT(top.lit, most.lit);
  EXPECT_LE(most.lit, all.lit);
  EXPECT_LT(top.lowest, all.lowest);
  EXPECT_GT(all.lit, 160 * 120 / 20);
}

}  // namespace
}  // namespace orv::shell
