#pragma once

// Splat bake folders written by the tests: small tables whose every float and
// byte is a known function of its place, so a read that shifts, swaps or
// drops a texel shows.
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"

namespace orv::test {

struct SplatBakeRecipe {
  Record scene = Record::object();  // "scene.json" as written
  int tex_w = 4;                    // the sizes the binary files are made for
  int tex_h = 2;
  int cells = 4;
  bool photo = true;
};

// A 4 x 2 bake of 8 splats on a 2 x 1 x 2 grid of view cells one metre apart.
inline SplatBakeRecipe small_bake() {
  SplatBakeRecipe s;
  s.scene = {{"tex_w", 4},         {"tex_h", 2},          {"count", 8},
             {"aspect", 1.5},      {"photo_px", 96.0},    {"cam_height", 1.4},
             {"grid_x", {-0.5, 0.5}}, {"grid_y", {0.0}},  {"grid_z", {-0.5, 0.5}},
             {"tool", "test"}};
  return s;
}

// The float a table holds at a texel channel: table t, texel k, channel ch.
inline float table_value(int t, int k, int ch) { return static_cast<float>(t * 1000 + k * 4 + ch) + 0.25f; }
// The byte "col" holds there.
inline std::uint8_t col_value(int k, int ch) { return static_cast<std::uint8_t>((k * 4 + ch) * 7 + 3); }
// The draw-order value of cell c at texel k.
inline float order_value(int c, int k) { return static_cast<float>(c * 100 + k); }

inline std::string float_bytes(const std::vector<float>& v) {
  std::string out(v.size() * sizeof(float), '\0');
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// A tiny JPEG of w x h: a left-to-right red ramp over mid grey.
inline std::string tiny_jpeg(int w = 8, int h = 4) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = p[2] = 128;
    }
  std::string out;
  stbi_write_jpg_to_func([](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
                         &out, w, h, 3, px.data(), 95);
  return out;
}

// Writes every file of the bake into `dir` (made when missing).
inline void write_splat_bake(const std::string& dir, const SplatBakeRecipe& s) {
  (void)fs::make_dirs(dir);
  const int texels = s.tex_w * s.tex_h;
  (void)fs::write_file(fs::join(dir, "scene.json"), rec::dump(s.scene));
  std::vector<float> order;
  for (int c = 0; c < s.cells; ++c)
    for (int k = 0; k < texels; ++k) order.push_back(order_value(c, k));
  (void)fs::write_file(fs::join(dir, "order.bin"), float_bytes(order));
  const char* names[] = {"pos", "cov_a", "cov_b", "home"};
  for (int t = 0; t < 4; ++t) {
    std::vector<float> table;
    for (int k = 0; k < texels; ++k)
      for (int ch = 0; ch < 4; ++ch) table.push_back(table_value(t, k, ch));
    (void)fs::write_file(fs::join(dir, std::string(names[t]) + ".bin"), float_bytes(table));
  }
  std::string col;
  for (int k = 0; k < texels; ++k)
    for (int ch = 0; ch < 4; ++ch) col.push_back(static_cast<char>(col_value(k, ch)));
  (void)fs::write_file(fs::join(dir, "col.bin"), col);
  if (s.photo) (void)fs::write_file(fs::join(dir, "photo.jpg"), tiny_jpeg());
}

}  // namespace orv::test
