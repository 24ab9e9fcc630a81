/*
 * Turns 2D paint commands into one vertex array, one index array and batches, which are index
 * ranges sharing a fill, texture, font page, edge value and clip. tessellate_canvas works out the
 * clip of each command and hands its shape to the matching emit function, which writes points
 * through an Emitter. The Emitter adds the offset and appends, so several calls can fill one
 * CanvasGeometry until clear() empties it. The clip has to be set before use() opens a batch, and
 * use() has to run before triangles are added. Soft edges are real geometry: a one-pixel band
 * whose alpha falls to zero.
 */
#include "engine/render/canvas_geometry.h"

#include <algorithm>
#include <cmath>

#include "engine/math/polygon.h"

namespace orv {

void CanvasGeometry::clear() {
  vertices.clear();
  indices.clear();
  batches.clear();
}

// Gives the distance-field value at which a glyph's outline ends. 0.5 is the glyph's own contour,
// and wider outlines give lower values. The early return also keeps k from being zero in the
// division below.
float distance_field_edge(float outline, float size, int base_size, int spread) {
  if (outline <= 0.0f || size <= 0.0f) return 0.5f;
  // k is drawn pixels per pixel of the base size. With outline 2, size 32, base 64 and spread 8, k
  // is 0.5, the outline is 4 base pixels, and the result is 0.5 - 4/16 = 0.25.
  const float k = size / float(std::max(1, base_size));
  // The outline reaches as far as the distance field does, no further.
  return std::max(0.5f - (outline / k) / (2.0f * float(std::max(1, spread))), 1.0f / 255.0f);
}

namespace {

constexpr float kHalfPi = kPiF * 0.5f;
constexpr float kFringe = 0.5f;  // half the soft edge, pixels

// The points of a closed convex outline with their outward normals.
struct Outline {
  std::vector<Vec2> points;
  std::vector<Vec2> normals;
  std::size_t size() const { return points.size(); }
  // A negative distance moves the points inward. The normals stay as they were, so a moved outline
  // can be moved again and still pairs with the one it came from.
  Outline moved(float by) const {
    Outline o = *this;
    for (std::size_t i = 0; i < o.size(); ++i) o.points[i] += o.normals[i] * by;
    return o;
  }
};

// A square corner is one point, unless a soft edge has to turn round it.
int arc_segments(float radius, bool soft) {
  // Two segments put three points on the same corner, with normals along one side, the diagonal
  // and the other side, so the faded band can fan out round it.
  if (radius <= 0.0f) return soft ? 2 : 0;
  // About one segment per two pixels of radius: radius 10 gives 5, radius 2 is raised to 3, and
  // anything above 46 stays at 24.
  return std::clamp(int(std::ceil(radius / 2.0f)), 3, 24);
}

// A rounded rectangle's outline, clockwise on screen from the top-left
// corner's left end. `segments` per corner, so two outlines made with the
// same counts pair up point by point.
Outline rounded_outline(const Rect2& r, const float radii[4], const int segments[4]) {
  const Vec2 lo = r.position, hi = r.end();
  const Vec2 centres[4] = {Vec2(lo.x + radii[0], lo.y + radii[0]), Vec2(hi.x - radii[1], lo.y + radii[1]),
                           Vec2(hi.x - radii[2], hi.y - radii[2]), Vec2(lo.x + radii[3], hi.y - radii[3])};
  // With y pointing down, growing angles run clockwise on screen. A top-left corner of radius 10
  // at the origin starts at angle pi on (0, 10) and ends at 1.5 pi on (10, 0).
  const float starts[4] = {kPiF, 1.5f * kPiF, 0.0f, kHalfPi};
  Outline o;
  for (int c = 0; c < 4; ++c) {
    // With radius 0 the arc centre is the corner itself. The normal has length sqrt(2), so moving
    // by d shifts both adjoining sides by d: a top-left corner moved by 2 goes 2 left and 2 up.
    if (segments[c] == 0) {
      const float a = starts[c] + kHalfPi * 0.5f;
      o.points.push_back(centres[c]);
      o.normals.push_back(Vec2(std::cos(a), std::sin(a)) * std::sqrt(2.0f));
      continue;
    }
    // Both ends of the arc are included, so n segments give n + 1 points. The straight sides are
    // simply the gaps between one corner's last point and the next one's first.
    for (int s = 0; s <= segments[c]; ++s) {
      const float a = starts[c] + kHalfPi * float(s) / float(segments[c]);
      const Vec2 n(std::cos(a), std::sin(a));
      o.points.push_back(centres[c] + n * radii[c]);
      o.normals.push_back(n);
    }
  }
  return o;
}

// Roughly one segment per three pixels of circumference, between 12 and 128: radius 10 gives 21.
int circle_segments(float radius) { return std::clamp(int(std::ceil(2.0f * kPiF * radius / 3.0f)), 12, 128); }

// Outlines of one segment count pair up point by point.
Outline circle_outline(const Vec2& centre, float radius, int n) {
  Outline o;
  for (int i = 0; i < n; ++i) {
    const float a = 2.0f * kPiF * float(i) / float(n);
    const Vec2 dir(std::cos(a), std::sin(a));
    o.points.push_back(centre + dir * radius);
    o.normals.push_back(dir);
  }
  return o;
}

// Holds a reference to the output, which must outlive it. Indices are positions in the whole
// vertex array, so geometry already there stays valid.
class Emitter {
 public:
  Emitter(CanvasGeometry& out, const Vec2& offset) : out_(out), offset_(offset) {}

