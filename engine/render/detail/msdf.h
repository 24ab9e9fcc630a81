#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>

// Multichannel signed distance fields of glyph outlines. A single field
// rounds every corner a magnified glyph shows, since the distance to a corner
// is the same in every direction around it; three fields, each measuring only
// the edges of its own colour, keep the corner where two edges of different
// colours meet: the median of the three is inside exactly where two of them
// are, and the two edges' fields cross at the corner.
namespace orv::detail {

using DVec2 = glm::dvec2;

// Which channels of the field an edge counts in: bit 0 red, 1 green, 2 blue.
// An edge counts in two channels (or all three on a smooth contour), so each
// channel sees a closed shape of edges.
enum class EdgeChannels : std::uint8_t {
  Yellow = 3,   // red and green
  Magenta = 5,  // red and blue
  Cyan = 6,     // green and blue
  White = 7,
};
inline bool has_channel(EdgeChannels c, int channel) { return (int(c) >> channel) & 1; }

enum class EdgeKind : std::uint8_t { Line, Quadratic, Cubic };

// The signed distance from a point to an edge: positive on the left of the
// edge's direction (x right, y up), and how far from square on to the edge
// the nearest point is seen (|cos| of the angle between the edge's
// direction and the line to that point: 0 inside the edge, more at an end),
// which tells which of two edges meeting at a point is the nearer.
struct EdgeDistance {
  double distance = 0.0;
  double dot = 0.0;
  double t = 0.0;  // where on the edge the nearest point is (0..1); exactly 0 or 1 at an end
};

// One edge of an outline: a line from p[0] to p[1], a quadratic curve from
// p[0] through control p[1] to p[2], or a cubic from p[0] through p[1] and
// p[2] to p[3]. Pixels, x right, y up.
struct EdgeSegment {
  EdgeKind kind = EdgeKind::Line;
  std::array<DVec2, 4> p{};
  EdgeChannels channels = EdgeChannels::White;

  [[nodiscard]] static EdgeSegment line(DVec2 a, DVec2 b);
  [[nodiscard]] static EdgeSegment quadratic(DVec2 a, DVec2 control, DVec2 b);
  [[nodiscard]] static EdgeSegment cubic(DVec2 a, DVec2 c1, DVec2 c2, DVec2 b);

  DVec2 start() const { return p[0]; }
  DVec2 end() const { return p[std::size_t(kind == EdgeKind::Line ? 1 : kind == EdgeKind::Quadratic ? 2 : 3)]; }
  DVec2 point(double t) const;
  DVec2 derivative(double t) const;
  // The way the edge leaves its start and reaches its end: the first control
  // point apart from the end, zero only for an edge of no length.
  DVec2 start_direction() const;
  DVec2 end_direction() const;
  // The three thirds of the edge, in order.
  [[nodiscard]] std::array<EdgeSegment, 3> thirds() const;
  // Lower and upper corners of the box of the control points, which holds the edge.
  void bounds(DVec2& lo, DVec2& hi) const;
  // The edge has no length (all its points coincide).
  bool degenerate() const;

  [[nodiscard]] EdgeDistance distance(DVec2 at) const;
  // The distance to the line that continues the edge past its end, where
  // `at` lies beyond that end and that line is nearer than the end itself;
  // otherwise `d.distance`. Signed as `distance`. Straight edges continued
  // past their ends are what let the corner between two edges stay sharp.
  [[nodiscard]] double pseudo_distance(DVec2 at, const EdgeDistance& d) const;
};

// A closed loop of edges, each starting where the one before ends.
using EdgeContour = std::vector<EdgeSegment>;
using EdgeShape = std::vector<EdgeContour>;

// The corner threshold glyphs use: corners sharper than about 172 degrees
// (a turn of more than about 8 degrees) separate channels.
inline constexpr double kCornerAngle = 3.0;

// Colours the edges so that at every corner sharper than `corner_angle`
// (radians between the two edges) the edges on either side share exactly one
// channel. A contour without such corners is white; one with a single corner
// is cut into three runs (its edges split when it has fewer than three). The
// colours follow from the outline alone, so they are the same every time.
void colour_edges(EdgeShape& shape, double corner_angle = kCornerAngle);

// The texels of a field: texel (x, y), rows top first, has its centre at
// (left + x + 0.5, top - y - 0.5) in the outline's pixels (y up).
struct FieldBox {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The coloured shape's multichannel field: width x height texels of three
// bytes (red, green, blue), each channel the signed pseudo-distance to the
// nearest edge of its colour, mapped so that half of full scale (between the
// bytes 127 and 128) is the edge, 0 and 255 `spread` pixels outside and
// inside. Inside is where the outline's winding
// number is not zero, whichever way the font winds its loops. Texels whose
// median would show the wrong side, and pairs of neighbours whose blend would
// show an edge the outline has not got, hold the plain single-channel
// distance in all three channels instead.
[[nodiscard]] std::vector<std::uint8_t> multichannel_field(const EdgeShape& shape, const FieldBox& box, double spread);

}  // namespace orv::detail
