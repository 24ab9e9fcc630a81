// The giant zipper: its plates, rail, teeth and tape for the closed, open
// and live outlines; the pull with its live mapping, self-finishing run,
// glow and sound; the guide's passage; and the pinches it hands on to the
// ball.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "engine/audio/audio_server.h"
#include "engine/audio/audio_stream.h"
#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/math/polygon.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/render/shader_value.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/matrix_tesseract.h"
#include "shell/showcase/matrix_zipper.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

// One frame at 60 Hz, about 16.67 ms. The tree is stepped in milliseconds, while the speeds and
// the assist time below are in seconds, hence the divisions by 1000.
constexpr double kTickMs = 1000.0 / 60.0;

// Runs the two stages a redraw is built from: draw_state turns progress and parting into an
// outline, and track_curve and lay_hardware turn that outline into instances. The live aperture
// goes into both stages, because it shapes the outline as well as the rail.
ZipperHardware laid(float progress, float parting, const std::optional<PortalAperture>& live) {
  const ZipperDraw d = MatrixZipper::draw_state(progress, parting, live);
  return ZipperGeometry::lay_hardware(
      ZipperGeometry::track_curve(d.top, d.arch_span, d.fork_y, d.spread, d.aperture, live));
}

// Every edge of a closed surface is used once each way.
int open_edges(const Mesh& mesh) {
  using Key = std::tuple<float, float, float, float, float, float>;
  // Keyed by the exact coordinates of both ends, so corners shared by two triangles must be bit
  // for bit equal. An edge adds 1 to its own direction and takes 1 from the reverse; a neighbour
  // running the other way brings both entries back to 0.
  std::map<Key, int> edges;
  const auto& p = mesh.surface(0)->arrays.positions;
  // The positions are read as a plain triangle list, three per triangle, without indices.
  for (std::size_t i = 0; i + 2 < p.size(); i += 3) {
    for (int e = 0; e < 3; ++e) {
      const Vec3 a = p[i + std::size_t(e)], b = p[i + std::size_t((e + 1) % 3)];
      edges[{a.x, a.y, a.z, b.x, b.y, b.z}] += 1;
      edges[{b.x, b.y, b.z, a.x, a.y, a.z}] -= 1;
    }
  }
  // An unmatched edge leaves two entries that are not 0, one for each direction, so the result
  // tells closed from open but is not a count of holes.
  int open = 0;
  for (const auto& [key, count] : edges) open += count != 0;
  return open;
}

// The rail is the right half of the chain, 8.5 mm off the centre line, and the left half is its
// mirror. It runs from 0.18 to 1.66, which gives the length of 1.48. Of the 113 teeth 57 are on
// the left, so the left row has one more than the right.
TEST(ZipperGeometryRules, TheClosedChainIsStraightAlongItsRail) {
  const ZipperDraw d = MatrixZipper::draw_state(0.0f, 0.0f, std::nullopt);
  const auto rail = ZipperGeometry::track_curve(d.top, d.arch_span, d.fork_y, d.spread, d.aperture);
  ASSERT_FALSE(rail.empty());
  for (const Vec3& p : rail) {
    ASSERT_FLOAT_EQ(p.x, 0.0085f);
    ASSERT_FLOAT_EQ(p.z, 0.0f);
  }
  EXPECT_FLOAT_EQ(rail.front().y, 0.18f);
  EXPECT_NEAR(rail.back().y, 1.66f, 1e-5f);
  const ZipperHardware h = ZipperGeometry::lay_hardware(rail);
  EXPECT_NEAR(h.rail_length, 1.48f, 1e-4f);
  EXPECT_EQ(h.teeth_laid, 113);
  EXPECT_EQ(h.left_teeth, 57);
  EXPECT_EQ(h.tape_segments, 96);
  // Unused instances are collapsed.
  EXPECT_EQ(h.teeth[113].basis.determinant(), 0.0f);
  // Index 112 is the last of the 113 teeth, so this and the check before it pin the exact border
  // between laid and collapsed instances.
  EXPECT_NE(h.teeth[112].basis.determinant(), 0.0f);
}