  // Takes effect at the next use(); a batch that is already open keeps its own clip.
  void set_clip(bool clipped, const Rect2& clip) {
    clipped_ = clipped;
    clip_ = clip;
  }
  // Makes the batch of later triangles one of this kind, continuing the
  // last batch when it is the same.
  void use(CanvasFill fill, const std::shared_ptr<Texture>& texture = nullptr,
           const std::shared_ptr<Font>& font = nullptr, int page = 0, float edge = 0.5f) {
    if (!out_.batches.empty()) {
      CanvasBatch& last = out_.batches.back();
      // The clip rectangle counts only while clipping is on. The last test makes sure the batch
      // still ends where the index array ends, since a batch is one unbroken range.
      const bool same = last.fill == fill && last.texture == texture && last.font == font && last.page == page &&
                        last.edge == edge && last.clipped == clipped_ && (!clipped_ || last.clip == clip_) &&
                        last.first_index + last.index_count == out_.indices.size();
      if (same) return;
      // An unused batch is dropped here, so an emitter may call use() and then find it has nothing
      // to draw.
      if (last.index_count == 0) out_.batches.pop_back();
    }
    CanvasBatch b;
    b.fill = fill;
    b.texture = texture;
    b.font = font;
    b.page = page;
    b.edge = edge;
    b.clipped = clipped_;
    b.clip = clip_;
    b.first_index = std::uint32_t(out_.indices.size());
    out_.batches.push_back(std::move(b));
  }

  std::uint32_t vertex(const Vec2& p, const Color& c, const Vec2& uv = Vec2(0.0f)) {
    out_.vertices.push_back({p + offset_, uv, c});
    return std::uint32_t(out_.vertices.size() - 1);
  }
  // Writes to the last batch, so there must be one: every emitter calls use() first.
  void triangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    out_.indices.insert(out_.indices.end(), {a, b, c});
    out_.batches.back().index_count += 3;
  }
  void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    triangle(a, b, c);
    triangle(a, c, d);
  }

  // Fan of a convex outline from its first point.
  void fill_convex(const Outline& o, const Color& c) {
    if (o.size() < 3) return;
    const std::uint32_t first = vertex(o.points[0], c);
    std::uint32_t prev = vertex(o.points[1], c);
    for (std::size_t i = 2; i < o.size(); ++i) {
      const std::uint32_t v = vertex(o.points[i], c);
      triangle(first, prev, v);
      prev = v;
    }
  }
  // The band between two outlines that pair up point by point.
  void band(const Outline& a, const Color& ca, const Outline& b, const Color& cb) {
    // b must have at least as many points as a. Vertices alternate between the two, so point i of
    // a is at base + 2i and point i of b right after it; the modulo joins the last pair back to
    // the first.
    const std::size_t n = a.size();
    const std::uint32_t base = std::uint32_t(out_.vertices.size());
    for (std::size_t i = 0; i < n; ++i) {
      vertex(a.points[i], ca);
      vertex(b.points[i], cb);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t j = std::uint32_t((i + 1) % n);
      const std::uint32_t ii = std::uint32_t(i);
      quad(base + 2 * ii, base + 2 * j, base + 2 * j + 1, base + 2 * ii + 1);
    }
  }
  // A soft edge fading from `c` on the outline to nothing `2 * kFringe` outward.
  void fringe(const Outline& o, const Color& c, float direction) {
    band(o, c, o.moved(direction * 2.0f * kFringe), c.with_alpha(0.0f));
  }

