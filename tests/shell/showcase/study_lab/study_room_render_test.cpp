// A study room drawn through EGL: a desk with a candlestick and a globe,
// lit by its candle and a moonlit window, seen from the hero preset; then
// the warm-up shield over it, which leaves nothing of the room in view.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/render/shader.h"
#include "shell/showcase/study_lab/rooms/belfry_room.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/showcase/study_lab/study_room_base.h"
#include "tests/shell/showcase/showcase_render.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

void keep(const Image& img, const std::string& name) {
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(img.save_png(fs::join(dir, name)), Error::Ok) << dir;
}

// The share of the image's pixels whose mean channel is below `level`.
float share_below(const Image& img, float level) {
  int dim = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const Color c = img.get_pixel(x, y);
      dim += (c.r + c.g + c.b) / 3.0f < level;
    }
  }
  return float(dim) / float(img.width() * img.height());
}

class StudyRoomRender : public test::ShowcaseRender {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0.4f, 0.1f, 0.1f), 44.0f));
    shared = fs::join(t.user_dir(), "study/shared");
    test::write_shared_props(shared);
    room = t.tree().root()->add_child(std::make_unique<test::HookedRoom>());
    room->folders = {shared, fs::join(t.user_dir(), "study/library")};
    room->world = [](test::HookedRoom& r) {
      primitives::BoxShape desk;
      desk.size = Vec3(1.5f, 0.78f, 0.85f);
      auto* top = r.make_child<MeshInstance>(primitives::box(desk), "Desk");
      top->set_material_override(r.make_lightmapped_material(Color::from_rgba8(0xe8, 0xd5, 0xbe)));
      top->set_position(Vec3(0.0f, 0.39f, 0.4f));
      r.spawn_candlestick(r, Vec3(-0.35f, 0.78f, 0.24f), 3.0f, 1.6f, 4.5f, true, 0.0f);
      r.spawn_condenser_globe(r, Vec3(-0.08f, 0.78f, 0.34f), Vec3(0.18f, 0.9f, 0.42f), 3.0f);
      r.add_area_window_light(r, Vec3(-2.4f, 2.0f, -0.4f), Vec3(0.0f, 0.9f, 0.35f), Vec2(1.4f, 2.2f),
                              Color::from_rgba8(0x84, 0xb2, 0xff), 3.8f, 9.0f);
    };
    room->build_room();
    room->tick(0.5);
    const CameraPreset hero = room->get_camera_presets().at("cam_hero");
    camera->look_at_from_position(hero.pos, hero.target);
    camera->set_fov(hero.fov);
    camera->set_cull_mask(StudyRoomBase::STUDIO_LAYER);
    camera->set_environment(room->environment);
    camera->make_current();
  }

  std::string shared;
  test::HookedRoom* room = nullptr;
};

TEST_F(StudyRoomRender, TheRoomShowsFromItsHeroPresetAndTheShieldBlacksOutAllItCovers) {
  const Image lit = draw();
  ASSERT_FALSE(lit.is_empty());
  keep(lit, "study_room_hero.png");
  // The desk fills the middle of the view, lit and unlike the clear colour.
  const Color middle = lit.get_pixel(80, 90);
  EXPECT_GT(middle.r + middle.g + middle.b, 0.05f);
  EXPECT_FALSE(std::abs(middle.r - 0.4f) < 0.02f && std::abs(middle.g - 0.1f) < 0.02f);

  room->add_child(StudyRoomBase::warmup_shield(StudyRoomBase::STUDIO_LAYER));
  const Image shielded = draw();
  ASSERT_FALSE(shielded.is_empty());
  keep(shielded, "study_room_shielded.png");
  for (int y = 0; y < shielded.height(); y += 3) {
    for (int x = 0; x < shielded.width(); x += 3) {
      const Color c = shielded.get_pixel(x, y);
      // Black up to the output's dithering of a level or two.
      ASSERT_LT(c.r + c.g + c.b, 0.03f) << x << "," << y;
    }
  }
}

// The belfry on a fixture shell: floorboards, a brick back wall and a
// pane, its desk props and lights, from its hero preset.
class BelfryRender : public test::ShowcaseRender {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0.4f, 0.1f, 0.1f), 62.0f)); }
};

TEST_F(BelfryRender, TheAtticIsDrawnFromItsHeroPresetWithItsFloorLit) {
  const std::string root = fs::join(t.user_dir(), "study");
  const std::string shared = fs::join(root, "shared");
  test::write_shared_props(shared);
  test::PropModel::write(fs::join(root, "belfry_v3"), "belfry.glb",
                         {{.name = "Belfry_old_wood_floor", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.5f}},
                          {.name = "Belfry_VeruzBrick", .lo = {-3.0f, 0.0f, -3.3f}, .hi = {3.0f, 5.0f, -3.1f}},
                          {.name = "BelfryWindowGlass", .lo = {-3.3f, 1.0f, 0.5f}, .hi = {-3.25f, 2.5f, 1.5f}}});
  auto* room = t.tree().root()->add_child(std::make_unique<BelfryRoom>());
  room->folders = {shared, fs::join(root, "library")};
  room->build_room();
  room->tick(0.8);
  const CameraPreset hero = room->get_camera_presets().at("cam_hero");
  camera->look_at_from_position(hero.pos, hero.target);
  camera->set_cull_mask(StudyRoomBase::STUDIO_LAYER);
  camera->set_environment(room->environment);
  camera->make_current();
  const Image img = draw();
  ASSERT_FALSE(img.is_empty());
  keep(img, "belfry_hero.png");
  // The floor fills the bottom of the view, drawn and lit.
  const Color floor = img.get_pixel(80, 110);
  EXPECT_FALSE(std::abs(floor.r - 0.4f) < 0.02f && std::abs(floor.g - 0.1f) < 0.02f);
}

