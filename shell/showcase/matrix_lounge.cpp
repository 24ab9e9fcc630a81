/*
 * Draws a lounge as streams of glyph quads held in one multimesh. build runs the piece functions
 * in a fixed order, each adding streams to a shared collector, then flattens every stream into
 * per-glyph floats. The constructor hands that buffer to the multimesh, and _ready adds the
 * material once a tree is there to load the shader from. A stream runs from start to bend, then
 * drops from bend to end. The drop must have some length, because the glyph axes are derived from
 * it.
 */
#include "shell/showcase/matrix_lounge.h"

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell {

namespace {

// Collects the streams in creation order, drawing each one's seed (and
// any length drawn for it just before) from the one generator.
class Streams {
 public:
  explicit Streams(std::uint32_t seed) : rng_(seed) {}

  void stream(const Vec3& start, const Vec3& bend, const Vec3& end, float pitch, float energy) {
    LoungeStream s{start, bend, end, pitch, energy, 0.0f};
    // The seed lies strictly between 0 and 1, so a glyph's index and its stream's seed can share
    // one float. Adding or moving a stream shifts the seeds of all that follow.
    s.seed = float(rng_.randi_range(1, 4095)) / 4096.0f;
    layout_.streams.push_back(s);
    ++layout_.streams_per_piece[std::size_t(piece_)];
  }
  // A fall from P by D: no run, only a drop.
  void fall(const Vec3& from, const Vec3& by, float pitch, float energy) { stream(from, from, from + by, pitch, energy); }
  float draw(float lo, float hi) { return float(rng_.randf_range(lo, hi)); }
  // Must precede a piece's streams, since stream counts each one under the current piece.
  void begin(LoungePiece piece) { piece_ = piece; }
  LoungeLayout take() { return std::move(layout_); }

 private:
  Rng rng_;
  LoungePiece piece_ = LoungePiece::Console;
  LoungeLayout layout_;
};

void console(Streams& s) {
  s.begin(LoungePiece::Console);
  for (int i = 0; i <= 82; ++i) {
    const float x = float(i - 41) * 0.0228f;
    // Straight for |x| <= 0.77, then rounding back with radius 0.18.
    const float corner = std::max(0.0f, std::abs(x) - 0.77f);
    // The outermost x is 41 * 0.0228 = 0.935, so corner reaches 0.165. It must stay below 0.18, or
    // the root turns NaN.
    const Vec3 edge(0.12f + x, 0.4f, -2.33f + std::sqrt(0.18f * 0.18f - corner * corner));
    s.stream(Vec3(edge.x, 0.4f, -2.53f), edge, edge - Vec3(0.0f, 0.19f, 0.0f), 0.024f, 0.66f);
  }
  for (float x : {-0.53f, 0.77f})
    for (float d : {2.23f, 2.47f}) s.fall(Vec3(x, 0.22f, -d), Vec3(0.0f, -0.23f, 0.0f), 0.018f, 0.79f);
  for (int i = 0; i < 30; ++i)
    s.fall(Vec3(-0.46f + 0.043f * float(i), 1.41f, -2.49f), Vec3(0.0f, -0.72f, 0.0f), 0.046f, 0.19f);
  for (int i = 0; i < 17; ++i) {
    const float x = float(i - 8) * 0.0147f;
    // The falls are vertical chords of a leaning disc of radius 0.123. The middle one drops 0.246
    // and the outermost, at 0.118 from the centre, about 0.07, so none shrinks to nothing.
    const float half = std::sqrt(0.123f * 0.123f - x * x);
    s.fall(Vec3(-0.6f + x, 0.542f + half, -2.307f - 0.22f * x - 0.18f * half), Vec3(0.0f, -2.0f, 0.36f) * half, 0.015f,
           1.1f);
  }
  for (float side : {-1.0f, 1.0f})
    s.fall(Vec3(-0.6f + 0.06f * side, 0.5f, -2.31f), Vec3(0.02f * side, -0.11f, 0.07f), 0.014f, 0.8f);
  for (int i = 0; i < 22; ++i)
    s.fall(Vec3(0.687f + 0.015f * float(i), 0.471f, -2.432f), Vec3(0.0f, -0.065f, 0.091f), 0.016f, 0.97f);
  const float lean[7] = {0.32f, 0.14f, 0.07f, 0.0f, -0.04f, -0.27f, -0.25f};
  for (int i = 0; i < 7; ++i) {
    const Vec3 foot(0.844f + 0.059f * float(i - 3), 0.415f, (i == 0 || i == 6) ? -2.402f : -2.465f);
    // Each fall starts at the tip and ends at the foot. Positive leans tip towards -x and negative
    // ones towards +x, so the row fans outwards from the upright fourth.
    const Vec3 tilt = Vec3(-std::sin(lean[i]), std::cos(lean[i]), -0.13f) * 0.167f;
    s.fall(foot + tilt, -tilt, 0.016f, 1.44f);
  }
}

void coffee_table(Streams& s) {
  s.begin(LoungePiece::CoffeeTable);
  const Vec3 t = MatrixLounge::COFFEE_TABLE_TOP;
  // The top is an oval of half-axes 0.554 and 0.306.
  for (int i = 0; i <= 40; ++i) {
    const float x = float(i - 20) * 0.027f;
    // x stops at 0.54, short of the half-axis 0.554, which keeps the root real.
    const float reach = 0.306f * std::sqrt(1.0f - (x / 0.554f) * (x / 0.554f));
    // Drawn before stream draws the seed; swapping the two would change the layout for the same
    // generator seed.
    const float spill = s.draw(0.027f, 0.115f);
    const Vec3 bend = t + Vec3(x, 0.0f, reach);
    s.stream(t + Vec3(x, 0.0f, -reach), bend, bend - Vec3(0.0f, spill, 0.0f), 0.028f, 0.91f);
  }
  // Two rows of falls cross under the top's centre, at 0.58 radians either side of the x axis.
  for (float b : {-0.58f, 0.58f})
    for (int i = 0; i < 22; ++i)
      s.fall(t + Vec3(std::cos(b), 0.0f, -std::sin(b)) * (float(i) - 10.5f) * 0.034f, Vec3(0.0f, -0.37f, 0.0f), 0.033f,
             0.37f);
}

void cabinet(Streams& s) {
  s.begin(LoungePiece::Cabinet);
  for (int i = 0; i < 19; ++i) {
    const Vec3 edge(1.61f + 0.025f * float(i - 9), 0.47f, 0.12f);
    s.stream(edge + Vec3(0.0f, 0.0f, 0.4f), edge, edge - Vec3(0.0f, 0.37f, 0.0f), 0.027f, 0.88f);
  }
  for (float side : {-1.0f, 1.0f}) {
    for (int i = 0; i < 11; ++i)
      s.fall(Vec3(1.61f + 0.23f * side, 0.47f, 0.15f + 0.034f * float(i)), Vec3(0.0f, -0.36f, 0.0f), 0.033f, 0.42f);
    for (float z : {0.15f, 0.49f}) s.fall(Vec3(1.61f + 0.206f * side, 0.13f, z), Vec3(0.0f, -0.13f, 0.0f), 0.017f, 0.7f);
  }
  // A fall need not point down: these two run 0.144 along x, so their glyphs' up axis lies
  // sideways.
  for (float h : {0.21f, 0.373f}) s.fall(Vec3(1.54f, h, 0.091f), Vec3(0.144f, 0.0f, 0.0f), 0.018f, 1.1f);
}

void shelves(Streams& s) {
  s.begin(LoungePiece::Shelves);
  for (float x : {3.16f, 3.575f, 3.99f})
    for (int i = 0; i < 10; ++i)
      s.fall(Vec3(x, 2.19f, -3.02f + 0.04f * float(i)), Vec3(0.0f, -2.15f, 0.0f), 0.043f, 0.55f);
  for (int row = 0; row < 6; ++row) {
    for (int column = 0; column < 23; ++column) {
      const Vec3 edge(3.16f + 0.037f * float(column), 0.074f + 0.418f * float(row), -2.65f);
      s.stream(edge - Vec3(0.0f, 0.0f, 0.37f), edge, edge - Vec3(0.0f, 0.06f, 0.0f), 0.038f, 0.85f);
    }
  }
}

// Four falls make a fold, so 6 folds give 24. The sine term makes the folds uneven, and the
// gather's phase offset slants each fall. t stays below 1, so the last fall stops short of d1.
void pleats(Streams& s, float d0, float d1, int folds) {
  const int n = 4 * folds;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / float(n);
    const float phase = 2.0f * kPiF * float(folds) * t + 0.32f * std::sin(11.0f * t);
    const float depth = d0 + (d1 - d0) * t;
    const Vec3 hem(-2.08f + 0.048f * std::cos(phase), 0.026f, -depth);
    const Vec3 gather(-2.102f + 0.039f * std::cos(phase + 0.48f), 2.34f, -depth + 0.018f * std::sin(5.0f * t));
    s.fall(gather, hem - gather, 0.03f, 0.54f + 0.31f * std::cos(phase));
  }
}

}  // namespace

