// The apps wall's pictures fetched from the test hub: the disk cache it
// writes, the memory it shows from on reopening and the ETag revalidation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "engine/assets/sha256.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "shell/showcase/wall_pictures.h"
#include "tests/shell/showcase/wall_shell.h"

using namespace orv;
using namespace orv::shell;
using orv::test::HubReply;
using orv::test::HubRequest;
using orv::test::WallShell;

namespace {

// A small picture of one flat colour. Different colours give different PNG bytes, so a cache file
// holding the wrong picture would not compare equal.
std::string picture(Color c) {
  Image image(24, 36, ImageFormat::RGB8);
  image.fill(c);
  return image.encode_png();
}

// Serves "tagged.png" with an ETag (304 when the client names it) and
// "plain.png" without one; counts what it answered.
struct Pictures {
  std::string tagged = picture(Color(0.9f, 0.2f, 0.2f));
  std::string plain = picture(Color(0.2f, 0.8f, 0.3f));
  // Atomic, like the flag below, so that the test can read or set them while the handler answers
  // on another thread.
  std::atomic<int> not_modified{0};
  std::atomic<bool> broken{false};

  void install(test::TestHub& hub) {
    hub.set_packs_handler([this](const HubRequest& req) -> std::optional<HubReply> {
      if (req.path == "/packs/orvane-wall/tagged.png") {
        // Checked ahead of the ETag, so while this is set even a request that names the right tag
        // gets a 500 and never a 304.
        if (broken) return HubReply{500, {}, "down\n"};
        // The quotes belong to the tag and must come back with it. A request without the header
        // compares as an empty text and falls through to the full picture.
        if (req.header("If-None-Match").value_or("") == "\"v1\"") {
          ++not_modified;
          return HubReply{304, {}, ""};
        }
        // The spaces around the tag are deliberate: the client has to trim them before it stores
        // the tag or sends it back, or the comparison above would not match.
        return HubReply{200, {{"ETag", " \"v1\" "}}, tagged};
      }
      if (req.path == "/packs/orvane-wall/plain.png") return HubReply{200, {}, plain};
      return std::nullopt;
    });
  }
};

// The first tile has a numeric version, which enters its cache key as "3", the second has none and
// uses an empty text, and the third points into another pack. That third picture is not fetched,
// which is why the tests wait for two ready pictures and not three.
Record tiles() {
  return Record::array({Record{{"title", "Tagged"}, {"image", "/packs/orvane-wall/tagged.png"}, {"v", 3}},
                        Record{{"title", "Plain"}, {"image", "/packs/orvane-wall/plain.png"}},
                        Record{{"title", "Elsewhere"}, {"image", "/packs/other/x.png"}}});
}

// Keeps the order in which the hub recorded the requests, so index 0 is the first opening's
// request and index 1 the one made on reopening.
std::vector<HubRequest> requests_for(const test::TestHub& hub, const std::string& path) {
  std::vector<HubRequest> out;
  for (const HubRequest& r : hub.recorded_requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// Rebuilds the path the wall will use: the name is the SHA-256 of the full URL and the version
// together. The version must be the text form of the tile's "v", otherwise the test looks at a
// file the wall never touches.
std::string cache_file(WallShell& s, const std::string& path, const std::string& version) {
  const std::string url = s.f.hub().http_base() + path;
  return fs::join(fs::join(s.f.user_dir(), wall_image::CACHE_DIR),
                  sha256::hex(wall_image::cache_key(url, version)));
}

}  // namespace

TEST(WallPicturesFromTheHub, DownloadsAreCachedWithTheirEtagAndAReopenShowsFromMemoryAndRevalidates) {
  WallShell s;
  Pictures served;
  served.install(s.f.hub());
  // An old file that alone passes the folder's cap (sparse: it takes no disk).
  const std::string dir = fs::join(s.f.user_dir(), wall_image::CACHE_DIR);
  const std::string old = fs::join(dir, "old");
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  ASSERT_EQ(fs::write_file(old, "x"), Error::Ok);
  // One byte over the cap, so the folder cannot fit while this file exists, however small the new
  // pictures are. The file is written first because resizing needs an existing one.
  std::filesystem::resize_file(old, wall_image::CACHE_LIMIT + 1);
  // A day in the past makes it older than the two downloads. With a fresh time, pruning by age
  // could take one of the new pictures first.
  ASSERT_EQ(std::system(("touch -d '-1 day' " + old).c_str()), 0);
  ASSERT_EQ(s.wall_op(Record{{"tiles", tiles()}})["ok"], true);
  ASSERT_TRUE(s.f.spin_until([&] { return s.wall()->pictures()->ready() == 2; }));
  WallMosaic* wall = s.wall();
  EXPECT_TRUE(wall->tile(0)->textured());
  EXPECT_TRUE(wall->tile(1)->textured());
  EXPECT_FALSE(wall->tile(2)->textured()) << "only the wall's own pack is fetched";
  EXPECT_TRUE(requests_for(s.f.hub(), "/packs/other/x.png").empty());

  // The cache file: N, the ETag as sent (trimmed), then the bytes.
  const auto tagged = fs::read_file(cache_file(s, "/packs/orvane-wall/tagged.png", "3"));
  ASSERT_TRUE(tagged);
  // The length is four bytes, lowest first: the tag with its quotes has 4 characters, hence 04 00
  // 00 00. The explicit size of 4 is needed because a plain literal would end at its first zero
  // byte.
  EXPECT_EQ(*tagged, std::string("\x04\x00\x00\x00", 4) + "\"v1\"" + served.tagged);
  const auto plain = fs::read_file(cache_file(s, "/packs/orvane-wall/plain.png", ""));
  ASSERT_TRUE(plain);
  // Without an ETag the length is zero and the picture follows at once, so this is a valid file
  // and not a damaged one.
  EXPECT_EQ(*plain, std::string(4, '\0') + served.plain);
  // On the first opening nothing was cached for these pictures, so there was no tag to name yet.
  for (const HubRequest& r : s.f.hub().recorded_requests()) EXPECT_FALSE(r.header("If-None-Match")) << r.path;
  EXPECT_FALSE(fs::exists(old)) << "the folder is pruned to its cap, oldest first";

  // Reopened in the same run: the pictures show before any answer, and
  // only the one with an ETag asks whether it changed.
  ASSERT_EQ(s.wall_op(Record{{"action", "close"}})["ok"], true);
  ASSERT_EQ(s.wall_op(Record{{"tiles", tiles()}})["ok"], true);
  WallMosaic* again = s.wall();
  // Reopening must build a new wall, otherwise the textures checked below could simply be left
  // over from the first one. The old pointer is used for this comparison and not followed.
  ASSERT_NE(again, wall);
  // Steps a few frames instead of spinning until the pictures are ready, since waiting for the
  // answers would hide whether memory alone filled the tiles.
  s.tree().step_frames(3, 0);
  EXPECT_TRUE(again->tile(0)->textured());
  EXPECT_TRUE(again->tile(1)->textured());
  ASSERT_TRUE(s.f.spin_until([&] { return again->pictures()->ready() == 2; }));
  // Just the tagged picture can be answered with a 304. The plain one is downloaded in full a
  // second time.
  EXPECT_EQ(served.not_modified.load(), 1);
  const auto asked = requests_for(s.f.hub(), "/packs/orvane-wall/tagged.png");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].header("If-None-Match").value_or(""), "\"v1\"");
  const auto plain_asked = requests_for(s.f.hub(), "/packs/orvane-wall/plain.png");
  ASSERT_EQ(plain_asked.size(), 2u);
  EXPECT_FALSE(plain_asked[1].header("If-None-Match")) << "no ETag, no header next time";
}