// The open outline is longer than the closed one and needs more teeth from the same fixed pool.
// The exact counts catch a change of pitch or outline, and the capacity check catches a rail too
// long for the teeth there are.
TEST(ZipperGeometryRules, OpenOutlinesLayTheirTeethWithinCapacity) {
  PortalAperture open{1.0f};
  struct Case {
    const char* name;
    std::optional<PortalAperture> live;
    float rail_length;
    int teeth;
  };
  // The gate's outline is about 0.16 m longer than the one without a gate, which costs 12 more
  // teeth: 197 against 185.
  const Case cases[] = {{"open without a gate", std::nullopt, 2.42f, 185}, {"open on the gate", open, 2.58f, 197}};
  for (const Case& c : cases) {
    const ZipperHardware h = laid(1.0f, 0.0f, c.live);
    EXPECT_NEAR(h.rail_length, c.rail_length, 0.01f) << c.name;
    EXPECT_EQ(h.teeth_laid, c.teeth) << c.name;
    EXPECT_LE(h.rail_length, ZipperGeometry::MAX_TEETH * ZipperGeometry::TOOTH_PITCH) << c.name;
  }
  // The live rail runs down to the floor.
  const ZipperDraw d = MatrixZipper::draw_state(1.0f, 0.0f, open);
  // The aperture has to be passed here too; it is what the rail follows down to y = 0, where the
  // closed rail stops at 0.18.
  const auto rail = ZipperGeometry::track_curve(d.top, d.arch_span, d.fork_y, d.spread, d.aperture, open);
  EXPECT_NEAR(rail.front().y, 0.0f, 1e-5f);
}

// The heights run from 0.18 to 1.42 + 0.24 = 1.66. The plain list is made with a fork at 0, below
// that range, so nothing is inserted and its 97 heights are the base to compare with.
TEST(ZipperGeometryRules, TheForkIsInsertedOnceWhereNoHeightLiesAlready) {
  const auto plain = ZipperGeometry::track_heights(0.18f, 1.42f, 0.24f, 0.0f);
  ASSERT_EQ(plain.size(), 97u);
  struct Case {
    float fork;
    std::size_t size;
  };
  // Halfway between two heights the fork is new and makes 98. On a height, or 1e-7 from one, it
  // must not be added, or the rail would get a segment of almost no length. The two ends of the
  // range are already in the list as well.
  for (const Case& c : {Case{plain[10], 97u}, Case{plain[10] + 1e-7f, 97u}, Case{(plain[10] + plain[11]) / 2, 98u},
                        Case{0.18f, 97u}, Case{1.66f, 97u}}) {
    const auto h = ZipperGeometry::track_heights(0.18f, 1.42f, 0.24f, c.fork);
    EXPECT_EQ(h.size(), c.size) << c.fork;
    EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
  }
}

// The line from (2, 1) to (1, -1) cuts the first segment at x = 1.5, y = 0. Points 1 and 2 form
// the loop and give way to that crossing, so five points become four. The crossing is found in x
// and y alone, since the two segments differ in z there, and it takes the z of the point after it,
// 0.2.
TEST(ZipperGeometryRules, ACrossingTapeLineLosesItsLoop) {
  const std::vector<Vec3> raw = {{0, 0, 0.1f}, {2, 0, 0.1f}, {2, 1, 0.1f}, {1, -1, 0.2f}, {1, -2, 0.2f}};
  const auto clean = ZipperGeometry::trim_tape_loops(raw);
  ASSERT_EQ(clean.size(), 4u);
  EXPECT_EQ(clean[0], raw[0]);
  EXPECT_TRUE(is_equal_approx(clean[1], Vec3(1.5f, 0.0f, 0.2f)));
  EXPECT_EQ(clean[2], raw[3]);
  EXPECT_EQ(clean[3], raw[4]);
  // Points on top of each other are kept once.
  EXPECT_EQ(ZipperGeometry::trim_tape_loops({{0, 0, 0}, {0, 0.00005f, 0}, {0, 1, 0}}).size(), 2u);
}

TEST(ZipperGeometryRules, TapePiecesOverlapOnlyAtInnerJoints) {
  const ZipperHardware h = laid(0.0f, 0.0f, std::nullopt);
  // A straight tape line: pieces 1/48 of 1.24 m long, grown by 0.25 mm at
  // each inner joint.
  const float piece = (1.42f - 0.18f) / 48.0f;
  // 1.24 / 48 is 0.02583. The end piece has one inner joint and measures 0.02608; a piece with
  // joints at both ends measures 0.02633. The basis y axis carries the length, and the tolerance
  // of 0.01 mm is fine enough to tell the two apart.
  EXPECT_NEAR(length(h.tape[0].basis[1]), piece + 0.00025f, 1e-5f);
  EXPECT_NEAR(length(h.tape[2].basis[1]), piece + 0.0005f, 1e-5f);
  // Two tapes of tape_segments pieces each fill the front of the array, so this is the first index
  // past them and must be collapsed.
  EXPECT_EQ(h.tape[std::size_t(2 * h.tape_segments)].basis.determinant(), 0.0f);
}

