// A bake's "scene.json" comes from a tool outside the shell: whatever the
// text, its reading must answer without crashing or throwing, and whatever it
// accepts must describe files the reader can size without wrapping and
// without going past the renderer's limits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/showcase/splat/bake.h"

using orv::shell::BakeLimits;
using orv::shell::BakeShape;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const BakeLimits limits{4096, 256};
  const auto read = orv::shell::read_scene(text, limits);
  if (!read.ok()) return 0;
  const BakeShape& s = read.value;
  if (s.tex_w < 1 || s.tex_h < 1 || s.tex_w > limits.max_size || s.tex_h > limits.max_size) __builtin_trap();
  if (s.count < 1 || s.count > limits.max_count || std::int64_t(s.count) > std::int64_t(s.tex_w) * s.tex_h)
    __builtin_trap();
  if (s.cells < 1 || s.cells > limits.max_layers) __builtin_trap();
  if (std::size_t(s.cells) != s.grid_x.size() * s.grid_y.size() * s.grid_z.size()) __builtin_trap();
  if (s.layer_bytes != std::uint64_t(s.tex_w) * std::uint64_t(s.tex_h) * 4) __builtin_trap();
  for (const auto* grid : {&s.grid_x, &s.grid_y, &s.grid_z})
    for (double v : *grid)
      if (!std::isfinite(v)) __builtin_trap();
  for (double v : {s.aspect, s.photo_px, s.cam_height})
    if (!std::isfinite(v) || !(v > 0.0)) __builtin_trap();
  if (!s.meta.contains("grid_y")) __builtin_trap();
  return 0;
}
