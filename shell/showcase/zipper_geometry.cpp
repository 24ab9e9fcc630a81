/*
 * Turns fixed 2D outlines into bevelled plate meshes, and an opening's shape into the placement of
 * teeth and tape. For meshes, an outline goes through section, whose rings keep its point order,
 * then join_rings and triangle write the faces between them. For placement, track_curve samples
 * heights and offsets the edge into the right-hand rail; lay_hardware walks that rail and
 * tooth_frame produces both sides from it. No state is held between calls, so a changed opening
 * needs the rail computed again and then lay_hardware run on it. Outline winding and point order
 * matter throughout, because face directions and ring matching depend on them.
 */
#include "shell/showcase/zipper_geometry.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/math/polygon.h"
#include "engine/math/scalar.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"

namespace orv::shell {

namespace {

float step(float a, float b, float x) { return float(smoothstep(a, b, x)); }
Vec2 ccw_perp(const Vec2& v) { return Vec2(-v.y, v.x); }
// Returns zero for a zero-length vector, so a repeated outline point adds no direction in section
// instead of dividing by zero.
Vec2 unit(const Vec2& v) {
  const float l = glm::length(v);
  return l > 0.0f ? v / l : Vec2(0.0f);
}
Vec3 unit3(const Vec3& v) { return normalized(v); }

std::shared_ptr<Mesh> begin_and(const std::function<void(MeshBuilder&)>& fill) {
  MeshBuilder b;
  b.begin(PrimitiveType::Triangles);
  fill(b);
  return b.commit();
}

// Adds 13 points over a half turn, both ends included, counter-clockwise from from_deg. Starting
// at 0 it runs from the right over the top to the left; starting at 180 it runs from the left
// under the bottom to the right.
void ellipse_arc(std::vector<Vec2>& out, const Vec2& center, float rx, float ry, float from_deg) {
  for (int i = 0; i <= 12; ++i) {
    const float a = float(deg_to_rad(from_deg + 15.0 * i));
    out.emplace_back(center.x + rx * std::cos(a), center.y + ry * std::sin(a));
  }
}

}  // namespace

// ---- Outlines -----------------------------------------------------------------

std::vector<Vec2> ZipperGeometry::tooth_outline() {
  // Symmetric about y = 0, with the narrow head at negative x. tooth_frame points +x away from the
  // centre line, so the heads of both sides face each other.
  return {{-0.012f, -0.0021f}, {-0.009f, -0.0053f}, {-0.005f, -0.0058f}, {-0.001f, -0.0038f},
          {0.005f, -0.0066f},  {0.012f, -0.0066f},  {0.012f, 0.0066f},   {0.005f, 0.0066f},
          {-0.001f, 0.0038f},  {-0.005f, 0.0058f},  {-0.009f, 0.0053f},  {-0.012f, 0.0021f}};
}

std::vector<Vec2> ZipperGeometry::clasp_outline(float w, float h, float b) {
  // b cuts each corner at 45 degrees and must stay below half the shorter side, or neighbouring
  // points would cross. With w 0.10, h 0.04 and b 0.01 the first two points are (-0.05, -0.01) and
  // (-0.04, -0.02).
  const float x = w * 0.5f, y = h * 0.5f;
  return {{-x, -y + b}, {-x + b, -y}, {x - b, -y}, {x, -y + b}, {x, y - b}, {x - b, y}, {-x + b, y}, {-x, y - b}};
}

std::vector<Vec2> ZipperGeometry::pull_tab_outline(bool window) {
  std::vector<Vec2> out;
  // Both branches yield 13 + 1 + 13 + 1 = 28 points, starting at the right end of the upper arc.
  // plate joins outline and window by index, so a point added to one branch needs a counterpart in
  // the other.
  if (!window) {
    ellipse_arc(out, Vec2(0.0f, -0.007f), 0.0125f, 0.007f, 0.0f);
    out.emplace_back(-0.021f, -0.053f);
    ellipse_arc(out, Vec2(0.0f, -0.102f), 0.015f, 0.01f, 180.0f);
    out.emplace_back(0.021f, -0.053f);
  } else {
    ellipse_arc(out, Vec2(0.0f, -0.017f), 0.008f, 0.008f, 0.0f);
    out.emplace_back(-0.008f, -0.053f);
    ellipse_arc(out, Vec2(0.0f, -0.092f), 0.008f, 0.008f, 180.0f);
    out.emplace_back(0.008f, -0.053f);
  }
  return out;
}

// ---- Plates -------------------------------------------------------------------

std::vector<Vec3> ZipperGeometry::section(const std::vector<Vec2>& outline, float z, float inset) {
  const std::size_t n = outline.size();
  std::vector<Vec3> ring;
  ring.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 p = outline[i];
    const Vec2 a = unit(p - outline[(i + n - 1) % n]);
    const Vec2 d = unit(outline[(i + 1) % n] - p);
    // The sum of the two edge directions, turned left, points into a counter-clockwise outline;
    // the divisor stretches it so that both edges move by exactly inset. At a square corner with a
    // = (1, 0) and d = (0, 1), the dot product is 0 and the point moves by (-inset, inset). The
    // divisor nears zero as an edge folds back on its predecessor, so outlines must avoid such
    // spikes.
    const Vec2 moved = p + ccw_perp(a + d) * (inset / (1.0f + glm::dot(a, d)));
    ring.emplace_back(moved.x, moved.y, z);
  }
  return ring;
}

