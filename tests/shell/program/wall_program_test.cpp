// The apps wall in the real program: headless on EGL against the test hub,
// which grants the wall and serves its pictures; the hub's look op sees it.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;
using orv::test::hub_ack;

namespace {

const orv::Color kTileColour(0.95f, 0.1f, 0.85f, 1.0f);

struct WallRun : orv::test::HeadlessRun {
  std::string packs = orv::fs::join(home, "packs");

  WallRun() {
    EXPECT_EQ(orv::fs::make_dirs(orv::fs::join(packs, "orvane-wall")), orv::Error::Ok);
    orv::Image tile(60, 84, orv::ImageFormat::RGB8);
    tile.fill(kTileColour);
    EXPECT_EQ(orv::fs::write_file(orv::fs::join(packs, "orvane-wall/tile.png"), tile.encode_png()), orv::Error::Ok);
  }
  bool start() {
    hub.set_static_root(packs);
    return HeadlessRun::start(orv::Record::array({"showcase.wall"}));
  }
  // Pixels that show the tiles' picture; the last look is kept as a test
  // artefact under `keep` when given.
  int tile_pixels(const char* keep = nullptr) {
    const orv::Image img = look(keep);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const orv::Color c = img.get_pixel(x, y);
        if (c.r > 0.6f && c.b > 0.55f && c.g < 0.35f) ++n;
      }
    return n;
  }
};

}  // namespace

TEST(ProgramWall, AnOpenedWallShowsItsPicturesToTheLookAndCloseRestoresThePicture) {
  WallRun run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  ASSERT_EQ(run.tile_pixels(), 0) << "nothing of the tiles' colour before the wall";

  orv::Record tiles = orv::Record::array();
  for (int i = 0; i < 11; ++i)
    tiles.push_back(orv::Record{{"title", "App " + std::to_string(i)}, {"image", "/packs/orvane-wall/tile.png"}});
  const orv::Record opened = run.run(orv::Record{{"op", "showcase.wall"}, {"action", "open"}, {"tiles", tiles}});
  EXPECT_EQ(opened, (orv::Record{{"ok", true}, {"msg", "Orvane apps open."}}));

  // The pictures arrive and the bloom ends in their own time.
  int shown = 0;
  EXPECT_TRUE(orv::test::poll_until([&] { return (shown = run.tile_pixels("look-wall.png")) > 150; },
                                    [] { std::this_thread::yield(); }, std::chrono::seconds(30)))
      << shown << " pixels of the tiles' picture";
  bool fetched = false;
  for (const auto& r : run.hub.recorded_requests()) fetched |= r.path == "/packs/orvane-wall/tile.png";
  EXPECT_TRUE(fetched);

  EXPECT_EQ(run.run(orv::Record{{"op", "showcase.wall"}, {"action", "close"}}),
            (orv::Record{{"ok", true}, {"msg", "Orvane apps closed."}}));
  EXPECT_TRUE(orv::test::poll_until([&] { return run.tile_pixels() == 0; }, [] { std::this_thread::yield(); },
                                    std::chrono::seconds(30)))
      << "the fold takes the tiles away";
}
