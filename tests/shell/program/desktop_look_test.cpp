// What the desktop draws, as the hub's look op sees it: the real program,
// headless on EGL, against the test hub.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <stb_image_write.h>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/test_hub.h"

using orv::test::ChildProcess;
using orv::test::hub_ack;

namespace {

std::string png_of(const orv::Image& img) { return img.encode_png(); }

std::string jpeg_of(const orv::Image& rgb) {
  std::string out;
  const auto append = [](void* to, void* data, int size) {
    static_cast<std::string*>(to)->append(static_cast<const char*>(data), std::size_t(size));
  };
  EXPECT_NE(stbi_write_jpg_to_func(append, &out, rgb.width(), rgb.height(), 3, rgb.data().data(), 95), 0);
  return out;
}

orv::Image solid(int w, int h, orv::ImageFormat format, const orv::Color& c) {
  orv::Image img(w, h, format);
  img.fill(c);
  return img;
}

// The program started headless against a hub that serves `packs` and
// replays an empty scene, its room ready for ops.
struct LookRun {
  orv::test::TestHub hub;
  ChildProcess program;
  std::string home = orv::fs::make_temp_dir("orvane-program");
  std::string packs = orv::fs::join(home, "packs");
  std::int64_t seq = 0;

  LookRun() { EXPECT_EQ(orv::fs::make_dirs(packs), orv::Error::Ok); }
  // `env` adds to the program's environment.
  bool start(std::map<std::string, std::string> env = {}) {
    if (!hub.start()) return false;
    hub.set_static_root(packs);
    orv::test::welcome_and_replay(hub);
    if (!orv::test::write_hub_url(home, hub.ws_url())) return false;
    env.insert({{"XDG_DATA_HOME", home}, {"DISPLAY", ""}});
    if (!program.start(ORVANE_PROGRAM, {"--headless"}, env)) return false;
    return program.wait_for_line("ORVANE_REPLAY end things=0").has_value();
  }
  ~LookRun() {
    program.send_signal(SIGTERM);
    EXPECT_EQ(program.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
  void serve(const std::string& name, const std::string& bytes) {
    EXPECT_EQ(orv::fs::write_file(orv::fs::join(packs, name), bytes), orv::Error::Ok);
  }

  // Sends the ops and gives back their results once the ack came (null
  // when it never did).
  orv::Record run(orv::Record ops) {
    const std::int64_t n = ++seq;
    hub.send_to_all(orv::Record{{"t", "ops"}, {"seq", n}, {"ops", std::move(ops)}}.dump());
    const bool acked = orv::test::poll_until([&] { return !hub_ack(hub, n).is_null(); },
                                             [] { std::this_thread::yield(); }, std::chrono::seconds(30));
    return acked ? hub_ack(hub, n)["results"] : orv::Record();
  }
  // The look op's picture from the thing `from`.
  orv::Image look(const std::string& from, int size) {
    const orv::Record r = run(orv::Record::array({orv::Record{{"op", "look"}, {"from", from}, {"size", size}}}));
    orv::Image img;
    if (r.is_null() || r[0]["ok"] != true) {
      ADD_FAILURE() << "look failed: " << r.dump();
      return img;
    }
    const std::optional<std::string> png = orv::base64::decode(r[0]["png"].get<std::string>());
    EXPECT_TRUE(png.has_value());
    if (png) {
      EXPECT_EQ(orv::Image::decode(*png, img), orv::Error::Ok);
    }
    return img;
  }
};

orv::Record put(const std::string& id, orv::Record shape, orv::Record pose, orv::Record material = nullptr) {
  orv::Record thing{{"id", id}, {"kind", "node"}, {"shape", std::move(shape)}, {"pose", std::move(pose)}};
  if (!material.is_null()) thing["material"] = std::move(material);
  return orv::Record{{"op", "put"}, {"thing", std::move(thing)}};
}

orv::Record at(double x, double y, double z) { return orv::Record{{"p", {x, y, z}}}; }

struct Found {
  int count = 0;
  double x = 0.0, y = 0.0;  // mean pixel position
};

Found find(const orv::Image& img, const std::function<bool(const orv::Color&)>& wanted) {
  Found f;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (wanted(img.get_pixel(x, y))) {
        ++f.count;
        f.x += x;
        f.y += y;
      }
  if (f.count) f.x /= f.count, f.y /= f.count;
  return f;
}

bool near_colour(const orv::Color& a, const orv::Color& b, float tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

void save_artifact(const orv::Image& img, const char* name) {
  EXPECT_EQ(orv::fs::make_dirs(ORVANE_TEST_ARTIFACT_DIR), orv::Error::Ok);
  if (!img.is_empty()) {
    EXPECT_EQ(img.save_png(orv::fs::join(ORVANE_TEST_ARTIFACT_DIR, name)), orv::Error::Ok);
  }
}

}  // namespace

TEST(ProgramLook, PicturesAndATexturedModelShowTheirOwnColours) {
  LookRun run;
  const orv::Color poster(0.85f, 0.25f, 0.55f, 1.0f), photo(0.2f, 0.45f, 0.9f, 1.0f);
  run.serve("poster.png", png_of(solid(40, 40, orv::ImageFormat::RGBA8, poster)));
  run.serve("photo.jpg", jpeg_of(solid(48, 48, orv::ImageFormat::RGB8, photo)));
  run.serve("quad.glb",
            orv::test::GltfFixture::textured_quad(png_of(solid(16, 16, orv::ImageFormat::RGB8, orv::Color(0, 1, 0))), 0.15f)
                .glb());
  ASSERT_TRUE(run.start()) << "the room never became ready";

  // Seen from 0.8 m in front: the poster, the photo and the model side by side.
  const orv::Record results = run.run(orv::Record::array(
      {put("eye", {{"type", "box"}, {"size", {0.05, 0.05, 0.05}}}, at(0, 1.5, 1.0)),
       put("poster", {{"type", "image"}, {"url", "/packs/poster.png"}, {"width", 0.3}}, at(-0.36, 1.5, 0.2)),
       put("photo", {{"type", "image"}, {"url", "/packs/photo.jpg"}, {"width", 0.3}}, at(0.0, 1.5, 0.2)),
       put("model", {{"type", "model"}, {"url", "/packs/quad.glb"}}, at(0.36, 1.5, 0.2))}));
  ASSERT_EQ(results.size(), 4u) << results.dump();
  for (const orv::Record& r : results) EXPECT_EQ(r["ok"], true) << r.dump();
  const orv::Image img = run.look("eye", 256);
  save_artifact(img, "look-pictures.png");
  ASSERT_FALSE(img.is_empty());

  // Each shows its own colour, over a patch of its size (about 60 x 60
  // pixels), in its place from left to right.
  const Found p = find(img, [&](const orv::Color& c) { return near_colour(c, poster, 0.02f); });
  const Found j = find(img, [&](const orv::Color& c) { return near_colour(c, photo, 0.04f); });
  // The model is lit: green, whatever the light makes of its brightness.
  const Found m = find(img, [](const orv::Color& c) { return c.g > 0.2f && c.r < 0.4f * c.g && c.b < 0.4f * c.g; });
  EXPECT_GT(p.count, 2000) << "the poster's colour";
  EXPECT_GT(j.count, 2000) << "the photo's colour";
  EXPECT_GT(m.count, 2000) << "the model's green";
  EXPECT_LT(p.x, j.x);
  EXPECT_LT(j.x, m.x);
}

TEST(ProgramLook, TheSunCastsAShapesShadowOntoTheOneBelow) {
  LookRun run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  // Looking straight down (image up is world -z) at a white slab, with a red
  // cube floating 0.35 m above it.
  const orv::Record down{{"p", {0.0, 2.3, -0.5}}, {"q", {-0.70710678, 0.0, 0.0, 0.70710678}}};
  const orv::Record results = run.run(orv::Record::array(
      {put("eye", {{"type", "box"}, {"size", {0.05, 0.05, 0.05}}}, down),
       put("slab", {{"type", "box"}, {"size", {1.2, 0.02, 1.2}}}, at(0, 1.0, -0.5), {{"color", "ffffff"}}),
       put("cube", {{"type", "box"}, {"size", {0.15, 0.15, 0.15}}}, at(0, 1.36, -0.5), {{"color", "ff0000"}})}));
  ASSERT_EQ(results.size(), 3u) << results.dump();
  for (const orv::Record& r : results) EXPECT_EQ(r["ok"], true) << r.dump();
  const orv::Image img = run.look("eye", 256);
  save_artifact(img, "look-shadow.png");
  ASSERT_FALSE(img.is_empty());

  // The slab is the square of neutral grey; what the sun does not reach
  // shows the room's ambient light.
  auto neutral = [](const orv::Color& c) { return std::abs(c.r - c.g) < 0.03f && std::abs(c.g - c.b) < 0.03f; };
  float lit = 0.0f;
  int x0 = img.width(), y0 = img.height(), x1 = -1, y1 = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (!neutral(c) || c.g < 0.3f) continue;
      lit = std::max(lit, c.g);
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  ASSERT_GT(lit, 0.3f) << "the sun lights the slab";
  const Found cube = find(img, [](const orv::Color& c) { return c.r > 0.3f && c.g < 0.15f && c.b < 0.15f; });
  Found shadow;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const orv::Color c = img.get_pixel(x, y);
      if (std::max({c.r, c.g, c.b}) >= 0.6f * lit) continue;
      ++shadow.count;
      shadow.x += x;
      shadow.y += y;
    }
  if (shadow.count) shadow.x /= shadow.count, shadow.y /= shadow.count;
  ASSERT_GT(cube.count, 200) << "the cube is seen";
  // The sun shines down toward -z and a little toward +x: the shadow lies
  // beyond the cube (up in the picture) and a little to its right, and
  // covers about as much of the slab as the cube covers of the picture.
  EXPECT_GT(shadow.count, 150) << "a shadow on the slab";
  EXPECT_LT(shadow.count, 4 * cube.count) << "only the cube's shadow, not a darkened slab";
  EXPECT_LT(shadow.y, cube.y - 10.0);
  EXPECT_GT(shadow.x, cube.x);
}

// Japanese text draws its own glyphs, not the box the package font draws
// for a character it lacks: with the system's CJK font two orders of the
// same characters look different; with no fallback font (the variable
// naming a file that is not there) both are the same row of boxes.
TEST(ProgramLook, JapaneseTextDrawsItsGlyphsWhereThePackageFontWouldDrawBoxes) {
  struct Seen {
    orv::Image forward, backward;
  };
  const auto look_at_both_orders = [](std::map<std::string, std::string> env, Seen& seen) {
    LookRun run;
    ASSERT_TRUE(run.start(std::move(env))) << "the room never became ready";
    // The start's glyphs go into the font's atlas over its first frames: the
    // two looks compare what one atlas draws.
    ASSERT_TRUE(run.program.wait_for_line("ORVANE_GLYPHS"));
    const auto text = [&](const char* words) {
      const orv::Record r = run.run(orv::Record::array(
          {put("eye", {{"type", "box"}, {"size", {0.05, 0.05, 0.05}}}, at(0, 1.5, 1.0)),
           put("words", {{"type", "text"}, {"text", words}, {"height", 0.12}}, at(0, 1.5, 0.2))}));
      ASSERT_EQ(r.size(), 2u) << r.dump();
      EXPECT_EQ(r[1]["ok"], true) << r.dump();
    };
    text("日本語");
    seen.forward = run.look("eye", 256);
    text("語日本");
    seen.backward = run.look("eye", 256);
  };
  Seen glyphs, boxes;
  look_at_both_orders({}, glyphs);
  look_at_both_orders({{"ORVANE_FALLBACK_FONTS", "/nonexistent/font.ttf"}}, boxes);
  ASSERT_FALSE(glyphs.forward.is_empty() || glyphs.backward.is_empty() || boxes.forward.is_empty() ||
               boxes.backward.is_empty());
  save_artifact(glyphs.forward, "look-japanese.png");
  save_artifact(boxes.forward, "look-japanese-boxes.png");
  EXPECT_EQ(orv::test::changed_pixels(boxes.forward, boxes.backward), 0) << "boxes look alike in any order";
  EXPECT_GT(orv::test::changed_pixels(boxes.forward, glyphs.forward), 50) << "the glyphs are not the boxes";
  EXPECT_GT(orv::test::changed_pixels(glyphs.forward, glyphs.backward), 50) << "each character has its own glyph";
}