// Checks the hard-surface meshes in four ways: outline direction, triangle count, closed edges,
// and winding that agrees with the normals. A mesh that fails the last would lose faces to culling
// or be lit from the wrong side.
TEST(ZipperGeometryRules, PlatesAreClosedAndFaceOutward) {
  for (const auto& outline : {ZipperGeometry::tooth_outline(), ZipperGeometry::clasp_outline(0.044f, 0.02f, 0.003f),
                              ZipperGeometry::pull_tab_outline(false), ZipperGeometry::pull_tab_outline(true)})
    EXPECT_FALSE(is_polygon_clockwise(outline));
  struct Case {
    const char* name;
    std::shared_ptr<Mesh> mesh;
    std::size_t triangles;
  };
  // The counts are spelled out by outline size. A plate of n points has three rings of 2n
  // triangles and two caps of n - 2, so the tooth with n = 12 has 72 + 20 = 92. The slider body is
  // one plate of 6 points and two of 4. The pull tab has 5 * 2 * 28 triangles in place of the
  // simple caps.
  const Case cases[] = {
      {"tooth", ZipperGeometry::build_tooth_mesh(), 3 * 2 * 12 + 2 * 10},
      {"clasp", ZipperGeometry::clasp_mesh(0.044f, 0.02f, 0.022f, 0.003f), 3 * 2 * 8 + 2 * 6},
      {"pull tab", ZipperGeometry::build_pull_tab(), 3 * 2 * 28 + 5 * 2 * 28},
      {"slider body", ZipperGeometry::build_slider_body(), (3 * 2 * 6 + 2 * 4) + 2 * (3 * 2 * 4 + 2 * 2)},
      {"bail", ZipperGeometry::build_bail(), 3 * 2 * 10 + 2 * 8},
  };
  for (const Case& c : cases) {
    const auto& a = c.mesh->surface(0)->arrays;
    ASSERT_EQ(a.positions.size(), c.triangles * 3) << c.name;
    EXPECT_EQ(open_edges(*c.mesh), 0) << c.name;
    // The mean of the corners stands in for the middle of the mesh. It is weighted by how many
    // triangles meet at a point, not by volume, which is enough for the rough test below.
    Vec3 centre(0.0f);
    for (const Vec3& p : a.positions) centre += p / float(a.positions.size());
    int outward = 0;
    for (std::size_t i = 0; i < a.positions.size(); i += 3) {
      const Vec3 p0 = a.positions[i], p1 = a.positions[i + 1], p2 = a.positions[i + 2];
      // The renderer's front faces wind clockwise seen along the normal.
      ASSERT_LE(glm::dot(glm::cross(p1 - p0, p2 - p0), a.normals[i]), 1e-12f) << c.name;
      // Compares the normal with the direction from the mean point to the middle of the triangle.
      // Faces in a notch, or between the parts of a mesh made of several plates, may rightly point
      // back at the mean, so a majority is asked for and not the full count.
      outward += glm::dot(a.normals[i], (p0 + p1 + p2) / 3.0f - centre) > 0.0f;
    }
    EXPECT_GT(outward, int(c.triangles) / 2) << c.name;
  }
}

// A plain reflection of the right row would have determinant -1 and turn the winding of the left
// teeth inside out. The frame therefore mirrors the origin and the x axis but remains a rotation,
// with determinant +1.
TEST(ZipperGeometryRules, PieceFramesMirrorTheRightRowAndStayRotations) {
  const Vec3 t = normalized(Vec3(0.3f, 1.0f, 0.0f));
  const Transform3D right = ZipperGeometry::tooth_frame(Vec3(0.1f, 1.0f, 0.0f), t, 1);
  const Transform3D left = ZipperGeometry::tooth_frame(Vec3(0.1f, 1.0f, 0.0f), t, -1);
  EXPECT_NEAR(right.basis.determinant(), 1.0f, 1e-5f);
  EXPECT_NEAR(left.basis.determinant(), 1.0f, 1e-5f);
  EXPECT_TRUE(is_equal_approx(left.origin, Vec3(-0.1f, 1.0f, 0.0f)));
  // Both x axes point out of the chain.
  EXPECT_GT(right.basis[0].x, 0.0f);
  EXPECT_LT(left.basis[0].x, 0.0f);
  EXPECT_TRUE(is_equal_approx(left.basis[0], Vec3(-right.basis[0].x, right.basis[0].y, 0.0f)));
}