 private:
  CanvasGeometry& out_;
  Vec2 offset_;
  bool clipped_ = false;
  Rect2 clip_;
};

bool visible(const Color& c) { return c.a > 0.0f; }

void emit_box(Emitter& e, const BoxShape& box) {
  const Rect2& r = box.rect;
  if (r.is_empty()) return;
  // Half the shorter side limits both radii and border: a 100 by 40 box allows at most 20, so
  // neighbouring corners cannot overlap.
  const float half = std::min(r.size.x, r.size.y) * 0.5f;
  const float radii[4] = {std::clamp(box.radii.top_left, 0.0f, half), std::clamp(box.radii.top_right, 0.0f, half),
                          std::clamp(box.radii.bottom_right, 0.0f, half),
                          std::clamp(box.radii.bottom_left, 0.0f, half)};
  int segments[4];
  const bool aa = box.antialiased;
  for (int i = 0; i < 4; ++i) segments[i] = arc_segments(radii[i], aa);
  // An invisible border counts as width 0, so the fill then reaches the box's edge.
  const float bw = visible(box.border) ? std::clamp(box.border_width, 0.0f, half) : 0.0f;
  // The soft edge straddles the outline: half inside, half outside.
  const float inset = aa ? kFringe : 0.0f;
  e.use(CanvasFill::Solid);
  const Outline outer = rounded_outline(r, radii, segments);
  if (bw <= 0.0f) {
    if (!visible(box.fill)) return;
    const Outline edge = outer.moved(-inset);
    e.fill_convex(edge, box.fill);
    if (aa) e.fringe(edge, box.fill, 1.0f);
    return;
  }
  const Outline edge = outer.moved(-inset);
  if (aa) e.fringe(edge, box.border, 1.0f);
  // A border this wide meets itself in the middle and leaves no room for an inner outline or a
  // fill.
  if (bw >= half) {
    e.fill_convex(edge, box.border);
    return;
  }
  // Taking the border width off each radius keeps both arcs on one centre: radius 12 with border 4
  // gives 8. The segment counts of the outer outline are reused because band() needs equal point
  // counts.
  const float inner_radii[4] = {std::max(0.0f, radii[0] - bw), std::max(0.0f, radii[1] - bw),
                                std::max(0.0f, radii[2] - bw), std::max(0.0f, radii[3] - bw)};
  const Outline inner = rounded_outline(r.grown(-bw), inner_radii, segments);
  e.band(edge, box.border, inner, box.border);
  // A visible fill meets the border at the inner outline. Without one the inside is open, so that
  // rim gets its own fade towards the middle.
  if (visible(box.fill)) e.fill_convex(inner, box.fill);
  else if (aa) e.fringe(inner.moved(kFringe), box.border, -1.0f);
}

void emit_circle(Emitter& e, const CircleShape& c) {
  if (c.radius <= 0.0f || !visible(c.color)) return;
  e.use(CanvasFill::Solid);
  const float inset = c.antialiased ? kFringe : 0.0f;
  if (c.filled) {
    const Outline edge = circle_outline(c.center, std::max(0.0f, c.radius - inset), circle_segments(c.radius));
    e.fill_convex(edge, c.color);
    if (c.antialiased) e.fringe(edge, c.color, 1.0f);
    return;
  }
  // A ring is at least one pixel wide. Radius 10 and width 4 give rims at 12 and 8; when
  // antialiased they are drawn at 11.5 and 8.5, and the fades cover the rest.
  const float hw = std::max(0.5f, c.width * 0.5f);
  // Counted from the outer rim and used for both, so that the two outlines pair up.
  const int n = circle_segments(c.radius + hw);
  const Outline outer = circle_outline(c.center, c.radius + hw - inset, n);
  const Outline inner = circle_outline(c.center, std::max(0.0f, c.radius - hw + inset), n);
  e.band(outer, c.color, inner, c.color);
  if (c.antialiased) {
    e.fringe(outer, c.color, 1.0f);
    e.fringe(inner, c.color, -1.0f);
  }
}

