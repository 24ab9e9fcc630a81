// The backyard stage on a real GL renderer (EGL, Mesa) with a display: the
// ready voice heard through the loopback device, the renderer's texture
// limits that a bake must fit before the hub is told it opens, and the
// prewarm's wait for one drawn frame.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/sound_player.h"
#include "engine/core/file_io.h"
#include "engine/core/task.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/splat/splat_showcase.h"
#include "shell/showcase/splat/toss.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/tone_file.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// Gives the tree a real GL renderer and a loopback audio server, then declares a desktop Linux
// machine with a display. A fatal failure in `SetUp` makes GoogleTest skip the test body, so the
// tests may use `gl_` without checking it.
class SplatRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = gl::install_headless(t_.tree(), Vec2i(64, 48));
    ASSERT_NE(gl_, nullptr) << "EGL (Mesa) must be available";
    AudioServer::start(t_.tree(), {.output = AudioOutputKind::Loopback, .mix_rate = 48000});
    os().set_feature("linux", true);
    os().set_feature("android", false);
    os().set_headless(false);  // a display: the GL renderer must carry the stage
    // Cleared so that the environment of the machine running the tests cannot mute the voice or
    // move the floor.
    os().set_env("ORVANE_SPLAT_MUTE", std::nullopt);
    os().set_env("ORVANE_SPLAT_FLOOR_Y_OFFSET", std::nullopt);
    // The package folder points into the temporary user folder, so the voice clip exists only for
    // a test that calls `write_voice`.
    package_ = fs::join(t_.user_dir(), "package");
    t_.tree().paths().set_package_dir(package_);
    camera_ = t_.tree().root()->make_child<Camera>("Head");
    camera_->set_global_transform(Transform3D(Basis(), Vec3(0.0f, 1.6f, 0.0f)));
    camera_->make_current();
  }
  Os& os() { return t_.tree().os(); }
  SplatShowcase* fresh_stage() { return t_.tree().root()->make_child<SplatShowcase>(); }
  std::string bake(const std::string& name, test::SplatBakeRecipe recipe = test::small_bake()) {
    const std::string dir = fs::join(t_.user_dir(), name);
    test::write_splat_bake(dir, recipe);
    return dir;
  }
  // Writes a tone of 0.4 s where the stage looks for its clip. The ASSERTs return from this helper
  // alone, so a failure here does not stop the calling test.
  void write_voice() {
    const std::string path = fs::join(package_, SplatShowcase::READY_VOICE);
    ASSERT_EQ(fs::make_dirs(fs::parent_dir(path)), Error::Ok);
    ASSERT_TRUE(test::tone_file(path, 0.4)) << "sox must be available";
  }

  test::TempTree t_;
  gl::GlRenderBackend* gl_ = nullptr;
  std::string package_;
  Camera* camera_ = nullptr;
};

TEST_F(SplatRendererTest, AWindowedDesktopWithTheGlRendererCarriesTheGarden) {
  EXPECT_EQ(gl_->identity().renderer_class, RendererClass::Forward);
  EXPECT_TRUE(SplatShowcase::supported(t_.tree()));
  // Both features are set now, and android wins over linux.
  os().set_feature("android", true);
  EXPECT_FALSE(SplatShowcase::supported(t_.tree()));
}

// Whatever silences the voice, the open itself must still succeed; the cases check both answers.
TEST_F(SplatRendererTest, TheReadyVoiceSpeaksOnlyWhenAskedAndNothingMutesIt) {
  write_voice();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool speak;
    bool heard;
  };
  // The switches changed here are put back at the end of each round, but the removed clip is not,
  // so that case has to stay last.
  const Case cases[] = {
      {"asked, nothing muted", [] {}, true, true},
      {"not asked (the companion is mid-turn)", [] {}, false, false},
      {"ORVANE_SPLAT_MUTE 1", [&] { os().set_env("ORVANE_SPLAT_MUTE", "1"); }, true, false},
      {"ORVANE_SPLAT_MUTE 0", [&] { os().set_env("ORVANE_SPLAT_MUTE", "0"); }, true, true},
      {"the master bus muted", [&] { AudioServer::of(t_.tree()).master().set_mute(true); }, true, false},
      {"no display", [&] { os().set_headless(true); }, true, false},
      {"no clip in the package", [&] { (void)fs::remove(fs::join(package_, SplatShowcase::READY_VOICE)); }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    SplatShowcase* stage = fresh_stage();
    const Record r = stage->open(camera_, {bake("b")}, "", c.speak);
    EXPECT_EQ(r["ok"], true) << "a silent open is still an open";
    const SoundPlayer* voice = stage->voice();
    // Silence may mean no player at all or a player that is not playing; both count as not heard.
    EXPECT_EQ(voice && voice->is_playing(), c.heard);
    if (voice) {
      EXPECT_FLOAT_EQ(voice->volume_db(), -1.5f);
    }
    // The player can still be read after `close`, which queues the stage for deletion and does not
    // free it on the spot.
    if (c.heard) {
      stage->close();
      EXPECT_FALSE(voice->is_playing()) << "closing stops the voice";
    }
    stage->free_now();
    os().set_env("ORVANE_SPLAT_MUTE", std::nullopt);
    os().set_headless(false);
    AudioServer::of(t_.tree()).master().set_mute(false);
  }
}

