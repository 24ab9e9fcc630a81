// The procedural microscope: its node tree, the markers other parts read,
// the layers, the pillar scale the draw column covers, the wheels'
// graduation and the mirrored sides of the upper stand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/modules/conservatory_instrument.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Instrument = ConservatoryInstrument;

void collect_meshes(Node& n, std::vector<MeshInstance*>& out) {
  if (auto* m = dynamic_cast<MeshInstance*>(&n)) out.push_back(m);
  for (Node* c : n.children()) collect_meshes(*c, out);
}
std::vector<std::string> child_names(const Node& n) {
  std::vector<std::string> out;
  for (const Node* c : n.children()) out.push_back(c->name());
  return out;
}
Node* find(Node& n, const std::string& name) {
  if (n.name() == name) return &n;
  for (Node* c : n.children())
    if (Node* f = find(*c, name)) return f;
  return nullptr;
}
const SurfaceArrays& arrays_of(Node* n) {
  return static_cast<MeshInstance*>(n)->mesh()->surface(0)->arrays;
}

class Microscope : public ::testing::Test {
 protected:
  test::ShowcaseTree t;
  Node3D* build(const Node* room = nullptr) { return Instrument::build(room, *t.tree().root()); }
};

TEST_F(Microscope, ItsNodesComeInTheirListedOrder) {
  auto* props = t.tree().root()->make_child<Node3D>("Props");
  props->make_child<Node3D>("Earlier");
  Node3D* root = Instrument::build(nullptr, *props);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "Microscope");
  ASSERT_EQ(props->child_count(), 2);
  EXPECT_EQ(props->child(1), root);
  EXPECT_EQ(child_names(*root), (std::vector<std::string>{"DrawStand", "FoundryAndFixedColumn"}));
  Node* stand = root->child(0);
  EXPECT_EQ(child_names(*stand),
            (std::vector<std::string>{"OcularSeat", "Specimen", "GlassSlide", "Coverslip", "DrawColumnStageAndOptics",
                                      "FocusLeft", "FocusRight"}));
  EXPECT_TRUE(static_cast<Node3D*>(stand)->transform().is_equal_approx(Transform3D()));
  for (const char* wheel : {"FocusLeft", "FocusRight"})
    EXPECT_EQ(child_names(*stand->find_child(wheel)), std::vector<std::string>{"EngravedFlutedWheel"}) << wheel;
  EXPECT_TRUE(is_equal_approx(static_cast<Node3D*>(stand->find_child("FocusLeft"))->position(), Vec3(-0.085f, 0.406f, 0.091f)));
  EXPECT_TRUE(is_equal_approx(static_cast<Node3D*>(stand->find_child("FocusRight"))->position(), Vec3(0.085f, 0.406f, 0.091f)));
}

