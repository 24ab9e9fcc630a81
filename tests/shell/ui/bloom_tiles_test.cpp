// The launcher's tile look: what a tile is built of in each flavour, its
// caption fitting, and the per-frame values: spring pop, hover point,
// ripple, fade, creative fill and the creative reveal.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/ui/bloom_tiles.h"
#include "tests/support/tree_fixture.h"

using namespace orv;
using orv::shell::BloomFlavour;
using orv::shell::BloomTiles;
using orv::shell::Spatial;
using orv::shell::TileFrame;
using orv::shell::TileLayout;

namespace {

// The two arrays run in parallel by index, which is also the tile's place in the row. The key
// "fun" carries the caption "Creative", so tests that look up the creative tile ask for "fun".
const char* kMain[] = {"create", "browser", "companion", "fun", "settings"};
const char* kCaptions[] = {"Create", "Browser", "Companion", "Creative", "Settings"};

// A null material or an absent parameter reads as -99, which no test expects, so the comparison
// fails with a visible number instead of a crash.
float value(const std::shared_ptr<ShaderMaterial>& m, std::string_view name) {
  return m ? value_as_float(m->get_parameter(name)).value_or(-99.0f) : -99.0f;
}
Vec2 vec2(const std::shared_ptr<ShaderMaterial>& m, std::string_view name) {
  return m ? value_as_vec2(m->get_parameter(name)).value_or(Vec2(-99.0f)) : Vec2(-99.0f);
}
// The smoothstep curve 3u² - 2u³ with its input clamped, written out here so that expected values
// do not come from the code under test. For example 0.3 gives 0.09 · 2.4 = 0.216, while 0, 0.5 and
// 1 map to themselves.
float ease(double x) {
  const double u = std::clamp(x, 0.0, 1.0);
  return float(u * u * (3 - 2 * u));
}

// A launcher's row of faces, placed on the arc as the launcher places them.
struct Row {
  // The tree has to be declared first: root's initializer uses it, and members are destroyed in
  // reverse order, so the tiles go before the tree that holds their nodes.
  test::TempTree t;
  Node3D* root = t.tree().root()->make_child<Node3D>("Bloom");
  BloomTiles tiles;

  explicit Row(BloomFlavour flavour = BloomFlavour::Standard, bool advert_sites = false) : tiles(flavour) {
    root->set_position(Vec3(0.0f, 1.4f, -0.7f));
    for (int i = 0; i < 5; ++i) {
      const std::string key = advert_sites && i == 2 ? "sites" : kMain[i];
      // The five tiles stand at x = -0.26, -0.13, 0, 0.13 and 0.26. Each is moved forward by x² /
      // 1.72 and turned by atan2(x, 0.86) toward the centre; the middle one, index 2, is the one
      // that "sites" replaces.
      const float x = float(i - 2) * 0.13f;
      add({key, i, Vec2(0.118f, 0.044f), 0.022f, 0.0102f, 0.0066f, advert_sites && i == 2 ? "3D Sites" : kCaptions[i]},
          Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), -std::atan2(x, 0.86f)), Vec3(x, 0.0f, x * x / 1.72f)));
    }
    // The close button takes index 5, after the row, and its empty caption means that no caption
    // label is built for it.
    add({"close", 5, Vec2(0.038f), 0.019f, 0.0092f, 0.0056f, ""}, Transform3D(Basis(), Vec3(0.0f, -0.058f, 0.0f)));
  }
  void add(const TileLayout& layout, const Transform3D& at) {
    auto* face = root->make_child<Node3D>("Face");
    face->set_transform(at);
    // A fatal assertion returns from the function it stands in and so needs a void one. That is
    // why the constructor builds its tiles through this method.
    ASSERT_NE(tiles.build(face, layout), nullptr);
  }
  // The pointer is dereferenced without a check, so the key must be one that this row has built.
  BloomTiles::Tile& tile(std::string_view key) { return *tiles.tile(key); }
  // The launcher's opening: ripples idle, no tile hovered yet, one frame
  // with no time step and the fade marked changed.
  void open(float fade_level = 0.0f, bool creative = false, std::optional<Vec3> hover = std::nullopt,
            const std::string& shown = "") {
    // Both resets come before the frame. With the last hovered tile forgotten, a tile that is
    // already under the pointer at opening counts as newly hovered and starts its ripple.
    tiles.ripple_idle();
    tiles.clear_last_hovered();
    tiles.animate({0.0, shown, true, fade_level, true, hover, creative});
  }
  void frame(const std::string& shown, double dt = 1.0 / 60.0, bool open = true, bool creative = false,
             std::optional<Vec3> hover = std::nullopt) {
    // An ordinary frame reports a full fade that has not changed. Tests that expect no material
    // writes at rest depend on that flag being false.
    tiles.animate({dt, shown, false, 1.0f, open, hover, creative});
  }
};

}  // namespace