void ZipperGeometry::triangle(MeshBuilder& mesh, const Vec3& a, const Vec3& b, const Vec3& c) {
  mesh.set_normal(unit3(glm::cross(b - a, c - a)));
  mesh.add_vertex(a);
  mesh.add_vertex(c);
  mesh.add_vertex(b);
}

// Both rings need the same point count and matching indices. With counter-clockwise rings the
// faces look outward when b lies in front of a; swapping the two arguments turns the faces round.
void ZipperGeometry::join_rings(MeshBuilder& mesh, const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  const std::size_t n = a.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    triangle(mesh, a[i], a[j], b[j]);
    triangle(mesh, a[i], b[j], b[i]);
  }
}

void ZipperGeometry::plate(MeshBuilder& mesh, const std::vector<Vec2>& outline, float back, float front, float bevel,
                           const std::vector<Vec2>* window) {
  // The faces are inset by the bevel while the rims keep the full outline, set back in depth by
  // the same amount. The tooth, from -0.0085 to 0.0085 with bevel 0.0015, has its rims at -0.007
  // and 0.007. The depth must exceed twice the bevel, or the rims would meet or change places.
  const auto back_face = section(outline, back, bevel);
  const auto front_face = section(outline, front, bevel);
  const auto lower_rim = section(outline, back + bevel, 0.0f);
  const auto upper_rim = section(outline, front - bevel, 0.0f);
  join_rings(mesh, back_face, lower_rim);
  join_rings(mesh, lower_rim, upper_rim);
  join_rings(mesh, upper_rim, front_face);
  if (!window) {
    // The indices found on the flat outline serve both faces, since section keeps point count and
    // order. The back face swaps two corners so that it looks the opposite way.
    const std::vector<int> tris = triangulate_polygon(outline);
    for (std::size_t t = 0; t + 2 < tris.size(); t += 3) {
      const int i = tris[t], j = tris[t + 1], k = tris[t + 2];
      triangle(mesh, front_face[i], front_face[j], front_face[k]);
      triangle(mesh, back_face[i], back_face[k], back_face[j]);
    }
    return;
  }
  // The hole's faces lie into the material by the bevel; its rims do not move.
  const auto window_front = section(*window, front, -bevel);
  const auto window_back = section(*window, back, -bevel);
  const auto window_upper = section(*window, front - bevel, 0.0f);
  const auto window_lower = section(*window, back + bevel, 0.0f);
  // These joins carry on round the cross-section: inward across the front, backward through the
  // hole, then outward across the back. Keeping that direction makes the hole's walls face into
  // the opening and the back ring face backward.
  join_rings(mesh, front_face, window_front);
  join_rings(mesh, window_front, window_upper);
  join_rings(mesh, window_upper, window_lower);
  join_rings(mesh, window_lower, window_back);
  join_rings(mesh, window_back, back_face);
}

std::shared_ptr<Mesh> ZipperGeometry::build_tooth_mesh() {
  return begin_and([](MeshBuilder& b) { plate(b, tooth_outline(), -0.0085f, 0.0085f, 0.0015f); });
}

