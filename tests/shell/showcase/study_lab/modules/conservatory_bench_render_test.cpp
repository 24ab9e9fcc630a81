// The fixture workbench drawn through EGL from in front of the bench: the
// oak top with its props and lit wicks, kept as a picture.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/scene/light.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_stand_in.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using test::PropModel;

// Draws the fixture bench once into a small view and checks one pixel where the table top should
// be. SetUp clears the view to a dark red, and the test holds the pixel against that same colour,
// so the two places must change together. In between, the models are written to disk, the room is
// built from them and ticked, and only then is the camera placed and the picture drawn.
class BenchRender : public test::ShowcaseRender {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(160, 120), Color(0.4f, 0.1f, 0.1f), 50.0f)); }
};

TEST_F(BenchRender, TheFixtureBenchIsDrawnWithItsTopPropsAndFlames) {
  const std::string root = fs::join(t.user_dir(), "study");
  const std::string shared = fs::join(root, "shared"), library = fs::join(root, "library");
  const std::string table_dir = fs::join(root, "conservatory_v4/table");
  test::write_shared_props(shared);
  PropModel::write(library, "wooden_table_02.glb",
                   {{.name = "TableTop", .lo = {-0.55f, 0.77f, -0.35f}, .hi = {0.55f, 0.799f, 0.35f}},
                    {.name = "TableLegs", .lo = {-0.5f, 0.0f, -0.3f}, .hi = {0.5f, 0.77f, 0.3f}}});
  PropModel::write(table_dir, "porcelain_lamp.glb",
                   {{.name = "Body", .material = "vintage_oil_lamp", .lo = {-0.05f, 0.0f, -0.05f}, .hi = {0.05f, 0.3f, 0.05f}},
                    {.name = "Chimney", .material = "chimney", .lo = {-0.03f, 0.3f, -0.03f}, .hi = {0.03f, 0.42f, 0.03f}}});
  PropModel::write(table_dir, "candelabrum.glb", {{.name = "Tallow", .lo = {-0.1f, 0.0f, -0.02f}, .hi = {0.1f, 0.36f, 0.02f}}});
  for (const char* jar : {"olive", "aqua", "amber"})
    PropModel::write(table_dir, std::string(jar) + ".glb",
                     {{.name = "Jar", .material = "Glass", .lo = {-0.03f, 0.0f, -0.03f}, .hi = {0.03f, 0.1f, 0.03f}}});
  auto* room = t.tree().root()->add_child(std::make_unique<test::ConservatoryStandIn>());
  room->folders = {shared, library};
  room->_asset_dir = fs::join(root, "conservatory_v2");
  room->world = [](test::ConservatoryStandIn& r) {
    ConservatoryTableV4::build_hero_bench(r);
    // A lamp over the bench, so more than the wicks light it.
    auto* over = r.make_child<Light>(Light::Kind::Omni, "BenchLampForTheTest");
    // The bench frame turns bench coordinates into the room's, so the lamp keeps its place over
    // the bench wherever that stands, 1.2 higher than the point the camera looks at.
    over->set_position(ConservatoryHost::_bench_frame() * Vec3(0.37f, 2.0f, 0.9f));
    over->energy = 4.0f;
    over->range = 6.0f;
  };
  room->build_room();
  ConservatoryTableV4::tick(*room, 0.016, 0.5);
  room->tick(0.5);
  t.tree().step(16.0);

  const Vec3 bench = ConservatoryHost::_bench_frame() * Vec3(0.37f, 0.8f, 0.14f);
  // Only the target goes through the bench frame. The camera's offset is added afterwards, so it
  // runs along the world's axes whatever way the bench is turned.
  camera->look_at_from_position(bench + Vec3(0.2f, 0.75f, 1.6f), bench);
  camera->set_cull_mask(StudyRoomBase::STUDIO_LAYER);
  camera->set_environment(room->environment);
  camera->make_current();
  const Image img = draw();
  ASSERT_FALSE(img.is_empty());
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  // Saved before the pixel checks, so the picture is there to look at when they fail.
  ASSERT_EQ(img.save_png(fs::join(dir, "conservatory_bench.png")), Error::Ok);
  // The table top fills the middle of the view.
  const Color top = img.get_pixel(80, 70);
  // One channel 0.02 or more off the clear colour is enough to pass. Black would pass too, its red
  // being 0.4 away, so the sum below catches it.
  EXPECT_FALSE(std::abs(top.r - 0.4f) < 0.02f && std::abs(top.g - 0.1f) < 0.02f && std::abs(top.b - 0.1f) < 0.02f);
  EXPECT_GT(top.r + top.g + top.b, 0.15f);
}

}  // namespace
}  // namespace orv::shell
