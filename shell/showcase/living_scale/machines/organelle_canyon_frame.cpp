// The canyon's shared macro frame: the nucleus ellipsoid, the wall lookup,
// the envelope mouths and the sheet layout that the world, the walkers and
// the canyon's own meshes all read.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/math/scalar_float.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

using cell_math::smooth;

// Halves away from zero.
int round_half_out(float x) { return static_cast<int>(std::round(x)); }

// Semi-axes of the analytic cell wall, an ellipsoid about the macro origin. wall_point() scales
// them by level.
const Vec3 kCellAxes(1.17f, 0.9f, 1.0f);

}  // namespace

const Vec3 OrganelleCanyon::VAULT_CENTER(0.0f, 0.0f, 0.58f);
// The nucleus is not centred on the origin. Much of this file works in directions divided by
// RADII, where the ellipsoid is a unit sphere; CENTER + RADII * d leads back to the macro frame.
const Vec3 OrganelleCanyon::CENTER(0.0f, 0.0f, 0.131f);
const Vec3 OrganelleCanyon::RADII(0.2f, 0.16f, 0.21f);
const Color OrganelleCanyon::TEAL = pigment(0x28b6c4);
const Color OrganelleCanyon::BLUE = pigment(0x1769aa);
const Color OrganelleCanyon::ROSE = pigment(0xff957e);
const Color OrganelleCanyon::GOLD = pigment(0xffd78d);
const Color OrganelleCanyon::RNA = pigment(0xf34b98);
const Vec3 OrganelleCanyon::STACK_CENTER(-6.2f, 2.85f, -0.3f);
const Vec3 OrganelleCanyon::HERO_RIDGE_LIFT(0.0f, 0.02f, 0.0f);
// Factory units, and the order matters: factory_cycle() moves each arm from one entry to the next
// and from the last back to the first.
const std::array<Vec3, 4> OrganelleCanyon::SITES{Vec3(0.22f, 0.23f, 0.56f), Vec3(0.0f, 0.23f, 0.57f),
                                                 Vec3(-0.22f, 0.23f, 0.56f), Vec3(-0.49f, 0.62f, 0.89f)};
const std::array<Vec3, 10> OrganelleCanyon::GALLERY_SEATS{
    Vec3(-0.10513f, -0.0198091f, 0.4139043f),   Vec3(-0.0561538f, 0.0457016f, 0.3812047f),
    Vec3(0.0136816f, 0.0283012f, 0.4132155f),   Vec3(-0.1080415f, -0.0176221f, 0.3944065f),
    Vec3(0.0594856f, -0.0396739f, 0.3245607f),  Vec3(0.0085499f, 0.0282367f, 0.4019054f),
    Vec3(-0.1081845f, 0.0003931f, 0.3771042f),  Vec3(0.0471574f, 0.0850326f, 0.388229f),
    Vec3(-0.1092446f, -0.0161486f, 0.3854585f), Vec3(0.0798316f, -0.0439692f, 0.353365f)};
const std::array<Vec3, 6> OrganelleCanyon::MITO_SEATS{
    Vec3(-0.1316678f, -0.0722445f, 0.6061864f), Vec3(-0.0976975f, 0.1351088f, 0.7101751f),
    Vec3(0.1313232f, -0.0820912f, 0.6050533f),  Vec3(-0.1343673f, -0.030346f, 0.5357321f),
    Vec3(0.1181798f, 0.0634448f, 0.4679995f),   Vec3(-0.0537197f, -0.0780394f, 0.378735f)};

// Unit vector with azimuth a about z and polar angle b measured from +z, so b = 0 is the pole.
Vec3 OrganelleCanyon::polar(float a, float b) {
  return Vec3(std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b));
}