TEST(BloomTiles, EachTileIsAHaloBehindARefractingLensWithItsMarks) {
  struct Case {
    const char* what;
    BloomFlavour flavour;
    bool sites;
    const char* key;
    Color base;
    float rim, frost, ink, spread, intensity;
    const char* icon;
    bool pip;
  };
  const Color smoke = BloomTiles::CRYSTAL_SMOKE;
  const Case cases[] = {
      {"a main tile", BloomFlavour::Standard, false, "browser", smoke, 1.18f, 1.4f, 0.18f, 0.022f, 0.27f, "browser", false},
      {"the companion has a pip", BloomFlavour::Standard, false, "companion", smoke, 1.18f, 1.4f, 0.18f, 0.022f, 0.27f,
       "companion", true},
      {"the close button", BloomFlavour::Standard, false, "close", BloomTiles::DISMISS_SMOKE, 1.08f, 1.25f, 0.0f,
       0.016f, 0.24f, "close", false},
      {"sites in the advert flavour", BloomFlavour::Advert, true, "sites", BloomTiles::ADVERT_COBALT, 1.18f, 1.4f, 0.18f,
       0.022f, 0.27f, "box", false},
      {"other advert tiles", BloomFlavour::Advert, true, "fun", smoke.with_alpha(0.83f), 1.18f, 1.4f, 0.18f, 0.022f,
       0.27f, "fun", true},
      {"the advert close button", BloomFlavour::Advert, true, "close", smoke.with_alpha(0.83f), 1.08f, 1.25f, 0.0f,
       0.016f, 0.24f, "close", false},
      {"a gallery entry", BloomFlavour::GalleryPreview, false, "fun", smoke, 1.18f, 1.4f, 0.18f, 0.022f, 0.27f, "ring",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flavour is given to the tiles at construction, so each case needs a row of its own.
    Row row(c.flavour, c.sites);
    BloomTiles::Tile& t = row.tile(c.key);
    auto body = t.body_material();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->shader(), Spatial::refract_glass_shader(row.t.tree()));
    EXPECT_EQ(body->render_priority(), Spatial::CONTROL_PRIORITY);
    EXPECT_EQ(value_as_color(body->get_parameter("base_color")), c.base);
    EXPECT_EQ(value_as_color(body->get_parameter("accent_color")), Spatial::ORVANE_COBALT);
    EXPECT_FLOAT_EQ(value(body, "rim_strength"), c.rim);
    EXPECT_FLOAT_EQ(value(body, "frost_lod"), c.frost);
    EXPECT_FLOAT_EQ(value(body, "ior_bend"), 0.048f);
    EXPECT_FLOAT_EQ(value(body, "ink_pillow"), c.ink);
    // Phases come from the tile's index, so neighbours do not shimmer in step: "fun" at index 3
    // gets 0.63 here and 3.45 for its halo.
    EXPECT_FLOAT_EQ(value(body, "shimmer_phase"), float(t.index) * 0.21f);
    // The expected lens is asked for with the size and radius the tile kept, and with the two
    // depth values the row passed in, which are smaller for the close button.
    EXPECT_EQ(t.body->mesh(), Spatial::convex_lens(row.t.tree(), t.size.x, t.size.y, t.radius,
                                                   c.key == std::string("close") ? 0.0092f : 0.0102f,
                                                   c.key == std::string("close") ? 0.0056f : 0.0066f, 14, 7));
    EXPECT_LT(t.body->position().z, 0.0f) << "half its depth behind the face";
    auto halo = t.halo_material();
    EXPECT_FLOAT_EQ(value(halo, "spread"), c.spread);
    EXPECT_FLOAT_EQ(value(halo, "base_intensity"), c.intensity);
    EXPECT_FLOAT_EQ(value(halo, "phase"), float(t.index) * 1.15f);
    // Along the face's normal the order is halo, body, face. Changing one offset alone can put the
    // glow in front of the glass.
    EXPECT_LT(t.halo->position().z, t.body->position().z) << "behind the body";
    // The icon does not simply follow the key: in the cases above "sites" shows "box", and the
    // gallery flavour gives "fun" the icon "ring".
    EXPECT_EQ(Spatial::icon_material(t.icon)->albedo_texture, Spatial::icon_texture(row.t.tree(), c.icon));
    EXPECT_EQ(Spatial::icon_material(t.icon_shadow)->render_priority(), Spatial::FOREGROUND_PRIORITY - 1);
    EXPECT_EQ(Spatial::icon_material(t.icon_shadow)->albedo_color, BloomTiles::TEXT_SHADOW);
    EXPECT_GT(t.icon->position().z, t.icon_shadow->position().z);
    EXPECT_EQ(t.caption == nullptr, c.key == std::string("close"));
    ASSERT_EQ(t.pip != nullptr, c.pip);
    if (t.pip) {
      // A newly built pip is hidden; it takes an active level to show it.
      EXPECT_FALSE(t.pip->is_visible());
      EXPECT_EQ(t.pip_material()->shader(), Spatial::panel_glass_shader(row.t.tree())) << "no refraction";
      EXPECT_EQ(t.pip_material()->render_priority(), Spatial::KNOB_PRIORITY);
      // The pip sits 0.0102 m in from the tile's right edge: 0.059 - 0.0102 = 0.0488 m from the
      // centre.
      EXPECT_NEAR(t.pip->position().x, 0.118f / 2 - 0.0102f, 1e-6f);
    }
  }
}

