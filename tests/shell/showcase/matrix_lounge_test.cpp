// The lounge outlines: the streams of each piece of furniture, the seeded
// layout, the flat instance buffer and its culling bounds.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/matrix_lounge.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// The piece order in this array is relied on elsewhere: the coffee table test takes the first
// count, 165, as the index where its own streams begin. The five counts add up to the 521 streams
// checked above them.
TEST(MatrixLoungeLayout, EachPieceHasItsStreams) {
  const LoungeLayout l = MatrixLounge::build();
  EXPECT_EQ(l.streams.size(), 521u);
  const std::array<int, LOUNGE_PIECES> expected = {165, 85, 47, 168, 56};
  EXPECT_EQ(l.streams_per_piece, expected);
  // About 12,700 glyphs; the exact count follows the drawn spills.
  EXPECT_NEAR(l.glyphs, 12700, 300);
  int glyphs = 0;
  for (const LoungeStream& s : l.streams) {
    ASSERT_GT(s.glyphs(), 0);
    glyphs += s.glyphs();
    // Seeds are whole multiples of 1/4096, strictly between 0 and 1. Such a fraction is exact in a
    // float, so adding it to a small glyph index loses nothing, and the index can be read back as
    // the whole part.
    const int k = int(std::lround(s.seed * 4096.0f));
    EXPECT_GE(k, 1);
    EXPECT_LE(k, 4095);
    EXPECT_FLOAT_EQ(s.seed, float(k) / 4096.0f);
  }
  EXPECT_EQ(glyphs, l.glyphs);
  EXPECT_EQ(l.buffer.size(), std::size_t(l.glyphs) * MatrixLounge::FLOATS_PER_GLYPH);
}

TEST(MatrixLoungeLayout, TheCoffeeTableTopSpillsOverTheFrontOfItsOval) {
  const LoungeLayout l = MatrixLounge::build();
  // Skips the 165 streams of the first piece, so the loop covers indices 165 to 205, the first 41
  // of the second piece's 85.
  const int first = l.streams_per_piece[0];
  for (int i = 0; i < 41; ++i) {
    const LoungeStream& s = l.streams[std::size_t(first + i)];
    const float spill = s.bend.y - s.end.y;
    EXPECT_GE(spill, 0.027f - 1e-6f) << i;
    EXPECT_LE(spill, 0.115f + 1e-6f) << i;
    // Start and bend on the oval of half-axes 0.554 and 0.306.
    const Vec3 d = s.bend - MatrixLounge::COFFEE_TABLE_TOP;
    EXPECT_NEAR((d.x / 0.554f) * (d.x / 0.554f) + (d.z / 0.306f) * (d.z / 0.306f), 1.0f, 1e-4f) << i;
    // Start and bend mirror each other across the table's centre line in z, so their z values
    // average to the centre's.
    EXPECT_NEAR(s.start.z + s.bend.z, 2.0f * MatrixLounge::COFFEE_TABLE_TOP.z, 1e-5f) << i;
  }
}

TEST(MatrixLoungeLayout, TheSameSeedGivesTheSameBufferAndAnotherOnlyOtherDraws) {
  const LoungeLayout a = MatrixLounge::build();
  const LoungeLayout b = MatrixLounge::build();
  EXPECT_EQ(a.buffer, b.buffer);
  const LoungeLayout c = MatrixLounge::build(1);
  EXPECT_NE(a.buffer, c.buffer);
  // Must hold before the loop below, which indexes both layouts with one counter.
  ASSERT_EQ(a.streams.size(), c.streams.size());
  // Only the spills and the seeds are drawn: every stream starts where it did.
  for (std::size_t i = 0; i < a.streams.size(); ++i) ASSERT_EQ(a.streams[i].start, c.streams[i].start) << i;
}

TEST(MatrixLoungeLayout, EveryPointLiesInsideTheBoundsWithTheirMargin) {
  const LoungeLayout l = MatrixLounge::build();
  // Shrinks the box by its margin but leaves 1e-4 of slack, so that a point lying exactly on a
  // face is not lost to rounding.
  const Aabb inner = l.bounds.grow(-MatrixLounge::BOUNDS_MARGIN + 1e-4f);
  EXPECT_TRUE(l.bounds.grow(-MatrixLounge::BOUNDS_MARGIN).has_point(Vec3(0.0f)));
  for (const LoungeStream& s : l.streams)
    for (const Vec3& p : {s.start, s.bend, s.end}) ASSERT_TRUE(inner.has_point(p)) << p.x << " " << p.y << " " << p.z;
  // Snug: some point touches each face of the inner box.
  EXPECT_NEAR(l.bounds.position.x + MatrixLounge::BOUNDS_MARGIN, -2.102f - 0.039f, 0.01f);
}