// Finds where a ray from CENTER meets the wall. The sampler may answer with a finished point or
// with a multiple of RADII * direction; a non-finite number or another kind of answer is logged
// and the analytic wall is used.
Vec3 OrganelleCanyon::wall_point(const Vec3& direction, float level, const WallSampler& sampler) {
  if (sampler) {
    const WallAnswer answer = sampler(direction, level);
    if (const Vec3* p = std::get_if<Vec3>(&answer)) return *p;
    if (const double* h = std::get_if<double>(&answer); h && std::isfinite(*h))
      return CENTER + RADII * direction * static_cast<float>(*h);
    // A ray the world's wall could not answer: the analytic wall stands in.
    log::line("ORVANE_CELL", "fallback=wall direction=(%.5f,%.5f,%.5f) level=%.3f", direction.x, direction.y,
              direction.z, level);
  }
  // Dividing by the axes turns the wall into a unit sphere, which leaves a quadratic in s.
  const Vec3 axes = kCellAxes * level;
  const Vec3 o = CENTER / axes;
  const Vec3 r = RADII * direction / axes;
  const float a = glm::dot(r, r), b = glm::dot(o, r);
  // The positive root, as CENTER lies inside the wall. Direction (1, 0, 0) at level 0.9 gives s of
  // about 5.21 and so x of about 1.042.
  const float s = (std::sqrt(b * b + a * (1.0f - glm::dot(o, o))) - b) / a;
  return CENTER + RADII * direction * s;
}

// Returns the middle of one cell of a 96 by 48 grid over the nucleus by averaging its four
// corners. The sheets of a band are 16 columns, or 60 degrees, apart, and each band is shifted by
// 5 more columns.
Vec3 OrganelleCanyon::mouth_direction(int band, int sheet) {
  static constexpr int kRows[3] = {11, 24, 36};
  static constexpr int kShift[3] = {0, 5, 10};
  const int row = kRows[band];
  const int col = (16 * sheet + kShift[band]) % 96;
  Vec3 sum(0.0f);
  for (int dr = 0; dr < 2; ++dr)
    for (int dc = 0; dc < 2; ++dc) {
      const float angle = kTauF * static_cast<float>(col + dc) / 96.0f;
      // Grid columns start on a circle of radius 0.0165 in the macro frame. Dividing by the radii
      // makes length the sine of the starting polar angle, hence the asin below.
      const Vec2 d = Vec2(std::cos(angle), std::sin(angle)) * 0.0165f / Vec2(RADII.x, RADII.y);
      const float length = glm::length(d);
      // Row 0 is that circle and row 48 the far pole. The power of 1.4 packs the rows more closely
      // near the circle.
      const float theta = lerpf(std::asin(length), kPiF, std::pow(static_cast<float>(row + dr) / 48.0f, 1.4f));
      const Vec2 e = d / length;
      sum += Vec3(e.x * std::sin(theta), e.y * std::sin(theta), std::cos(theta));
    }
  return glm::normalize(sum);
}

// A point of the mouth round direction n: w slides it sideways along the azimuth, h along the
// other tangent. The result is in nucleus units, so callers still apply CENTER and RADII.
Vec3 OrganelleCanyon::_root(const Vec3& n, float w, float h) {
  const float a = std::atan2(n.y, n.x);
  const Vec3 c(-std::sin(a), std::cos(a), 0.0f);
  return 1.0006f * n + 0.007f * w * c + 0.002f * h * glm::cross(n, c);
}

std::vector<Vec3> OrganelleCanyon::mouth_lip(const Vec3& direction) {
  std::vector<Vec3> lip;
  // The lip is a closed loop of 18 points, out along h = 1 and back along h = -1. Point l
  // therefore faces point 17 - l, which _er_point() uses.
  for (int i = 0; i < 9; ++i) lip.push_back(CENTER + RADII * _root(direction, -1.0f + 0.25f * i, 1.0f));
  for (int i = 0; i < 9; ++i) lip.push_back(CENTER + RADII * _root(direction, 1.0f - 0.25f * i, -1.0f));
  return lip;
}

std::vector<Vec3> OrganelleCanyon::default_er_sheet_edge_points(const WallSampler& wall_sampler) {
  std::vector<Vec3> out;
  for (int band = 0; band < 3; ++band)
    for (int sheet = 0; sheet < 6; ++sheet) {
      const float w = sheet % 2 == 0 ? -1.0f : 1.0f;
      const Vec3 q = _root(mouth_direction(band, sheet), w, 1.0f);
      // Repeats the ray _er_sheet() uses for the edge column of side 0, so these points agree with
      // a sheet built from the default mouth.
      const float azimuth = std::atan2(q.y, q.x) + TURNS[band] + w * WIDTHS[band];
      const float ratio =
          glm::length((wall_point(polar(azimuth, END_POLAR[band] + 0.012f), 0.9f, wall_sampler) - CENTER) / RADII);
      // On these two rows _er_point() has no side ripple, so the plain _sheet() position is the
      // real edge.
      for (int row : {21, 47})
        out.push_back(_sheet(band, sheet, q, static_cast<float>(row) / ERSheet::ROWS, w, 1.0f, ratio));
    }
  return out;
}

