/*
 * Writes small splat bakes to temporary folders, spoils some of them and checks what read_bake
 * returns: a fault, or a record with the shape, five tables, one order layer per grid cell, twelve
 * floats per instance and an optional photo. A recipe drives the writing: its scene record becomes
 * scene.json, while its own tex_w and tex_h size the binary files, so the two can be made to
 * disagree. The description is judged before the binary files, and the order file before the
 * tables. The cancel tests swap never() for a counting callback and use its call number to place
 * events inside a read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/core/file_io.h"
#include "shell/showcase/splat/bake.h"
#include "scripts/sample_assets/splat_bake.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

using test::SplatBakeRecipe;

// The cancel test for reads that are meant to run to their end.
bool never() { return false; }

class SplatBakeTest : public ::testing::Test {
 protected:
  std::string dir(const std::string& name = "bake") const { return fs::join(tmp_.user_dir(), name); }
  test::TempTree tmp_;
};

// Resizes a file of the folder to `bytes`, keeping its head.
void resize_file(const std::string& path, long long delta) {
  // `delta` is a change in length: -1 drops the last byte and 1 appends a zero byte. A negative
  // delta must not exceed the file's size, since the subtraction is unsigned. A failed ASSERT
  // leaves only this helper, not the calling test.
  std::string bytes;
  ASSERT_EQ(fs::read_file(path, bytes), Error::Ok);
  if (delta < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-delta));
  else bytes.append(static_cast<std::size_t>(delta), '\0');
  ASSERT_EQ(fs::write_file(path, bytes), Error::Ok);
}

TEST_F(SplatBakeTest, LoadsEveryPieceAsStored) {
  test::write_splat_bake(dir(), test::small_bake());
  const BakeResult<Bake> r = read_bake(dir(), never);
  ASSERT_TRUE(r.ok()) << fault_name(r.fault);
  const Bake& b = r.value;
  EXPECT_EQ(b.dir, dir());
  EXPECT_EQ(b.shape.tex_w, 4);
  EXPECT_EQ(b.shape.tex_h, 2);
  EXPECT_EQ(b.shape.count, 8);
  // Two x entries, one y layer and two z entries make 4 cells, and so 4 order layers below.
  EXPECT_EQ(b.shape.cells, 4);
  EXPECT_DOUBLE_EQ(b.shape.cam_height, 1.4);
  EXPECT_EQ(b.shape.meta.value("tool", ""), "test");  // unknown keys are kept
  for (int t = 0; t < 4; ++t) {
    const Image& img = b.tables[t];
    ASSERT_EQ(img.format(), ImageFormat::RGBA32F) << TABLES[t];
    ASSERT_EQ(img.size(), Vec2i(4, 2));
    EXPECT_FALSE(img.has_mipmaps());
    // Texels are read row by row as four floats, so splat k starts at float k * 4. The comparison
    // is exact because a table must arrive as stored, with no conversion.
    const float* f = reinterpret_cast<const float*>(img.data().data());
    for (int k = 0; k < 8; ++k)
      for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(f[k * 4 + ch], test::table_value(t, k, ch)) << TABLES[t] << k;
  }
  // The fifth table is the only one in bytes: 4 bytes a texel against 16 for the other four, which
  // is why its expected file size differs too.
  ASSERT_EQ(b.tables[4].format(), ImageFormat::RGBA8);
  for (int k = 0; k < 8; ++k)
    for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(b.tables[4].data()[k * 4 + ch], test::col_value(k, ch));
  ASSERT_EQ(b.orders.size(), 4u);
  for (int c = 0; c < 4; ++c) {
    // A layer holds one float per texel, 4 * 2 * 4 = 32 bytes here. The "one layer short" case
    // below cuts exactly that much from order.bin.
    ASSERT_EQ(b.orders[c].format(), ImageFormat::R32F);
    const float* f = reinterpret_cast<const float*>(b.orders[c].data().data());
    for (int k = 0; k < 8; ++k) ASSERT_EQ(f[k], test::order_value(c, k)) << "cell " << c;
  }
  // Twelve floats are three rows of four; ones at 0, 5 and 10 with zeros elsewhere make an
  // identity basis with no offset.
  ASSERT_EQ(b.instances.size(), 8u * 12);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 12; ++i)
      ASSERT_EQ(b.instances[k * 12 + i], (i == 0 || i == 5 || i == 10) ? 1.0f : 0.0f) << k << ":" << i;
  EXPECT_EQ(b.photo.size(), Vec2i(8, 4));
  EXPECT_TRUE(b.photo.has_mipmaps());
}

TEST_F(SplatBakeTest, CellsCountXFastestThenZThenY) {
  BakeShape s;
  s.grid_x = {0, 1, 2};
  s.grid_y = {0, 1};
  s.grid_z = {0, 1};
  EXPECT_EQ(s.cell_index(0, 0, 0), 0);
  EXPECT_EQ(s.cell_index(1, 0, 0), 1);
  EXPECT_EQ(s.cell_index(0, 0, 1), 3);
  EXPECT_EQ(s.cell_index(0, 1, 0), 6);
  // With 3 x entries and 2 z entries the index is x + 3 * (z + 2 * y), so the last cell is 2 + 3 *
  // (1 + 2) = 11, one below the 12 cells. Order layers are stored by cell, so another counting
  // order would pick the wrong layer.
  EXPECT_EQ(s.cell_index(2, 1, 1), 11);
}

// One row of the fault table. Either function may be null, which leaves that step out, and a row
// that names no limits uses the default BakeLimits.
struct ReadCase {
  const char* name;
  std::function<void(SplatBakeRecipe&)> describe;           // before the folder is written
  std::function<void(const std::string& dir)> alter;     // after
  BakeFault fault;
  BakeLimits limits = {};
};

// Changes only the description. The binary files keep the size given by the recipe's own tex_w and
// tex_h, so a test that wants a readable bake of another size must set both.
void set(SplatBakeRecipe& s, const char* key, Record v) { s.scene[key] = std::move(v); }
void drop(SplatBakeRecipe& s, const char* key) { s.scene.erase(key); }
void write_scene(const std::string& dir, const std::string& text) {
  ASSERT_EQ(fs::write_file(fs::join(dir, "scene.json"), text), Error::Ok);
}

TEST_F(SplatBakeTest, FoldersReadOrFailOnTheirFirstFault) {
  // Rows aim at one fault by keeping earlier checks satisfied. Above the splat cap, 4096 * 1025 =
  // 4198400 texels still hold the 4194305 splats, so BadSize cannot be the answer. In the overflow
  // row, 2e9 * 2e9 = 4e18 texels fit in 64 bits, but at 16 bytes each they come to 6.4e19 and do
  // not. For col.bin, 32 stored bytes plus 96 make 128, the size of a float table.
  const ReadCase cases[] = {
      {"the small bake", nullptr, nullptr, BakeFault::None},
      {"count equal to tex_w x tex_h", [](auto& s) { set(s, "count", 8); }, nullptr, BakeFault::None},
      {"count one above tex_w x tex_h", [](auto& s) { set(s, "count", 9); }, nullptr, BakeFault::BadSize},
      {"a fractional count below the texels", [](auto& s) { set(s, "count", 7.9); }, nullptr, BakeFault::None},
      {"tex_w 0.5 is positive but its whole part is 0", [](auto& s) { set(s, "tex_w", 0.5); }, nullptr,
       BakeFault::BadSize},
      {"tex_w 1000.9 reads as 1000",
       [](auto& s) {
         set(s, "tex_w", 1000.9);
         set(s, "tex_h", 1);
         // The files are written for the whole part of 1000.9, so description and files agree and
         // the bake reads.
         s.tex_w = 1000;
         s.tex_h = 1;
       },
       nullptr, BakeFault::None},
      {"tex_w 1000.9 with tables for 1001",
       [](auto& s) {
         set(s, "tex_w", 1000.9);
         set(s, "tex_h", 1);
         // Files for 1001 texels are too long for the 1000 the reader takes from 1000.9. The
         // tables are wrong as well, but the order file is checked first, hence OrderSize.
         s.tex_w = 1001;
         s.tex_h = 1;
       },
       nullptr, BakeFault::OrderSize},
      {"a missing grid_y", [](auto& s) { drop(s, "grid_y"); }, nullptr, BakeFault::None},
      {"a missing grid_x", [](auto& s) { drop(s, "grid_x"); }, nullptr, BakeFault::BadGrid},
      {"a missing grid_z", [](auto& s) { drop(s, "grid_z"); }, nullptr, BakeFault::BadGrid},
      {"an empty grid_y", [](auto& s) { set(s, "grid_y", Record::array()); }, nullptr, BakeFault::BadGrid},
      {"a grid holding null", [](auto& s) { set(s, "grid_x", {-0.5, nullptr}); }, nullptr, BakeFault::BadGrid},
      {"a grid holding a text", [](auto& s) { set(s, "grid_z", {"a", 0.5}); }, nullptr, BakeFault::BadGrid},
      {"a grid holding an array", [](auto& s) { set(s, "grid_z", {{0.5}, 0.5}); }, nullptr, BakeFault::BadGrid},
      {"a grid that is a number", [](auto& s) { set(s, "grid_x", 0.5); }, nullptr, BakeFault::BadGrid},
      // The JSON reader refuses a number past the doubles, so an infinite
      // grid entry never reaches the grid checks.
      {"a grid holding inf", nullptr,
       [](const std::string& d) {
         // Written as raw text because the number must reach the JSON reader as 1e999, which no
         // double in a Record could express.
         write_scene(d, R"({"tex_w":4,"tex_h":2,"count":8,"aspect":1.5,"photo_px":96,"cam_height":1.4,)"
                        R"("grid_x":[-0.5,1e999],"grid_z":[-0.5,0.5]})");
       },
       BakeFault::SceneUnreadable},
      {"aspect missing", [](auto& s) { drop(s, "aspect"); }, nullptr, BakeFault::BadField},
      {"photo_px a text", [](auto& s) { set(s, "photo_px", "96"); }, nullptr, BakeFault::BadField},
      {"cam_height zero", [](auto& s) { set(s, "cam_height", 0); }, nullptr, BakeFault::BadField},
      {"tex_h true", [](auto& s) { set(s, "tex_h", true); }, nullptr, BakeFault::BadField},
      {"count negative", [](auto& s) { set(s, "count", -8); }, nullptr, BakeFault::BadField},
      {"scene.json missing", nullptr, [](const std::string& d) { (void)fs::remove(fs::join(d, "scene.json")); },
       BakeFault::SceneUnreadable},
      {"scene.json empty", nullptr, [](const std::string& d) { write_scene(d, ""); }, BakeFault::SceneUnreadable},
      {"scene.json a list", nullptr, [](const std::string& d) { write_scene(d, "[1]"); },
       BakeFault::SceneUnreadable},
      {"order.bin one layer short", nullptr, [](const std::string& d) { resize_file(fs::join(d, "order.bin"), -32); },
       BakeFault::OrderSize},
      {"order.bin one byte long", nullptr, [](const std::string& d) { resize_file(fs::join(d, "order.bin"), 1); },
       BakeFault::OrderSize},
      {"order.bin missing", nullptr, [](const std::string& d) { (void)fs::remove(fs::join(d, "order.bin")); },
       BakeFault::OrderSize},
      {"col.bin of tex_w x tex_h x 16 bytes", nullptr,
       [](const std::string& d) { resize_file(fs::join(d, "col.bin"), 4 * 2 * 12); }, BakeFault::TableSize},
      {"home.bin one byte short", nullptr, [](const std::string& d) { resize_file(fs::join(d, "home.bin"), -1); },
       BakeFault::TableSize},
      {"pos.bin missing", nullptr, [](const std::string& d) { (void)fs::remove(fs::join(d, "pos.bin")); },
       BakeFault::TableSize},
      {"no photo", [](auto& s) { s.photo = false; }, nullptr, BakeFault::None},
      {"a photo that is no JPEG", nullptr,
       [](const std::string& d) { (void)fs::write_file(fs::join(d, "photo.jpg"), "not a picture"); },
       BakeFault::None},
      {"tex_w past the renderer's texture size", [](auto& s) { set(s, "tex_w", 100000); }, nullptr,
       BakeFault::TooLarge, BakeLimits{16384, 2048}},
      {"tex_h past the renderer's texture size", [](auto& s) { set(s, "tex_h", 5); set(s, "tex_w", 1); set(s, "count", 1); }, nullptr, BakeFault::TooLarge, BakeLimits{4, 2048}},
      {"more cells than array layers", nullptr, nullptr, BakeFault::TooLarge, BakeLimits{16384, 3}},
      {"exactly the array layers", nullptr, nullptr, BakeFault::None, BakeLimits{4, 4}},
      {"count above the splat cap",
       [](auto& s) {
         set(s, "tex_w", 4096);
         set(s, "tex_h", 1025);
         set(s, "count", 4194305);
       },
       nullptr, BakeFault::TooLarge},
      {"sizes whose bytes overflow 64 bits",
       [](auto& s) {
         set(s, "tex_w", 2000000000);
         set(s, "tex_h", 2000000000);
         set(s, "count", 1);
       },
       nullptr, BakeFault::TooLarge},
      {"a side past what an int holds", [](auto& s) { set(s, "tex_w", 1e12); }, nullptr, BakeFault::TooLarge},
  };
  int n = 0;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per row, so a file that one row removed or lengthened cannot affect the next.
    const std::string d = dir("case" + std::to_string(n++));
    SplatBakeRecipe recipe = test::small_bake();
    // The order is fixed: `describe` edits the recipe before it is written, and `alter` then
    // damages the files on disk. Run earlier, an alteration would be overwritten.
    if (c.describe) c.describe(recipe);
    test::write_splat_bake(d, recipe);
    if (c.alter) c.alter(d);
    const BakeResult<Bake> r = read_bake(d, never, c.limits);
    EXPECT_EQ(r.fault, c.fault) << fault_name(r.fault);
    // check_bake must give the same fault as the full read under the same limits, including None,
    // so a caller can rely on the cheap answer before starting a read.
    EXPECT_EQ(check_bake(d, c.limits).fault, r.fault) << "the cheap checks disagree with the read";
    if (!r.ok()) {
      // A failed read hands back no partial data, so a caller that overlooks the fault finds empty
      // orders and instances.
      EXPECT_TRUE(r.value.orders.empty());
      EXPECT_TRUE(r.value.instances.empty());
    } else {
      EXPECT_EQ(r.value.orders.size(), static_cast<std::size_t>(r.value.shape.cells));
      EXPECT_EQ(r.value.instances.size(), static_cast<std::size_t>(r.value.shape.count) * 12);
    }
  }
}

TEST_F(SplatBakeTest, AFractionalSizeUsesItsWholePart) {
  SplatBakeRecipe recipe = test::small_bake();
  set(recipe, "tex_w", 1000.9);
  set(recipe, "tex_h", 1);
  set(recipe, "count", 999.99);
  // These size the files, while the set() calls above write the fractional values into scene.json.
  recipe.tex_w = 1000;
  recipe.tex_h = 1;
  test::write_splat_bake(dir(), recipe);
  const BakeResult<Bake> r = read_bake(dir(), never);
  ASSERT_TRUE(r.ok()) << fault_name(r.fault);
  EXPECT_EQ(r.value.shape.tex_w, 1000);
  // 999.99 is cut to 999, not rounded to 1000. The tables still cover all 1000 texels, while
  // instances are made for the 999 splats only.
  EXPECT_EQ(r.value.shape.count, 999);
  EXPECT_EQ(r.value.tables[0].size(), Vec2i(1000, 1));
  EXPECT_EQ(r.value.instances.size(), 999u * 12);
}

TEST_F(SplatBakeTest, AMissingGridYIsOneLayerAtZeroStoredBack) {
  SplatBakeRecipe recipe = test::small_bake();
  drop(recipe, "grid_y");
  test::write_splat_bake(dir(), recipe);
  const BakeResult<Bake> r = read_bake(dir(), never);
  ASSERT_TRUE(r.ok()) << fault_name(r.fault);
  EXPECT_EQ(r.value.shape.grid_y, std::vector<double>{0.0});
  // The default is written into the kept metadata too, so code that reads meta sees the same
  // single layer as code that reads grid_y. The grid_x line shows that entries given in the file
  // stay as they were.
  EXPECT_EQ(r.value.shape.meta["grid_y"], Record::array({0.0}));
  EXPECT_EQ(r.value.shape.meta["grid_x"], Record::array({-0.5, 0.5}));
  EXPECT_EQ(r.value.shape.cells, 4);
}

TEST_F(SplatBakeTest, WithoutAPhotoEverythingElseLoads) {
  SplatBakeRecipe recipe = test::small_bake();
  recipe.photo = false;
  test::write_splat_bake(dir(), recipe);
  const BakeResult<Bake> r = read_bake(dir(), never);
  ASSERT_TRUE(r.ok()) << fault_name(r.fault);
  // A missing photo is not a fault; callers must test it for being empty before use.
  EXPECT_TRUE(r.value.photo.is_empty());
  EXPECT_EQ(r.value.tables[4].size(), Vec2i(4, 2));
  EXPECT_EQ(r.value.orders.size(), 4u);
}

TEST_F(SplatBakeTest, ASizeTooLargeFailsBeforeAnyFileIsLookedAt) {
  // Only the description exists: a reader that sized or opened anything
  // before its limits would fail on a missing file instead.
  ASSERT_EQ(fs::make_dirs(dir()), Error::Ok);
  write_scene(dir(), R"({"tex_w":100000,"tex_h":2,"count":8,"aspect":1,"photo_px":1,"cam_height":1,)"
                     R"("grid_x":[0],"grid_z":[0]})");
  EXPECT_EQ(read_bake(dir(), never, BakeLimits{16384, 2048}).fault, BakeFault::TooLarge);
  // Under the default limits the same width passes, and the read goes on to the absent order.bin.
  // This shows that TooLarge above came from the limits and not from the folder.
  EXPECT_EQ(read_bake(dir(), never).fault, BakeFault::OrderSize);
}

// The cancel test's answers, counted; it says yes from call `stop_at` on
// (1-based), and `on_call` runs before each answer.
struct CancelProbe {
  int calls = 0;
  // Zero means the probe never says yes and only counts.
  int stop_at = 0;
  std::function<void(int)> on_call;
  // The returned function holds a pointer to this probe, so the probe must outlive the read and
  // must not be moved meanwhile.
  std::function<bool()> fn() {
    return [this] {
      ++calls;
      // Runs before the answer is worked out, so its effect on the files takes place even when
      // this very call cancels.
      if (on_call) on_call(calls);
      return stop_at > 0 && calls >= stop_at;
    };
  }
};

TEST_F(SplatBakeTest, TheCancelTestIsAskedBeforeEachTableLayerAndEvery8192ndInstance) {
  struct Case {
    int tex_w;
    int count;
    int calls;  // five tables, one layer per cell, one per started 8192 instances
  };
  // The last term rounds count / 8192 up: 8192 splats fill one block, 8193 start a second and
  // 16385 start a third. The width follows the count, with a height of 1, so there is a texel for
  // each splat.
  const Case cases[] = {{8, 8, 5 + 4 + 1}, {8192, 8192, 5 + 4 + 1}, {8193, 8193, 5 + 4 + 2}, {16385, 16385, 5 + 4 + 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    SplatBakeRecipe recipe = test::small_bake();
    set(recipe, "tex_w", c.tex_w);
    set(recipe, "tex_h", 1);
    set(recipe, "count", c.count);
    recipe.tex_w = c.tex_w;
    recipe.tex_h = 1;
    // Leaves the photo out, so the totals cover tables, layers and instance blocks alone.
    recipe.photo = false;
    const std::string d = dir("n" + std::to_string(c.count));
    test::write_splat_bake(d, recipe);
    CancelProbe probe;
    ASSERT_TRUE(read_bake(d, probe.fn()).ok());
    EXPECT_EQ(probe.calls, c.calls);
    // A yes at any of those points, and only there, empties the record.
    for (int stop = 1; stop <= c.calls; ++stop) {
      // A fresh probe for each stop, because the count must start at zero. For 16385 splats the
      // loop reads the bake 12 times, cancelling once at each point where the read asks.
      CancelProbe p;
      p.stop_at = stop;
      const BakeResult<Bake> r = read_bake(d, p.fn());
      EXPECT_EQ(r.fault, BakeFault::Cancelled) << "stop at " << stop;
      // Equality proves two things: the read got as far as ask number `stop`, and it returned on
      // the first yes.
      EXPECT_EQ(p.calls, stop) << "the read went on asking after a yes";
      EXPECT_TRUE(r.value.instances.empty());
    }
  }
}

TEST_F(SplatBakeTest, ACancelBetweenTablesStopsBeforeTheNextFileIsOpened) {
  test::write_splat_bake(dir(), test::small_bake());
  // At the second ask (before "cov_a") the file is spoilt: a reader that
  // opened it before asking would fail on its size, not on the cancel.
  const auto spoil = [&](int call) {
    // One extra byte is enough to make the table's size wrong. It is added during the second ask,
    // after the first table's turn, so any check made before the read reached this point saw an
    // intact file.
    if (call == 2) resize_file(fs::join(dir(), "cov_a.bin"), 1);
  };
  CancelProbe cancelled;
  cancelled.stop_at = 2;
  cancelled.on_call = spoil;
  EXPECT_EQ(read_bake(dir(), cancelled.fn()).fault, BakeFault::Cancelled);

  // The first read left cov_a.bin one byte too long, so the folder is written again before the
  // second run.
  test::write_splat_bake(dir(), test::small_bake());
  CancelProbe kept;
  kept.on_call = spoil;
  // The counterpart without a cancel: the same damage now surfaces as TableSize. Without it, the
  // Cancelled result above could also come from damage that the reader never notices.
  EXPECT_EQ(read_bake(dir(), kept.fn()).fault, BakeFault::TableSize);
  // The read ended on the second table and asked no further.
  EXPECT_EQ(kept.calls, 2);
}

}  // namespace
}  // namespace orv::shell