TEST_F(StudyRoomRender, TheBelfryRainShaderTextCompilesAndDeclaresElapsed) {
  auto rain = Shader::from_code(BelfryRoom::RAIN_SHADER);
  ASSERT_TRUE(rain->ok());
  EXPECT_NE(rain->find_uniform("elapsed"), nullptr);
  const gl::PrewarmResult r = gl->prewarm({rain});
  for (const auto& f : r.failures) ADD_FAILURE() << f.shader << ": " << f.message;
  EXPECT_EQ(r.drawn, 1);
}


TEST_F(BelfryRender, TheTreesDistantCanopyLeafVariantBuildsOnTheRenderer) {
  const std::string assets = fs::join(t.user_dir(), "study/conservatory_v2");
  test::PropModel::write(assets, "tree.glb", {{.name = "tree_leaves"}});
  auto* room = t.tree().root()->add_child(std::make_unique<ConservatoryRoom>());
  room->_asset_dir = assets;
  ASSERT_NE(room->_plant("tree", Vec3(-4.7f, -0.52f, -5.9f), 0.45f, 1.3f), nullptr);
  ASSERT_NE(room->distant_leaf_shader(), nullptr);
  const gl::PrewarmResult r = gl->prewarm({room->distant_leaf_shader()});
  for (const auto& f : r.failures) ADD_FAILURE() << f.shader << ": " << f.message;
  EXPECT_EQ(r.drawn, 1);
}

// The conservatory on a fixture glasshouse (wet slate, moss stone and a
// pane), from its hero preset; then the warm-up shield over all of it.
TEST_F(BelfryRender, TheConservatoryIsDrawnFromItsHeroPresetAndTheShieldBlacksItOut) {
  const std::string root = fs::join(t.user_dir(), "study");
  const std::string shared = fs::join(root, "shared");
  test::write_shared_props(shared);
  t.tree().os().set_env("ORVANE_CONSERVATORY_ASSETS", std::nullopt);
  test::PropModel::write(fs::join(root, "conservatory_v2"), "glasshouse.glb",
                         {{.name = "WetSlate", .lo = {-3.0f, -0.05f, -4.0f}, .hi = {3.0f, 0.0f, 4.0f}},
                          {.name = "MossStone", .lo = {-3.0f, 0.0f, -4.0f}, .hi = {3.0f, 0.7f, -3.8f}},
                          {.name = "ConservatoryGlass", .lo = {-3.0f, 0.7f, -4.0f}, .hi = {3.0f, 4.0f, -3.95f}}});
  auto* room = t.tree().root()->add_child(std::make_unique<ConservatoryRoom>());
  room->folders = {shared, fs::join(root, "library")};
  room->build_room();
  room->tick(0.5);
  const CameraPreset hero = room->get_camera_presets().at("cam_hero");
  camera->look_at_from_position(hero.pos, hero.target);
  camera->set_fov(hero.fov);
  camera->set_cull_mask(ConservatoryRoom::ROOM_LAYERS);
  camera->set_environment(room->environment);
  camera->make_current();
  const Image img = draw();
  ASSERT_FALSE(img.is_empty());
  keep(img, "conservatory_hero.png");
  // The slate fills the bottom of the view, drawn over the clear colour.
  const Color floor = img.get_pixel(80, 110);
  EXPECT_FALSE(std::abs(floor.r - 0.4f) < 0.02f && std::abs(floor.g - 0.1f) < 0.02f);
  // A night room: the view is dim (over nine tenths of it below mid-grey
  // on the fixtures), the mist outside the glass no pale wall.
  EXPECT_GT(share_below(img, 0.5f), 0.85f);

  room->add_child(StudyRoomBase::warmup_shield(ConservatoryRoom::ROOM_LAYERS));
  const Image shielded = draw();
  ASSERT_FALSE(shielded.is_empty());
  keep(shielded, "conservatory_shielded.png");
  int lit = 0;
  for (int y = 0; y < shielded.height(); y += 3) {
    for (int x = 0; x < shielded.width(); x += 3) {
      const Color c = shielded.get_pixel(x, y);
      lit += c.r + c.g + c.b >= 0.03f;
    }
  }
  EXPECT_EQ(lit, 0);
}

}  // namespace
}  // namespace orv::shell
