// The workbench's walnut slide case: its slides and mounts, the bevelled
// boxes it is made of and the lid thrown back past the vertical.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using Table = ConservatoryTableV4;

// A node's name without the mark a clashing sibling name gets ("@Name@2").
std::string base_name(const std::string& name) {
  // For "@Label@2" the second mark is at 6, so five characters from index 1 give "Label". Without
  // a second mark the count becomes huge and substr takes all that is left.
  if (name.size() > 1 && name.front() == '@') return name.substr(1, name.find('@', 1) - 1);
  return name;
}
// Searches direct children and keeps their order, which the tests rely on when they match the
// results by index with their expected values.
std::vector<MeshInstance*> named(Node& under, const std::string& name) {
  std::vector<MeshInstance*> out;
  for (Node* c : under.children())
    if (auto* m = dynamic_cast<MeshInstance*>(c); m && base_name(m->name()) == name) out.push_back(m);
  return out;
}

class SlideCase : public ::testing::Test {
 protected:
  void SetUp() override {
    props = t.tree().root()->make_child<Node3D>("TablePropsPivot");
    Table::_build_slide_case(*props);
    // Asserted before child(0) is taken and cast, so box is the case and not some other part
    // placed beside it.
    ASSERT_EQ(props->child_count(), 1);
    box = static_cast<Node3D*>(props->child(0));
  }
  test::ShowcaseTree t;
  Node3D* props = nullptr;
  Node3D* box = nullptr;
};

TEST_F(SlideCase, FourSlidesAndMountsStandBesideTheEmptyMiddleSlot) {
  EXPECT_EQ(box->name(), "SlideCase");
  EXPECT_NEAR(box->rotation().y, -0.16f, 1e-6f);
  const auto glasses = named(*box, "SpecimenGlass");
  const auto mounts = named(*box, "StainedMount");
  ASSERT_EQ(glasses.size(), 4u);
  ASSERT_EQ(mounts.size(), 4u);
  for (MeshInstance* g : glasses) {
    // The slots are 0.03 apart with the middle one at x = 0, so this shows that no glass stands in
    // it.
    EXPECT_GT(std::abs(g->position().x), 0.01f);
    EXPECT_EQ(g->cast_shadow(), ShadowCasting::Off);
  }
  struct Mount {
    float x, top, stretch;
  };
  // Tops and stretches differ from slide to slide; the closest tops, 0.0043 and 0.0044, are still
  // five tolerances apart, so swapped mounts are caught.
  const Mount expected[] = {{-0.06f, 0.0043f, 0.86f}, {-0.03f, 0.0060f, 0.92f}, {0.03f, 0.0044f, 1.04f}, {0.06f, 0.0061f, 1.10f}};
  for (std::size_t i = 0; i < 4; ++i) {
    MeshInstance* m = mounts[i];
    EXPECT_NEAR(m->position().x, expected[i].x, 1e-6f) << i;
    EXPECT_NEAR(m->scale().x, expected[i].stretch, 1e-5f) << i;
    // The top ring of the disc: its widest point at the top height, before the stretch.
    const SurfaceArrays& a = m->mesh()->surface(0)->arrays;
    // top_y starts below any vertex of the disc. The radii are taken from the mesh itself, so the
    // node's stretch does not enter into them.
    float top_y = -1, top_r = 0, bottom_r = 0;
    for (const Vec3& p : a.positions) top_y = std::max(top_y, p.y);
    for (const Vec3& p : a.positions) {
      // Binds to the ring the vertex belongs to: those within 1e-7 of the top height widen top_r,
      // the rest bottom_r. For the first mount that gives 0.0043 above and 0.0048 below.
      float& widest = std::abs(p.y - top_y) < 1e-7f ? top_r : bottom_r;
      widest = std::max(widest, std::hypot(p.x, p.z));
    }
    EXPECT_NEAR(top_r, expected[i].top, 2e-5f) << i;
    EXPECT_NEAR(bottom_r - top_r, 0.0005f, 2e-5f) << i;
    // The disc is centred on its origin, so twice the top height is its thickness.
    EXPECT_NEAR(2.0f * top_y, 0.0007f, 1e-6f) << i;
  }
  // Each label carries the pencil strokes of its numeral: I, II, IV, V.
  const auto labels = named(*box, "Label");
  ASSERT_EQ(labels.size(), 4u);
  const int strokes[] = {1, 2, 3, 2};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(labels[i]->child_count(), strokes[i]) << i;
}