TEST(WallPicturesFromTheHub, ADamagedCacheFileIsAMissAndIsDeleted) {
  WallShell s;
  Pictures served;
  served.install(s.f.hub());
  // The version has to be the "3" of the first tile, or the planted file would never be looked up
  // and the test would pass for the wrong reason.
  const std::string path = cache_file(s, "/packs/orvane-wall/tagged.png", "3");
  ASSERT_EQ(fs::make_dirs(fs::parent_dir(path)), Error::Ok);
  // An ETag length running past the end of the file.
  ASSERT_EQ(fs::write_file(path, std::string("\x40\x00\x00\x00", 4) + "\"v1\"" + served.tagged.substr(0, 20)),
            Error::Ok);
  // The hub fails the download, so nothing writes the file again.
  served.broken = true;
  ASSERT_EQ(s.wall_op(Record{{"tiles", tiles()}})["ok"], true);
  // Both conditions are needed: right after opening nothing may be in flight yet, so the request
  // has to be seen first and then its end awaited.
  ASSERT_TRUE(s.f.spin_until([&] {
    return !requests_for(s.f.hub(), "/packs/orvane-wall/tagged.png").empty() && s.wall()->pictures()->in_flight() == 0;
  }));
  const auto asked = requests_for(s.f.hub(), "/packs/orvane-wall/tagged.png");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].header("If-None-Match")) << "the damaged file's ETag is not trusted";
  EXPECT_FALSE(fs::exists(path)) << "the damaged file is deleted";
  EXPECT_FALSE(s.wall()->tile(0)->textured()) << "the tile keeps its caption";
}