TEST(ZipperPullRules, TheLiveMappingFollowsTheSillAndInvertsIt) {
  struct Case {
    float opening, y;
  };
  for (const Case& c : {Case{0.0f, 1.66f}, Case{0.14f, 1.3416f}, Case{0.36f, 0.9984f}, Case{0.75f, 0.39f},
                        Case{1.0f, 0.3f}}) {
    EXPECT_NEAR(MatrixZipper::live_pull_y(c.opening), c.y, 1e-4f) << c.opening;
    EXPECT_NEAR(MatrixZipper::progress_for_live_pull_y(c.y), c.opening, 1e-4f) << c.opening;
  }
  for (float p = 0.15f; p < 0.75f; p += 0.05f)
    EXPECT_NEAR(MatrixZipper::live_pull_y(p), PortalAperture{p}.sill(), 1e-5f) << p;
  // Heights beyond the slider's travel clamp: 2.0 is above 1.66 and reads as closed, 0.1 is below
  // 0.3 and reads as fully open.
  EXPECT_EQ(MatrixZipper::progress_for_live_pull_y(2.0f), 0.0f);
  EXPECT_EQ(MatrixZipper::progress_for_live_pull_y(0.1f), 1.0f);
}

// Travel is how far the guide has come, from 0 to 1. Parting and glow both start at 0, are full at
// 0.7 and are back at 0 on arrival, so a finished passage leaves no trace on the zipper.
TEST(ZipperPullRules, TheGuidePassagePartsTheZipperAndClosesItAgain) {
  struct Case {
    float travel, parting, glow;
  };
  for (const Case& c : {Case{0.0f, 0.0f, 0.0f}, Case{0.7f, 1.0f, 1.0f}, Case{1.0f, 0.0f, 0.0f}}) {
    EXPECT_NEAR(MatrixZipper::transit_parting(c.travel), c.parting, 1e-5f) << c.travel;
    EXPECT_NEAR(MatrixZipper::transit_glow(c.travel), c.glow, 1e-5f) << c.travel;
  }
}

// A tree with one ready, closed zipper and a loopback sound device. The gate and the ball are
// added by the tests that need them. The tree owns the nodes, and the pointers here only refer to
// them.
class ZipperRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sound goes to the loopback device, where the mix can be read back.
    AudioServer::start(t.tree(), {.output = AudioOutputKind::Loopback});
    make();
  }
  // Clip and progress are set before add_child, so the zipper enters the tree with them. It stands
  // away from the origin in x and z, which exposes a mix-up of world and local positions. Only the
  // zipper pointer is replaced: a test that calls this again frees the old zipper first and
  // attaches its gate afterwards.
  void make(std::shared_ptr<AudioClip> clip = nullptr, float progress = 0.0f) {
    auto z = std::make_unique<MatrixZipper>();
    z->zip_clip = std::move(clip);
    z->progress = progress;
    zipper = t.tree().root()->add_child(std::move(z));
    zipper->set_position(Vec3(0.5f, 0.0f, -1.0f));
    zipper->reveal(1.0f, false);
    zipper->reveal(1.0f, true);
    t.tree().step(kTickMs);
  }
  // Read afresh for each use, because the slider moves with the opening.
  Vec3 slider_world() const { return zipper->slider()->global_position(); }
  // The gate becomes a child of the zipper, so freeing the zipper frees the gate too.
  PortalGate* attach_gate() {
    auto g = std::make_unique<PortalGate>();
    g->show_frame = false;
    gate = zipper->add_child(std::move(g));
    zipper->attach_live_portal(gate);
    return gate;
  }
  // One frame as Fun Mode runs it: the zipper's own update, then the
  // gate's opening and the live redraw.
  void frame() {
    // The step comes first because it eases progress on; the gate is then given the new opening
    // and the zipper redrawn around it. In another order the metal would lag a frame behind the
    // hole.
    t.tree().step(kTickMs);
    if (gate) {
      gate->set_portal_open(zipper->opening_fraction());
      zipper->refresh_live_frame();
    }
  }
  // The ball is a sibling of the zipper under the root. The zipper gets a plain pointer to it,
  // through which it hands on pinches.
  GravityCore* add_ball(const Vec3& at) {
    ball = t.tree().root()->add_child(std::make_unique<GravityCore>());
    ball->set_position(at);
    zipper->gravity_core = ball;
    t.tree().step(kTickMs);
    return ball;
  }

  test::TempTree t;
  MatrixZipper* zipper = nullptr;
  PortalGate* gate = nullptr;
  GravityCore* ball = nullptr;
};

