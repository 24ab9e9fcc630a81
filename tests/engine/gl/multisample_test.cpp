// Multisampling: a slanted edge's pixels take the share of the samples the
// surface covers, in as many steps as the view has samples.
#include <memory>
#include <set>

#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;

// The grey levels strictly between the black background and the white
// quad that the pixels of the drawing show.
std::set<int> partial_levels(const Image& img) {
  std::set<int> levels;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const int v = test::rgba8(img, x, y).r;
      if (v > 8 && v < 247) levels.insert(v / 8);
    }
  return levels;
}

TEST(GlMultisample, ASlantedEdgeShowsAsManyCoverageStepsAsTheViewHasSamples) {
  struct Case {
    int samples;
    // Distinct partial greys at least: one for two samples (a driver may
    // take more than asked, the software rasteriser takes four), three for four.
    std::size_t fewest_levels;
  };
  for (const Case c : {Case{0, 0}, Case{2, 1}, Case{4, 3}}) {
    SCOPED_TRACE(c.samples);
    GlScene s;
    ASSERT_NE(s.gl, nullptr);
    ASSERT_EQ(s.main()->set_msaa(c.samples), Error::Ok);
    s.main()->set_clear_color(Color(0, 0, 0, 1));
    s.camera(Vec3(0, 0, 2));
    MeshInstance* quad = s.quad(GlScene::unshaded(Color(1, 1, 1)), Vec3(0.0f), Vec2(1.2f));
    quad->set_rotation(Vec3(0.0f, 0.0f, 0.3f));  // edges slanted across the pixel grid
    const std::set<int> levels = partial_levels(s.render());
    if (c.samples == 0) EXPECT_TRUE(levels.empty()) << "one sample a pixel: every pixel is in or out";
    else EXPECT_GE(levels.size(), c.fewest_levels) << levels.size() << " levels";
  }
}

}  // namespace
}  // namespace orv