Vec2 perpendicular(const Vec2& d) { return Vec2(-d.y, d.x); }

void emit_line(Emitter& e, const LineShape& line) {
  std::vector<Vec2> pts;
  // Each point is compared with the last one kept, so a run of tiny steps still adds up to a new
  // point. Repeated points would leave dir() with no direction to normalize.
  for (const Vec2& p : line.points)
    if (pts.empty() || glm::length(p - pts.back()) > 1e-4f) pts.push_back(p);
  // A closed line may repeat its first point at the end; the closing segment is added below, so
  // the copy goes.
  if (line.closed && pts.size() > 2 && glm::length(pts.front() - pts.back()) <= 1e-4f) pts.pop_back();
  const std::size_t n = pts.size();
  if (n < 2 || !visible(line.color)) return;
  e.use(CanvasFill::Solid);
  const float hw = std::max(0.5f, line.width * 0.5f);
  // With two points left there is no loop to close, and the line is drawn as an open one.
  const bool closed = line.closed && n > 2;
  auto dir = [&](std::size_t i) { return normalized(pts[(i + 1) % n] - pts[i]); };
  std::vector<std::uint32_t> left, right;
  for (std::size_t i = 0; i < n; ++i) {
    // The ends of an open line have one neighbour and use that segment's normal alone, which cuts
    // them off square.
    const bool has_prev = closed || i > 0, has_next = closed || i + 1 < n;
    // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0.
    const Vec2 n_in = has_prev ? perpendicular(dir((i + n - 1) % n)) : perpendicular(dir(i));
    const Vec2 n_out = has_next ? perpendicular(dir(i)) : n_in;
    Vec2 miter = normalized(n_in + n_out);
    // Cosine of half the turn. Dividing by it keeps the line's width through the bend: a right
    // angle gives 0.707 and a scale of 1.41.
    const float cos_half = glm::dot(miter, n_out);
    // A sharp turn would make a long spike: the join stops at twice the width.
    const float scale = cos_half > 0.25f ? 1.0f / cos_half : 4.0f;
    // When the line doubles back the two normals cancel out, so the outgoing one is used instead.
    if (glm::length(miter) < 1e-4f) miter = n_out;
    // The limit of 2 takes over once cos_half drops below 0.5, a turn of more than 120 degrees.
    const Vec2 off = miter * hw * std::min(scale, 2.0f);
    left.push_back(e.vertex(pts[i] + off, line.color));
    right.push_back(e.vertex(pts[i] - off, line.color));
  }
  const std::size_t segments = closed ? n : n - 1;
  // Neighbouring segments share the two vertices at their joint, so a bend has neither gap nor
  // overlap. A closed line has one more segment, from the last point to the first.
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t j = (i + 1) % n;
    e.quad(left[i], left[j], right[j], right[i]);
  }
}

void emit_polygon(Emitter& e, const PolygonShape& poly) {
  if (!visible(poly.color)) return;
  // The result holds indices into poly.points, three per triangle. If it is empty, nothing is
  // drawn and no batch is opened.
  const std::vector<int> tris = triangulate_polygon(poly.points);
  if (tris.empty()) return;
  e.use(CanvasFill::Solid);
  std::vector<std::uint32_t> ids;
  // Added in the order of the points, so ids[i] is the vertex of point i.
  for (const Vec2& p : poly.points) ids.push_back(e.vertex(p, poly.color));
  for (std::size_t t = 0; t + 2 < tris.size(); t += 3)
    e.triangle(ids[std::size_t(tris[t])], ids[std::size_t(tris[t + 1])], ids[std::size_t(tris[t + 2])]);
}