TEST_F(ZipperRoom, ItStartsClosedWithItsPartsNamedAndTheSlitHidden) {
  EXPECT_EQ(zipper->name(), "MatrixZipper");
  for (const char* name : {"Teeth", "Tape", "CenterSeam", "BottomStop", "Slider", "Slit"})
    EXPECT_NE(zipper->find_child(name), nullptr) << name;
  for (const char* name : {"SliderBody", "SliderBail", "PullTab"})
    EXPECT_NE(zipper->slider()->find_child(name), nullptr) << name;
  EXPECT_FLOAT_EQ(zipper->slider()->position().y, 1.66f);
  EXPECT_FALSE(zipper->slit()->is_visible());
  // The instance count is the fixed capacity and the visible count is what is drawn. The room left
  // over is what the open outlines grow into: 197 teeth of 216 on a live gate.
  EXPECT_EQ(zipper->teeth()->multimesh()->instance_count(), 216);
  EXPECT_EQ(zipper->tape()->multimesh()->instance_count(), 194);
  EXPECT_EQ(zipper->teeth()->multimesh()->visible_instance_count(), 113);
  EXPECT_EQ(zipper->tape()->multimesh()->visible_instance_count(), 2 * 96);
  EXPECT_TRUE(zipper->ready());
  // make() passed no clip, and without one no sound player exists.
  EXPECT_EQ(zipper->zip_sound(), nullptr);
}

// No frame is stepped here: the gate and the progress are set by hand, and refresh_live_frame must
// pick up both by itself.
TEST_F(ZipperRoom, FullyOpenOnALiveGateTheSliderDocksLeftAndTheStopGoes) {
  attach_gate();
  gate->set_portal_open(1.0f);
  zipper->progress = 1.0f;
  zipper->refresh_live_frame();
  EXPECT_NEAR(zipper->slider()->position().y, 0.3f, 1e-5f);
  // The half width is taken at the slider's own height of 0.3, not at the widest place, and the
  // slider sits 14 mm outside that edge, on the negative x side.
  EXPECT_NEAR(zipper->slider()->position().x, -(gate->half_width(0.3f) + 0.014f), 1e-5f);
  EXPECT_FALSE(zipper->bottom_stop()->is_visible());
  EXPECT_FALSE(zipper->seam()->is_visible());
  EXPECT_FALSE(zipper->slit()->is_visible());
  EXPECT_EQ(zipper->teeth()->multimesh()->visible_instance_count(), 197);
  EXPECT_NEAR(zipper->hardware().rail_length, 2.58f, 0.01f);
  // Nothing changed: no redraw.
  const int redraws = zipper->redraws();
  zipper->refresh_live_frame();
  EXPECT_EQ(zipper->redraws(), redraws);
}

TEST_F(ZipperRoom, ALiveGrabBelowTheAssistPointFinishesByItself) {
  attach_gate();
  frame();
  ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
  EXPECT_FLOAT_EQ(zipper->grab_glow(), 1.0f);
  // Drawn down to just past the assist point's slider height.
  zipper->drag_hand(Hand::Right, slider_world() - Vec3(0.0f, 1.66f - 0.9984f + 0.001f, 0.0f));
  // The hand is now at 0.9974, just past opening 0.36. The zipper lets go of the hand and runs on
  // alone within the same drag call, before a frame passes.
  EXPECT_TRUE(zipper->assisting());
  EXPECT_EQ(zipper->hand(), std::nullopt);
  // The drag moves the target and not the progress, so the run starts from where the zipper really
  // is, still almost closed, and not from where the hand was.
  const float from = zipper->progress;
  int frames = 0;
  // The limit of 200 frames, over 3 s, ends the loop if the run never finishes.
  while (zipper->assisting() && frames < 200) {
    frame();
    ++frames;
  }
  EXPECT_NEAR(frames * kTickMs / 1000.0, MatrixZipper::ASSIST_SECONDS, kTickMs / 1000.0);
  EXPECT_FLOAT_EQ(zipper->progress, 1.0f);
  EXPECT_LT(from, 0.05f);
}

// This grab starts at opening 0.4, past the assist point of 0.36. Such a grab never turns into a
// run of its own, even when the hand moves back up across that point.
TEST_F(ZipperRoom, AGrabAtOrAboveTheAssistPointFollowsTheHandBothWays) {
  zipper->free_now();
  make(nullptr, 0.4f);
  attach_gate();
  frame();
  ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
  const Vec3 grab = slider_world();
  zipper->drag_hand(Hand::Right, grab - Vec3(0.0f, 0.2f, 0.0f));
  EXPECT_FALSE(zipper->assisting());
  // The slider starts at 1.56 * 0.6 = 0.936, so 0.2 lower is 0.736, an opening of about 0.53.
  // World heights can be used as they are because the zipper stands at y = 0.
  EXPECT_NEAR(zipper->target(), MatrixZipper::progress_for_live_pull_y(grab.y - 0.2f), 1e-4f);
  zipper->drag_hand(Hand::Right, grab + Vec3(0.0f, 0.3f, 0.0f));
  EXPECT_FALSE(zipper->assisting());
  // 0.3 above the grab is 1.236, an opening of about 0.21. The drag is measured from the grab and
  // not from the previous drag.
  EXPECT_LT(zipper->target(), 0.4f);
  for (int i = 0; i < 60; ++i) frame();
  EXPECT_NEAR(zipper->progress, zipper->target(), 1e-4f);
  EXPECT_EQ(zipper->hand(), Hand::Right);
}