// Rounds up, so a drop of 0.23 at pitch 0.018, 12.8 glyphs long, gets 13.
int LoungeStream::glyphs() const { return int(std::ceil((length(bend - start) + length(end - bend)) / pitch)); }

void MatrixLounge::append_glyphs(const LoungeStream& s, std::vector<float>& out) {
  const float run = length(s.bend - s.start);
  const float drop = length(s.end - s.bend);
  const Vec3 up = normalized(s.bend - s.end);
  // A fall has no run to take a direction from, so it faces +z. Its drop must not lie along z, or
  // the cross product below vanishes.
  const Vec3 front = run > 0.0f ? normalized(s.bend - s.start) : Vec3(0.0f, 0.0f, 1.0f);
  const Vec3 across = normalized(glm::cross(up, front));
  const Vec3 axes[3] = {across * s.pitch, up * s.pitch, front * s.pitch};
  const int n = s.glyphs();
  // Each glyph takes 16 floats: three matrix rows with the axes as columns and the start as the
  // fourth, then four custom values. Glyphs of one stream differ only in the last value, index
  // plus seed.
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < 3; ++r) {
      out.push_back(axes[0][r]);
      out.push_back(axes[1][r]);
      out.push_back(axes[2][r]);
      out.push_back(s.start[r]);
    }
    out.push_back(run);
    out.push_back(drop);
    out.push_back(s.energy);
    out.push_back(float(i) + s.seed);
  }
}

