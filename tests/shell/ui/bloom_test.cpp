// The launcher's tiles on their arc, its placement in front of a camera and
// its fade in and out.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/ui/bloom.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::Bloom;
using orv::shell::BloomTiles;

namespace {

// A tree holding one camera and one launcher. The flavour's feature is switched on before the
// Bloom is made, so the flavour is already in place when its tiles are built. One 16 ms step then
// runs before a test looks at anything.
struct Launcher {
  test::TempTree t;
  Bloom* bloom = nullptr;
  Camera* camera = nullptr;
  explicit Launcher(const char* flavour = nullptr) {
    if (flavour) t.tree().os().set_feature(flavour, true);
    camera = t.tree().root()->make_child<Camera>("Camera");
    bloom = t.tree().root()->make_child<Bloom>();
    t.tree().step(16);
  }
  // An up vector parallel to the view direction gives no usable basis, so a nearly vertical gaze
  // takes -Z as up. Looking straight down then leaves the camera's right axis on +X, from which
  // the test below expects -Z as the way ahead.
  void look(const Vec3& from, const Vec3& dir) {
    camera->set_global_transform(Transform3D(Basis::looking_at(dir, std::abs(dir.y) > 0.99f ? Vec3(0, 0, -1) : Vec3(0, 1, 0)), from));
  }
  // A missing fade parameter reads as -1, outside the 0 to 1 of a real fade, so it cannot pass for
  // a faded-out tile.
  float body_fade(std::string_view key) {
    auto m = bloom->tiles().tile(key)->body_material();
    return value_as_float(m->get_parameter("fade")).value_or(-1.0f);
  }
};

}  // namespace

