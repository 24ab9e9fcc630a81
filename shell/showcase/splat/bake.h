#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record.h"
#include "engine/render/image.h"

namespace orv::shell {

// A splat bake: a folder written by the garden's bake tool, holding the scene
// description "scene.json", one draw order per view cell ("order.bin"), five
// per-splat tables stored as raw texture images ("pos.bin", "cov_a.bin",
// "cov_b.bin", "home.bin", "col.bin") and optionally "photo.jpg". Every table
// and order layer is tex_w x tex_h texels, row 0 first, no header, no padding;
// floats are little-endian IEEE single precision and are uploaded as stored.

// The per-splat tables in reading order; the first four hold four 32-bit
// floats a texel, "col" four sRGB bytes.
inline constexpr std::array<std::string_view, 5> TABLES = {"pos", "cov_a", "cov_b", "home", "col"};

// The largest bake the renderer can take. A side above `max_size` or more
// view cells than `max_layers` is refused before anything is allocated; zero
// means the renderer named no limit. `max_count` bounds the splats drawn.
struct BakeLimits {
  int max_size = 0;
  int max_layers = 0;
  std::int64_t max_count = 4'194'304;
};

// Why a folder is no usable bake. Closed set, in the order the checks run.
enum class BakeFault {
  None,
  SceneUnreadable,   // "scene.json" missing, empty, not JSON or not an object
  BadField,          // one of the six numbers missing, not a finite number or <= 0
  BadSize,           // a whole part below 1, or count above tex_w x tex_h
  BadGrid,           // a grid missing, empty or holding something not a finite number
  TooLarge,          // past the renderer's limits or the splat cap
  OrderSize,         // "order.bin" missing or not exactly cells layers long
  TableSize,         // a table missing or not exactly its size
  ShortRead,         // a file yielded fewer bytes than its length said
  Cancelled,
};
const char* fault_name(BakeFault fault);

// What "scene.json" says, checked. Sizes are the whole parts of the numbers.
struct BakeShape {
  Record meta;  // the description, with the three grids stored back into it
  int tex_w = 0;
  int tex_h = 0;
  int count = 0;
  double aspect = 1.0;
  double photo_px = 1.0;
  double cam_height = 1.0;
  std::vector<double> grid_x;
  std::vector<double> grid_y;  // [0.0] when the description has none
  std::vector<double> grid_z;
  int cells = 0;                    // |grid_x| x |grid_y| x |grid_z|
  std::uint64_t layer_bytes = 0;    // tex_w x tex_h x 4

  // The cell of indices (ix, iy, iz): x varies fastest, then z, then y.
  int cell_index(int ix, int iy, int iz) const;
};

// A loaded bake, every piece ready to hand to the GPU as it is.
struct Bake {
  BakeShape shape;
  std::string dir;                   // the folder read
  std::array<Image, 5> tables;       // in TABLES order: RGBA32F x 4, then RGBA8
  std::vector<Image> orders;         // one R32F layer per cell, in cell order
  std::vector<float> instances;      // count identity 3 x 4 transforms, row by row
  Image photo;                       // with mipmaps; empty without a usable "photo.jpg"
};

// The outcome of a check or a read: the value, or the first fault met.
template <typename T>
struct BakeResult {
  BakeFault fault = BakeFault::None;
  T value{};
  bool ok() const { return fault == BakeFault::None; }
};

// The description alone: parses the text of "scene.json" and checks every
// field and the limits, with every size worked out in 64-bit arithmetic that
// refuses to wrap. Touches no file.
[[nodiscard]] BakeResult<BakeShape> read_scene(std::string_view text, const BakeLimits& limits);

// The cheap checks only: parses "scene.json", checks every field, the limits
// and the exact size of every file by stat, and reads no table. What the stage
// runs before it tells the hub a bake will open.
[[nodiscard]] BakeResult<BakeShape> check_bake(const std::string& dir, const BakeLimits& limits);

// Checks and loads a whole folder. `cancelled` is asked before each table,
// before each order layer and before instances 0, 8192, 16384 ... and a true
// answer stops the read at once; it is never asked inside one file read or
// during the photo's decode. Touches no shared state, so it may run on any
// thread; the caller's `cancelled` guards what it shares. Prints nothing: a
// folder that is no bake is an everyday case the caller words itself.
[[nodiscard]] BakeResult<Bake> read_bake(const std::string& dir, const std::function<bool()>& cancelled,
                                         const BakeLimits& limits = {});

}  // namespace orv::shell