// Without a gate the mapping is linear: the slider's 1.36 m from 1.66 down to 0.3 cover the whole
// opening. 0.7 m gives 0.51, already past the assist point, and 1.5 m is clamped to 1.
TEST_F(ZipperRoom, WithoutAGateNoOpeningFinishesByItself) {
  ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
  const Vec3 grab = slider_world();
  for (float down : {0.3f, 0.7f, 1.2f, 1.5f}) {
    zipper->drag_hand(Hand::Right, grab - Vec3(0.0f, down, 0.0f));
    EXPECT_FALSE(zipper->assisting()) << down;
    EXPECT_NEAR(zipper->target(), std::min(1.0f, down / 1.36f), 1e-4f) << down;
  }
  EXPECT_EQ(zipper->hand(), Hand::Right);
}

TEST_F(ZipperRoom, APinchDuringTheFinishIsRefusedEvenOnTheBall) {
  attach_gate();
  frame();
  add_ball(Vec3(-0.5f, 1.0f, -0.5f));
  ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
  // One metre down is height 0.66, an opening of about 0.58, so a single drag call is enough to
  // start the run.
  zipper->drag_hand(Hand::Right, slider_world() - Vec3(0.0f, 1.0f, 0.0f));
  ASSERT_TRUE(zipper->assisting());
  // The pinch is right on the ball, which would normally be offered what the pull does not take.
  // During the run the zipper refuses before handing on.
  EXPECT_FALSE(zipper->claim_hand(Hand::Left, ball->global_position()));
  EXPECT_EQ(ball->hand(), std::nullopt);
  EXPECT_FALSE(zipper->claim_hand(Hand::Left, slider_world()));
}

TEST_F(ZipperRoom, CancelStopsWhereItIsAndReleaseSettlesWhereTheHandLeftIt) {
  struct Case {
    bool cancel;
  };
  for (const Case& c : {Case{true}, Case{false}}) {
    zipper->free_now();
    make();
    ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
    // 0.68 of 1.36 m sets the target to 0.5. The single frame after it eases the progress only
    // part of the way there, which makes the two endings differ.
    zipper->drag_hand(Hand::Right, slider_world() - Vec3(0.0f, 0.68f, 0.0f));
    frame();
    const float midway = zipper->progress;
    ASSERT_GT(midway, 0.0f);
    ASSERT_LT(midway, 0.5f);
    // Cancel pulls the target back to the present progress, so the zipper stops there. Release
    // keeps the target, and the opening goes on easing to 0.5.
    if (c.cancel) zipper->cancel_hand(Hand::Right);
    else zipper->release_hand(Hand::Right);
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_NEAR(zipper->progress, c.cancel ? midway : 0.5f, 1e-4f) << (c.cancel ? "cancel" : "release");
  }
}

TEST_F(ZipperRoom, LostReadinessDropsTheHandAndItsDragsChangeNothing) {
  add_ball(Vec3(-0.5f, 1.0f, -0.5f));
  ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
  // Withdrawing readiness drops the hand at once. Later drags from that hand must neither move the
  // target nor be taken for a pinch on the ball.
  zipper->reveal(1.0f, false);
  EXPECT_EQ(zipper->hand(), std::nullopt);
  const float before = zipper->target();
  zipper->drag_hand(Hand::Right, slider_world() - Vec3(0.0f, 1.0f, 0.0f));
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(zipper->target(), before);
  EXPECT_EQ(zipper->progress, 0.0f);
  EXPECT_EQ(ball->hand(), std::nullopt);
  EXPECT_FALSE(zipper->claim_hand(Hand::Right, slider_world()));
}

