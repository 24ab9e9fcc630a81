// The cut details of the instrument: stroke lettering and slotted screws.
#include <cmath>

#include "shell/showcase/study_lab/modules/conservatory_instrument.h"

namespace orv::shell {

// Cuts stroke lettering and slotted screw heads into a Brasswork mesh. Each glyph is a set of
// polylines on a grid 7 units high and mostly 6 wide, built once on first use and shared from then
// on. _engrave splits a line into characters, looks each one up here and turns every pair of
// neighbouring points into a mark, so a new character needs only a new entry. _screw instead turns
// a lathe profile and closes its top with two half faces around a slot, and _axis_transform builds
// a pose whose y axis follows a given direction.
const std::map<std::string, std::vector<ConservatoryInstrument::Stroke>>& ConservatoryInstrument::CUTS() {
  // Hand-cut shapes, drawn exactly as listed: some strokes double back, "O"
  // reaches x = 7, and "1" and "4" end on a repeated point that cuts nothing.
  static const std::map<std::string, std::vector<Stroke>> font = {
      {"A", {{{0, 0}, {3, 7}, {6, 0}}, {{1, 3}, {5, 3}}}},
      {"B", {{{0, 0}, {0, 7}, {4, 7}, {5, 6}, {5, 4}, {4, 3}, {0, 3}, {5, 3}, {5, 2}, {5, 1}, {4, 0}, {0, 0}}}},
      {"D", {{{0, 0}, {0, 7}, {3, 7}, {5, 6}, {6, 5}, {6, 1}, {5, 0}, {3, 0}, {0, 0}}}},
      {"E", {{{6, 0}, {0, 0}, {0, 7}, {6, 7}}, {{0, 3}, {5, 3}}}},
      {"I", {{{1, 7}, {6, 7}}, {{4, 0}, {0, 4}, {0, 7}}, {{1, 0}, {6, 0}}}},
      {"L", {{{0, 7}, {0, 0}, {6, 0}}}},
      {"N", {{{0, 0}, {0, 7}, {6, 0}, {6, 7}}}},
      {"O", {{{1, 0}, {3, 0}, {6, 0}, {6, 6}, {7, 6}, {4, 7}, {1, 7}, {0, 6}, {0, 1}, {1, 0}}}},
      {"R", {{{0, 0}, {0, 7}, {4, 7}, {5, 6}, {5, 4}, {4, 3}, {0, 3}}, {{3, 3}, {6, 0}}}},
      {"V", {{{0, 7}, {3, 0}, {6, 7}}}},
      {"X", {{{0, 7}, {6, 0}}, {{0, 0}, {6, 7}}}},
      {".", {{{3, 0}, {3, 1}}}},
      {"\u00b7", {{{3, 3}, {3, 4}}}},
      {"0", {{{1, 0}, {3, 0}, {5, 0}, {6, 1}, {6, 6}, {6, 5}, {5, 7}, {4, 7}, {1, 7}, {0, 6}, {0, 1}, {1, 0}}}},
      {"1", {{{1, 6}, {2, 7}, {3, 7}, {3, 0}, {3, 0}}, {{1, 0}, {5, 0}}}},
      {"2", {{{0, 6}, {1, 7}, {3, 7}, {5, 7}, {6, 6}, {5, 5}, {4, 3}, {1, 2}, {0, 0}, {6, 0}}}},
      {"3", {{{0, 6}, {1, 7}, {4, 7}, {5, 6}, {6, 5}, {5, 3}, {3, 3}, {6, 3}, {5, 2}, {5, 1}, {4, 0}, {1, 0}, {0, 1}}}},
      {"4", {{{4, 0}, {4, 7}, {0, 6}, {6, 4}, {6, 4}}}},
      {"5", {{{6, 7}, {0, 7}, {0, 4}, {3, 4}, {5, 4}, {6, 4}, {6, 2}, {5, 1}, {4, 0}, {1, 0}, {0, 1}}}},
      {"6", {{{5, 6}, {3, 7}, {0, 7}, {0, 1}, {1, 0}, {4, 0}, {5, 2}, {6, 2}, {5, 3}, {4, 3}, {0, 4}, {0, 3}}}},
      {"7", {{{0, 7}, {6, 7}, {2, 4}, {2, 0}}}},
      {"8",
       {{{1, 6}, {4, 7}, {5, 7}, {6, 6}, {5, 5}, {4, 3}, {2, 3}, {1, 3}, {0, 5}, {1, 6}, {4, 7}},
        {{2, 3}, {4, 3}, {5, 3}, {6, 2}, {6, 1}, {4, 0}, {1, 0}, {0, 1}, {1, 3}, {2, 3}}}},
      {"9",
       {{{6, 0}, {1, 0}, {4, 0}, {6, 2}, {6, 6}, {6, 5}, {5, 7}, {4, 7}, {1, 7}, {0, 6}, {0, 4}, {1, 5}, {4, 5},
         {6, 4}}}},
  };
  return font;
}

namespace {

// The characters of a UTF-8 line, each as its own text (the middle dot is
// two bytes).
std::vector<std::string> characters(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    // The lead byte gives the length: the middle dot starts with 0xC2, whose top three bits are
    // 110, so it takes two bytes and matches its key in the table.
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : 4;
    // Keeps a sequence cut off at the end of the line from counting past it.
    n = std::min(n, line.size() - i);
    out.push_back(line.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

// `right` and `up` should be unit vectors at right angles, or the letters will not come out at
// `height`. Their cross product is the side the cuts face.
void ConservatoryInstrument::_engrave(Brasswork& mesh, const std::string& line, const Vec3& center, const Vec3& right,
                                      const Vec3& up, float height, int material) {
  const std::vector<std::string> chars = characters(line);
  if (chars.empty()) return;
  const float step = height / 7.0f;
  const float width = 0.108f * height;
  // Each character advances 8 units, and the final 2 unit gap is dropped so that the line centres
  // on its glyphs. Three characters take 22 units; at height 0.7 a unit is 0.1, so the line is 2.2
  // wide and starts 1.1 left of the centre.
  const float units = 8.0f * float(chars.size()) - 2.0f;
  const Vec3 normal = glm::cross(right, up);
  Vec3 origin = center - up * (height * 0.5f) - right * (step * units * 0.5f);
  const auto& font = CUTS();
  for (const std::string& c : chars) {
    if (const auto glyph = font.find(c); glyph != font.end())
      for (const Stroke& stroke : glyph->second)
        for (std::size_t k = 1; k < stroke.size(); ++k) {
          const Vec2 a = stroke[k - 1];
          const Vec2 b = stroke[k];
          // A repeated point has no direction to cut along.
          if (a == b) continue;
          mesh.mark(origin + (right * a.x + up * a.y) * step, origin + (right * b.x + up * b.y) * step, normal, width,
                    material);
        }
    // Advances for characters without a glyph too, so a space leaves a blank cell.
    origin += right * (8.0f * step);
  }
}

// N is the screw's axis, L runs along the slot and K across it; `twist` turns the slot about the
// axis without moving the body.
void ConservatoryInstrument::_screw(Brasswork& mesh, const Transform3D& pose, float radius, float twist, int material) {
  const float R = radius;
  const Vec3 N = normalized(pose.basis.cols[1]);
  const Vec3 L = normalized(pose.basis.cols[0] * std::cos(twist) + pose.basis.cols[2] * std::sin(twist));
  const Vec3 K = glm::cross(N, L);
  mesh.lathe(pose,
             {{-0.42f * R, 0.76f * R, 0.23f},
              {-0.15f * R, R, 0.42f},
              {0.11f * R, R, 0.65f},
              {0.25f * R, 0.84f * R, 0.78f},
              {0.3f * R, 0.67f * R, 0.5f}},
             material, 72);
  // This radius and the 0.3 R height below repeat the last lathe ring, where the flat face joins
  // the body. Change them together or a gap opens at the rim.
  const float r = 0.67f * R;
  const Vec3 F = pose.origin + N * (0.3f * R);
  const float h = 0.092f * R;
  const float d = 0.105f * R;
  // The angle at which the rim meets the slot's edge: asin(0.092 / 0.67) is about 0.137 radians.
  // Half the slot's length, c, follows from it as about 0.664 R.
  const float a0 = std::asin(h / r);
  const float c = r * std::cos(a0);
  // One pass for each side of the slot. Q lies midway between slot edge and rim, and the half face
  // is a fan around it: 12 facets along the arc, then one along the straight edge.
  for (const float s : {1.0f, -1.0f}) {
    const Vec3 Q = F + K * (s * (h + r) * 0.5f);
    const auto P = [&](float a) { return F + (L * std::cos(a) + K * (s * std::sin(a))) * r; };
    for (int k = 0; k < 12; ++k) {
      const float ak = a0 + (kPiF - 2.0f * a0) * float(k) / 12.0f;
      const float ak1 = a0 + (kPiF - 2.0f * a0) * float(k + 1) / 12.0f;
      mesh.facet(Q, P(ak), P(ak1), N, material, 0.46f);
    }
    const Vec3 E1 = F + K * (s * h) - L * c;
    const Vec3 E2 = E1 + L * (2.0f * c);
    mesh.facet(Q, E1, E2, N, material, 0.46f);
    // Two triangles form the slot's wall, going down by d and facing the middle of the slot.
    mesh.facet(E1, E2, E2 - N * d, -K * s, material, 0.21f);
    mesh.facet(E1, E2 - N * d, E1 - N * d, -K * s, material, 0.21f);
  }
  // The slot's floor, as wide as the gap between the walls and in the INCISED material whatever
  // the screw is made of.
  mesh.mark(F - N * d - L * c, F - N * d + L * c, N, 2.0f * h, INCISED);
}

Transform3D ConservatoryInstrument::_axis_transform(const Vec3& at, const Vec3& axis) {
  const Vec3 y = normalized(axis);
  // Switches the helper axis when y lies close to x, where the cross product would shrink towards
  // zero. The helper is not squared against y, so the frame is orthonormal only when `axis` is at
  // right angles to it, as it is for the coordinate axes: for +z, x is (1, 0, 0) and the third
  // column (0, -1, 0).
  const Vec3 x = std::abs(y.x) > 0.9f ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
  return Transform3D(Basis(x, y, glm::cross(x, y)), at);
}

}  // namespace orv::shell
