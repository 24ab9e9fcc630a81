#pragma once

#include <memory>
#include <vector>

#include "engine/math/vector.h"
#include "engine/render/image.h"

namespace orv {
class Texture2D;
}

namespace orv::shell {

// The study's painted textures: engraved specimen plates on foxed vellum,
// the woven rug and the grey light cookie of the arched leaded window. Each
// is painted on its first request (8-bit RGB, full mipmap chain) and then
// kept for the life of the process, so every caller, in every tree, shares
// one texture per key. Painting is deterministic: fixed seeds, rows from the
// top, pixels from the left, draws in that order. Main thread only (the
// cache has no lock), except the uncached paintings.
class StudyPatina {
 public:
  static constexpr int kPlateWidth = 480, kPlateHeight = 352;
  static constexpr int kRugWidth = 640, kRugHeight = 480;
  static constexpr int kCookieSide = 160;
  // The rug's border, in units of its width (0.081 x 640 = 51.84 px).
  static constexpr double kRugBorder = 0.081;

  // The specimen plate of any index (the study shows 0 to 3): three
  // animalcules for an even index, two plant-tissue drawings otherwise.
  static std::shared_ptr<Texture2D> plate(int index);
  // Whether plate `index` is painted and kept already.
  static bool has_plate(int index);
  // Plate `index` as `plate` keeps it (mipmaps made), uncached: safe on a
  // worker, so a build can paint it ahead and hand it to `keep_plate`.
  static Image plate_image(int index);
  // Keeps `image` (from `plate_image(index)`) as plate `index` unless one is
  // kept already; the kept texture either way.
  static std::shared_ptr<Texture2D> keep_plate(int index, Image image);
  static std::shared_ptr<Texture2D> rug();
  static std::shared_ptr<Texture2D> window_projection();

  // ---- The paintings themselves (uncached, for the texture and its checks) --
  enum class Figure { Animalcule, PlantTissue };
  struct PlateFigure {
    Figure kind = Figure::Animalcule;
    Vec2 centre{0.0f};
    Vec2 radii{0.0f};  // animalcules only
    float tilt = 0.0f;
    bool faint = false;  // drawn in the faint ink
    int variant = 0;     // animalcules: the shape's phase; a tail when variant mod 3 is 0
    bool tail() const { return kind == Figure::Animalcule && variant % 3 == 0; }
  };
  // What plate `index` shows, in drawing order.
  static std::vector<PlateFigure> plate_figures(int index);
  static Image paint_plate(int index);
  static Image paint_rug();
  static Image paint_window_projection();

  enum class RugRegion { Border, Medallion, Field };
  // Which part of the rug's pattern the pixel (x, y) belongs to.
  static RugRegion rug_region(int x, int y);
};

}  // namespace orv::shell