TEST(Bloom, TheTilesStandOnAShallowArcWithTheCloseButtonBelow) {
  struct Case {
    const char* what;
    const char* flavour;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"standard", nullptr, {"create", "browser", "companion", "fun", "settings", "close"}},
      {"advert", "pcvr_ad",
       {"create", "browser", "sites", "fun", "settings", "close", "ad_sites", "ad_backyard", "ad_lesson"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launcher l(c.flavour);
    EXPECT_FALSE(l.bloom->is_visible()) << "hidden until opened";
    std::vector<std::string> keys;
    for (const BloomTiles::Tile& t : l.bloom->tiles().tiles()) keys.push_back(t.key);
    EXPECT_EQ(keys, c.keys);
    // The outer tiles turn about 16.8 degrees toward the arc's centre and
    // stand 0.039 m nearer; each face rests half its depth in front.
    const Transform3D outer = l.bloom->face("settings")->transform();
    EXPECT_NEAR(std::atan2(outer.basis[2].x, outer.basis[2].z), -std::atan2(0.26f, 0.86f), 1e-5f);
    EXPECT_NEAR(std::atan2(0.26f, 0.86f) * 180.0f / kPiF, 16.8f, 0.05f);
    // The arc is a parabola standing in for a circle of radius 0.86 m: z = x² / (2 · 0.86), so x =
    // 0.26 gives 0.0676 / 1.72 = 0.0393. The half depth is added along the tile's own turned
    // normal, not along world Z.
    EXPECT_TRUE(is_equal_approx(outer.origin, Vec3(0.26f, 0, 0.26f * 0.26f / 1.72f) + outer.basis[2] * (0.0102f / 2), 1e-6f));
    // The neighbour stands at x = 0.13, where the arc gives 0.0169 / 1.72 = 0.0098. The two tiles'
    // different turns change the half-depth offset by under 0.2 mm, which the tolerance absorbs.
    EXPECT_NEAR(outer.origin.z - l.bloom->face("fun")->transform().origin.z, 0.039f - 0.0098f, 1e-3f);
    const Transform3D close = l.bloom->face("close")->transform();
    EXPECT_TRUE(is_equal_approx(close.origin, Vec3(0, -0.058f, 0.0092f / 2), 1e-6f));
    EXPECT_EQ(close.basis, Basis());
    if (c.flavour) {
      EXPECT_NEAR(l.bloom->face("ad_backyard")->transform().origin.y, Bloom::AD_ROW_HEIGHT, 1e-6f);
      EXPECT_FALSE(l.bloom->face("ad_sites")->is_visible()) << "the cue tiles start hidden";
    }
  }
}

TEST(Bloom, ItOpensSevenTenthsOfAMetreAheadUprightAndWithinItsPitch) {
  struct Case {
    const char* what;
    Vec3 dir;
    Vec3 ahead;  // horizontal
    float pitch; // sine of the elevation
  };
  const Case cases[] = {
      {"level", Vec3(0, 0, -1), Vec3(0, 0, -1), -0.14f},
      {"far up: at most about 9.2 degrees above", normalized(Vec3(0, 2, -1)), Vec3(0, 0, -1), 0.16f},
      {"far down", normalized(Vec3(1, -3, 0)), Vec3(1, 0, 0), -0.34f},
      {"straight down: the camera's right axis decides", Vec3(0, -1, 0), Vec3(0, 0, -1), -0.34f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launcher l;
    const Vec3 eye(0.5f, 1.6f, 0.2f);
    l.look(eye, c.dir);
    EXPECT_TRUE(l.bloom->toggle(l.camera, 1000));
    EXPECT_TRUE(l.bloom->opened());
    const Transform3D at = l.bloom->global_transform();
    // The horizontal part is scaled by sqrt(1 - pitch²) so that the whole direction keeps length
    // one and the launcher stays at DISTANCE at any elevation. A level gaze has pitch -0.14, which
    // at 0.7 m puts it 0.098 m below the eye.
    const Vec3 expect = eye + (c.ahead * std::sqrt(1 - c.pitch * c.pitch) + Vec3(0, c.pitch, 0)) * Bloom::DISTANCE;
    EXPECT_TRUE(is_equal_approx(at.origin, expect, 1e-4f)) << at.origin.x << " " << at.origin.y << " " << at.origin.z;
    EXPECT_TRUE(is_equal_approx(at.basis[1], Vec3(0, 1, 0), 1e-5f)) << "upright";
    EXPECT_TRUE(is_equal_approx(at.basis[2], -c.ahead, 1e-5f)) << "facing the wearer";
  }
  Launcher none;
  EXPECT_FALSE(none.bloom->toggle(nullptr, 0));
  EXPECT_FALSE(none.bloom->opened());
}

TEST(Bloom, ItFadesInOverAFewFramesAndOutUntilHidden) {
  Launcher l;
  l.look(Vec3(0, 1.6f, 0), Vec3(0, 0, -1));
  ASSERT_TRUE(l.bloom->toggle(l.camera, 0));
  EXPECT_TRUE(l.bloom->is_visible());
  EXPECT_FLOAT_EQ(l.body_fade("create"), 0.0f) << "the opening frame writes the fade";
  l.t.tree().step(60);
  // 60 ms reaching one half means a fade-in of 120 ms. The material agrees with the level here
  // because the smoothing curve also passes through 0.5 at its middle.
  EXPECT_NEAR(l.bloom->fade_level(), 0.5f, 1e-5f);
  EXPECT_NEAR(l.body_fade("create"), 0.5f, 1e-5f);
  l.t.tree().step(100);
  EXPECT_FLOAT_EQ(l.bloom->fade_level(), 1.0f);
  EXPECT_FLOAT_EQ(l.body_fade("close"), 1.0f);
  // The result says that the toggle was carried out, not that the launcher is open; opened() tells
  // that.
  EXPECT_TRUE(l.bloom->toggle(l.camera, 0)) << "a second toggle closes";
  EXPECT_FALSE(l.bloom->opened());
  // Fading out is slower: 80 ms for one half, so 160 ms in all. The next 100 ms overshoot that,
  // the level stops at zero, and the node hides and stops processing.
  l.t.tree().step(80);
  EXPECT_NEAR(l.bloom->fade_level(), 0.5f, 1e-5f);
  EXPECT_TRUE(l.bloom->is_visible());
  l.t.tree().step(100);
  EXPECT_FLOAT_EQ(l.bloom->fade_level(), 0.0f);
  EXPECT_FALSE(l.bloom->is_visible());
  EXPECT_FALSE(l.bloom->is_processing());
}
