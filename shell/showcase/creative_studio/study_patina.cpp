/*
 * Paints the study's plates, rug and window pattern pixel by pixel in floating-point colour, and
 * shares the results as textures. Each painting fills a Canvas, with drawing helpers blending ink
 * over what is already there, and `to_image` rounds it to bytes at the end. The cached route then
 * adds mipmaps and stores the texture in one process-wide map under a string key. Random values
 * come from one seeded generator per painting, so adding, dropping or reordering a draw changes
 * everything painted after it.
 */
#include "shell/showcase/creative_studio/study_patina.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <string>

#include "engine/math/rng.h"
#include "engine/math/scalar_float.h"
#include "engine/render/texture.h"

namespace orv::shell {

namespace {

struct Rgb {
  double r = 0, g = 0, b = 0;
  Rgb operator*(double k) const { return {r * k, g * k, b * k}; }
};
// Splits 0xRRGGBB into fractions of 255 with no gamma conversion, so 0xc9af81 gives r = 201 / 255
// = 0.788 and an unmixed colour returns to the same bytes in `to_image`.
constexpr Rgb hex(unsigned v) { return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0}; }
Rgb mix(const Rgb& a, const Rgb& b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

constexpr Rgb kVellum = hex(0xc9af81), kInk = hex(0x482810), kFaintInk = hex(0x785336);
constexpr Rgb kMadder = hex(0x803b34), kIndigo = hex(0x283847), kOchre = hex(0xb79057), kLinen = hex(0xbda683),
              kSoot = hex(0x412e2d);

struct P {
  double x = 0, y = 0;
  P operator+(const P& o) const { return {x + o.x, y + o.y}; }
  P operator-(const P& o) const { return {x - o.x, y - o.y}; }
  P operator*(double k) const { return {x * k, y * k}; }
  // The component-wise product stretches a unit-circle direction to an ellipse's radii; it has to
  // come before `rotate`, or the ellipse would be stretched along the picture's axes instead of
  // its own.
  P operator*(const P& o) const { return {x * o.x, y * o.y}; }
};
double len(const P& p) { return std::hypot(p.x, p.y); }
// Rows count downward, so a positive angle turns clockwise on the finished picture.
P rotate(const P& v, double t) { return {v.x * std::cos(t) - v.y * std::sin(t), v.x * std::sin(t) + v.y * std::cos(t)}; }
P dir(double a) { return {std::cos(a), std::sin(a)}; }
P lerp(const P& a, const P& b, double t) { return a + (b - a) * t; }

// A picture being painted, kept in full precision until it is done.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), px_(std::size_t(w) * std::size_t(h)) {}
  int width() const { return w_; }
  int height() const { return h_; }
  // Has no bounds check: callers either loop over the canvas size or ask `inside` first.
  Rgb& at(int x, int y) { return px_[std::size_t(y) * std::size_t(w_) + std::size_t(x)]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

  Image to_image() const {
    Image img(w_, h_, ImageFormat::RGB8);
    std::uint8_t* out = img.base_data();
    // The clamp matters because shading factors may exceed 1, and a value past 255 would wrap in
    // the byte conversion. For example 0.5 becomes 127.5 and rounds to 128.
    auto q = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (const Rgb& c : px_) {
      *out++ = q(c.r);
      *out++ = q(c.g);
      *out++ = q(c.b);
    }
    return img;
  }

 private:
  int w_, h_;
  std::vector<Rgb> px_;
};

// One ink stamp: the 4 x 4 pixels around `at` take ink by their distance,
// never more than 80 % at once.
void mark(Canvas& c, const P& at, const Rgb& ink, double radius) {
  const int px = int(std::floor(at.x)), py = int(std::floor(at.y));
  for (int dy = -1; dy <= 2; ++dy)
    for (int dx = -1; dx <= 2; ++dx) {
      const int qx = px + dx, qy = py + dy;
      if (!c.inside(qx, qy)) continue;
      // Ink reaches radius + 0.36 pixels. The nearest pixel outside the 4 x 4 block is at least 2
      // away, so a radius up to 1.64 is not cut off; the largest used here is 1.3. With radius
      // 0.72 a pixel at distance 0 takes the full 0.8 and one at distance 1 takes 0.08.
      const double a = std::clamp(radius + 0.36 - len(at - P{double(qx), double(qy)}), 0.0, 0.8);
      if (a > 0.0) c.at(qx, qy) = mix(c.at(qx, qy), ink, a);
    }
}

// Stamps along the line, about one a pixel; its last point gets none.
void stroke(Canvas& c, const std::vector<P>& points, const Rgb& ink, double radius) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    const P a = points[i - 1], b = points[i];
    // A segment 2.5 long gets 3 stamps, 0.83 apart. The minimum of 1 lets a zero-length segment
    // still leave a dot and keeps the division below valid.
    const int steps = std::max(1, int(std::ceil(len(b - a))));
    for (int j = 0; j < steps; ++j) mark(c, lerp(a, b, double(j) / steps), ink, radius);
  }
}

