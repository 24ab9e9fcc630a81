// Writes the two glyph pictures of the showcase package: 8 x 8 cells of
// angular pseudo-glyphs (strokes, hooks and ticks in the manner of a
// syllabary), white ink on black, made from a fixed seed so the pictures
// can be made again exactly. Usage: make_glyph_atlas <package dir>.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/math/rng.h"
#include "engine/render/image.h"

using namespace orv;

namespace {

constexpr int kCells = 8;

// Ink along the segment a-b (cell units 0..1), `width` in cell units.
void stroke(Image& img, int cx, int cy, int cell, Vec2 a, Vec2 b, float width) {
  const Vec2 d = b - a;
  const float len2 = std::max(1e-6f, d.x * d.x + d.y * d.y);
  for (int y = 0; y < cell; ++y)
    for (int x = 0; x < cell; ++x) {
      const Vec2 p((x + 0.5f) / cell, (y + 0.5f) / cell);
      const float t = std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0f, 1.0f);
      const Vec2 q = a + d * t - p;
      const float dist = std::sqrt(q.x * q.x + q.y * q.y);
      const float ink = std::clamp((width * 0.5f - dist) * cell + 0.5f, 0.0f, 1.0f);
      const int px = cx * cell + x, py = cy * cell + y;
      const float old = img.get_pixel(px, py).r;
      const float v = std::max(old, ink);
      (void)img.set_pixel(px, py, Color(v, v, v, 1.0f));
    }
}

// One glyph: two to four strokes between points of a 4 x 4 lattice inside
// the cell's margin, so strokes meet at corners like brush glyphs.
void glyph(Image& img, int cx, int cy, int cell, Rng& rng) {
  auto lattice = [&rng] {
    return Vec2(0.2f + 0.2f * float(rng.bounded(4)), 0.18f + 0.21f * float(rng.bounded(4)));
  };
  const int strokes = 2 + int(rng.bounded(3));
  Vec2 from = lattice();
  for (int s = 0; s < strokes; ++s) {
    Vec2 to = lattice();
    if (to == from) to = Vec2(1.0f - from.x, from.y);
    stroke(img, cx, cy, cell, from, to, 0.085f);
    from = rng.bounded(2) ? to : lattice();
  }
}

bool write(const std::string& path, std::uint64_t seed, int cell) {
  Image img(kCells * cell, kCells * cell, ImageFormat::RGBA8);
  img.fill(Color(0, 0, 0, 1));
  Rng rng(seed);
  for (int cy = 0; cy < kCells; ++cy)
    for (int cx = 0; cx < kCells; ++cx) glyph(img, cx, cy, cell, rng);
  if (img.save_png(path) != Error::Ok) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <package dir>\n", argv[0]);
    return 2;
  }
  const std::string package = argv[1];
  const bool ok = write(package + "/showcase/matrix_katakana_atlas.png", 4409, 64) &&
                  write(package + "/showcase/matrix_glyphs.png", 7741, 32);
  return ok ? 0 : 1;
}