TEST_F(SlideCase, ABevelledBoxHasSixtyFourSmoothTriangles) {
  MeshInstance* m = Table::_case_box(*box, "Probe", Vec3(0.17f, 0.008f, 0.084f), Vec3(0.0f, 0.004f, 0.0f),
                                     std::make_shared<StandardMaterial>(), 0.0012f, 0.3f);
  EXPECT_EQ(m->name(), "Probe");
  EXPECT_EQ(m->gi_mode(), GiMode::Disabled);
  EXPECT_NEAR(m->rotation().y, 0.3f, 1e-6f);
  EXPECT_TRUE(is_equal_approx(m->position(), Vec3(0.0f, 0.004f, 0.0f)));
  EXPECT_EQ(m->mesh()->triangle_count(), 64);
  const SurfaceArrays& a = m->mesh()->surface(0)->arrays;
  // The bevel is cut out of the given size, not added to it.
  EXPECT_TRUE(is_equal_approx(m->mesh()->aabb().size, Vec3(0.17f, 0.008f, 0.084f), 1e-6f));
  // Vertices at one position share one normal, and every normal points out
  // of the box (the corners' normals lean across the bevels).
  std::map<std::array<float, 3>, Vec3> at;
  // Positions are compared as exact floats, so corners that should be shared must come out bit for
  // bit the same.
  for (int v = 0; v < a.vertex_count(); ++v) {
    const Vec3& p = a.positions[v];
    const std::array<float, 3> key = {p.x, p.y, p.z};
    if (const auto it = at.find(key); it != at.end()) {
      EXPECT_TRUE(is_equal_approx(it->second, a.normals[v], 1e-5f)) << v;
    } else {
      at[key] = a.normals[v];
    }
    // The position serves as the outward direction from the box's centre, which means nothing for
    // a vertex at the centre itself.
    if (length(p) > 1e-6f) {
      EXPECT_GT(glm::dot(a.normals[v], p), 0.0f) << v;
    }
  }
  // A corner on the top face's bevel leans out, not straight up.
  const Vec3 rim_normal = at[{0.085f, 0.004f - 0.0012f, -0.042f + 0.45f * 0.0012f}];
  // The key is built from half the width (0.085), the top less the bevel (0.0028) and the back
  // edge moved in by 0.45 of the bevel (-0.04146). It has to match the mesh's own floats exactly,
  // so a change to how the corners are computed must be made in the key too.
  EXPECT_GT(rim_normal.x, 0.2f);
  EXPECT_LT(rim_normal.y, 0.95f);
  // Front faces are the outside: clockwise seen from along the normals.
  for (int t = 0; t < a.element_count() / 3; ++t) {
    const Vec3& p0 = a.positions[a.element(3 * t)];
    const Vec3 f = glm::cross(a.positions[a.element(3 * t + 1)] - p0, a.positions[a.element(3 * t + 2)] - p0);
    // The cross product of a clockwise triangle points inwards, hence the negative sign. The three
    // normals are summed because each one alone leans across a bevel.
    EXPECT_LT(glm::dot(f, a.normals[a.element(3 * t)] + a.normals[a.element(3 * t + 1)] + a.normals[a.element(3 * t + 2)]), 0.0f)
        << t;
  }
}

TEST_F(SlideCase, TheLidsCatchEndsAboveAndBehindTheHingeLine) {
  auto* lid = static_cast<Node3D*>(box->find_child("Lid"));
  ASSERT_NE(lid, nullptr);
  EXPECT_EQ(lid->child_count(), 4);
  auto* c = static_cast<Node3D*>(lid->find_child("Catch"));
  ASSERT_NE(c, nullptr);
  // Carries the catch from the lid's frame into the case's, so it can be compared with the hinge,
  // which is the lid's own origin.
  const Vec3 in_case = lid->transform() * c->position();
  EXPECT_TRUE(is_equal_approx(in_case, Vec3(0.0f, 0.0931f, -0.0753f), 1e-4f))
      << in_case.x << "," << in_case.y << "," << in_case.z;
  EXPECT_GT(in_case.y, lid->position().y);
  // With the lid exactly upright the catch would be level with the hinge in z; a smaller z shows
  // it leaning back past the vertical.
  EXPECT_LT(in_case.z, lid->position().z);
}

TEST_F(SlideCase, TheFinishesTakeTheirShaderOrPlainValues) {
  struct Case {
    const char* part;
    const char* tint;
    bool baize;
  };
  for (const Case& c : {Case{"WalnutBase", "#593224", false}, Case{"BaizeWell", "#405c4a", true}}) {
    auto* m = static_cast<MeshInstance*>(box->find_child(c.part));
    ASSERT_NE(m, nullptr) << c.part;
    auto* sm = dynamic_cast<ShaderMaterial*>(m->material_override().get());
    ASSERT_NE(sm, nullptr) << c.part;
    ASSERT_NE(sm->shader(), nullptr) << c.part;
    const auto tint = value_as_color(sm->get_parameter("tint"));
    ASSERT_TRUE(tint) << c.part;
    // to_hex(false) leaves out the alpha and gives no leading mark, so the expected text skips its
    // first character.
    EXPECT_EQ(tint->to_hex(false), std::string(c.tint + 1)) << c.part;
    // The baize parameter is set on the well alone; the walnut must not carry it at all, not even
    // as false.
    EXPECT_EQ(sm->has_parameter_value("baize"), c.baize) << c.part;
  }
  // The glass is a plain standard material, unlike the walnut and baize above, since it needs
  // alpha blending and no pattern.
  auto* glass = dynamic_cast<StandardMaterial*>(named(*box, "SpecimenGlass")[0]->material_override().get());
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(glass->transparency, Transparency::Alpha);
  EXPECT_NEAR(glass->albedo_color.a, 0.35f, 1e-6f);
  EXPECT_NEAR(glass->roughness, 0.21f, 1e-6f);
  EXPECT_NEAR(glass->specular, 0.42f, 1e-6f);
  // After the colour come roughness and then metallic; with the last one left out, as below, the
  // finish is exactly non-metallic.
  const auto brass = Table::_case_finish(Color(0.5f, 0.4f, 0.3f), 0.38f, 0.78f);
  EXPECT_NEAR(brass->metallic, 0.78f, 1e-6f);
  EXPECT_NEAR(brass->roughness, 0.38f, 1e-6f);
  EXPECT_EQ(Table::_case_finish(Color(1, 1, 1), 0.9f)->metallic, 0.0f);
}

}  // namespace
}  // namespace orv::shell