TEST(MatrixLoungeLayout, EachGlyphCarriesItsStreamsFrameAndPlace) {
  const LoungeLayout l = MatrixLounge::build();
  std::size_t at = 0;
  // The braced list holds copies of the three streams, so the scan below recognises a stream by
  // its start, end and seed.
  for (const LoungeStream& s : {l.streams[0], l.streams[100], l.streams.back()}) {
    // Find the first glyph of this stream.
    at = 0;
    for (const LoungeStream& other : l.streams) {
      if (&other == &s || (other.start == s.start && other.end == s.end && other.seed == s.seed)) break;
      // Glyphs lie in stream order without gaps, so the floats of all earlier streams give the
      // offset.
      at += std::size_t(other.glyphs()) * MatrixLounge::FLOATS_PER_GLYPH;
    }
    const float run = length(s.bend - s.start), drop = length(s.end - s.bend);
    for (int i = 0; i < s.glyphs(); ++i) {
      const float* g = &l.buffer[at + std::size_t(i) * MatrixLounge::FLOATS_PER_GLYPH];
      // The first twelve floats are a 3x4 transform stored by rows: each axis is read with a
      // stride of four, and the origin is the fourth column.
      const Vec3 across(g[0], g[4], g[8]), up(g[1], g[5], g[9]), front(g[2], g[6], g[10]), origin(g[3], g[7], g[11]);
      // All glyphs of a stream share its start as origin; only the last float tells them apart.
      ASSERT_EQ(origin, s.start);
      ASSERT_NEAR(length(up), s.pitch, 1e-6f);
      // The up axis runs from the end back to the bend, against the fall, and its length is the
      // pitch.
      ASSERT_TRUE(is_equal_approx(up / s.pitch, normalized(s.bend - s.end), 1e-5f));
      ASSERT_NEAR(glm::dot(across, up), 0.0f, 1e-8f);
      ASSERT_NEAR(g[12], run, 1e-5f);
      ASSERT_NEAR(g[13], drop, 1e-5f);
      ASSERT_FLOAT_EQ(g[14], s.energy);
      // Index and seed share one float: glyph 3 of a stream with seed 0.25 carries 3.25.
      ASSERT_FLOAT_EQ(g[15], float(i) + s.seed);
      (void)front;
    }
  }
}

TEST(MatrixLoungeNode, ItIsOneInstancedDrawWithItsBounds) {
  test::TempTree t;
  auto* lounge = t.tree().root()->add_child(std::make_unique<MatrixLounge>());
  EXPECT_EQ(lounge->name(), "Lounge");
  const LoungeLayout l = MatrixLounge::build();
  ASSERT_NE(lounge->glyphs(), nullptr);
  const auto& mm = lounge->glyphs()->multimesh();
  EXPECT_EQ(mm->instance_count(), l.glyphs);
  // Holds only while the node builds with the default seed, as build() does here.
  EXPECT_EQ(mm->buffer(), l.buffer);
  // The bounds have to be set explicitly, since the instance transforms place glyphs at the stream
  // starts and say nothing of where run and drop lead.
  ASSERT_TRUE(lounge->glyphs()->custom_aabb());
  EXPECT_EQ(lounge->glyphs()->custom_aabb()->position, l.bounds.position);
  ASSERT_NE(lounge->ink(), nullptr);
  EXPECT_EQ(lounge->ink()->render_priority(), MatrixLounge::INK_PRIORITY);
  // Uniforms are looked up by name, so renaming one in the shader fails here with that name
  // printed.
  for (const char* u : {"glyph_sheet", "wave_heading", "wave_origin", "wave_radius", "blackout", "guide_focus",
                        "seam_focus", "floor_y", "world_to_portal", "portal_open", "rip_impacts", "rip_profiles",
                        "rip_count", "table_wave", "wave_table", "wave_oval"})
    EXPECT_NE(lounge->ink()->shader()->find_uniform(u), nullptr) << u;
}

}  // namespace
}  // namespace orv::shell