std::vector<P> ellipse(const P& centre, const P& radii, double tilt) {
  std::vector<P> out;
  // Step 48 lands on the starting point again, so `stroke` closes the loop.
  for (int i = 0; i <= 48; ++i) out.push_back(centre + rotate(dir(kTau * i / 48) * radii, tilt));
  return out;
}

void animalcule(Canvas& c, const P& centre, const P& radii, double tilt, const Rgb& ink, Rng& rng, int variant) {
  std::vector<P> outline, inner;
  for (int i = 0; i <= 120; ++i) {
    const double th = kTau * i / 120;
    // The radius factor stays between 0.79 and 1.21. `variant` is added as radians, which shifts
    // the three lobes around the body.
    const double r = 1.0 + 0.15 * std::sin(3.0 * th + variant) + 0.06 * std::cos(5.0 * th);
    const P d = rotate(dir(th) * radii, tilt);
    outline.push_back(centre + d * r);
    inner.push_back(centre + d * (r - 0.095));
    // A hair grows from every second point, 60 in all; point 120 repeats point 0 and would double
    // the first hair.
    if (i % 2 == 0 && i < 120) {
      // Scaling by 1 / len(d) gives a unit vector away from the centre, so the radii must not be
      // zero. The hair then leans 0.05 to 0.35 radians from that direction.
      const P along = rotate(d * (1.0 / len(d)), 0.2 + 0.15 * std::sin(double(i)));
      const double length = rng.randf_range(3.0, 9.0);
      stroke(c, {outline.back(), outline.back() + along * length}, ink, 0.72);
    }
  }
  stroke(c, outline, ink, 1.25);
  stroke(c, inner, ink, 0.82);
  for (int k = 0; k < 6; ++k) {
    // Turning 2.4 radians a step while moving out from 0.3 to 0.55 of the radii scatters the six
    // small ovals in a spiral.
    const P at = centre + rotate(dir(2.4 * k) * radii * (0.3 + 0.05 * k), tilt);
    stroke(c, ellipse(at, P{5.0 + k, 9.0 - 0.6 * k}, 1.1 * k), ink, 0.74);
  }
  for (int g = 0; g < 135; ++g) {
    // One draw per statement fixes their order; as arguments of a single call their evaluation
    // order would be unspecified in C++.
    const double angle = rng.randf_range(0.0, kTau);
    const double factor = rng.randf_range(0.1, 0.77);
    const double radius = rng.randf_range(0.52, 1.1);
    mark(c, centre + rotate(dir(angle) * radii * factor, tilt), ink, radius);
  }
  if (variant % 3 == 0) {
    std::vector<P> tail;
    for (int i = 0; i <= 60; ++i) {
      const double t = i / 60.0;
      // Point 30 of 120 is a quarter turn, the lower end of the untilted body. The tail runs 85
      // pixels on from there, swaying sideways, and shares the body's tilt. `PlateFigure::tail`
      // repeats the condition above, so the two must change together.
      tail.push_back(outline[30] + rotate(P{21.0 * std::sin(3.6 * t), 85.0 * t}, tilt));
    }
    stroke(c, tail, ink, 0.85);
  }
}

