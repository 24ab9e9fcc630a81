// What the program builds in the frames after its start: the shell's own
// package shaders, not the showcases', and the regular font's ASCII glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <string>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/text.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/font.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/render/shader_library.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/host/first_draws.h"
#include "tests/support/held_workers.h"

using namespace orv;

namespace {

// The glyphs are rendered by the tree's workers: each frame finds the
// batches handed over before it rendered.
void step_after_workers(SceneTree& tree) {
  JobPool::of(tree).wait_all();
  tree.step(1000.0 / 60.0);
}

}  // namespace

TEST(FirstDraws, TheStartBuildsThePackageShadersButTheShowcasesAndTheGlyphs) {
  SceneTree tree;
  ASSERT_NE(gl::install_headless(tree), nullptr);
  const auto all = ShaderLibrary(tree.paths().package_dir()).package_shader_paths();
  const auto own = std::count_if(all.begin(), all.end(),
                                 [](const std::string& p) { return !text::starts_with(p, shell::SHOWCASE_SHADERS); });
  ASSERT_GT(own, 0);
  ASSERT_LT(std::size_t(own), all.size()) << "the package has showcase shaders to leave out";
  log::Capture lines(true);
  Ref<shell::FirstDraws> warm(shell::FirstDraws::start(tree));
  // The start's own frames (the ready line, the hello) come first.
  tree.step_frames(shell::FirstDraws::START_AFTER_FRAMES - 1, 1000.0 / 60.0);
  EXPECT_TRUE(lines.matching("ORVANE_PREWARM").empty());
  EXPECT_TRUE(lines.matching("ORVANE_GLYPHS").empty());
  for (int frame = 0; warm && frame < 1000; ++frame) step_after_workers(tree);
  EXPECT_FALSE(warm) << "the prewarm frees itself once done";
  EXPECT_EQ(lines.matching("ORVANE_PREWARM"),
            std::vector<std::string>{"ORVANE_PREWARM drawn=" + std::to_string(own) + " failed=0"});
  EXPECT_EQ(lines.matching("ORVANE_GLYPHS"), std::vector<std::string>{"ORVANE_GLYPHS prepared=95"});
}

TEST(FirstDraws, AMainViewNobodySeesLeavesTheShadersToTheirFirstUseButPreparesTheGlyphs) {
  SceneTree tree;
  ASSERT_NE(gl::install_headless(tree), nullptr);
  Viewport* main = RenderServer::of(tree).main_viewport();
  ASSERT_NE(main, nullptr);
  main->set_update_mode(Viewport::UpdateMode::Disabled);  // as a desktop without a window has it
  log::Capture lines(true);
  Ref<shell::FirstDraws> warm(shell::FirstDraws::start(tree));
  for (int frame = 0; warm && frame < 1000; ++frame) step_after_workers(tree);
  EXPECT_FALSE(warm);
  EXPECT_EQ(lines.matching("ORVANE_PREWARM"),
            std::vector<std::string>{"ORVANE_PREWARM drawn=0 failed=0 reason=no_display"});
  EXPECT_EQ(lines.matching("ORVANE_GLYPHS"), std::vector<std::string>{"ORVANE_GLYPHS prepared=95"});
}

// Once the work is done the backend holds the programs of what the tree
// drew, not those the prewarm built for shaders nothing shows yet.
TEST(FirstDraws, WhenDoneTheProgramsOfShadersNothingDrewAreLetGo) {
  SceneTree tree;
  gl::GlRenderBackend* backend = gl::install_headless(tree);
  ASSERT_NE(backend, nullptr);
  auto* camera = tree.root()->make_child<Camera>("Camera");
  camera->look_at_from_position(Vec3(0, 0, 2), Vec3(0.0f));
  camera->make_current();
  primitives::QuadShape shape;
  auto* shown = tree.root()->make_child<MeshInstance>(primitives::quad(shape), "Pill");
  shown->set_material_override(std::make_shared<ShaderMaterial>(ShaderLibrary::of(tree).load("shaders/unshaded_color")));
  tree.step(1000.0 / 60.0);
  const int drawn = backend->shader_programs_held();
  ASSERT_GT(drawn, 0) << "the tree's own drawing built its shader";
  log::Capture lines(true);
  Ref<shell::FirstDraws> warm(shell::FirstDraws::start(tree));
  int most = drawn;
  for (int frame = 0; warm && frame < 1000; ++frame) {
    step_after_workers(tree);
    most = std::max(most, backend->shader_programs_held());
  }
  EXPECT_FALSE(warm);
  EXPECT_GT(most, drawn) << "the prewarm built the other package shaders meanwhile";
  EXPECT_EQ(backend->shader_programs_held(), drawn);
}

TEST(FirstDraws, AFrameNeverRendersAGlyphItselfItPlacesWhatTheWorkersRendered) {
  // A distance field takes milliseconds a glyph: with every worker held,
  // the frames go on and the atlas stays as it was; let go, the glyphs
  // come in and the line says all of them.
  SceneTree tree;
  ASSERT_NE(gl::install_headless(tree), nullptr);
  RenderServer::of(tree).main_viewport()->set_update_mode(Viewport::UpdateMode::Disabled);
  std::shared_ptr<Font> font = FontLibrary::of(tree).regular();
  ASSERT_NE(font, nullptr);
  const std::uint64_t before = font->version();
  test::HeldWorkers held(JobPool::of(tree));
  log::Capture lines(true);
  Ref<shell::FirstDraws> warm(shell::FirstDraws::start(tree));
  for (int frame = 0; frame < 60; ++frame) tree.step(1000.0 / 60.0);
  EXPECT_TRUE(warm);
  EXPECT_EQ(font->version(), before) << "no glyph was rendered in a frame";
  EXPECT_TRUE(lines.matching("ORVANE_GLYPHS").empty());
  held.let_go();
  for (int frame = 0; warm && frame < 1000; ++frame) step_after_workers(tree);
  EXPECT_FALSE(warm);
  EXPECT_GT(font->version(), before);
  EXPECT_EQ(lines.matching("ORVANE_GLYPHS"), std::vector<std::string>{"ORVANE_GLYPHS prepared=95"});
}