TEST_F(ZipperRoom, PinchesMissingThePullReachTheBall) {
  add_ball(Vec3(-0.5f, 1.0f, -0.5f));
  const Vec3 c = ball->global_position();
  // The same point 0.21 m from the ball's centre is refused before begin_manifest and accepted
  // after it, so what the ball takes depends on its state and not just on distance.
  EXPECT_FALSE(zipper->claim_hand(Hand::Left, c + Vec3(0.21f, 0, 0)));
  ball->begin_manifest();
  ASSERT_TRUE(zipper->claim_hand(Hand::Left, c + Vec3(0.21f, 0, 0)));
  // claim_hand returns true for a pinch the ball took as well. The zipper's own hand stays empty,
  // and later drags and the release must still find their way to the ball.
  EXPECT_EQ(ball->hand(), Hand::Left);
  EXPECT_EQ(zipper->hand(), std::nullopt);
  // A flick through the zipper's calls throws the ball.
  Vec3 p = c + Vec3(0.21f, 0, 0);
  for (int i = 0; i < 6; ++i) {
    // The clock has to move between drags, since a throw needs time between its samples. The hand
    // goes 0.06 m in 10 ms, or 6 m/s, while the ball leaves at 5.2.
    t.clock().advance_ms(10.0);
    p += Vec3(0.06f, 0.0f, 0.0f);
    zipper->drag_hand(Hand::Left, p);
  }
  zipper->release_hand(Hand::Left);
  EXPECT_NEAR(length(ball->linear_velocity()), 5.2f, 1e-3f);
  // A ball switched off takes nothing.
  ball->hide();
  EXPECT_FALSE(zipper->claim_hand(Hand::Left, ball->global_position()));
}