void botanical(Canvas& c, const P& centre, const Rgb& ink, const Rgb& faint, Rng& rng) {
  std::vector<P> border;
  for (int i = 0; i <= 80; ++i) {
    const double a = kTau * i / 80;
    border.push_back(centre + P{67.0 * std::cos(a), 80.0 * std::sin(a)} * (1.0 + 0.065 * std::cos(9.0 * a)));
  }
  stroke(c, border, ink, 1.3);
  stroke(c, ellipse(centre, P{58, 70}, 0.0), faint, 0.7);
  for (int r = -5; r <= 5; ++r)
    for (int col = -4; col <= 4; ++col) {
      // Odd rows shift by half the 15 pixel spacing, like bricks. Testing against 0 rather than 1
      // matters because -5 % 2 is -1 in C++.
      const P o{15.0 * col + 7.5 * (r % 2 != 0 ? 1.0 : 0.0), 13.0 * r};
      // Cells centred too near the rim are skipped before any draw: in row 0, column 3 gives (45 /
      // 57)^2 = 0.62 and stays, column 4 gives 1.11 and goes.
      if ((o.x / 57) * (o.x / 57) + (o.y / 66) * (o.y / 66) > 0.9) continue;
      std::vector<P> cell;
      for (int j = 0; j < 7; ++j) {
        const double angle = kTau * (j % 6) / 6.0 + std::numbers::pi / 6.0;
        cell.push_back(centre + o + dir(angle) * rng.randf_range(7.1, 8.8));
      }
      // Closes the hexagon exactly, since the seventh point got a jitter of its own. That seventh
      // draw still advances the generator, so looping to 6 would alter every later cell.
      cell[6] = cell[0];
      stroke(c, cell, faint, 0.77);
      mark(c, centre + o, ink, 1.3);
    }
  stroke(c, ellipse(centre, P{17, 29}, 0.36), ink, 0.96);
}

P to_p(const Vec2& v) { return {double(v.x), double(v.y)}; }

Rgb rug_border(double edge, double run) {
  // The thin ochre lines are tested first because they lie partly inside the striped bands below,
  // which would otherwise cover them.
  if (edge < 0.006 || (edge > 0.014 && edge < 0.019) || (edge > 0.064 && edge < 0.069)) return kOchre;
  if (edge < 0.02 || edge > 0.07) return std::abs(std::sin(164.0 * run)) > 0.63 ? kMadder : kIndigo;
  // Adding the two absolute distances gives diamond contours, 35 to a rug width, centred on edge =
  // 0.042. At a diamond's middle the sum is 0 (linen); moving 0.02 toward an edge adds 0.32
  // (ochre).
  const double diamond = std::abs(fract(35.0 * run) - 0.5) + 16.0 * std::abs(edge - 0.042);
  return diamond < 0.21 ? kLinen : diamond < 0.46 ? kOchre : kIndigo;
}

struct RugPoint {
  double px, py, edge, run;
};
RugPoint rug_point(int x, int y) {
  // Here px and py are fractions of the width and the height. The factor 0.75 (480 / 640) turns
  // vertical distances into rug widths, so the border is equally wide on all sides; at y = 24, py
  // is -0.45 and `end` is 0.0375. `run` follows whichever edge is nearer.
  const double px = x / 640.0 - 0.5, py = y / 480.0 - 0.5;
  const double side = 0.5 - std::abs(px), end = 0.75 * (0.5 - std::abs(py));
  return {px, py, std::min(side, end), side > end ? px : 0.75 * py};
}

// The medallion's rings, or nothing outside it.
std::optional<Rgb> medallion(double px, double py) {
  const double qx = 1.21 * px, qy = 1.08 * py;
  const double th = std::atan2(qy, qx);
  // The cosines bend the circle into eight lobes: along an axis they add 0.044, so the limit of
  // 0.244 is met at radius 0.200, while midway between lobe axes they subtract 0.020 and it is met
  // at 0.264.
  const double m = std::hypot(qx, qy) + 0.032 * std::cos(8.0 * th) + 0.012 * std::cos(16.0 * th);
  if (m >= 0.244) return std::nullopt;
  Rgb dye = m < 0.224 ? kIndigo : kOchre;
  // Tests run from the outer ring inward and each overrides the last, so their order must stay.
  if (m < 0.155 + 0.039 * std::cos(8.0 * th)) dye = kOchre;
  if (m < 0.095 + 0.025 * std::cos(8.0 * th)) dye = kMadder;
  if (m < 0.053 + 0.015 * std::cos(8.0 * th)) dye = kLinen;
  return dye;
}

Rgb rug_field(double px, double py) {
  // The absolute values mirror the pattern in both directions, and the half-step shift puts a
  // whole flower at the middle of the repeat rather than a seam.
  const double ux = fract(13.0 * std::abs(px) + 0.5) - 0.5, uy = fract(10.0 * std::abs(py) + 0.5) - 0.5;
  // Subtracting the cosine pushes the outline out along the axes and in on the diagonals, giving
  // four petals: the 0.226 limit falls at 0.298 and 0.154 respectively.
  const double petal = std::hypot(ux, uy) - 0.072 * std::cos(4.0 * std::atan2(uy, ux));
  if (petal < 0.226) return petal > 0.16 ? kOchre : kIndigo;
  if (std::abs(ux + 0.14 * std::sin(12.0 * uy)) < 0.042) return mix(kMadder, kOchre, 0.46);
  return kMadder;
}