std::shared_ptr<Mesh> ZipperGeometry::clasp_mesh(float width, float height, float depth, float bevel) {
  return begin_and([&](MeshBuilder& b) {
    plate(b, clasp_outline(width, height, bevel), -depth * 0.5f, depth * 0.5f, bevel);
  });
}

std::shared_ptr<Mesh> ZipperGeometry::build_slider_body() {
  return begin_and([](MeshBuilder& b) {
    const std::vector<Vec2> shield = {{-0.032f, 0.022f}, {-0.031f, 0.012f}, {-0.02f, -0.036f},
                                      {0.02f, -0.036f},  {0.031f, 0.012f},  {0.032f, 0.022f}};
    plate(b, shield, -0.014f, 0.009f, 0.004f);
    const std::vector<Vec2> right = {{0.003f, -0.029f}, {0.015f, -0.029f}, {0.027f, 0.016f}, {0.01f, 0.016f}};
    std::vector<Vec2> left;
    // Negating x reverses the winding, so the points are taken in reverse order to keep the left
    // outline counter-clockwise.
    for (auto it = right.rbegin(); it != right.rend(); ++it) left.emplace_back(-it->x, it->y);
    // Both ridges start at 0.0085, half a millimetre behind the shield's front at 0.009, so they
    // sink into it and leave no gap.
    plate(b, right, 0.0085f, 0.014f, 0.0018f);
    plate(b, left, 0.0085f, 0.014f, 0.0018f);
  });
}

std::shared_ptr<Mesh> ZipperGeometry::build_bail() {
  return begin_and([](MeshBuilder& b) {
    // An arch open at the bottom, so the outline is concave and its faces depend on a real polygon
    // triangulation; a simple fan would cover the opening.
    const std::vector<Vec2> bail = {{-0.029f, 0.009f}, {-0.023f, 0.009f}, {-0.022f, 0.02f},  {0.003f, 0.02f},
                                    {0.006f, 0.009f},  {0.012f, 0.009f},  {0.009f, 0.022f},  {0.004f, 0.026f},
                                    {-0.022f, 0.026f}, {-0.027f, 0.023f}};
    plate(b, bail, -0.004f, 0.004f, 0.0012f);
  });
}

std::shared_ptr<Mesh> ZipperGeometry::build_pull_tab() {
  return begin_and([](MeshBuilder& b) {
    const std::vector<Vec2> hole = pull_tab_outline(true);
    plate(b, pull_tab_outline(false), -0.00425f, 0.00425f, 0.0014f, &hole);
  });
}

// ---- Rail -----------------------------------------------------------------------

std::vector<float> ZipperGeometry::track_heights(float bottom, float spring, float span, float fork) {
  // Heights must ascend for the binary search below, so bottom may not exceed spring and span must
  // be positive. The straight part is spaced evenly; the arch follows a sine, which gives even
  // angles on an ellipse and crowds samples near the top, where the outline turns flat. That makes
  // 97 heights, or 98 with the fork, hence at most 97 tape segments per side, just what
  // TAPE_CAPACITY holds.
  std::vector<float> h;
  h.reserve(2 * TRACK_STEPS + 2);
  for (int i = 0; i <= TRACK_STEPS; ++i) h.push_back(bottom + (spring - bottom) * float(i) / TRACK_STEPS);
  for (int i = 1; i <= TRACK_STEPS; ++i)
    h.push_back(spring + span * std::sin(float(kPi) * 0.5f * float(i) / TRACK_STEPS));
  // A rail point exactly on the fork, unless one already lies there.
  if (fork > h.front() && fork < h.back()) {
    const auto at = std::lower_bound(h.begin(), h.end(), fork);
    const bool near_next = at != h.end() && is_equal_approx(*at, fork);
    const bool near_previous = at != h.begin() && is_equal_approx(*(at - 1), fork);
    if (!near_next && !near_previous) h.insert(at, fork);
  }
  return h;
}