TEST_F(ZipperRoom, ThePullSoundFollowsTheSpeedOfTheOpening) {
  // A 2 s tone as the recording.
  std::vector<float> tone(48000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(float(i) * 0.05f);
  struct Case {
    const char* name;
    double speed;  // openings per second
    bool plays;
  };
  for (const Case& c : {Case{"half an opening a second", 0.5, true}, Case{"a creep", 0.03, false}}) {
    zipper->free_now();
    make(AudioClip::from_samples(tone, 24000, 1), 0.3f);
    ASSERT_NE(zipper->zip_sound(), nullptr);
    ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
    // The target that eases the opening on by exactly `speed` in one frame.
    const double dt = kTickMs / 1000.0;
    // A frame covers the share damp_alpha of the way to the target. Dividing the wanted step by
    // that share gives the distance to ask for: at 0.5 openings a second the step is 0.5 / 60 =
    // 0.0083. The factor 1.36 below turns the opening into metres.
    const double ahead = c.speed * dt / damp_alpha(24.0, dt);
    zipper->drag_hand(Hand::Right, slider_world() - Vec3(0.0f, float(ahead * 1.36), 0.0f));
    t.tree().step(kTickMs);
    SoundPlayer* sound = zipper->zip_sound();
    EXPECT_EQ(sound->is_playing(), c.plays) << c.name;
    // The recording laid along the opening: 0.3 of 2 s.
    if (c.plays) {
      EXPECT_NEAR(sound->playback_position(), 0.6, 0.03) << c.name;
    }
    float peak = 0.0f;
    // Takes the louder of the two channels over the block, so a sound on one side alone would
    // count as well.
    for (const Vec2& frame : AudioServer::of(t.tree()).render(2400)) peak = std::max({peak, std::abs(frame.x), std::abs(frame.y)});
    if (!c.plays) {
      // Exactly zero: a creep must leave the sound off, not merely faint.
      EXPECT_EQ(peak, 0.0f) << c.name;
      continue;
    }
    // The 0.3 tone at 0 dB.
    EXPECT_GT(peak, 0.15f) << c.name;
    EXPECT_LE(peak, 0.3f + 1e-4f) << c.name;
    // The 2 s recording spans one whole opening, so at half an opening a second it plays in its
    // own time and the pitch is 1.
    EXPECT_NEAR(sound->pitch_scale(), 1.0f, 1e-3f) << c.name;
    EXPECT_NEAR(sound->volume_db(), 0.0f, 1e-3f) << c.name;
  }
}

// The argument is the travel and not the parting: 0.7 gives a parting of 1, and transit() does not
// return the 0.7 either. The outline is the open one without a gate, with its 185 teeth, while the
// pull's own progress stays at 0.
TEST_F(ZipperRoom, TheGuidePassagePartsTheClosedZipperAndShowsTheSlit) {
  zipper->set_transit(0.7f);
  EXPECT_FLOAT_EQ(zipper->transit_open(), 1.0f);
  EXPECT_FLOAT_EQ(zipper->transit(), 1.0f);
  EXPECT_TRUE(zipper->slit()->is_visible());
  EXPECT_FLOAT_EQ(zipper->drawn().aperture, 1.0f);
  EXPECT_EQ(zipper->teeth()->multimesh()->visible_instance_count(), 185);
  EXPECT_EQ(zipper->progress, 0.0f);
  zipper->set_transit(1.0f);
  EXPECT_FLOAT_EQ(zipper->transit_open(), 0.0f);
  EXPECT_FALSE(zipper->slit()->is_visible());
  EXPECT_EQ(zipper->teeth()->multimesh()->visible_instance_count(), 113);
}

TEST_F(ZipperRoom, TheTabBreathesWhileReadyAndFadesAsItOpens) {
  // Reads the value from the tab's material, so the test sees what the shader is given and not
  // just the zipper's own state.
  auto tab_glow = [&] { return *value_as_float(zipper->materials().tab->get_parameter("grab_glow")); };
  for (int i = 0; i < 20; ++i) {
    frame();
    ASSERT_GE(tab_glow(), 0.36f - 1e-5f);
    ASSERT_LE(tab_glow(), 0.64f + 1e-5f);
  }
  ASSERT_TRUE(zipper->claim_hand(Hand::Right, slider_world()));
  EXPECT_FLOAT_EQ(tab_glow(), 1.0f);
  // 1.5 m is more than the 1.36 m of travel, so the target clamps to fully open and the release
  // keeps it there.
  zipper->drag_hand(Hand::Right, slider_world() - Vec3(0.0f, 1.5f, 0.0f));
  zipper->release_hand(Hand::Right);
  for (int i = 0; i < 60; ++i) frame();
  ASSERT_FLOAT_EQ(zipper->progress, 1.0f);
  EXPECT_FLOAT_EQ(tab_glow(), 0.0f);
  zipper->reveal(1.0f, false);
  EXPECT_FLOAT_EQ(tab_glow(), 0.0f);
}

// The data pointers stay the same only if the vectors are filled in place. A resize beyond
// capacity or a fresh vector in a redraw would move them, and a redraw can come each frame.
TEST_F(ZipperRoom, ARedrawRewritesInstancesInTheStorageItHas) {
  const Transform3D* teeth = zipper->hardware().teeth.data();
  const Transform3D* tape = zipper->hardware().tape.data();
  const int redraws = zipper->redraws();
  for (float travel : {0.3f, 0.7f, 1.0f}) zipper->set_transit(travel);
  EXPECT_EQ(zipper->redraws(), redraws + 3);
  EXPECT_EQ(zipper->hardware().teeth.data(), teeth);
  EXPECT_EQ(zipper->hardware().tape.data(), tape);
  // Nothing changed, nothing redrawn.
  zipper->set_transit(1.0f);
  EXPECT_EQ(zipper->redraws(), redraws + 3);
}

TEST_F(ZipperRoom, TheCodeBuildGrowsTheSeamAndFeedsTheMetal) {
  zipper->set_code_build(0.5f);
  EXPECT_TRUE(zipper->seam()->is_visible());
  // The seam's y scale is its height in metres: half of the 1.48 between 0.18 and 1.66 is 0.74. At
  // a build of 0.01 it is hidden instead of drawn as a sliver.
  EXPECT_NEAR(zipper->seam()->scale().y, (1.66f - 0.18f) * 0.5f, 1e-5f);
  zipper->set_code_build(0.01f);
  EXPECT_FALSE(zipper->seam()->is_visible());
  zipper->materials().for_each_metal([](ShaderMaterial& m) {
    EXPECT_EQ(m.get_parameter("code_build"), ShaderValue(0.01f));
  });
  // Not ready while assembling.
  zipper->reveal(1.0f, true);
  EXPECT_FALSE(zipper->ready());
  EXPECT_FALSE(zipper->claim_hand(Hand::Right, slider_world()));
}

// Needs no GL context, as it parses the shaders and reads their uniforms. The null checks come
// first so that a shader that failed to load ends the test before its uniforms are read. Names are
// compared, types are not.
TEST(ZipperMaterialsRules, BothShadersParseAndDeclareWhatTheZipperSets) {
  auto metal = ZipperMaterials::metal_shader();
  auto slit = ZipperMaterials::slit_shader();
  ASSERT_TRUE(metal && metal->ok()) << (metal && metal->error() ? metal->error()->message : "");
  ASSERT_TRUE(slit && slit->ok()) << (slit && slit->error() ? slit->error()->message : "");
  auto declared = [](const Shader& s, const char* name) {
    for (const auto& u : s.uniforms())
      if (u.name == name) return true;
    return false;
  };
  for (const char* u : {"glyph_sheet", "grab_glow", "backing_tape", "pull_tab", "aperture", "fork_y", "code_build",
                        "build_time", "world_to_zipper"})
    EXPECT_TRUE(declared(*metal, u)) << u;
  for (const char* u : {"glyph_sheet", "height", "half_width", "spread", "slider", "top", "arch_span", "transit"})
    EXPECT_TRUE(declared(*slit, u)) << u;
}

}  // namespace
}  // namespace orv::shell
