// The study's painted textures: specimen plates, the rug and the window
// cookie, each painted once per process and the same in every process.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "engine/assets/sha256.h"
#include "engine/render/texture.h"
#include "shell/showcase/creative_studio/study_patina.h"
#include "tests/support/child_process.h"

namespace orv::shell {
namespace {

using Figure = StudyPatina::Figure;
using Region = StudyPatina::RugRegion;

// Only the red channel is read, which is enough for a grey picture. Rounding to the nearest
// integer brings an 8-bit value back unchanged from its float form: 120 becomes about 0.470588,
// and 120 again here, where truncation could land on 119.
int grey(const Image& img, int x, int y) { return int(std::lround(img.get_pixel(x, y).r * 255.0f)); }

TEST(StudyPatina, EachKeyIsPaintedOnceAndShared) {
  const auto plate = StudyPatina::plate(1);
  ASSERT_NE(plate, nullptr);
  // These compare pointers, so they hold only if a repeated request returns the very same texture;
  // an equal repaint would fail.
  EXPECT_EQ(StudyPatina::plate(1), plate);
  EXPECT_NE(StudyPatina::plate(2), plate);
  EXPECT_EQ(StudyPatina::rug(), StudyPatina::rug());
  EXPECT_EQ(StudyPatina::window_projection(), StudyPatina::window_projection());
  struct Case {
    std::shared_ptr<Texture2D> texture;
    int width, height;
  };
  for (const Case& c : {Case{plate, 480, 352}, Case{StudyPatina::rug(), 640, 480}, Case{StudyPatina::window_projection(), 160, 160}}) {
    EXPECT_EQ(c.texture->image().width(), c.width);
    EXPECT_EQ(c.texture->image().height(), c.height);
    EXPECT_EQ(c.texture->image().format(), ImageFormat::RGB8);
    EXPECT_TRUE(c.texture->image().has_mipmaps());
  }
}

// A build paints a plate on a worker ahead of the frame that shows it: the
// picture is the one the plate's first request paints on its own thread,
// and once kept it is the plate every later request gets. A plate kept
// already stays as it was.
TEST(StudyPatina, APlatePaintedOnAWorkerIsThePlateTheFirstRequestWouldPaint) {
  // The worker writes into this image by reference, so the join has to come before the first read
  // of it.
  Image ahead;
  std::thread worker([&ahead] { ahead = StudyPatina::plate_image(6); });
  worker.join();
  EXPECT_TRUE(ahead.has_mipmaps());
  const std::shared_ptr<Texture2D> painted_here = StudyPatina::plate(5);
  ASSERT_NE(painted_here, nullptr);
  EXPECT_EQ(StudyPatina::plate_image(5), painted_here->image()) << "the same picture, mipmaps and all";

  // The kept plates last as long as the process, so this holds only while nothing run earlier in
  // it has asked for plate 6. The other tests here request 1 and 2 through plate(); a new one
  // should stay off 6.
  EXPECT_FALSE(StudyPatina::has_plate(6));
  const std::shared_ptr<Texture2D> kept = StudyPatina::keep_plate(6, ahead);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(StudyPatina::has_plate(6));
  EXPECT_EQ(StudyPatina::plate(6), kept);
  EXPECT_EQ(kept->image(), ahead);
  // A blank 4x4 image offered for a kept key is ignored and the first texture comes back. The next
  // line does the same with a full-sized picture against a plate that plate() itself painted, and
  // the pixel check after it shows that the contents were not swapped under the same pointer.
  EXPECT_EQ(StudyPatina::keep_plate(6, Image(4, 4, ImageFormat::RGB8)), kept);
  EXPECT_EQ(StudyPatina::keep_plate(5, StudyPatina::plate_image(6)), painted_here);
  EXPECT_EQ(painted_here->image(), StudyPatina::plate_image(5));
}

TEST(StudyPatina, EvenPlatesShowAnimalculesAndOthersPlantTissue) {
  struct Case {
    int index;
    std::vector<Figure> kinds;
    std::vector<bool> tails, faint;
  };
  // The negative rows pin parity below zero: -3 % 2 is -1 in C++, so an odd test written as == 1
  // would miss it. The tail moves with half the index, wrapped over three figures: 0, 2 and -2
  // halve to 0, 1 and -1, giving figures 0, 1 and 2. The faint one is the last in each of these.
  const Case cases[] = {
      {0, {Figure::Animalcule, Figure::Animalcule, Figure::Animalcule}, {true, false, false}, {false, false, true}},
      {2, {Figure::Animalcule, Figure::Animalcule, Figure::Animalcule}, {false, true, false}, {false, false, true}},
      {1, {Figure::PlantTissue, Figure::PlantTissue}, {false, false}, {false, false}},
      {-3, {Figure::PlantTissue, Figure::PlantTissue}, {false, false}, {false, false}},
      {-2, {Figure::Animalcule, Figure::Animalcule, Figure::Animalcule}, {false, false, true}, {false, false, true}},
  };
  for (const Case& c : cases) {
    const auto figures = StudyPatina::plate_figures(c.index);
    // A wrong count has to stop the test here, since the loop indexes the expected lists by the
    // figure's position.
    ASSERT_EQ(figures.size(), c.kinds.size()) << c.index;
    for (std::size_t i = 0; i < figures.size(); ++i) {
      EXPECT_EQ(figures[i].kind, c.kinds[i]) << c.index << " figure " << i;
      EXPECT_EQ(figures[i].tail(), c.tails[i]) << c.index << " figure " << i;
      EXPECT_EQ(figures[i].faint, c.faint[i]) << c.index << " figure " << i;
    }
  }
  // A plant drawing's middle cell is stamped in ink at its centre; the
  // vellum around the figures stays light.
  const Image plant = StudyPatina::paint_plate(-3);
  // The figures must come from the same index as the painted plate, as their centres are used
  // directly as pixel coordinates, with the fraction dropped.
  for (const auto& f : StudyPatina::plate_figures(-3)) {
    const Color c = plant.get_pixel(int(f.centre.x), int(f.centre.y));
    EXPECT_LT(c.r, 0.45f) << f.centre.x;
  }
  EXPECT_GT(plant.get_pixel(240, 40).r, 0.6f);
}

TEST(StudyPatina, TheCookieIsTheLeadedWindowInGrey) {
  const Image cookie = StudyPatina::paint_window_projection();
  int darkest = 255;
  for (int y = 0; y < 160; ++y)
    for (int x = 0; x < 160; ++x) darkest = std::min(darkest, grey(cookie, x, y));
  // 0.47 outside the window and on the lead lines alike; 1.0 in a pane.
  EXPECT_EQ(darkest, 120);
  struct Case {
    const char* what;
    int x, y, value;
  };
  const Case cases[] = {
      {"the middle pane's centre", 79, 84, 255},
      {"a side pane's centre", 116, 84, 255},
      {"outside, a corner", 0, 0, 120},
      {"on a vertical came", 98, 84, 120},
      {"on the lower horizontal came", 40, 99, 120},
      {"above the arch", 79, 2, 120},
  };
  for (const Case& c : cases) EXPECT_EQ(grey(cookie, c.x, c.y), c.value) << c.what;
}

TEST(StudyPatina, TheRugsBorderIs51Point84PixelsWideOnEverySide) {
  struct Case {
    const char* what;
    int x, y;
    Region region;
  };
  // The far edges lie at 640 - 51.84 = 588.16 and 480 - 51.84 = 428.16. Pixel 588 is still field,
  // so a pixel is judged by its own coordinate, not its centre at 588.5. The left border therefore
  // covers 52 columns (0 to 51) and the right one 51 (589 to 639).
  const Case cases[] = {
      {"left, last border column", 51, 240, Region::Border},
      {"left, first field column", 52, 240, Region::Field},
      {"right, first border column", 589, 240, Region::Border},
      {"right, last field column", 588, 240, Region::Field},
      {"top, last border row", 160, 51, Region::Border},
      {"top, first field row", 160, 52, Region::Field},
      {"bottom, first border row", 160, 429, Region::Border},
      {"bottom, last field row", 160, 428, Region::Field},
      {"the centre", 320, 240, Region::Medallion},
  };
  for (const Case& c : cases) EXPECT_EQ(StudyPatina::rug_region(c.x, c.y), c.region) << c.what;
}

TEST(StudyPatina, EveryProcessPaintsTheSameBytes) {
  auto digest = [](const Image& img) {
    return sha256::hex(std::string_view(reinterpret_cast<const char*>(img.data().data()), img.data().size()));
  };
  // The child's line is compared whole, so its prefix, labels, spacing and the order plates 0, 1,
  // -3, rug, cookie must match this string exactly. A change to the list here needs the same
  // change in the child program.
  std::string here = "PATINA_DIGEST";
  for (int index : {0, 1, -3}) here += " plate" + std::to_string(index) + "=" + digest(StudyPatina::paint_plate(index));
  here += " rug=" + digest(StudyPatina::paint_rug());
  here += " cookie=" + digest(StudyPatina::paint_window_projection());
  // Each pass starts a fresh process, so a picture that depended on memory addresses, a
  // per-process seed or what was painted before it could differ from the digests taken here.
  for (int run = 0; run < 2; ++run) {
    test::ChildProcess child;
    ASSERT_TRUE(child.start(ORVANE_PATINA_DIGEST, {}));
    const auto line = child.wait_for_line("PATINA_DIGEST");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, here) << "process " << run;
    EXPECT_EQ(child.wait_exit(), 0);
  }
}

}  // namespace
}  // namespace orv::shell