TEST_F(Microscope, TheOcularSeatAndSpecimenSitOnTheOpticalAxis) {
  Node3D* root = build();
  const auto* seat = static_cast<Node3D*>(find(*root, "OcularSeat"));
  const auto* specimen = static_cast<Node3D*>(find(*root, "Specimen"));
  ASSERT_TRUE(seat && specimen);
  EXPECT_TRUE(is_equal_approx(seat->position(), Vec3(0.0f, 0.695f, 0.255f), 1e-6f));
  EXPECT_TRUE(is_equal_approx(seat->basis().cols[1], Vec3(0.0f, 0.58095f, 0.81394f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(seat->basis().cols[0], Vec3(1, 0, 0), 1e-6f));
  EXPECT_TRUE(is_equal_approx(specimen->position(), Vec3(0.0f, 0.40452f, -0.15197f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(specimen->basis().cols[1], seat->basis().cols[1], 1e-6f));

  // The eyecup's top face lies in the seat's plane: the highest point of
  // the black eyecup along the axis is the seat's origin.
  const SurfaceArrays& stand = arrays_of(find(*root, "DrawColumnStageAndOptics"));
  float top = -1.0f;
  for (int v = 0; v < stand.vertex_count(); ++v)
    if (stand.uv2s[v].x == float(Instrument::BLACK) && stand.positions[v].y > 0.6f)
      top = std::max(top, glm::dot(stand.positions[v] - seat->position(), Instrument::AXIS));
  EXPECT_NEAR(top, 0.0f, 1e-6f);

  // The slide's top is 0.0007 m below the specimen; the coverslip straddles it.
  const auto pane_extent = [&](const char* name) {
    auto* pane = static_cast<MeshInstance*>(find(*root, name));
    const float half = pane->mesh()->aabb().size.y * 0.5f;
    const float centre = glm::dot(pane->position() - specimen->position(), Instrument::AXIS);
    return Vec2(centre - half, centre + half);
  };
  EXPECT_NEAR(pane_extent("GlassSlide").y, -0.0007f, 1e-6f);
  EXPECT_LT(pane_extent("Coverslip").x, 0.0f);
  EXPECT_GT(pane_extent("Coverslip").y, 0.0f);
  EXPECT_NEAR(static_cast<MeshInstance*>(find(*root, "GlassSlide"))->mesh()->aabb().size.x, 0.124f, 1e-6f);
}

TEST_F(Microscope, SixMeshesShareOneFinishAndOneGlassOnTheRoomsLayer) {
  Node3D room("Room");
  struct Case {
    const Node* room;
    std::uint32_t layers;
  };
  for (const Case& c : {Case{&room, 1u << 17}, Case{nullptr, 1u}}) {
    Node3D* root = build(c.room);
    std::vector<MeshInstance*> meshes;
    collect_meshes(*root, meshes);
    ASSERT_EQ(meshes.size(), 6u);
    std::set<const Material*> finishes, glasses;
    for (MeshInstance* m : meshes) {
      EXPECT_EQ(m->layers(), c.layers) << m->name();
      EXPECT_EQ(m->gi_mode(), GiMode::Disabled) << m->name();
      const bool pane = m->name() == "GlassSlide" || m->name() == "Coverslip";
      EXPECT_EQ(m->cast_shadow(), pane ? ShadowCasting::Off : ShadowCasting::On) << m->name();
      const Material* mat = pane ? m->material_override().get() : m->mesh()->surface_material(0).get();
      ASSERT_NE(mat, nullptr) << m->name();
      (pane ? glasses : finishes).insert(mat);
      const auto* sm = dynamic_cast<const ShaderMaterial*>(mat);
      ASSERT_NE(sm, nullptr) << m->name();
      ASSERT_NE(sm->shader(), nullptr) << m->name();
      EXPECT_TRUE(sm->parameters().empty()) << m->name();
    }
    EXPECT_EQ(finishes.size(), 1u);
    EXPECT_EQ(glasses.size(), 1u);
  }
}

// The pillar's scale lines left uncovered by the draw column's mouth, with
// the draw stand moved along y by `lift`.
int visible_scale_lines(const SurfaceArrays& foot, const SurfaceArrays& stand, float lift) {
  float mouth = 1.0f;
  for (const Vec3& p : stand.positions)
    if (std::hypot(p.x, p.z - 0.064f) < 0.035f) mouth = std::min(mouth, p.y);
  std::set<int> heights;
  for (int v = 0; v < foot.vertex_count(); ++v) {
    const Vec3& p = foot.positions[v];
    if (foot.uv2s[v].x != float(Instrument::INCISED) || std::hypot(p.x, p.z - 0.064f) > 0.024f) continue;
    if (p.y < mouth + lift) heights.insert(int(std::lround(p.y * 1000.0f)));
  }
  return static_cast<int>(heights.size());
}

TEST_F(Microscope, TheDrawColumnHidesThePillarScaleAboveItsMouth) {
  Node3D* root = build();
  const SurfaceArrays& foot = arrays_of(find(*root, "FoundryAndFixedColumn"));
  const SurfaceArrays& stand = arrays_of(find(*root, "DrawColumnStageAndOptics"));
  struct Case {
    float lift;
    int lines;
  };
  for (const Case& c : {Case{0.0f, 15}, Case{0.1f, 24}, Case{-0.16f, 0}})
    EXPECT_EQ(visible_scale_lines(foot, stand, c.lift), c.lines) << c.lift;
}

// Marks of one numeral: the incised vertices on the numeral plane, grouped
// by their nearest of ten places around the wheel.
TEST_F(Microscope, WheelNumeralsRunClockwiseFromZeroAtTheTopSeenFromOutside) {
  Node3D* root = build();
  // Marks per numeral from the font ("1" and "4" end on a point that cuts nothing).
  const int marks[10] = {11, 4, 9, 12, 3, 10, 11, 3, 19, 13};
  for (const int side : {-1, 1}) {
    Node* wheel = find(*root->find_child("DrawStand")->find_child(side < 0 ? "FocusLeft" : "FocusRight"),
                       "EngravedFlutedWheel");
    const SurfaceArrays& a = arrays_of(wheel);
    // Seen from outside (from s x looking back at the wheel) the viewer's
    // right is forward x up.
    const Vec3 forward(-float(side), 0, 0), up(0, 1, 0);
    const Vec3 screen_right = glm::cross(forward, up);
    std::map<int, int> vertices_at;
    for (int v = 0; v < a.vertex_count(); ++v) {
      const Vec3& p = a.positions[v];
      if (a.uv2s[v].x != float(Instrument::INCISED) || std::abs(p.x * float(side) - 0.02867f) > 1e-6f) continue;
      // Clockwise angle from the top as the viewer sees it.
      float angle = std::atan2(glm::dot(p, screen_right), glm::dot(p, up));
      if (angle < 0) angle += 2.0f * kPiF;
      vertices_at[int(std::lround(angle / (2.0f * kPiF / 10.0f))) % 10] += 1;
    }
    ASSERT_EQ(vertices_at.size(), 10u) << side;
    // Fifty ticks on the graduated ring's plane, every fifth reaching further out.
    int ticks = 0, long_ticks = 0;
    for (int v = 0; v < a.vertex_count(); ++v) {
      const Vec3& p = a.positions[v];
      if (a.uv2s[v].x != float(Instrument::INCISED) || std::abs(p.x * float(side) - 0.02957f) > 1e-6f) continue;
      ++ticks;
      long_ticks += std::hypot(p.y, p.z) > 0.0463f;
    }
    EXPECT_EQ(ticks, 50 * 4) << side;
    EXPECT_EQ(long_ticks, 10 * 2) << side;
    for (int k = 0; k < 10; ++k) EXPECT_EQ(vertices_at[k], 4 * marks[k]) << "side " << side << " place " << k;
  }
}

// Finds a vertex at the mirrored place with the mirrored normal.
class PointSet {
 public:
  explicit PointSet(const SurfaceArrays& a) : a_(a) {
    for (int v = 0; v < a.vertex_count(); ++v) cells_[key(a.positions[v])].push_back(v);
  }
  bool has(const Vec3& p, const Vec3& n) const {
    const auto k = key(p);
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == cells_.end()) continue;
          for (int v : it->second)
            if (length(a_.positions[v] - p) < 2e-6f && length(a_.normals[v] - n) < 2e-3f) return true;
        }
    return false;
  }

 private:
  static std::array<long, 3> key(const Vec3& p) {
    return {std::lround(p.x * 1e5f), std::lround(p.y * 1e5f), std::lround(p.z * 1e5f)};
  }
  const SurfaceArrays& a_;
  std::map<std::array<long, 3>, std::vector<int>> cells_;
};

TEST_F(Microscope, TheUpperStandMirrorsInXExceptThePlaqueScrews) {
  Node3D* root = build();
  const SurfaceArrays& stand = arrays_of(find(*root, "DrawColumnStageAndOptics"));
  const PointSet points(stand);
  const auto mirrored = [](const Vec3& v) { return Vec3(-v.x, v.y, v.z); };
  int plaque_unmatched = 0;
  for (int v = 0; v < stand.vertex_count(); ++v) {
    const Vec3& p = stand.positions[v];
    const bool found = points.has(mirrored(p), mirrored(stand.normals[v]));
    const bool at_plaque = length(Vec3(std::abs(p.x), p.y, p.z) - Vec3(0.029f, 0.533f, 0.144f)) < 0.012f;
    // The maker's plate is on the right side only.
    const bool at_plate = length(p - (Instrument::plate_frame().origin)) < 0.05f;
    // So is the leaf section, broader toward +x.
    const bool at_leaf = length(p - Instrument::stage_frame().origin) < 0.012f;
    if (at_plaque) {
      plaque_unmatched += !found;
    } else if (!at_plate && !at_leaf) {
      EXPECT_TRUE(found) << v << " at " << p.x << "," << p.y << "," << p.z;
    }
  }
  EXPECT_GT(plaque_unmatched, 0);
  // The two wheels are each other's mirror in position; each reads clockwise
  // from its own outside.
  EXPECT_EQ(Instrument::wheel_origin(-1), mirrored(Instrument::wheel_origin(1)));
}

TEST_F(Microscope, TheStageScaleAndWorkingFramesMatchTheirPlaces) {
  EXPECT_TRUE(is_equal_approx(Instrument::mirror_frame().origin, Vec3(0.0f, 0.34585f, -0.23418f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(Instrument::mirror_frame().basis.cols[1], Vec3(0.0f, 0.92985f, 0.36794f), 1e-5f));
  const Transform3D P = Instrument::plate_frame();
  EXPECT_TRUE(is_equal_approx(P.basis.cols[1], Vec3(0.86013f, -0.41517f, 0.29633f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(P.basis.cols[0], Vec3(0.51008f, 0.70009f, -0.4997f), 1e-5f));
  // The mirror's centre is on the optical axis 0.101 m below the stage's.
  EXPECT_NEAR(length(Instrument::stage_frame().origin - Instrument::mirror_frame().origin), 0.101f, 1e-5f);
  EXPECT_NEAR(glm::dot(Instrument::stage_frame().origin - Instrument::mirror_frame().origin, Instrument::AXIS), 0.101f,
              1e-5f);
}

TEST_F(Microscope, EveryTriangleHasAreaAndFacesItsNormals) {
  Node3D* root = build();
  std::vector<MeshInstance*> meshes;
  collect_meshes(*root, meshes);
  int scanned = 0;
  for (MeshInstance* m : meshes) {
    if (m->name() == "GlassSlide" || m->name() == "Coverslip") continue;
    const SurfaceArrays& a = m->mesh()->surface(0)->arrays;
    ASSERT_FALSE(a.indices.empty()) << m->name();
    for (std::size_t t = 0; t + 2 < a.indices.size(); t += 3) {
      const Vec3& p = a.positions[a.indices[t]];
      const Vec3 f = glm::cross(a.positions[a.indices[t + 1]] - p, a.positions[a.indices[t + 2]] - p);
      const Vec3 n = a.normals[a.indices[t]] + a.normals[a.indices[t + 1]] + a.normals[a.indices[t + 2]];
      ASSERT_GE(glm::dot(f, f), 1e-22f) << m->name() << " triangle " << t / 3;
      ASSERT_LE(glm::dot(f, n), 0.0f) << m->name() << " triangle " << t / 3;
      ++scanned;
    }
    for (const Color& c : a.colors) {
      ASSERT_GE(c.r, 0.0f);
      ASSERT_LE(c.r, 1.0f);
    }
  }
  EXPECT_GT(scanned, 0);
  // The leaf section lies 0.00066 m below the specimen, on the slide.
  const SurfaceArrays& stand = arrays_of(find(*root, "DrawColumnStageAndOptics"));
  const Transform3D S = Instrument::stage_frame();
  int leaf = 0;
  for (int v = 0; v < stand.vertex_count(); ++v)
    if (stand.uv2s[v].x == float(Instrument::BOTANICAL)) {
      EXPECT_NEAR(glm::dot(stand.positions[v] - S.origin, Instrument::AXIS), -0.00066f, 1e-6f);
      ++leaf;
    }
  EXPECT_EQ(leaf, 14 * 3);
}

TEST_F(Microscope, TwoBuildsMakeTheSameMeshes) {
  Node3D* a = build();
  Node3D* b = build();
  std::vector<MeshInstance*> ma, mb;
  collect_meshes(*a, ma);
  collect_meshes(*b, mb);
  ASSERT_EQ(ma.size(), mb.size());
  for (std::size_t i = 0; i < ma.size(); ++i) {
    EXPECT_EQ(ma[i]->name(), mb[i]->name());
    EXPECT_EQ(ma[i]->mesh()->surface(0)->arrays, mb[i]->mesh()->surface(0)->arrays) << ma[i]->name();
  }
}

// The plaque screws' slots are cut 0.48 rad off the column's upright on
// both sides alike, unlike the mirrored stand around them: each slot's two
// half faces centre on either side of it, across the slot from each other.
TEST_F(Microscope, BothPlaqueScrewSlotsTurn48HundredthsFromUpright) {
  Node3D* root = build();
  const SurfaceArrays& stand = arrays_of(find(*root, "DrawColumnStageAndOptics"));
  const float R = 0.0075f;
  for (float side : {1.0f, -1.0f}) {
    SCOPED_TRACE(side);
    const Vec3 axis(side, 0.0f, 0.0f);
    const Vec3 face = Vec3(0.029f * side, 0.533f, 0.144f) + axis * (0.3f * R);
    // The half faces' fan centres: on the screw head's face, (0.092 + 0.67)/2
    // of its radius from the middle, across the slot.
    std::vector<Vec3> across;
    for (int v = 0; v < stand.vertex_count(); ++v) {
      const Vec3 d = stand.positions[v] - face;
      if (std::abs(glm::dot(d, axis)) > 1e-5f || glm::dot(stand.normals[v], axis) < 0.99f) continue;
      if (std::abs(length(d) - 0.381f * R) < 2e-5f) across.push_back(normalized(d));
    }
    ASSERT_FALSE(across.empty());
    for (const Vec3& k : across) {
      // The slot runs square to the line between the centres, in the face.
      const Vec3 slot = glm::cross(k, axis);
      float twist = std::atan2(-side * slot.z, slot.y);
      if (twist < -kPiF / 2) twist += kPiF;
      if (twist > kPiF / 2) twist -= kPiF;
      EXPECT_NEAR(twist, 0.48f, 2e-3f);
    }
  }
}

}  // namespace
}  // namespace orv::shell