Vec3 ZipperGeometry::rail_normal(const std::vector<Vec3>& curve, int i) {
  const int n = int(curve.size());
  if (i == 0 && is_zero_approx(curve[0].y)) return Vec3(1.0f, 0.0f, 0.0f);
  const Vec3 p = curve[std::clamp(i - 1, 0, n - 1)], q = curve[std::clamp(i, 0, n - 1)],
             r = curve[std::clamp(i + 1, 0, n - 1)];
  // Averages the directions of the two adjoining segments. At either end clamping repeats the end
  // point, so only the remaining segment carries a direction. The result is the tangent turned
  // clockwise: a rail going up gives +x, away from the centre line.
  const Vec3 tangent = unit3(unit3(q - p) + unit3(r - q));
  return Vec3(tangent.y, -tangent.x, 0.0f);
}

std::vector<Vec3> ZipperGeometry::track_curve(float top, float span, float sill, float spread, float aperture,
                                               const std::optional<PortalAperture>& live) {
  const float bottom = (live && aperture >= SEPARATED) ? sill : BOTTOM;
  const float spring = top - span;
  const std::vector<float> heights = track_heights(bottom, spring, span, sill);
  std::vector<Vec3> edge;
  edge.reserve(heights.size());
  for (float y : heights) {
    float x;
    if (live) {
      x = live->edge(y, 1).x;
    } else {
      const float t = std::clamp((y - sill) / std::max(0.05f, top - sill), 0.0f, 1.0f);
      const float u = std::clamp((y - spring) / span, 0.0f, 1.0f);
      // The smoothstep widens the mouth from zero at the sill to its full width at 55% of the
      // height, and the root rounds the arch to zero at the top. For u = 0.6 the root is 0.8, so
      // above that 55% mark x is 0.8 * spread.
      x = spread * step(0.0f, 0.55f, t) * std::sqrt(std::max(0.0f, 1.0f - u * u));
    }
    edge.emplace_back(x, y, 0.0f);
  }
  std::vector<Vec3> rail;
  rail.reserve(edge.size());
  const float opened = step(0.0f, 0.015f, aperture);
  for (int i = 0; i < int(edge.size()); ++i) {
    // Blends each point from the closed offset, straight along x, to the scoop reach along the
    // normal. Once aperture reaches 0.015, a point 7 mm above the fork with x = 0 is halfway; at
    // aperture 0 the whole rail keeps the closed offset.
    const float parted = step(0.0f, 0.014f, std::max(edge[i].y - sill, edge[i].x)) * opened;
    const Vec3 closed(CLOSED_OFFSET, 0.0f, 0.0f);
    const Vec3 out = rail_normal(edge, i) * SCOOP_REACH;
    rail.push_back(edge[i] + closed + (out - closed) * parted);
  }
  return rail;
}

Transform3D ZipperGeometry::tooth_frame(const Vec3& point, const Vec3& tangent_in, int side) {
  const float s = float(side);
  const Vec3 origin(point.x * s, point.y, point.z);
  const Vec3 tangent(tangent_in.x * s, tangent_in.y, tangent_in.z);
  // For the left side both the tangent's x and this axis are flipped, and the cross product then
  // points to -z. The frame is thus a rotation rather than a mirror image, which keeps triangle
  // winding intact.
  const Vec3 x(s * tangent.y, -s * tangent.x, 0.0f);
  return Transform3D(Basis(x, tangent, glm::cross(x, tangent)), origin);
}

float ZipperGeometry::polyline_length(const std::vector<Vec3>& line) {
  float l = 0.0f;
  for (std::size_t i = 1; i < line.size(); ++i) l += length(line[i] - line[i - 1]);
  return l;
}

std::vector<Vec3> ZipperGeometry::trim_tape_loops(const std::vector<Vec3>& raw) {
  std::vector<Vec3> clean;
  clean.reserve(raw.size() + 1);
  auto near_last = [&](const Vec3& p) { return !clean.empty() && length(p - clean.back()) < 0.0001f; };
  for (const Vec3& p : raw) {
    if (near_last(p)) continue;
    if (clean.size() >= 2) {
      const Vec2 a(clean.back()), b(p);
      // Starts one segment before the newest kept one, which shares its end with the segment being
      // tested and would always touch it. Up to 21 segments are searched, newest first.
      const int last_start = int(clean.size()) - 3;
      for (int k = last_start; k >= 0 && k > last_start - 21; --k) {
        auto cross = segment_intersection(a, b, Vec2(clean[k]), Vec2(clean[k + 1]));
        if (!cross) continue;
        // Cuts the loop off at the crossing. With ten points kept and a hit at k = 5, points 6 to
        // 9 go, the crossing is added and p follows.
        clean.resize(std::size_t(k) + 1);
        const Vec3 at(cross->x, cross->y, p.z);
        if (!near_last(at)) clean.push_back(at);
        break;
      }
    }
    if (!near_last(p)) clean.push_back(p);
  }
  return clean;
}