std::array<Vec3, 2> OrganelleCanyon::default_golgi_anchors() {
  // Brings pore positions back from vault units to the macro frame.
  return {VAULT_CENTER + VAULT_UNIT * pore(1, 5, 0.5f, 3), VAULT_CENTER + VAULT_UNIT * pore(3, 6, 0.5f, 3)};
}

Vec2 ERSheet::uv(const Vec2& grid) const {
  return Vec2(grid.x / static_cast<float>(columns), grid.y / static_cast<float>(ROWS));
}

// Ribs are stored row by row with columns + 1 vertices in each.
int ERSheet::index(int side, int row, int col) const { return ribs[side][row * (columns + 1) + col]; }

// Zero where the sheet is held, one from three grid cells away. It is held along its first and
// last rows, at the contacts, and at the side edges on rows 21 and 47.
float ERSheet::mask(const Vec2& grid) const {
  // The distance to the nearer side edge counts double. At x = 1 on row 21 free is 2, so d2 is at
  // most 4.
  const float x = grid.x, y = grid.y, across = 2.0f * std::min(x, columns - x);
  float free = std::min(y, ROWS - y);
  free = std::min(free, std::abs(y - 21.0f) + across);
  free = std::min(free, std::abs(y - 47.0f) + across);
  float d2 = free * free;
  for (const Vec2i& c : contacts) {
    const Vec2 d = grid - Vec2(c);
    d2 = std::min(d2, glm::dot(d, d));
  }
  return smooth(0.0f, 9.0f, d2);
}

ERSheet OrganelleCanyon::_er_sheet(int band, int j, const MouthRecord& data, const WallSampler& wall_sampler) {
  ERSheet sheet;
  sheet.band = band;
  sheet.ordinal = j;
  // A given direction wins, then the average of the given corners, then the default grid cell.
  // Corners are averaged in nucleus units, because the ellipsoid would skew the direction
  // otherwise.
  if (data.direction) {
    sheet.direction = glm::normalize(*data.direction);
  } else if (!data.corners.empty()) {
    Vec3 sum(0.0f);
    for (const Vec3& corner : data.corners) sum += (corner - CENTER) / RADII;
    sheet.direction = glm::normalize(sum);
  } else {
    sheet.direction = mouth_direction(band, j);
  }
  // _er_point() indexes the lip up to 17, so a list of any other length is replaced.
  sheet.lip = data.lip.size() == 18 ? data.lip : mouth_lip(sheet.direction);
  sheet.phase = 0.73f * j + 1.09f * band;
  sheet.columns = band == 0 ? 16 : 12;
  const int columns = sheet.columns;
  for (int side = 0; side < 2; ++side) {
    const float h = side == 0 ? 1.0f : -1.0f;
    for (int c = 0; c <= columns; ++c) {
      const float w = 2.0f * c / columns - 1.0f;
      const Vec3 root = _root(sheet.direction, w, h);
      const Vec3 ray = polar(std::atan2(root.y, root.x) + TURNS[band] + w * WIDTHS[band], END_POLAR[band] + 0.012f * h);
      // Wall distance for each column, as a ratio to the nucleus surface. The ray matches where
      // _sheet() ends at u = 1, and storing it here spares _er_point() a sampler call per vertex.
      sheet.walls[side].push_back(glm::length((wall_point(ray, 0.9f, wall_sampler) - CENTER) / RADII));
    }
  }
  for (int k = 0; k < 3; ++k) {
    const int centre = round_half_out(static_cast<float>((WINDOWS[k][1] + 1) * columns) / 8.0f);
    sheet.windows[k] = GridRect{Vec2i(centre - 2, WINDOWS[k][0] - 1), Vec2i(4, 6)};
  }
  for (int i = 0; i < 24; ++i) {
    // 47 and 55 share no factor, so the 24 contacts fall on different rows between 7 and 61.
    const int row = 7 + (47 * i) % 55;
    int col = round_half_out(static_cast<float>((1 + (13 * i + j) % 7) * columns) / 8.0f);
    for (const GridRect& window : sheet.windows)
      if (window.grown().has(Vec2i(col, row))) col = col < columns / 2 ? 1 : columns - 1;
    sheet.contacts.emplace_back(col, row);
  }
  return sheet;
}

