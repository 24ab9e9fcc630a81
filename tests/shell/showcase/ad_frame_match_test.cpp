/*
 * Tests AdFrameMatch in two independent halves. The first runs prepare() on a node in a temporary
 * tree and inspects the material, mesh and culling settings it leaves on that node once the user
 * folder holds a loadable still. The second needs no tree: it feeds held() a hand, a finger gap
 * and a time in milliseconds, and checks when a pinch counts as held. held() keeps state between
 * calls, so the order and spacing of the samples decide the result.
 */
#include "shell/showcase/ad_frame_match.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

struct Overlay {
  // Must stay above match, whose initializer already uses this tree.
  test::TempTree t;
  AdFrameMatch* match = t.tree().root()->make_child<AdFrameMatch>();
  bool prepare() { return match->prepare(t.user_dir(), t.tree().paths().package_dir()); }
};

TEST(AdFrameMatch, PrepareNeedsAStillInTheUserFolder) {
  Overlay o;
  EXPECT_FALSE(o.prepare()) << "no picture";
  const std::string still = fs::join(o.t.user_dir(), AdFrameMatch::STILL);
  ASSERT_EQ(fs::write_file(still, "not a picture"), Error::Ok);
  EXPECT_FALSE(o.prepare()) << "a picture that does not load";
  Image img(32, 18, ImageFormat::RGBA8);
  img.fill(Color(0.2f, 0.4f, 0.6f, 1.0f));
  ASSERT_EQ(img.save_png(still), Error::Ok);
  // The same node succeeds after two failed calls, so a refused still must not leave it unable to
  // prepare later.
  ASSERT_TRUE(o.prepare());
  // The cast gives null both for no override and for another kind of material, so the next check
  // covers both.
  const auto* material = dynamic_cast<const ShaderMaterial*>(o.match->material_override().get());
  ASSERT_NE(material, nullptr);
  ASSERT_NE(material->shader(), nullptr) << "the package shader compiles";
  EXPECT_TRUE(material->shader()->ok());
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Texture>>(material->get_parameter("reference_frame")));
  EXPECT_EQ(material->render_priority(), 127);
  const Aabb box = o.match->mesh()->aabb();
  EXPECT_FLOAT_EQ(box.size.x, 1.5f);
  // 1.5 * 9 / 16 = 0.84375, the 16:9 shape of the 32 by 18 picture.
  EXPECT_FLOAT_EQ(box.size.y, 0.84375f);
  EXPECT_EQ(o.match->position(), Vec3(0.0f, 0.0f, -0.76f));
  EXPECT_EQ(o.match->cast_shadow(), ShadowCasting::Off);
  EXPECT_TRUE(o.match->ignore_occlusion_culling());
  EXPECT_FLOAT_EQ(o.match->extra_cull_margin(), 1.0f);
}

TEST(AdFrameMatch, APinchMustOpenThenHoldFourHundredMilliseconds) {
  // From each segment's start the hand is sampled every millisecond with
  // its gap until the next segment (kSilent: no samples at all).
  const float kSilent = -1.0f;
  struct Segment {
    std::int64_t from;
    float gap;
  };
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::int64_t end;
    std::int64_t first_dismissal;  // -1: never
  };
  // Silence counts from the last sample, here at 199. Resuming at 379 leaves a gap of 180, so the
  // hold begun at 100 still completes at 500; resuming at 381 leaves 182 and loses it.
  const Case cases[] = {
      {"399 ms no, 400 ms yes", {{0, 0.05f}, {100, 0.01f}}, 1000, 500},
      {"closed when shown never dismisses", {{0, 0.01f}}, 1000, -1},
      {"a gap over 180 ms needs a reopen", {{0, 0.05f}, {100, 0.01f}, {200, kSilent}, {381, 0.01f}}, 1500, -1},
      {"a gap of 180 ms keeps the hold", {{0, 0.05f}, {100, 0.01f}, {200, kSilent}, {379, 0.01f}}, 1500, 500},
      {"reopening after a gap arms again",
       {{0, 0.05f}, {100, 0.01f}, {200, kSilent}, {381, 0.01f}, {600, 0.05f}, {700, 0.01f}}, 1500, 1100},
      {"an untracked hand disarms", {{0, 0.05f}, {100, 0.01f}, {200, NAN}, {210, 0.01f}}, 1500, -1},
      {"opening to 0.03 restarts the hold", {{0, 0.05f}, {100, 0.01f}, {300, 0.031f}, {310, 0.01f}}, 1500, 710},
      {"between 0.023 and 0.03 the hold goes on", {{0, 0.05f}, {100, 0.01f}, {300, 0.025f}, {310, 0.01f}}, 1500, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each case, so no opening or hold carries over from the one before.
    AdFrameMatch match;
    std::int64_t first = -1;
    std::size_t seg = 0;
    for (std::int64_t t = 0; t < c.end && first < 0; ++t) {
      while (seg + 1 < c.segments.size() && c.segments[seg + 1].from <= t) ++seg;
      const float gap = c.segments[seg].gap;
      // NAN compares unequal to kSilent, so an untracked hand does reach held(), unlike a silent
      // one.
      if (gap == kSilent) continue;
      if (match.held(Hand::Right, gap, t)) first = t;
      // The other hand never pinches and never counts.
      EXPECT_FALSE(match.held(Hand::Left, 0.06f, t));
    }
    EXPECT_EQ(first, c.first_dismissal);
  }
}

TEST(AdFrameMatch, ResettingTheHoldNeedsANewOpening) {
  AdFrameMatch match;
  EXPECT_FALSE(match.held(Hand::Left, 0.05f, 0));
  EXPECT_FALSE(match.held(Hand::Left, 0.01f, 10));
  match.reset_hold();
  EXPECT_FALSE(match.held(Hand::Left, 0.01f, 20));
  EXPECT_FALSE(match.held(Hand::Left, 0.01f, 500));
}

}  // namespace
}  // namespace orv::shell