void emit_glyphs(Emitter& e, const TextShape& t, const TextLayout& layout, const Color& color, float edge) {
  Font& font = *t.font;
  // Scales glyph metrics from the base size to the drawn size: size 32 on base 64 halves them. The
  // layout's own positions were made for t.size and are not scaled again.
  const float k = t.size / float(font.options().base_size);
  const float page_px = float(Font::kPageSize);
  for (std::size_t li = 0; li < layout.lines.size(); ++li) {
    // origin.y is the baseline of the first line, not the top of the text.
    const float baseline = t.origin.y + float(li) * (layout.line_height + layout.line_spacing);
    for (const LayoutGlyph& g : layout.lines[li].glyphs) {
      const GlyphInfo& info = font.glyph(g.glyph);
      if (!info.has_bitmap) continue;
      const Vec2 lo(t.origin.x + g.x + info.offset.x * k, baseline + info.offset.y * k);
      const Vec2 hi = lo + Vec2(float(info.size.x), float(info.size.y)) * k;
      const Vec2 uv0 = Vec2(info.atlas_position) / page_px;
      const Vec2 uv1 = Vec2(info.atlas_position + info.size) / page_px;
      // Called per glyph because the atlas page can change from one to the next; glyphs on the
      // same page continue the same batch.
      e.use(CanvasFill::DistanceField, nullptr, t.font, info.page, edge);
      const std::uint32_t a = e.vertex(lo, color, uv0);
      const std::uint32_t b = e.vertex(Vec2(hi.x, lo.y), color, Vec2(uv1.x, uv0.y));
      const std::uint32_t c = e.vertex(hi, color, uv1);
      const std::uint32_t d = e.vertex(Vec2(lo.x, hi.y), color, Vec2(uv0.x, uv1.y));
      e.quad(a, b, c, d);
    }
  }
}

void emit_text(Emitter& e, const TextShape& t) {
  if (!t.font || t.text.empty()) return;
  const TextLayout layout = layout_text(*t.font, t.text, t.size);
  if (t.outline > 0.0f && visible(t.outline_color)) {
    const FontOptions& fo = t.font->options();
    // The outline of the whole text is emitted before any fill, so no glyph's outline lands on top
    // of its neighbour's fill.
    emit_glyphs(e, t, layout, t.outline_color, distance_field_edge(t.outline, t.size, fo.base_size, fo.spread));
  }
  if (visible(t.color)) emit_glyphs(e, t, layout, t.color, 0.5f);
}

void emit_image(Emitter& e, const ImageShape& img) {
  if (img.rect.is_empty() || !visible(img.modulate)) return;
  // The texture is part of the batch, so consecutive images with the same texture and clip share
  // one.
  e.use(CanvasFill::Image, img.texture);
  const Vec2 lo = img.rect.position, hi = img.rect.end();
  const Vec2 uv0 = img.uv.position, uv1 = img.uv.end();
  const std::uint32_t a = e.vertex(lo, img.modulate, uv0);
  const std::uint32_t b = e.vertex(Vec2(hi.x, lo.y), img.modulate, Vec2(uv1.x, uv0.y));
  const std::uint32_t c = e.vertex(hi, img.modulate, uv1);
  const std::uint32_t d = e.vertex(Vec2(lo.x, hi.y), img.modulate, Vec2(uv0.x, uv1.y));
  e.quad(a, b, c, d);
}

// Merges the lambdas into one object whose call operator is overloaded by shape type, as
// std::visit needs. A shape type that no lambda accepts fails to compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

void tessellate_canvas(const std::vector<PaintCommand>& commands, const Vec2& offset, const Rect2* clip,
                       CanvasGeometry& out) {
  Emitter e(out, offset);
  for (const PaintCommand& cmd : commands) {
    bool clipped = clip != nullptr;
    // The caller's clip is already in output space and is used as it is, while a command's own
    // clip is relative to the offset and has to be moved. If both are present, their intersection
    // counts.
    Rect2 area = clip ? *clip : Rect2();
    if (cmd.clipped) {
      const Rect2 own = cmd.clip.translated(offset);
      area = clipped ? area.intersection(own) : own;
      clipped = true;
    }
    // Skipping here matters beyond saving work: nothing has been written yet, so no vertices or
    // batch are left behind.
    if (clipped && area.is_empty()) continue;
    e.set_clip(clipped, area);
    std::visit(Overloaded{[&](const BoxShape& s) { emit_box(e, s); }, [&](const CircleShape& s) { emit_circle(e, s); },
                          [&](const LineShape& s) { emit_line(e, s); },
                          [&](const PolygonShape& s) { emit_polygon(e, s); },
                          [&](const TextShape& s) { emit_text(e, s); }, [&](const ImageShape& s) { emit_image(e, s); }},
               cmd.shape);
  }
  // A kind that ended up with no triangles leaves no batch behind.
  if (!out.batches.empty() && out.batches.back().index_count == 0) out.batches.pop_back();
}

}  // namespace orv