LoungeLayout MatrixLounge::build(std::uint32_t seed) {
  Streams s(seed);
  console(s);
  coffee_table(s);
  cabinet(s);
  shelves(s);
  s.begin(LoungePiece::Curtains);
  pleats(s, -0.53f, 0.06f, 6);
  pleats(s, 0.98f, 1.79f, 8);
  LoungeLayout layout = s.take();
  // Starts as a point at the origin, so the bounds include the lounge's own origin as well as the
  // streams.
  layout.bounds = Aabb(Vec3(0.0f), Vec3(0.0f));
  for (const LoungeStream& stream : layout.streams) {
    layout.bounds = layout.bounds.expand(stream.start).expand(stream.bend).expand(stream.end);
    append_glyphs(stream, layout.buffer);
  }
  layout.glyphs = int(layout.buffer.size()) / FLOATS_PER_GLYPH;
  layout.bounds = layout.bounds.grow(BOUNDS_MARGIN);
  return layout;
}

MatrixLounge::MatrixLounge() : Node3D("Lounge") {
  LoungeLayout layout = build();
  stream_count_ = int(layout.streams.size());
  glyph_count_ = layout.glyphs;
  primitives::QuadShape quad;
  auto mm = std::make_shared<MultiMesh>();
  mm->set_use_custom_data(true);
  mm->set_mesh(primitives::quad(quad));
  mm->set_instance_count(layout.glyphs);
  // Written once as one flat buffer, handed over whole.
  (void)mm->set_buffer(std::move(layout.buffer));
  // Every instance transform sits at its stream's start, so a box taken from the transforms alone
  // could miss the bends and ends.
  mm->set_custom_aabb(layout.bounds);
  glyphs_ = make_child<MultiMeshInstance>(mm, "Glyphs");
  glyphs_->set_cast_shadow(ShadowCasting::Off);
  glyphs_->set_custom_aabb(layout.bounds);
}

MatrixLounge::~MatrixLounge() = default;

void MatrixLounge::_ready() {
  // Keeps the material if _ready runs again. When the shader was not found, ink_ stays null and a
  // later call tries once more.
  if (ink_ || !tree()) return;
  if (auto shader = Geometry::package_shader(*tree(), STREAM_SHADER)) {
    ink_ = Geometry::material(shader);
    ink_->set_render_priority(INK_PRIORITY);
    glyphs_->set_material_override(ink_);
  }
}

}  // namespace orv::shell
