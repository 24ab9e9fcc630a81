// The gallery's three shaders drawn through EGL: each builds with the
// cargo timetable, cargo shows only with pore activity, and a strand shows
// only in the open stretch of its cycle.
#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Gallery = NanomachineGallery;
using Which = Gallery::GalleryShader;

int lit_pixels(const Image& img) {
  int lit = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.get_pixel(x, y);
      if (c.r + c.g + c.b > 0.0f) ++lit;
    }
  return lit;
}

class GalleryShadersRender : public test::ShowcaseRender {
 protected:
  // A mesh node of `shape` with a material of the gallery shader `which`.
  std::shared_ptr<ShaderMaterial> show(Which which, Gallery::Sculpt& shape) {
    auto material = std::make_shared<ShaderMaterial>(Gallery::gallery_shader(which, t.tree().paths().package_dir()));
    t.tree().root()->make_child<MeshInstance>(shape.mesh())->set_material_override(material);
    return material;
  }
};

TEST_F(GalleryShadersRender, EachShaderBuildsWithTheCargoTimetable) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  for (Which which : {Which::Enamel, Which::Pore, Which::Transport}) {
    SCOPED_TRACE(static_cast<int>(which));
    const auto shader = Gallery::gallery_shader(which, package);
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    const std::string code = Gallery::shader_code(which);
    EXPECT_EQ(code.find(Gallery::PORE_FLOW), code.rfind(Gallery::PORE_FLOW));
    EXPECT_NE(code.find(Gallery::PORE_FLOW), std::string::npos);
    for (const char* name : {"seconds", "pore_activity", "cell_scale", "haze_color"})
      EXPECT_NE(shader->find_uniform(name), nullptr) << name;
    EXPECT_EQ(shader->find_uniform("pore_open") != nullptr, which == Which::Pore);
  }
  EXPECT_TRUE(Gallery::gallery_shader(Which::Enamel, package)->defines().count("LIVING_BIOLOGICAL_FINISH"));
}

TEST_F(GalleryShadersRender, CargoShowsOnlyWithPoreActivity) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 32), Color(0, 0, 0), 40));
  camera->look_at_from_position(Vec3(0, 0, 4), Vec3(0));
  camera->make_current();
  Gallery::Sculpt cargo;
  cargo.motion = Vec2(0, 0);  // an export of lane 0
  Gallery::_cargo_pearl(cargo, Vec3(0), Vec3(0.15f), pigment(0xd0a070));
  auto material = show(Which::Transport, cargo);
  // Halfway through its period the export stands at the pore's middle, in full envelope.
  ASSERT_EQ(material->try_set_parameter("seconds", 1.6f), Error::Ok);
  for (float activity : {0.0f, 1.0f}) {
    SCOPED_TRACE(activity);
    ASSERT_EQ(material->try_set_parameter("pore_activity", activity), Error::Ok);
    const int lit = lit_pixels(draw());
    if (activity > 0.0f) {
      EXPECT_GT(lit, 4);
    } else {
      EXPECT_EQ(lit, 0);
    }
  }
}

TEST_F(GalleryShadersRender, CargoAboutToTouchTheHeadFadesOut) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 32), Color(0, 0, 0), 90));
  Gallery::Sculpt cargo;
  cargo.motion = Vec2(0, 0);
  Gallery::_cargo_pearl(cargo, Vec3(0), Vec3(0.15f), pigment(0xd0a070));
  auto material = show(Which::Transport, cargo);
  ASSERT_EQ(material->try_set_parameter("seconds", 1.6f), Error::Ok);
  ASSERT_EQ(material->try_set_parameter("pore_activity", 1.0f), Error::Ok);
  // At 1.6 s lane 0's export is at the middle of its run: its lane centre
  // lies 0.64 - 0.022 from the axis along +x, at height 0.
  const Vec3 lane(0.618f, 0, 0);
  struct Case {
    float head;  // metres from the lane centre
    bool drawn;
  };
  // Faded within 0.30 model units (a metre each here) plus 0.19 m.
  for (const Case& c : {Case{0.40f, false}, Case{0.48f, false}, Case{1.2f, true}}) {
    SCOPED_TRACE(c.head);
    camera->look_at_from_position(lane + Vec3(0, 0, c.head), lane);
    camera->make_current();
    const int lit = lit_pixels(draw());
    if (c.drawn) {
      EXPECT_GT(lit, 4);
    } else {
      EXPECT_EQ(lit, 0);
    }
  }
}