// One texture per key for the whole process, shared by every caller.
std::map<std::string, std::shared_ptr<Texture2D>>& procedural_textures() {
  static std::map<std::string, std::shared_ptr<Texture2D>> made;
  return made;
}

Image finished(Image img) {
  (void)img.generate_mipmaps();
  return img;
}

std::shared_ptr<Texture2D> keep(const std::string& key, Image finished_image) {
  // An existing key keeps its texture and the new image is dropped, so textures already handed out
  // remain the shared ones.
  auto [it, added] = procedural_textures().try_emplace(key);
  if (added) it->second = Texture2D::from_image(std::move(finished_image));
  return it->second;
}

std::shared_ptr<Texture2D> cached(const std::string& key, Image (*paint)(int), int arg) {
  // Looking up before painting avoids the whole cost of the picture on later requests.
  if (auto it = procedural_textures().find(key); it != procedural_textures().end()) return it->second;
  return keep(key, finished(paint(arg)));
}

std::string plate_key(int index) { return "specimen_" + std::to_string(index); }

}  // namespace

std::vector<StudyPatina::PlateFigure> StudyPatina::plate_figures(int index) {
  // Three consecutive variants include exactly one multiple of 3, so each even plate shows one
  // tailed figure.
  if (index % 2 == 0)
    return {{Figure::Animalcule, Vec2(168, 170), Vec2(46, 85), -0.55f, false, index},
            {Figure::Animalcule, Vec2(328, 142), Vec2(27, 54), 0.61f, false, index + 1},
            {Figure::Animalcule, Vec2(349, 239), Vec2(25, 35), -0.38f, true, index + 2}};
  return {{Figure::PlantTissue, Vec2(144, 171), Vec2(0), 0.0f, false, 0},
          {Figure::PlantTissue, Vec2(330, 167), Vec2(0), 0.0f, false, 0}};
}

Image StudyPatina::paint_plate(int index) {
  Canvas c(kPlateWidth, kPlateHeight);
  // Each plate has its own seed, 98173 + 17 = 98190 for plate 1; the 64-bit sum cannot overflow
  // for any int index.
  Rng rng(std::uint64_t(std::int64_t(98173) + 17 * std::int64_t(index)));
  for (int y = 0; y < kPlateHeight; ++y)
    for (int x = 0; x < kPlateWidth; ++x) {
      const double edge = std::min({x, kPlateWidth - 1 - x, y, kPlateHeight - 1 - y});
      const double foxing = std::sin(0.033 * x + std::sin(0.042 * y)) * std::sin(0.047 * y - std::sin(0.021 * x));
      const double fibre = 0.98 + 0.074 * foxing + rng.randf_range(-0.045, 0.043);
      // The sines shift the edge distance by up to 7.6 pixels, making the dark margin ragged.
      // Brightness falls to 0.55 at the rim and is unaffected from 31.6 pixels inward.
      const double stain = smoothstep(1.0, 24.0, edge + 3.6 * std::sin(0.27 * y) + 4.0 * std::sin(0.083 * x));
      c.at(x, y) = kVellum * (fibre * (0.55 + 0.45 * stain));
    }
  for (double i : {13.0, 17.0}) {
    const double r = kPlateWidth - 1 - i, b = kPlateHeight - 1 - i;
    stroke(c, {{i, i}, {r, i}, {r, b}, {i, b}, {i, i}}, kFaintInk, 0.64);
  }
  for (const PlateFigure& f : plate_figures(index)) {
    if (f.kind == Figure::Animalcule)
      animalcule(c, to_p(f.centre), to_p(f.radii), f.tilt, f.faint ? kFaintInk : kInk, rng, f.variant);
    else
      botanical(c, to_p(f.centre), kInk, kFaintInk, rng);
  }
  // A caption of scribbled pseudo-writing.
  for (int k = 0; k < 3; ++k) {
    P cursor{53.0 + 7 * k, 280.0 + 12 * k};
    for (int word = 0; word < 5 - k; ++word) {
      const auto glyphs = rng.randi_range(3, 7);
      for (std::int64_t g = 0; g < glyphs; ++g) {
        // A glyph is 8 pixels wide, equal to the cursor's advance, so a word reads as one joined
        // line. Five words of 7 glyphs take 5 x 65 = 325 pixels from x = 53 and still fit the
        // plate.
        stroke(c, {cursor, cursor + P{2, -6}, cursor + P{3, 0}, cursor + P{6, -4}, cursor + P{8, -1}}, kFaintInk, 0.72);
        cursor.x += 8;
      }
      cursor.x += 9;
    }
  }
  return c.to_image();
}

