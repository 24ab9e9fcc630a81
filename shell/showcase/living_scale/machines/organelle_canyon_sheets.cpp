// The eighteen perinuclear ER sheets as three welded double membranes, with
// rolled rims, lined windows, anastomoses, feet and bound ribosomes.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"

namespace orv::shell {
namespace {

using cell_math::smooth;

// Builds the ER sheets as welded skins and seats ribosomes, tether points and feet on them.
// _er_point() gives positions on a column and row grid in macro units, and this helper turns them
// into the node's own units. For each sheet, sheet_skin() lays the two faces first, because the
// outer rim and the window linings weld onto vertex numbers the faces store in sheet.ribs; the
// tubes follow, joining ports the linings left open. er_ribosomes() must run before the bands, as
// it makes the laminate_ material and the batch they fill.
Vec3 vault(const Vec3& macro) { return (macro - OrganelleCanyon::VAULT_CENTER) / OrganelleCanyon::VAULT_UNIT; }

// Both faces of one sheet at any grid point, in macro units.
struct Faces {
  const ERSheet& sheet;
  Vec3 upper(const Vec2& g) const { return OrganelleCanyon::_er_point(sheet, g, 0); }
  Vec3 lower(const Vec2& g) const { return OrganelleCanyon::_er_point(sheet, g, 1); }
};

// A point of a rolled rim between the faces at grid point g: beta 0 on
// the upper face, pi on the lower, bulging along g's `bulge` by `width`.
struct Roll {
  Vec3 position;  // vault units
  Vec2 uv;
  int index;
};

// Traces half an ellipse from face to face. At beta = pi/2 the point stands out from the middle by
// half the thickness times width, so width 0 keeps it on the straight line between the faces.
Roll roll_sample(ERSurface& b, const Faces& f, const Vec2& g, float beta, const Vec3& bulge, float width,
                 const Color& tint, bool outer) {
  const Vec3 up = f.upper(g), low = f.lower(g);
  const Vec3 half = (up - low) * 0.5f;
  const Vec3 axis = normalized(half);
  const Vec3 mid = (up + low) * 0.5f;
  // Strips the part of bulge along the thickness and normalises, so only its direction counts; it
  // must not be parallel to the axis.
  const Vec3 side = normalized(bulge - axis * glm::dot(bulge, axis));
  const Vec3 p = mid + half * std::cos(beta) + glm::length(half) * std::sin(beta) * width * side;
  const float sb = std::sin(beta);
  // At beta 0 and pi both forms give (0.45, 1), the value _er_faces() writes on its outer edges,
  // so the rim meets them without a step. Halfway, the outer rim reaches (1, 0) and a lining (1,
  // 1).
  const Vec2 rim = outer ? Vec2(0.45f + 0.55f * sb, 1.0f - sb) : Vec2(0.45f + 0.55f * sb, 1.0f);
  const Roll r{vault(p), f.sheet.uv(g), b.count};
  b.membrane(r.position, r.uv, tint, axis, f.sheet.mask(g), rim);
  return r;
}

bool in_window(const ERSheet& sheet, int col, int row) {
  for (const GridRect& w : sheet.windows)
    if (w.has(Vec2i(col, row))) return true;
  return false;
}

// A lining's opening where an anastomosis joins: eight vertices around a
// two-by-two hole, their mean position (vault units) and uv.
struct Port {
  std::vector<int> loop;
  Vec3 position;
  Vec2 uv;
};

// Both faces from the mouth's lip to the far end, with the window cells left open.
void _er_faces(ERSurface& b, ERSheet& sheet, const Faces& f, const Color& tint) {
  const int columns = sheet.columns;
  for (int side = 0; side < 2; ++side) {
    const bool flip = side == 1;
    std::vector<int> mouth;
    // The lip is a loop of eighteen: the upper face takes 0 to 8, the lower 17 down to 9, so both
    // run the same way across the columns.
    for (int col = 0; col <= 8; ++col) {
      mouth.push_back(b.count);
      b.vertex(vault(sheet.lip[side == 0 ? col : 17 - col]), Vec2(col / 8.0f, 0.0f), tint);
    }
    auto& rib = sheet.ribs[side];
    rib.assign(65 * (columns + 1), 0);
    // Row 0 has no vertices of its own; each column borrows the nearest of the nine lip vertices.
    // With 16 columns, column 3 would take round(1.5) = 2. The outer rim welds through these
    // entries.
    for (int c = 0; c <= columns; ++c)
      rib[c] = mouth[static_cast<int>(std::round(8.0f * c / static_cast<float>(columns)))];
    for (int row = 1; row <= 64; ++row)
      for (int col = 0; col <= columns; ++col) {
        const Vec2 g(col, row);
        // 1 on the side and far edges, 0 from two cells inward; the mouth edge does not count.
        const float e = 1.0f - smooth(0.0f, 2.0f, static_cast<float>(std::min(std::min(col, columns - col), 64 - row)));
        rib[row * (columns + 1) + col] = b.count;
        b.membrane(vault(side == 0 ? f.upper(g) : f.lower(g)), sheet.uv(g), tint.lerp(OrganelleCanyon::TEAL, 0.52f * e),
                   normalized(f.upper(g) - f.lower(g)), sheet.mask(g), Vec2(0.45f * e, 1.0f));
      }
    // Nine lip vertices meet columns + 1 in row 1, so a strip joins them and the cell loop starts
    // at row 1.
    std::vector<int> seam(rib.begin() + (columns + 1), rib.begin() + 2 * (columns + 1));
    OrganelleCanyon::_weld_strip(b, mouth, seam, flip);
    for (int row = 1; row < 64; ++row)
      for (int col = 0; col < columns; ++col) {
        // Vertices inside a window still exist, which keeps sheet.index() regular; only the cells
        // are skipped.
        if (in_window(sheet, col, row)) continue;
        const int a = sheet.index(side, row, col), bb = sheet.index(side, row, col + 1);
        const int c = sheet.index(side, row + 1, col), d = sheet.index(side, row + 1, col + 1);
        b.tri(a, bb, c, flip);
        b.tri(c, bb, d, flip);
      }
  }
}

// The rim that rolls from the upper face to the lower one around the side and far edges.
void _er_outer_rim(ERSurface& b, const ERSheet& sheet, const Faces& f, const Color& tint) {
  const int columns = sheet.columns;
  // Up column 0, along the far edge, down the last column.
  {
    // Each corner appears once, giving 64 + columns + 65 points. Both ends lie at row 0, on the
    // lip.
    std::vector<Vec2i> path;
    for (int row = 0; row < 64; ++row) path.emplace_back(0, row);
    for (int col = 0; col < columns; ++col) path.emplace_back(col, 64);
    for (int row = 64; row >= 0; --row) path.emplace_back(columns, row);
    const int n = static_cast<int>(path.size());
    std::vector<int> subset;
    for (int i = 0; i < n; ++i) {
      const int row = path[i].y;
      // Every second point serves for the rolled layers, except toward the far end and within two
      // rows of 21 and 47, where the rim narrows. The last point must be in, or the strip would
      // stop short.
      if (i % 2 == 0 || row >= 57 || std::abs(row - 21) <= 2 || std::abs(row - 47) <= 2 || i == n - 1)
        subset.push_back(i);
    }
    std::vector<int> ring0, ring4;
    for (const Vec2i& g : path) {
      // Layers 0 and 4 are the faces' own vertices, so rim and faces share an edge without a
      // crack.
      ring0.push_back(sheet.index(0, g.y, g.x));
      ring4.push_back(sheet.index(1, g.y, g.x));
    }
    std::array<std::vector<int>, 3> mid;
    for (int i : subset) {
      const Vec2 g(path[i]);
      const Vec2 d = normalized(Vec2(path[std::min(i + 1, n - 1)] - path[std::max(i - 1, 0)]));
      // Left of the direction of travel is outside: up column 0, d = (0, 1) gives (-1, 0).
      const Vec2 outside(-d.y, d.x);
      const Vec3 bulge = f.upper(g) - f.upper(g - 0.3f * outside);
      // Pinches the rim flat at rows 21 and 47, where sheet_skin() records its edge points, and
      // restores full width three rows away.
      const float width = smooth(0.0f, 3.0f, std::min(std::abs(g.y - 21.0f), std::abs(g.y - 47.0f)));
      for (int layer = 1; layer <= 3; ++layer)
        mid[layer - 1].push_back(roll_sample(b, f, g, kPiF * layer / 4.0f, bulge, width, tint, true).index);
    }
    for (std::size_t k = 1; k < subset.size(); ++k) {
      const int i = subset[k - 1], j = subset[k];
      OrganelleCanyon::_weld_strip(b, std::vector<int>(ring0.begin() + i, ring0.begin() + j + 1),
                                   {mid[0][k - 1], mid[0][k]});
      OrganelleCanyon::_weld_strip(b, {mid[2][k - 1], mid[2][k]},
                                   std::vector<int>(ring4.begin() + i, ring4.begin() + j + 1));
    }
    OrganelleCanyon::_weld_strip(b, mid[0], mid[1]);
    OrganelleCanyon::_weld_strip(b, mid[1], mid[2]);
    const auto ring_at = [&](int layer, bool last) {
      const std::size_t k = last ? subset.size() - 1 : 0;
      if (layer == 0) return ring0[subset[k]];
      if (layer == 4) return ring4[subset[k]];
      return mid[layer - 1][k];
    };
    // Three triangles close the roll where it starts at the lip; the loop below does the same at
    // its end, turned the other way.
    for (int layer = 1; layer <= 3; ++layer)
      b.tri(ring_at(0, false), ring_at(layer, false), ring_at(layer + 1, false), false);
    for (int layer = 1; layer <= 3; ++layer)
      b.tri(ring_at(0, true), ring_at(layer, true), ring_at(layer + 1, true), true);
  }
}

// The three windows, each lined by a rolled ring from face to face; the ports of the anastomoses.
std::vector<Port> _er_window(ERSurface& b, const ERSheet& sheet, const Faces& f, const Color& tint) {
  std::vector<Port> ports;
  const int cuts = sheet.band == 0 ? 10 : 8;
  const int samples = 4 * cuts;
  for (int id = 0; id < 3; ++id) {
    const GridRect& w = sheet.windows[id];
    const Vec2 centre(w.centre());
    const Vec2i lo = w.position, hi = w.position + w.size;
    // Same order as the ring's quarters: the ring starts at -135 degrees, toward lo, so quarter e
    // faces the window's edge e.
    const std::array<Vec2i, 4> corners{lo, Vec2i(hi.x, lo.y), hi, Vec2i(lo.x, hi.y)};
    std::array<std::vector<Roll>, 5> rings;
    const auto weld_face = [&](int layer) {
      const int side = layer == 0 ? 0 : 1;
      for (int e = 0; e < 4; ++e) {
        const Vec2i from = corners[e], to = corners[(e + 1) % 4];
        const Vec2i step((to.x > from.x) - (to.x < from.x), (to.y > from.y) - (to.y < from.y));
        std::vector<int> face;
        for (Vec2i g = from;; g += step) {
          face.push_back(sheet.index(side, g.y, g.x));
          if (g == to) break;
        }
        std::vector<int> ring;
        for (int i = e * cuts; i <= (e + 1) * cuts; ++i) ring.push_back(rings[layer][i % samples].index);
        OrganelleCanyon::_weld_strip(b, face, ring, side == 1);
      }
    };
    for (int layer = 0; layer <= 4; ++layer) {
      for (int i = 0; i < samples; ++i) {
        const float a = -0.75f * kPiF + kTauF * static_cast<float>(i) / static_cast<float>(samples);
        // An ellipse with a three-lobed ripple of 6 percent: it reaches at most 1.57 * 1.06 = 1.66
        // columns and 2.51 rows from the centre, which has to stay inside the window.
        const Vec2 g = centre + Vec2(std::cos(a), std::sin(a)) * Vec2(1.57f, 2.37f) *
                                    (1.0f + 0.06f * std::sin(3.0f * a + sheet.phase + static_cast<float>(id)));
        const Vec3 bulge = 0.1f * (f.upper(centre) - f.upper(g));
        rings[layer].push_back(roll_sample(b, f, g, kPiF * layer / 4.0f, bulge, 1.0f, tint, false));
      }
      if (layer == 0 || layer == 4) weld_face(layer);
    }
    std::vector<int> starts;
    // With 8 cuts this is 27, and samples 27 to 29 straddle 28, which lies at 180 degrees; the
    // next line gives 11, around 0 degrees. Ports thus come out as window 0 up, 1 down, 1 up, 2
    // down the columns, the pairs _anastomosis() expects.
    if (id > 0) starts.push_back(3 * cuts + cuts / 2 - 1);  // toward decreasing columns
    if (id < 2) starts.push_back(cuts + cuts / 2 - 1);      // toward increasing columns
    const auto is_start = [&](int i) {
      return std::find(starts.begin(), starts.end(), (i + samples) % samples) != starts.end();
    };
    for (int layer = 0; layer < 4; ++layer)
      for (int i = 0; i < samples; ++i) {
        // Leaves out four quads, two layers by two samples, as the hole a tube joins.
        if ((layer == 1 || layer == 2) && (is_start(i) || is_start(i - 1))) continue;
        const int next = (i + 1) % samples;
        b.quad(rings[layer][i].index, rings[layer][next].index, rings[layer + 1][i].index,
               rings[layer + 1][next].index);
      }
    for (int i : starts) {
      const auto at = [&](int layer, int k) { return rings[layer][(i + k) % samples]; };
      // Walks round the hole; the ninth vertex, at(2, 1), lies in its middle and is left out.
      const std::array<Roll, 8> loop{at(1, 0), at(1, 1), at(1, 2), at(2, 2), at(3, 2), at(3, 1), at(3, 0), at(2, 0)};
      Port port{{}, Vec3(0.0f), Vec2(0.0f)};
      for (const Roll& r : loop) {
        port.loop.push_back(r.index);
        port.position += r.position / 8.0f;
        port.uv += r.uv / 8.0f;
      }
      ports.push_back(port);
    }
  }

  return ports;
}

// Two tubes arching over the sheet from window to window.
void _anastomosis(ERSurface& b, const ERSheet& sheet, const Faces& f, const Color& tint,
                  const std::vector<Port>& ports) {
  const int columns = sheet.columns;
  const Vec2 middle(columns / 2, 44);
  const Vec3 lift = normalized(f.upper(middle) - f.lower(middle)) * (0.018f / OrganelleCanyon::VAULT_UNIT);
  for (int pair = 0; pair < 2; ++pair) {
    const Port &from = ports[2 * pair], &to = ports[2 * pair + 1];
    const Vec3 p = from.position, q = to.position;
    // Both control points are raised by lift, so the cubic rises to three quarters of it at the
    // middle, 0.0135 macro units.
    const Vec3 c1 = glm::mix(p, q, 0.28f) + lift, c2 = glm::mix(p, q, 0.72f) + lift;
    std::vector<Vec3> path;
    // Runs from 0.1 to 0.9, leaving the gaps at both ends to the welds with the ports.
    for (int k = 1; k <= 9; ++k) {
      const float t = 0.1f * k, s = 1.0f - t;
      path.push_back(s * s * s * p + 3.0f * s * s * t * c1 + 3.0f * s * t * t * c2 + t * t * t * q);
    }
    const int first = b.count;
    b.tube(path, 0.00135f / OrganelleCanyon::VAULT_UNIT, 6, tint.lerp(OrganelleCanyon::TEAL, 0.8f), true,
           glm::mix(from.uv, to.uv, 0.1f), glm::mix(from.uv, to.uv, 0.9f));
    std::vector<int> head, tail;
    for (int k = 0; k < 6; ++k) {
      head.push_back(first + k);
      // Nine rings of six: the last starts at 8 * 6 = 48. A change to the path length or the side
      // count must change this too.
      tail.push_back(first + 48 + k);
    }
    OrganelleCanyon::_weld_strip(b, OrganelleCanyon::_closed(from.loop), OrganelleCanyon::_closed(head));
    // The tube leaves one port and arrives at the other, so the second loop is walked backwards to
    // turn with the tube's rings.
    OrganelleCanyon::_weld_strip(b, OrganelleCanyon::_closed(std::vector<int>(to.loop.rbegin(), to.loop.rend())),
                                 OrganelleCanyon::_closed(tail));
  }
}

}  // namespace

// Joins two vertex runs of different lengths with na + nb triangles. It steps along the run whose
// next vertex comes first as a fraction of the whole, comparing (i + 1) / na with (j + 1) / nb by
// cross-multiplying; on a tie both step. With 3 vertices against 2, a moves alone once, then both
// move: three triangles. One vertex against many gives a fan, but each run needs at least one.
void OrganelleCanyon::_weld_strip(ERSurface& builder, const std::vector<int>& a, const std::vector<int>& b, bool flip) {
  const long na = static_cast<long>(a.size()) - 1, nb = static_cast<long>(b.size()) - 1;
  long i = 0, j = 0;
  while (i < na || j < nb) {
    const long next_a = i < na ? (i + 1) * nb : INT_MAX;
    const long next_b = j < nb ? (j + 1) * na : INT_MAX;
    if (next_a <= next_b) {
      builder.tri(a[i], a[i + 1], b[j], flip);
      ++i;
    }
    if (next_b <= next_a) {
      builder.tri(a[i], b[j + 1], b[j], flip);
      ++j;
    }
  }
}

// Repeating the first vertex lets _weld_strip() go all the way round: six entries become seven.
std::vector<int> OrganelleCanyon::_closed(std::vector<int> loop) {
  if (!loop.empty()) loop.push_back(loop.front());
  return loop;
}

void OrganelleCanyon::er(const std::vector<MouthRecord>& mouth_data, const WallSampler& wall_sampler) {
  const std::shared_ptr<MultiMesh> ribosomes = er_ribosomes();
  for (int band = 0; band < 3; ++band) er_band(band, mouth_data, wall_sampler, *ribosomes);
}

std::shared_ptr<MultiMesh> OrganelleCanyon::er_ribosomes() {
  laminate_ = cyto_material(CanyonShaders::Variant::Laminate);
  laminate_->set_parameter("calcium_enabled", true);
  calcium_.push_back(laminate_);

  Sculpt ribosome;
  ribosome.oval(Vec3(0.0f), Vec3(1.0f, 0.62f, 0.86f), 0, TEAL);
  ribosome.oval(Vec3(0.12f, 0.55f, 0.08f), Vec3(0.72f, 0.39f, 0.63f), 0, ROSE.darkened(0.28f));
  // Sheet s owns slots 24 * s to 24 * s + 23, so a sheet may have at most 24 contacts.
  return batch("BoundRibosomes", ribosome, jewel_, 18 * 24);
}

void OrganelleCanyon::er_band(int band, const std::vector<MouthRecord>& mouth_data, const WallSampler& wall_sampler,
                              MultiMesh& ribosomes) {
  ERSurface b;
  er_sheets(band, 0, 6, mouth_data, wall_sampler, ribosomes, b);
  er_band_node(band, b);
}

void OrganelleCanyon::er_sheets(int band, int first, int end, const std::vector<MouthRecord>& mouth_data,
                                const WallSampler& wall_sampler, MultiMesh& ribosomes, ERSurface& b) {
  for (int j = first; j < end; ++j) {
    const int record = 6 * band + j;
    static const MouthRecord kNone;
    const bool given = record < static_cast<int>(mouth_data.size());
    const MouthRecord& data = given ? mouth_data[record] : kNone;
    // A lip of any other length than eighteen would be read past its end.
    if (!given || (!data.direction && data.corners.empty()) || data.lip.size() != 18)
      log::line("ORVANE_CELL", "fallback=mouth band=%d sheet=%d", band, j);
    sheets_.push_back(_er_sheet(band, j, data, wall_sampler));
    sheet_skin(b, sheets_.back(), ribosomes, wall_sampler);
  }
}

void OrganelleCanyon::er_band_node(int band, ERSurface& b) {
  char label[40];
  std::snprintf(label, sizeof label, "WeldedPerinuclearSheets%d", band);
  er_nodes_.push_back(surface(label, b, laminate_));
}

void OrganelleCanyon::sheet_skin(ERSurface& b, ERSheet& sheet, MultiMesh& ribosomes, const WallSampler& wall_sampler) {
  const Faces f{sheet};
  const int columns = sheet.columns;
  const Color tint = BLUE.lerp(TEAL, 0.47f + 0.08f * static_cast<float>(sheet.ordinal % 3));
  _er_faces(b, sheet, f, tint);
  _er_outer_rim(b, sheet, f, tint);
  _anastomosis(b, sheet, f, tint, _er_window(b, sheet, f, tint));

  // Bound ribosomes on the upper face.
  const int sheet_number = 6 * sheet.band + sheet.ordinal;
  for (int i = 0; i < static_cast<int>(sheet.contacts.size()); ++i) {
    const Vec2 g(sheet.contacts[i]);
    const Vec3 p = f.upper(g);
    Vec3 n = normalized(glm::cross(f.upper(g + Vec2(1, 0)) - f.upper(g - Vec2(1, 0)),
                                   f.upper(g + Vec2(0, 1)) - f.upper(g - Vec2(0, 1))));
    // The cross product's sign depends on the grid's handedness, so the normal is turned away from
    // the lower face.
    if (glm::dot(n, f.lower(g) - p) > 0.0f) n = -n;
    const float size = (0.0019f + 0.0002f * sheet.band) * (1.0f + 0.19f * std::cos(1.47f * i));
    const Basis basis = FrameMath::along(n).scaled_local(Vec3(size / VAULT_UNIT));
    ribosomes.set_instance_transform(24 * sheet_number + i, Transform3D(basis, vault(p + n * size * 0.18f)));
  }

  // The edge points where the walkers' tethers meet the sheet.
  const int edge = sheet.ordinal % 2 == 0 ? 0 : columns;
  // Kept in macro units, unlike the vertices: two points a sheet, on column 0 for even sheets and
  // the last column for odd ones.
  for (int row : {21, 47}) edge_points_.push_back(f.upper(Vec2(edge, row)));

  // A foot from the far end down to the cell wall.
  const Vec2 tip(columns / 2, 64);
  const Vec3 seat = (f.upper(tip) + f.lower(tip)) * 0.5f;
  // Dividing by RADII takes the direction in a space where the cell's ellipsoid is a unit sphere.
  const Vec3 wall = wall_point(normalized((seat - CENTER) / RADII), 1.0f, wall_sampler);
  std::vector<Vec3> foot;
  for (int k = 0; k <= 4; ++k) foot.push_back(vault(glm::mix(seat, wall, 0.25f * k)));
  b.tube(foot, 0.0028f / VAULT_UNIT, 8, tint, false, Vec2(0.5f, 0.62f), Vec2(0.5f, 0.84f));
}

}  // namespace orv::shell