TEST_F(GalleryShadersRender, AStrandShowsOnlyInItsCyclesOpenStretch) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 32), Color(0, 0, 0), 40));
  camera->look_at_from_position(Vec3(0, 0.6f, 5), Vec3(0, 0.6f, 0));
  camera->make_current();
  Gallery::Sculpt strand;
  strand.motion = Vec2(Gallery::FEED, 0);
  strand.crystal(Vec3(0), Vec3(0.2f, 0.3f, 0.2f), pigment(0x80c0ff), pigment(0xffd78d));
  auto material = show(Which::Enamel, strand);
  ASSERT_EQ(material->try_set_parameter("cell_scale", 1.0f), Error::Ok);
  struct Case {
    float cycle;
    bool drawn;
  };
  // The barrel's strand runs a 3.8 s cycle.
  for (const Case& c : {Case{0.0f, false}, Case{0.3f, true}, Case{0.8f, false}, Case{0.9f, false}}) {
    SCOPED_TRACE(c.cycle);
    ASSERT_EQ(material->try_set_parameter("seconds", 3.8f * c.cycle), Error::Ok);
    const int lit = lit_pixels(draw());
    if (c.drawn) {
      EXPECT_GT(lit, 4);
    } else {
      EXPECT_EQ(lit, 0);
    }
  }
}

TEST_F(GalleryShadersRender, ShardsLeaveTheBarrelOneAfterAnother) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(32, 32), Color(0, 0, 0), 40));
  camera->look_at_from_position(Vec3(0, -1.1f, 5), Vec3(0, -1.1f, 0));
  camera->make_current();
  struct Case {
    float index, phase;
    bool drawn;
  };
  // Shard n starts at phase 0.52 + 0.004 n of the barrel's 3.8 s cycle.
  for (const Case& c : {Case{0, 0.50f, false}, Case{23, 0.61f, false}, Case{0, 0.61f, true}, Case{23, 0.70f, true}}) {
    SCOPED_TRACE(testing::Message() << "shard " << c.index << " at " << c.phase);
    Gallery::Sculpt shard;
    shard.motion = Vec2(Gallery::SHARD, c.index);
    shard.crystal(Vec3(0), Vec3(0.2f), pigment(0x80c0ff), pigment(0xffd78d));
    auto material =
        std::make_shared<ShaderMaterial>(Gallery::gallery_shader(Which::Enamel, t.tree().paths().package_dir()));
    auto* node = t.tree().root()->make_child<MeshInstance>(shard.mesh());
    node->set_material_override(material);
    ASSERT_EQ(material->try_set_parameter("cell_scale", 1.0f), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("seconds", 3.8f * c.phase), Error::Ok);
    const int lit = lit_pixels(draw());
    if (c.drawn) {
      EXPECT_GT(lit, 4);
    } else {
      EXPECT_EQ(lit, 0);
    }
    node->set_visible(false);
  }
}

TEST_F(GalleryShadersRender, TheCollarBandStaysWhileTheFilamentsAboveItSway) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(48, 48), Color(0, 0, 0), 20));
  camera->look_at_from_position(Vec3(0.5f, 1.4f, 3), Vec3(0.5f, 1.4f, 0));
  camera->make_current();
  for (const auto role : {Gallery::COLLAR, Gallery::SCAFFOLD}) {
    SCOPED_TRACE(role == Gallery::COLLAR ? "collar" : "filament");
    Gallery::Sculpt part;
    part.motion = Vec2(float(role), 0);
    part.crystal(Vec3(0.5f, 1.4f, 0), Vec3(0.12f), pigment(0x80c0ff), pigment(0xffd78d));
    auto material =
        std::make_shared<ShaderMaterial>(Gallery::gallery_shader(Which::Pore, t.tree().paths().package_dir()));
    auto* node = t.tree().root()->make_child<MeshInstance>(part.mesh());
    node->set_material_override(material);
    const Image rest = draw();
    ASSERT_GT(lit_pixels(rest), 20);
    ASSERT_EQ(material->try_set_parameter("seconds", 2.1f), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("pore_open", 1.0f), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("pore_activity", 1.0f), Error::Ok);
    const Image later = draw();
    int moved = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x)
        if (!rest.get_pixel(x, y).is_equal_approx(later.get_pixel(x, y), 1.5f / 255.0f)) ++moved;
    if (role == Gallery::COLLAR) {
      EXPECT_EQ(moved, 0);
    } else {
      EXPECT_GT(moved, 10);
    }
    node->set_visible(false);
  }
}

}  // namespace
}  // namespace orv::shell