ZipperHardware ZipperGeometry::lay_hardware(const std::vector<Vec3>& rail) {
  ZipperHardware out;
  lay_hardware(rail, out);
  return out;
}

void ZipperGeometry::lay_hardware(const std::vector<Vec3>& rail, ZipperHardware& out) {
  out.teeth_laid = out.left_teeth = out.tape_segments = 0;
  out.rail_length = 0.0f;
  const Transform3D collapsed(Basis::from_scale(Vec3(0.0f)), Vec3(0.0f));
  // Refilling every slot clears instances left from a longer rail, and happens before the early
  // return so that a rail with under two points shows nothing.
  out.teeth.assign(TEETH_CAPACITY, collapsed);
  out.tape.assign(TAPE_CAPACITY, collapsed);
  if (rail.size() < 2) return;
  std::vector<float> arc(rail.size(), 0.0f);
  for (std::size_t i = 1; i < rail.size(); ++i) arc[i] = arc[i - 1] + length(rail[i] - rail[i - 1]);
  out.rail_length = arc.back();

  // Tape: pieces along the rail moved out by the tape offset, overlapping a
  // little at their joints so that no gap shows.
  std::vector<Vec3> raw;
  raw.reserve(rail.size());
  for (int i = 0; i < int(rail.size()); ++i) raw.push_back(rail[i] + rail_normal(rail, i) * TAPE_OFFSET);
  const std::vector<Vec3> tape = trim_tape_loops(raw);
  const int segments = std::min(int(tape.size()) - 1, TAPE_CAPACITY / 2);
  for (int i = 0; i < segments; ++i) {
    Vec3 a = tape[i], b = tape[i + 1];
    const Vec3 t = unit3(b - a);
    // Each joint is overlapped from both sides by at most 0.25 mm, capped at 35% of the
    // neighbouring piece so a short one is not overrun. The line's two outer ends stay put.
    if (i > 0) a -= t * std::min(0.00025f, 0.35f * length(tape[i] - tape[i - 1]));
    if (i + 1 < segments) b += t * std::min(0.00025f, 0.35f * length(tape[i + 2] - tape[i + 1]));
    const Vec3 mid = (a + b) * 0.5f;
    const float len = length(b - a);
    for (int side_index = 0; side_index < 2; ++side_index) {
      Transform3D f = tooth_frame(mid, t, side_index == 0 ? -1 : 1);
      f.basis[1] *= len;
      out.tape[std::size_t(2 * i + side_index)] = f;
    }
  }
  out.tape_segments = std::max(segments, 0);

  // Teeth: left a quarter pitch into each row, right half a pitch later.
  const float first = 0.0066f - TOOTH_PITCH / 4.0f;
  const float limit = out.rail_length - 0.01f;
  std::size_t seg = 0;
  for (int row = 0; row < MAX_TEETH; ++row) {
    for (int side_index = 0; side_index < 2; ++side_index) {
      const float d = first + (float(row) + 0.25f + 0.5f * float(side_index)) * TOOTH_PITCH;
      // Distances only grow, so the first one past the limit ends the layout, possibly between
      // left and right. A rail of 0.05 has limit 0.04 and gets three teeth, two of them left.
      if (d > limit) return;
      while (seg + 2 < rail.size() && arc[seg + 1] < d) ++seg;
      const Vec3 t = unit3(rail[seg + 1] - rail[seg]);
      const float into = d - arc[seg];
      out.teeth[std::size_t(out.teeth_laid)] = tooth_frame(rail[seg] + t * into, t, side_index == 0 ? -1 : 1);
      ++out.teeth_laid;
      if (side_index == 0) ++out.left_teeth;
    }
  }
}

}  // namespace orv::shell