TEST_F(SplatRendererTest, ABakePastTheRenderersTextureLimitsIsRefusedBeforeTheOpenAnswers) {
  const TextureLimits limits = gl_->texture_limits();
  ASSERT_GT(limits.max_size_2d, 0);
  ASSERT_GT(limits.max_layers, 0);
  // One splat on a row of texels, and one view cell per grid_x centre: the
  // files stay small however far the limits lie.
  const auto row = [](int width, int cells) {
    // The sizes go into both the scene description and the recipe that writes the tables. They
    // must agree, or the bake would be refused for its file sizes and the limit would go untested.
    test::SplatBakeRecipe r = test::small_bake();
    std::vector<double> xs;
    // Centres 0.1 apart; with a single `grid_z` value the number of cells equals the number of x
    // centres.
    for (int i = 0; i < cells; ++i) xs.push_back(0.1 * i);
    r.scene["tex_w"] = width;
    r.scene["tex_h"] = 1;
    r.scene["count"] = 1;
    r.scene["grid_x"] = xs;
    r.scene["grid_z"] = Record::array({0.0});
    r.tex_w = width;
    r.tex_h = 1;
    r.cells = cells;
    r.photo = false;
    return r;
  };
  struct Case {
    const char* name;
    int width;
    int cells;
    bool opens;
  };
  // Pairs around each limit: the exact maximum opens and one more is refused. The other dimension
  // is held at 1, so only one limit is under test at a time.
  const Case cases[] = {
      {"as wide as a texture may be", limits.max_size_2d, 1, true},
      {"one texel wider", limits.max_size_2d + 1, 1, false},
      {"as many cells as an array has layers", 1, limits.max_layers, true},
      {"one cell more", 1, limits.max_layers + 1, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplatShowcase* stage = fresh_stage();
    // A folder name of its own for each case keeps tables of one size from mixing with those of
    // another.
    const Record r = stage->open(camera_, {bake("limit" + std::to_string(n++), row(c.width, c.cells))}, "", false);
    EXPECT_EQ(r["ok"], c.opens) << rec::dump(r);
    // The limits are handed to the stage for refused bakes too, as the refusal depends on them.
    EXPECT_EQ(stage->bake_limits().max_size, limits.max_size_2d);
    EXPECT_EQ(stage->bake_limits().max_layers, limits.max_layers);
    if (c.opens) {
      while (stage->reading()) {
        std::this_thread::yield();
        t_.tree().step(16);
      }
      ASSERT_NE(stage->toss(), nullptr) << "a bake within the limits installs";
    } else {
      // The wearer gets the same message as for a missing bake, and no reader thread has been
      // started.
      EXPECT_EQ(r["msg"], "Backyard splat bake is unavailable.");
      EXPECT_FALSE(stage->reading());
    }
    stage->free_now();
  }
}

// With a display the bake must have been drawn once before the prewarm answers. Headless there is
// no such frame to wait for, so the answer must come without it.
TEST_F(SplatRendererTest, WithADisplayThePrewarmAnswersOnlyAfterADrawnFrame) {
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display ? "display" : "headless");
    os().set_headless(!display);
    SplatShowcase* stage = fresh_stage();
    std::optional<bool> answer;
    // Seen at each drawn frame, before the prewarm hears of it: a bake
    // already installed while the answer is still to come.
    bool waited_for_a_draw = false;
    Viewport& viewport = *RenderServer::of(t_.tree()).main_viewport();
    // Fires at a drawn frame. A toss that is installed while `answer` is still empty proves that
    // the prewarm was holding back.
    Connection probe = viewport.frame_drawn.connect([&] {
      if (stage->toss() && !answer) waited_for_a_draw = true;
    });
    const std::vector<std::string> candidates = {bake("warm")};
    (void)t_.tree().spawn(nullptr, task_from([stage, candidates, &answer]() -> Task<> {
      answer = co_await stage->prewarm_bake(candidates);
    }));
    // The bound turns a prewarm that never answers into a failed check instead of a hang.
    for (int i = 0; i < 200000 && !answer; ++i) {
      std::this_thread::yield();
      t_.tree().step(16);
    }
    // An empty optional does not equal true, so running out of frames fails here.
    EXPECT_EQ(answer, true);
    EXPECT_EQ(waited_for_a_draw, display);
    EXPECT_FALSE(stage->is_visible());
    // The probe refers to locals of this round and to the stage, so it has to go before either
    // does.
    probe.disconnect();
    stage->free_now();
  }
}

}  // namespace
}  // namespace orv::shell