StudyPatina::RugRegion StudyPatina::rug_region(int x, int y) {
  const RugPoint p = rug_point(x, y);
  // Keeps the same tests in the same order as `paint_rug`, so both agree on every pixel.
  if (p.edge < kRugBorder) return RugRegion::Border;
  return medallion(p.px, p.py) ? RugRegion::Medallion : RugRegion::Field;
}

Image StudyPatina::paint_rug() {
  Canvas c(kRugWidth, kRugHeight);
  Rng rng(82195);
  for (int y = 0; y < kRugHeight; ++y)
    for (int x = 0; x < kRugWidth; ++x) {
      const RugPoint p = rug_point(x, y);
      Rgb dye;
      if (p.edge < kRugBorder)
        dye = rug_border(p.edge, p.run);
      else if (auto m = medallion(p.px, p.py))
        dye = *m;
      else
        dye = rug_field(p.px, p.py);
      const double patch = std::sin(23.0 * p.px + 11.0 * p.py) * std::sin(28.0 * p.py - 8.0 * p.px);
      const double traffic = 1.0 - smoothstep(0.04, 0.26, std::abs(p.py + 0.105 * std::sin(7.0 * p.px)));
      // Strong wear needs both terms: patch alone gives at most about 0.08 and traffic alone about
      // 0.05, while together they reach 1.
      const double threadbare = smoothstep(0.4, 0.93, 0.49 * patch + 0.47 * traffic);
      // The integer y / 2 moves the dark thread one pixel sideways every two rows, which gives a
      // diagonal weave.
      const double warp = ((x + y / 2) % 3 == 0 ? 0.85 : 1.05) * rng.randf_range(0.84, 1.14);
      dye = mix(dye, kLinen, 0.57 * threadbare);
      // Only draws above 0.89, roughly one pixel in nine, pick up soot. The draw happens for every
      // pixel, keeping two per pixel.
      dye = mix(dye, kSoot, 0.24 * smoothstep(0.89, 0.99, rng.randf_range(0.0, 1.0)));
      c.at(x, y) = dye * warp;
    }
  return c.to_image();
}

Image StudyPatina::paint_window_projection() {
  Canvas c(kCookieSide, kCookieSide);
  for (int y = 0; y < kCookieSide; ++y)
    for (int x = 0; x < kCookieSide; ++x) {
      // 80 is half of `kCookieSide`, so pixel centres map onto -1 to 1; the two must change
      // together.
      const double px = (x + 0.5) / 80.0 - 1.0, py = (y + 0.5) / 80.0 - 1.0;
      // The opening's top curve: -0.64 in the middle and about -0.34 at the sides, negative being
      // up. The lower bound keeps the root real beyond the opening's width.
      const double arch = -0.34 - 0.3 * std::sqrt(std::max(0.0001, 1.0 - (px / 0.68) * (px / 0.68)));
      const double edge = std::min({0.68 - std::abs(px), py - arch, 0.74 - py});
      const double lead = std::min({std::abs(std::abs(px) - 0.23), std::abs(py + 0.24), std::abs(py - 0.25)});
      const double pane = smoothstep(-0.075, 0.045, edge) * smoothstep(0.009, 0.034, lead);
      // The floor of 0.47 leaves some light in the leads and outside the window.
      const double v = 0.47 + 0.53 * pane;
      c.at(x, y) = {v, v, v};
    }
  return c.to_image();
}

std::shared_ptr<Texture2D> StudyPatina::plate(int index) {
  return cached(plate_key(index), &StudyPatina::paint_plate, index);
}

bool StudyPatina::has_plate(int index) { return procedural_textures().contains(plate_key(index)); }

Image StudyPatina::plate_image(int index) { return finished(paint_plate(index)); }

std::shared_ptr<Texture2D> StudyPatina::keep_plate(int index, Image image) {
  return keep(plate_key(index), std::move(image));
}

std::shared_ptr<Texture2D> StudyPatina::rug() {
  // `cached` takes a plain function pointer with an int, so a captureless lambda adapts the
  // painter and ignores the argument.
  return cached("rug", [](int) { return paint_rug(); }, 0);
}

std::shared_ptr<Texture2D> StudyPatina::window_projection() {
  return cached("leaded_glass", [](int) { return paint_window_projection(); }, 0);
}

}  // namespace orv::shell