// The disk cache is a convenience, not a step the picture depends on: a failed write costs a log
// line, and the picture still counts as ready and reaches its tile.
TEST(WallPicturesFromTheHub, ACacheFileThatCannotBeWrittenWarnsAndThePictureStillShows) {
  WallShell s;
  Pictures served;
  served.install(s.f.hub());
  const std::string path = cache_file(s, "/packs/orvane-wall/tagged.png", "3");
  // A folder where the temporary file would go.
  ASSERT_EQ(fs::make_dirs(path + ".tmp/in-the-way"), Error::Ok);
  // Has to exist before the wall opens, so that the warning is logged while the capture is
  // listening.
  log::Capture capture;
  ASSERT_EQ(s.wall_op(Record{{"tiles", tiles()}})["ok"], true);
  ASSERT_TRUE(s.f.spin_until([&] { return s.wall()->pictures()->ready() == 2; }));
  EXPECT_TRUE(s.wall()->tile(0)->textured());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(capture.contains("Could not keep a wall picture")) << "the failed write is reported";
}

// Twelve tiles with phone3 versions select the phone layout. In the advert this wall holds back
// its bloom until all twelve pictures are in, so none of them pops in halfway through the motion.
TEST(WallPicturesFromTheHub, TheAdvertPhoneWallWaitsForItsPicturesWhichWorkersDecode) {
  WallShell s;
  s.tree().os().set_feature("pcvr_ad", true);
  const std::string phone = picture(Color(0.3f, 0.3f, 0.9f));
  // The handler holds its own copy of the picture bytes and so depends on no local of the test.
  s.f.hub().set_packs_handler([phone](const HubRequest& req) -> std::optional<HubReply> {
    if (req.path.starts_with("/packs/orvane-wall/phone")) return HubReply{200, {{"ETag", "\"p\""}}, phone};
    return std::nullopt;
  });
  Record list = Record::array();
  for (int i = 0; i < 12; ++i)
    list.push_back(Record{{"title", "P" + std::to_string(i)},
                          {"image", "/packs/orvane-wall/phone" + std::to_string(i) + ".png"},
                          {"v", "phone3-1"}});
  log::Capture capture;
  ASSERT_EQ(s.wall_op(Record{{"tiles", list}})["ok"], true);
  WallMosaic* wall = s.wall();
  EXPECT_TRUE(wall->phone());
  EXPECT_EQ(wall->card("drag"), nullptr) << "the advert wall has no controls";
  // Checked before the test spins the loop, as the stage changes once the pictures have arrived.
  EXPECT_EQ(wall->stage(), WallMosaic::Stage::WaitingForPictures);
  EXPECT_GT(wall->bloom_wait(), 0.0);
  ASSERT_TRUE(s.f.spin_until([&] { return wall->pictures()->ready() == 12; }));
  // Equal to the number of tiles, so no picture was decoded outside the workers, where it could
  // stall a frame.
  EXPECT_EQ(wall->pictures()->worker_decodes(), 12);
  EXPECT_NE(wall->stage(), WallMosaic::Stage::WaitingForPictures) << "every picture in: the bloom starts";
  // Exactly one such line: the report belongs to the moment the last picture arrives and must not
  // repeat on later frames.
  EXPECT_EQ(capture.matching("ORVANE_AD_WALL images_ready=12").size(), 1u);
}