Vec3 OrganelleCanyon::_sheet(int k, int j, const Vec3& q, float u, float w, float h, float wall_k) {
  static constexpr float kSag[3] = {-0.165f, 0.23f, -0.17f};
  const float a = std::atan2(q.y, q.x);
  const float b = std::acos(std::clamp(q.z / glm::length(q), -1.0f, 1.0f));
  // At u = 0 s, wave and the width term are all zero, so the path starts at the root q before the
  // band 0 floor is applied. At u = 1 the waves vanish again and it ends at the turned azimuth and
  // END_POLAR, on the ray used for wall_k.
  const float s = smooth(0.0f, 1.0f, u);
  const float wave = std::sin(kPiF * u);
  const float phase = 0.73f * j + 1.09f * k;
  const float az = a + TURNS[k] * s + 0.18f * std::sin(kTauF * u + phase) * wave + w * WIDTHS[k] * smooth(0.0f, 0.5f, u);
  float th = lerpf(b, END_POLAR[k], s) +
             wave * (kSag[k] + 0.075f * std::sin(3.0f * kPiF * u + phase) + 0.06f * w * std::sin(kTauF * u + phase));
  if (k == 0) {
    // A rounded floor that keeps the sheets nearest the pore clear of it.
    const float m = FRONT_PORE_MARGIN + 0.012f * s;
    // A smooth maximum: within 0.035 of m the two branches blend. At th = m the result is 0.035 *
    // 0.035 / 0.14 = 0.00875 above m; a plain max would leave a crease.
    const float f = std::max(0.0f, 0.035f - std::abs(th - m));
    th = std::max(th, m) + f * f / 0.14f;
  }
  th += 0.012f * h * s;
  return CENTER + RADII * polar(az, th) * lerpf(glm::length(q), wall_k, u);
}

Vec3 OrganelleCanyon::_er_point(const ERSheet& sheet, const Vec2& grid, int side) {
  const float columns = static_cast<float>(sheet.columns);
  float u = grid.y / ERSheet::ROWS;
  float w = 2.0f * grid.x / columns - 1.0f;
  // The root row is read from the lip itself, so the sheet joins its mouth exactly. With 16
  // columns, x = 3 gives m = 1.5, halfway between lip points 1 and 2.
  if (u == 0.0f) {
    const float m = std::clamp(8.0f * grid.x / columns, 0.0f, 8.0f);
    const int l = std::min(static_cast<int>(std::floor(m)), 7);
    const float f = m - static_cast<float>(l);
    return side == 0 ? glm::mix(sheet.lip[l], sheet.lip[l + 1], f) : glm::mix(sheet.lip[17 - l], sheet.lip[16 - l], f);
  }
  // The side edges ripple; the seat rows and the sheet's middle stay straight.
  const float c = smooth(0.0f, 0.07f, std::min(std::abs(u - 21.0f / 64), std::abs(u - 47.0f / 64)));
  const float sn = std::sin(kPiF * u);
  // The cube of w leaves the middle nearly still and moves the edges, by at most 0.063.
  w += c * sn * sn * (0.045f * std::sin(kTauF * u + sheet.phase) + 0.018f * std::sin(5.0f * kPiF * u - sheet.phase)) * w *
       w * w;
  const float p = std::clamp((u - 0.9f) / 0.1f, 0.0f, 1.0f);
  const float cap = p * p * (2.0f - p);
  // Rounds the far corners over the last tenth of the sheet. At the end a corner with w = 1 moves
  // back by 0.029 and in to 0.707. This line must come before w is narrowed, since it needs the
  // full width.
  u -= 0.1f * cap * (1.0f - std::sqrt(std::max(0.0f, 1.0f - 0.5f * w * w)));
  w *= std::sqrt(std::max(0.0f, 1.0f - 0.5f * cap * cap));
  const float slot = (w + 1.0f) * columns / 2.0f;
  // Ripple can carry w slightly past 1. The clamp keeps l + 1 within the stored walls, and the
  // last span is extended in a straight line.
  const int l = std::clamp(static_cast<int>(std::floor(slot)), 0, sheet.columns - 1);
  const auto& walls = sheet.walls[side];
  const float ratio = lerpf(walls[l], walls[l + 1], slot - static_cast<float>(l));
  const float h = side == 0 ? 1.0f : -1.0f;
  return _sheet(sheet.band, sheet.ordinal, _root(sheet.direction, w, h), u, w, h, ratio);
}

}  // namespace orv::shell