TEST(BloomTiles, ACaptionShrinksToItsRoomAndCentresWithItsIcon) {
  Row row;
  struct Case {
    const char* what;
    const char* key;
    std::string text;
    // Width left for the caption, in metres. The subtraction in the first case comes to 0.0684,
    // the figure the second case uses directly; a tile with a pip has 0.006 less, hence 0.0624.
    float room;
    float shift;  // of the group, for the pip
  };
  const Case cases[] = {
      {"a short caption", "create", "Create", 0.118f - 0.0168f - 0.0068f - 0.016f - 0.01f, 0.0f},
      {"a long caption", "browser", "A caption much too long for a tile", 0.0684f, 0.0f},
      {"beside the pip", "fun", "Creative Mode and more", 0.0624f, -0.0024f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    row.tiles.set_tile_label(c.key, c.text);
    BloomTiles::Tile& t = row.tile(c.key);
    const float width = Spatial::label_width(t.caption);
    EXPECT_LE(width, c.room * 1.0001f);
    EXPECT_LE(t.caption->pixel_size(), 0.000246f);
    // A caption at the full 0.000246 may be narrower than its room. One that was shrunk must fill
    // the room exactly, which catches shrinking by too much as well as by too little.
    if (t.caption->pixel_size() < 0.000246f) {
      EXPECT_NEAR(width, c.room, 1e-6f) << "shrunk to exactly its room";
    }
    // Icon, gap and caption are centred as one group, then moved 2.4 mm left if there is a pip.
    // The caption is left-aligned, so its x is its left edge, while the icon's x is its middle;
    // hence the half icon width in one line and the full width in the next.
    const float content = BloomTiles::ICON_WIDTH + BloomTiles::LABEL_GAP + width;
    const float start = -content / 2 + c.shift;
    EXPECT_NEAR(t.icon->position().x, start + BloomTiles::ICON_WIDTH / 2, 1e-6f);
    EXPECT_NEAR(t.caption->position().x, start + BloomTiles::ICON_WIDTH + BloomTiles::LABEL_GAP, 1e-6f);
    EXPECT_EQ(t.caption->horizontal_alignment(), TextLabel::HAlign::Left);
    EXPECT_EQ(t.caption_shadow->text(), c.text);
    // The shadow has to follow the shrunk size and the new x, or it would stand out beside the
    // letters. It differs from the caption by 0.7 mm downward.
    EXPECT_FLOAT_EQ(t.caption_shadow->pixel_size(), t.caption->pixel_size());
    EXPECT_FLOAT_EQ(t.caption_shadow->position().x, t.caption->position().x);
    EXPECT_NEAR(t.caption_shadow->position().y, t.caption->position().y - 0.0007f, 1e-7f);
    EXPECT_FLOAT_EQ(t.icon_shadow->position().x, t.icon->position().x);
  }
  // The advert flavour's letters are larger.
  Row ad(BloomFlavour::Advert, true);
  // "Create" is short enough to keep its full size, so this reads the flavour's own letter size
  // and not a fitted one.
  EXPECT_FLOAT_EQ(ad.tile("create").caption->pixel_size(), 0.00027f);
}

TEST(BloomTiles, TheOpeningFrameJumpsToItsTargetsAndWritesEveryFade) {
  Row row;
  // The mouse rests far to the right of "browser": its point is clamped to
  // 46 % of the tile, in the tile's own plane.
  Node3D* browser_body = row.tile("browser").body;
  // Hover points are passed in world space. The row is raised and pushed back and this tile is
  // turned, so the result is right only if the point is brought back into the body's own frame.
  const Vec3 far_right = browser_body->to_global(Vec3(0.2f, 0.01f, 0.0f));
  row.open(0.3f, true, far_right, "browser");
  for (const BloomTiles::Tile& t : row.tiles.tiles()) {
    SCOPED_TRACE(t.key);
    // The level is smoothed before it is written: 0.3 becomes 0.216. The icon's shadow multiplies
    // that by its own 0.78, which gives about 0.168.
    EXPECT_FLOAT_EQ(value(t.body_material(), "fade"), ease(0.3));
    EXPECT_FLOAT_EQ(value(t.halo_material(), "fade"), ease(0.3));
    if (t.caption) {
      EXPECT_FLOAT_EQ(t.caption->modulate().a, ease(0.3));
    }
    EXPECT_FLOAT_EQ(Spatial::icon_material(t.icon)->albedo_color.a, ease(0.3));
    EXPECT_NEAR(Spatial::icon_material(t.icon_shadow)->albedo_color.a, 0.78f * ease(0.3), 1e-6f);
    // -0.2 is the idle phase, at which no ripple runs. "browser" is under the pointer at opening,
    // so its ripple has just begun at 0.
    EXPECT_FLOAT_EQ(value(t.body_material(), "ripple_phase"), t.key == "browser" ? 0.0f : -0.2f);
  }
  const Vec2 point = vec2(row.tile("browser").body_material(), "hover_pos_local");
  // x is held at 0.118 · 0.46 = 0.0543 instead of 0.2. y = 0.01 lies within its limit and passes
  // through unchanged.
  EXPECT_NEAR(point.x, 0.118f * 0.46f, 1e-6f);
  EXPECT_NEAR(point.y, 0.01f, 1e-6f);
  EXPECT_EQ(vec2(row.tile("create").body_material(), "hover_pos_local"), Vec2(0.0f));
  // The opening frame has no time step, so a fill that moved at its normal rate would still be at
  // zero here.
  EXPECT_FLOAT_EQ(row.tiles.creative_fill(), 1.0f) << "the liquid is at its target at once";
  EXPECT_FLOAT_EQ(value(row.tile("fun").body_material(), "creative_fill"), 1.0f);
  // A frame later the hover point follows by min(16 dt, 1) of the way.
  const Vec3 centre_ish = browser_body->to_global(Vec3(0.0f));
  row.frame("browser", 0.02, true, true, centre_ish);
  // With dt = 0.02 the point covers 16 · 0.02 = 0.32 of the way to the centre, leaving 0.0543 ·
  // 0.68 = 0.0369.
  EXPECT_NEAR(vec2(row.tile("browser").body_material(), "hover_pos_local").x, 0.118f * 0.46f * (1.0f - 0.32f), 1e-6f);
}

TEST(BloomTiles, AHoveredTilePopsOnItsSpringAndWritesNothingOnceAtRest) {
  Row row;
  row.open(1.0f);
  BloomTiles::Tile& t = row.tile("settings");
  // Taken before any hovering frame, because the pop moves and scales this same transform.
  const Transform3D rest = t.face->transform();
  row.frame("settings");
  // The later checks are built from the spring's own position, so they hold whatever its
  // stiffness: one value drives both materials, the outward shift and the scale, which reaches
  // 1.044 at full hover.
  const float v = t.spring.position;
  ASSERT_GT(v, 0.0f);
  EXPECT_FLOAT_EQ(value(t.body_material(), "hover"), v);
  EXPECT_FLOAT_EQ(value(t.halo_material(), "hover"), v);
  const Vec3 outward = normalized(rest.basis[2]);
  EXPECT_TRUE(is_equal_approx(t.face->transform().origin, rest.origin + outward * (v * BloomTiles::HOVER_POP), 1e-6f));
  EXPECT_NEAR(glm::length(t.face->transform().basis[0]), 1.0f + 0.044f * v, 1e-5f);
  EXPECT_TRUE(is_equal_approx(normalized(t.face->transform().basis[2]), outward, 1e-5f)) << "still facing the arc's centre";
  for (int i = 0; i < 120; ++i) row.frame("settings");
  // Two seconds of frames end at exactly 1 with no velocity, not merely near it. A spring that
  // only crept toward its target would never count as at rest, and its tile would be written again
  // in each frame.
  EXPECT_EQ(t.spring, (shell::SpringState{1.0f, 0.0f}));
  EXPECT_TRUE(is_equal_approx(t.face->transform().origin, rest.origin + outward * BloomTiles::HOVER_POP, 1e-6f));
  // At rest, in place and idle, with the fade unchanged: nothing is written
  // (the creative tile is the exception).
  std::vector<std::uint64_t> before;
  for (const BloomTiles::Tile& each : row.tiles.tiles()) {
    // version() serves as a write counter. Body and halo go in as a pair for each tile, so the
    // loop below must step over two entries when it skips the creative tile, or later tiles would
    // be compared with the wrong counts.
    before.push_back(each.body_material()->version());
    before.push_back(each.halo_material()->version());
  }
  row.frame("settings");
  std::size_t i = 0;
  for (const BloomTiles::Tile& each : row.tiles.tiles()) {
    SCOPED_TRACE(each.key);
    if (each.key == "fun") {
      i += 2;
      continue;
    }
    EXPECT_EQ(each.body_material()->version(), before[i++]);
    EXPECT_EQ(each.halo_material()->version(), before[i++]);
  }
  // Let go: it settles back at its rest.
  for (int k = 0; k < 120; ++k) row.frame("");
  EXPECT_TRUE(is_equal_approx(t.face->transform().origin, rest.origin, 1e-7f));
  EXPECT_FLOAT_EQ(value(t.body_material(), "hover"), 0.0f);
}

TEST(BloomTiles, ATileHoveredWithoutABreakRipplesOnce) {
  Row row;
  row.open(1.0f);
  std::vector<std::string> cues;
  row.tiles.hover_began.connect([&](std::string key) { cues.push_back(key); });
  auto ripple = [&](const char* key) { return value(row.tile(key).body_material(), "ripple_phase"); };
  // With no time step the phase can be seen at its exact start.
  row.frame("create", 0.0);
  EXPECT_FLOAT_EQ(ripple("create"), 0.0f) << "a ripple starts when the tile becomes hovered";
  int frames = 0;
  // The limit of 100 frames keeps a ripple that never ends from hanging the test.
  while (ripple("create") >= 0.0f && frames < 100) {
    row.frame("create", 0.01);
    ++frames;
  }
  // The phase is time over RIPPLE_SECONDS and runs a little past 1, to 1.05, before it drops to
  // idle. The small subtraction keeps a rounding error from pushing a whole number of frames up to
  // the next.
  EXPECT_EQ(frames, int(std::ceil(1.05 * BloomTiles::RIPPLE_SECONDS / 0.01 - 1e-9)));
  EXPECT_FLOAT_EQ(ripple("create"), -0.2f);
  for (int k = 0; k < 100; ++k) row.frame("create", 0.01);
  EXPECT_FLOAT_EQ(ripple("create"), -0.2f) << "still hovered: no second ripple";
  row.frame("browser", 0.01);
  row.frame("create", 0.01);
  EXPECT_GE(ripple("create"), 0.0f) << "back after another tile";
  for (int k = 0; k < 60; ++k) row.frame("create", 0.01);
  row.frame("", 0.01);
  row.frame("create", 0.01);
  EXPECT_GE(ripple("create"), 0.0f) << "back after nothing";
  // The signal fires once for each fresh hover: "create" three times and "browser" once between,
  // and not again while a tile stays hovered.
  EXPECT_EQ(cues, (std::vector<std::string>{"create", "browser", "create", "create"}));
  // While closed no hover starts anything.
  cues.clear();
  row.frame("settings", 0.01, false);
  EXPECT_TRUE(cues.empty());
  EXPECT_FLOAT_EQ(ripple("settings"), -0.2f);
}

TEST(BloomTiles, TheCreativeLiquidFillsAndDrainsAtItsRatesAndTheSurgeDecays) {
  Row row;
  row.open(1.0f, false);
  row.tiles.surge();
  row.frame("", 0.23, true, true);
  // Filling takes 0.46 s, so 0.23 s gives one half. The surge falls over 0.58 s from 1 and stands
  // at about 0.603.
  EXPECT_NEAR(row.tiles.creative_fill(), 0.23f / 0.46f, 1e-5f);
  EXPECT_NEAR(row.tiles.creative_surge(), 1.0f - 0.23f / 0.58f, 1e-5f);
  EXPECT_FLOAT_EQ(value(row.tile("fun").body_material(), "creative_fill"), ease(0.5));
  EXPECT_FLOAT_EQ(value(row.tile("fun").body_material(), "creative_surge"), row.tiles.creative_surge());
  // A full second overshoots both durations, so this checks that the fill stops at 1 and the surge
  // at 0.
  row.frame("", 1.0, true, true);
  EXPECT_FLOAT_EQ(row.tiles.creative_fill(), 1.0f);
  EXPECT_FLOAT_EQ(row.tiles.creative_surge(), 0.0f);
  row.frame("", 0.17, true, false);
  // Draining is faster than filling: 0.34 s for the whole way, so 0.17 s takes off one half.
  EXPECT_NEAR(row.tiles.creative_fill(), 1.0f - 0.17f / 0.34f, 1e-5f);
  // Closed, the frame time counts as none: the liquid is at its target.
  row.tiles.surge();
  row.frame("", 0.05, false, true);
  EXPECT_FLOAT_EQ(row.tiles.creative_fill(), 1.0f);
  EXPECT_FLOAT_EQ(row.tiles.creative_surge(), 1.0f) << "and the surge waits";
}

TEST(BloomTiles, TheRevealWaitsWhileClosedAndResumesOnReopening) {
  Row row;
  row.tiles.start_reveal();
  BloomTiles::Tile& fun = row.tile("fun");
  // Closed frames do not move the clock.
  for (int i = 0; i < 30; ++i) row.frame("", 0.02, false, true);
  EXPECT_EQ(row.tiles.reveal_clock(), 0.0);
  // The opening frame has no time step and adds nothing to the reveal clock, so the 25 frames
  // after it make exactly 0.5 s.
  row.open(1.0f, true);
  for (int i = 0; i < 25; ++i) row.frame("", 0.02, true, true);
  EXPECT_NEAR(row.tiles.reveal_clock(), 0.5, 1e-9);
  // The reveal lasts 1.15 s and each effect has its own window within it. Here u is about 0.435:
  // presence has reached 0.65, the wave 0.49, the caption 0.77, and the scale is almost back at 1.
  double u = 0.5 / 1.15;
  EXPECT_NEAR(value(fun.body_material(), "unlock_presence"), ease(u / 0.72), 1e-5f);
  EXPECT_NEAR(value(fun.body_material(), "unlock_wave"), -0.08 + 1.34 * ease((u - 0.04) / 0.88), 1e-5f);
  // The sine pulse peaks at 0.48, so with the creative mode on its level of 1 wins and the pulse
  // does not show.
  EXPECT_NEAR(value(fun.body_material(), "active"), std::max(1.0, 0.48 * std::sin(M_PI * u)), 1e-5f);
  EXPECT_NEAR(fun.caption->modulate().a, ease((u - 0.16) / 0.4), 1e-5f);
  EXPECT_NEAR(glm::length(fun.face->transform().basis[0]), 0.92f + 0.08f * ease(u / 0.48), 1e-5f);
  EXPECT_FALSE(fun.pip->is_visible()) << "hidden until the reveal has finished";
  // Closing interrupts it; reopening resumes where it stopped.
  for (int i = 0; i < 30; ++i) row.frame("", 0.02, false, true);
  EXPECT_NEAR(row.tiles.reveal_clock(), 0.5, 1e-9);
  row.open(1.0f, true);
  row.tiles.set_active("fun", 1.0f);  // the launcher's refresh at opening
  row.frame("", 0.02, true, true);
  EXPECT_FALSE(fun.pip->is_visible()) << "still revealing";
  // The clock goes from 0.52 to 1.32 s, past the end at 1.15. The frame that finishes the reveal
  // must leave the resting values behind, including the pip held back until then, since a finished
  // reveal writes no more of its own.
  for (int i = 0; i < 40; ++i) row.frame("", 0.02, true, true);
  EXPECT_FALSE(row.tiles.revealing());
  EXPECT_TRUE(fun.pip->is_visible());
  EXPECT_FLOAT_EQ(value(fun.body_material(), "unlock_wave"), -0.3f);
  EXPECT_FLOAT_EQ(value(fun.body_material(), "unlock_presence"), 1.0f);
  EXPECT_FLOAT_EQ(value(fun.body_material(), "fade"), 1.0f);
  EXPECT_FLOAT_EQ(fun.caption->modulate().a, 1.0f);
  EXPECT_NEAR(glm::length(fun.face->transform().basis[0]), 1.0f, 1e-6f);
  EXPECT_TRUE(is_equal_approx(fun.face->transform().origin, fun.rest.origin, 1e-7f));
}

TEST(BloomTiles, TheActiveLevelLightsBodyHaloAndPip) {
  Row row;
  row.open(1.0f);
  struct Case {
    float level;
    bool pip;
  };
  // The pip's threshold lies above 0.05 and no higher than 0.06. The levels alternate between lit
  // and unlit, so it has to switch both ways, and no frame runs in between: set_active writes at
  // once.
  for (const Case& c : {Case{1.0f, true}, Case{0.05f, false}, Case{0.06f, true}, Case{0.0f, false}}) {
    SCOPED_TRACE(c.level);
    row.tiles.set_active("companion", c.level);
    BloomTiles::Tile& t = row.tile("companion");
    EXPECT_FLOAT_EQ(value(t.body_material(), "active"), c.level);
    EXPECT_FLOAT_EQ(value(t.halo_material(), "active"), c.level);
    EXPECT_FLOAT_EQ(value(t.pip_material(), "active"), c.level);
    EXPECT_EQ(t.pip->is_visible(), c.pip);
  }
  // A tile without a pip must accept an active level too.
  row.tiles.set_active("browser", 1.0f);
  EXPECT_FLOAT_EQ(value(row.tile("browser").body_material(), "active"), 1.0f);
  EXPECT_EQ(row.tile("browser").pip, nullptr);
}
