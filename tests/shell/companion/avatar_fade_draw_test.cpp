// The companion's avatar drawn through the GL backend headless (EGL on
// Mesa) while it fades in: at first nothing of it covers the background, at
// the end it shows its own colour, and half way an opaque material is
// dithered and a blended one half blended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/assets/gltf_importer.h"
#include "engine/render/environment.h"
#include "engine/scene/light.h"
#include "engine/scene/world_environment.h"
#include "shell/companion/companion_actor.h"
#include "tests/engine/gl/gl_fixture.h"
#include "scripts/sample_assets/gltf_fixture.h"

using namespace orv;
using orv::shell::CompanionActor;
using orv::test::Rgba8;

namespace {

const Color kBackground(0.1f, 0.2f, 0.45f);  // sRGB
const Color kTexture(0.85f, 0.35f, 0.1f);    // sRGB, the avatar's colour

Image solid(const Color& c) {
  Image img(4, 4, ImageFormat::RGBA8);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) (void)img.set_pixel(x, y, c);
  return img;
}

// A slab whose front faces +z, its base colour the texture's, with the
// fields of `material` merged over the fixture's material.
std::string slab_glb(const Record& material) {
  test::GltfFixture g = test::GltfFixture::textured_quad(solid(kTexture).encode_png(), 0.5f, "image/png", 0.2f);
  g.doc["materials"][0].update(material, true);
  return g.glb();
}

// The avatar as the companion makes it, fitted to 1.55 m on the floor, seen
// from 3 m in front at half its height, lit head-on by a white light and
// nothing else.
struct FadeScene {
  test::GlScene s{Vec2i(64, 64)};
  Camera* camera = nullptr;
  CompanionActor* actor = nullptr;
  ModelAsset asset;

  explicit FadeScene(const Record& material) {
    if (!s.gl) return;
    s.main()->set_clear_color(kBackground);
    auto env = std::make_shared<Environment>();
    env->ambient_source = AmbientSource::Disabled;
    s.root()->make_child<WorldEnvironment>(env);
    s.root()->make_child<Light>(Light::Kind::Directional, "Light");  // shines along -z
    camera = s.camera(Vec3(0.0f, 0.78f, 3.0f), Vec3(0.0f, 0.78f, 0.0f));
    camera->set_fov(40.0f);
    std::string why;
    EXPECT_EQ(import_gltf(slab_glb(material), asset, &why), Error::Ok) << why;
    auto a = std::make_unique<CompanionActor>();
    a->set_model(a->add_child(asset.instance("Tavelle")));
    actor = s.root()->add_child(std::move(a));
  }

  // Draws the picture without moving the clock: the fade stays where it is.
  Image draw() {
    Image img = render_viewport(s.tree, *s.main(), 0.0);
    EXPECT_EQ(s.gl->stats(s.main()->id()).gl_errors, 0);
    return img;
  }

  // The pixels of the avatar's front face, `inset` pixels in from its edges
  // (a negative inset reaches past them).
  struct Rect {
    int x0, y0, x1, y1;
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  };
  Rect front(int inset) const {
    const Aabb& b = actor->visual_bounds();
    const Transform3D to_world = actor->global_transform();
    const Vec2 lo = camera->unproject_position(to_world * Vec3(b.position.x, b.end().y, b.end().z));
    const Vec2 hi = camera->unproject_position(to_world * Vec3(b.end().x, b.position.y, b.end().z));
    return {int(lo.x) + inset, int(lo.y) + inset, int(hi.x) - inset, int(hi.y) - inset};
  }
};

bool near(const Rgba8& got, const Rgba8& want, int tolerance = 2) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

Rgba8 halfway(const Rgba8& a, const Rgba8& b) { return {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 255}; }

// What a picture holds: inside the avatar's front, pixels of the
// background, of the avatar's colour, half way between, or anything else;
// and how many pixels outside it are not the background.
struct Count {
  int background = 0, avatar = 0, halfway = 0, other = 0, stray = 0;
};

Count count(const Image& img, const FadeScene& f, const Rgba8& avatar) {
  const Rgba8 bg = test::rgba8(kBackground);
  const FadeScene::Rect inner = f.front(2), outer = f.front(-2);
  Count c;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const Rgba8 p = test::rgba8(img, x, y);
      if (inner.contains(x, y)) {
        if (near(p, bg)) ++c.background;
        else if (near(p, avatar)) ++c.avatar;
        else if (near(p, halfway(bg, avatar), 3)) ++c.halfway;
        else ++c.other;
      } else if (!outer.contains(x, y) && !near(p, bg)) {
        ++c.stray;
      }
    }
  return c;
}

TEST(AvatarFadeDraw, TheAvatarFadesInFromTheBareBackgroundToItsOwnColour) {
  enum class Half { Dithered, Blended, Hidden };
  struct Case {
    const char* what;
    Record material;
    bool shown;  // at a fade of 1
    Half half;   // at a fade of 0.5
    const char* golden;  // stem of the reference pictures, or none
  };
  const Case cases[] = {
      {"an opaque material", Record::object(), true, Half::Dithered, "companion_avatar_fade"},
      {"a blended material", Record{{"alphaMode", "BLEND"}}, true, Half::Blended, nullptr},
      {"a cut-out material below its cutoff",
       Record{{"alphaMode", "MASK"}, {"alphaCutoff", 0.5}, {"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 0.3}}}}},
       false, Half::Hidden, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FadeScene f(c.material);
    ASSERT_NE(f.s.gl, nullptr) << "EGL (Mesa) must be available";
    const Rgba8 avatar = test::rgba8(kTexture);
    const FadeScene::Rect inner = f.front(2);
    ASSERT_GT(inner.x1 - inner.x0, 8);
    ASSERT_GT(inner.y1 - inner.y0, 30);
    const int area = (inner.x1 - inner.x0 + 1) * (inner.y1 - inner.y0 + 1);

    // Just started: faded out, the background shows unchanged everywhere.
    ASSERT_EQ(f.actor->fade(), 0.0f);
    const Image out = f.draw();
    const Count at0 = count(out, f, avatar);
    EXPECT_EQ(at0.background, area);
    EXPECT_EQ(at0.stray, 0);

    f.s.tree.step(90.0);
    ASSERT_EQ(f.actor->fade(), 0.5f);
    const Image half = f.draw();
    const Count at5 = count(half, f, avatar);
    EXPECT_EQ(at5.stray, 0);
    switch (c.half) {
      case Half::Dithered:
        // Every pixel is either the avatar's or the background's, about
        // half of them each.
        EXPECT_EQ(at5.halfway + at5.other, 0);
        EXPECT_GT(at5.avatar, area * 3 / 10);
        EXPECT_GT(at5.background, area * 3 / 10);
        break;
      case Half::Blended:
        EXPECT_EQ(at5.halfway, area);
        break;
      case Half::Hidden:
        EXPECT_EQ(at5.background, area);
        break;
    }

    f.s.tree.step(100.0);
    ASSERT_EQ(f.actor->fade(), 1.0f);
    const Image in = f.draw();
    const Count at1 = count(in, f, avatar);
    EXPECT_EQ(c.shown ? at1.avatar : at1.background, area);
    EXPECT_EQ(at1.stray, 0);

    if (c.golden) {
      const std::string stem = c.golden;
      test::expect_matches_golden(out, stem + "_0.png");
      test::expect_matches_golden(half, stem + "_0_5.png");
      test::expect_matches_golden(in, stem + "_1.png");
    }
  }
}

}  // namespace
