// The ER exit site: a carrier budding on a neck that snaps at a fixed
// authored second, two sprouted buds and ten drifting carriers, posed by a
// pure function of the thermal clock and the shot time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/er_exit.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

// Each test builds its own exit site in a fixture tree, with its own messenger skin, and reads the
// result back from node transforms, mesh arrays and shader parameters. Part of a pose lives in the
// skin ("waist", "carrier") and part in the nodes, so the motion tests compare both. The coat
// tests call _shell directly and get the lattice, domains and bridges through an out parameter.
// _shell draws from the site's generator, so two shells match only when both generators start from
// the same state.
std::shared_ptr<ShaderMaterial> messenger_skin(test::ShowcaseTree& t) {
  std::shared_ptr<Shader> shader;
  EXPECT_EQ(Shader::load(t.tree().paths().package_dir(), "showcase/living_scale/messenger", shader), Error::Ok);
  return std::make_shared<ShaderMaterial>(shader);
}

// Gives null when the override is empty or is not a ShaderMaterial, which is why callers assert
// before the first use. The pointer does not own the material; the node does.
ShaderMaterial* material_of(MeshInstance* node) {
  return dynamic_cast<ShaderMaterial*>(node->material_override().get());
}

// Member order matters: the skin and the site are both made from the tree, so t must come first.
// The tree owns the site and the raw pointer only borrows it. Building in the constructor means a
// test starts with a posed site, at animate(0, 0).
struct Site {
  test::ShowcaseTree t;
  std::shared_ptr<ShaderMaterial> skin = messenger_skin(t);
  ExitSite* site = t.tree().root()->make_child<ExitSite>();
  explicit Site(bool immersive = false, Vec3 origin = Vec3(3.2f, -4.6f, 512.8f)) {
    site->build(origin, skin, immersive);
  }
};

TEST(ExitSiteNode, NodesMaterialsAndScalesAsBuilt) {
  Site s;
  ExitSite& site = *s.site;
  site.sprout(Vec3(-40, 10, 530), 6.9f, 0.33f);
  site.sprout(Vec3(-20, 12, 520), 5.7f, 0.19f);
  // Carrier and neck, ten transports and the two sprouted buds: 2 + 10 + 2 = 14.
  ASSERT_EQ(site.child_count(), 14);
  EXPECT_EQ(site.carrier()->name(), "BuddingCarrier");
  EXPECT_EQ(site.neck()->name(), "ERNeck");
  EXPECT_EQ(s.skin->get_parameter("exit_site"), ShaderValue(Vec3(3.2f, -4.6f, 512.8f)));
  for (MeshInstance* node : {site.carrier(), site.neck()}) {
    SCOPED_TRACE(node->name());
    ASSERT_NE(material_of(node), nullptr);
    ASSERT_NE(material_of(node)->shader(), nullptr);
    EXPECT_TRUE(material_of(node)->shader()->ok());
    EXPECT_EQ(material_of(node)->get_parameter("gain"), ShaderValue(0.91f));
    EXPECT_EQ(node->scale(), Vec3(1.0f));
    EXPECT_EQ(node->cast_shadow(), ShadowCasting::Off);
  }
  EXPECT_EQ(material_of(site.neck())->get_parameter("neck"), ShaderValue(true));
  EXPECT_EQ(site.neck()->position(), Vec3(3.2f, -4.6f, 512.8f));
  ASSERT_EQ(site.transports().size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    MeshInstance* node = site.transports()[i];
    SCOPED_TRACE(i);
    // The tree keeps sibling names unique: later ones carry a suffix.
    EXPECT_NE(node->name().find("Transport"), std::string::npos) << node->name();
    // The shell's lattice lies about 9 units from its centre, so a scale of w / 9 gives a drifter
    // a radius of about w.
    EXPECT_NEAR(node->scale().x, ExitSite::DRIFTERS[i].w / 9.0f, 1e-6f);
    const float gain = std::get<float>(material_of(node)->get_parameter("gain"));
    const float stain = std::get<float>(material_of(node)->get_parameter("coat_stain"));
    EXPECT_GE(gain, 0.22f);
    EXPECT_LE(gain, 0.36f);
    EXPECT_GE(stain, 0.36f);
    EXPECT_LE(stain, 0.76f);
    // Close carriers (z > 469) share the finer shell, far ones the coarse.
    const bool close = ExitSite::DRIFTERS[i].z > 469;
    // This compares mesh pointers, not contents. Row 1 is a close one, so a row must hold its very
    // mesh if it is close and a different one if it is far.
    EXPECT_EQ(node->mesh() == site.transports()[0]->mesh(), close) << "rows 1 and 10 are close";
  }
  ASSERT_EQ(site.buds().size(), 2u);
  const MeshInstance* bud = site.buds()[0];
  EXPECT_EQ(bud->name(), "Bud");
  EXPECT_NE(site.buds()[1]->name().find("Bud"), std::string::npos);
  EXPECT_NEAR(bud->scale().x, 6.9f / 9.0f, 1e-6f);
  // The attached carrier's height of 11.3 is scaled by 6.9 / 9 and then lowered by 0.55 of the
  // bud's size: 6.9 * (1.2556 - 0.55) is about 4.87, so this bud's centre stands at y 14.87 over a
  // foot at y 10.
  EXPECT_TRUE(is_equal_approx(bud->position(), Vec3(-40, 10 + 6.9f * (11.3f / 9.0f - 0.55f), 530), 1e-4f));
  EXPECT_EQ(material_of(site.buds()[1])->get_parameter("gain"), ShaderValue(0.19f));

  // A second build adds nothing and leaves the generator where it was.
  const std::uint64_t state = site.rng().state();
  // Origin and immersive flag both differ from the first build, so a rebuild that took effect
  // would show. Comparing the generator's state also catches one that draws numbers without adding
  // a node.
  site.build(Vec3(0.0f), s.skin, true);
  EXPECT_EQ(site.child_count(), 14);
  EXPECT_EQ(site.rng().state(), state);
  EXPECT_EQ(site.neck()->position(), Vec3(3.2f, -4.6f, 512.8f));

  // The same seed builds the same carriers.
  Site again;
  // Here the vertex arrays are compared by content, since the two sites own separate meshes.
  EXPECT_EQ(again.site->carrier()->mesh()->surface(0)->arrays, site.carrier()->mesh()->surface(0)->arrays);
  EXPECT_EQ(again.site->transports()[4]->mesh()->surface(0)->arrays,
            site.transports()[4]->mesh()->surface(0)->arrays);
}

TEST(ExitSiteMotion, NeckBeforeDuringAndAfterTheRelease) {
  Site s;
  ExitSite& site = *s.site;
  const Vec3 origin(3.2f, -4.6f, 512.8f);
  // Reads everything afresh at each call, so the same checks serve at build and after seeking
  // back. The tolerance of 0.25 on the height leaves room for the thermal wobble, which is 0.23 in
  // y at clock 0.
  const auto check_rest = [&](const char* when) {
    SCOPED_TRACE(when);
    const Vec2 waist = std::get<Vec2>(s.skin->get_parameter("waist"));
    const Vec3 throat = std::get<Vec3>(material_of(site.neck())->get_parameter("throat"));
    const float height = site.carrier()->position().y - origin.y;
    EXPECT_NEAR(height, 11.3f, 0.25f);
    EXPECT_FLOAT_EQ(waist.x, 2.5f);
    EXPECT_FLOAT_EQ(throat.x, 2.5f);
    // 7.18 is the vesicle's radius, so height - 7.18 is the gap between the exit point and the
    // vesicle's underside. The waist sits halfway up it: at a height of 11.3 that is 0.5 * 4.12 =
    // 2.06.
    EXPECT_NEAR(waist.y, 0.5f * (height - 7.18f), 1e-5f);
    EXPECT_NEAR(throat.y, 0.5f * (height - 7.18f), 1e-5f);
    EXPECT_NEAR(throat.z, height, 1e-5f);
    EXPECT_TRUE(site.neck()->is_visible());
    EXPECT_EQ(std::get<Vec3>(s.skin->get_parameter("carrier")), site.carrier()->position());
  };
  // As built: animate(0, 0).
  check_rest("at build");

  struct Case {
    float age;
    bool visible;
  };
  // The neck must vanish somewhere between 0.1 and 0.29 seconds after the release. The visible
  // case comes last on purpose: it steps back from age 3.0, so a neck that was hidden once and
  // never shown again would fail.
  for (const Case c : {Case{0.29f, false}, Case{0.5f, false}, Case{3.0f, false}, Case{0.1f, true}}) {
    SCOPED_TRACE(c.age);
    site.animate(2.0f, ExitSite::RELEASE + c.age);
    const Vec2 waist = std::get<Vec2>(s.skin->get_parameter("waist"));
    const Vec3 throat = std::get<Vec3>(material_of(site.neck())->get_parameter("throat"));
    const float height = site.carrier()->position().y - origin.y;
    EXPECT_EQ(site.neck()->is_visible(), c.visible);
    EXPECT_FLOAT_EQ(waist.x, 0.0f);
    if (!c.visible) {
      EXPECT_FLOAT_EQ(waist.y, 0.0f);
      EXPECT_NEAR(throat.y, height - 5.4f, 1e-4f);
    } else {
      // At age 0.1 the throat has left the halfway point and is on its way up to height - 5.4,
      // where the cases without a neck find it.
      EXPECT_GT(waist.y, 0.0f);
      EXPECT_GT(throat.y, 0.5f * (height - 7.18f));
      EXPECT_LT(throat.y, height - 5.4f);
    }
  }
  // The carrier travels along DRIFT after the release.
  site.animate(0.0f, ExitSite::RELEASE + 2.0f);
  // Two seconds after the release this is about 30.3, the multiple of DRIFT added to the risen
  // height of 11.3 + 3.16 = 14.46 and to the wobble at thermal clock 0.
  const float travel = 19.7f * 4.0f / 2.6f;
  const Vec3 wobble(0.0f, 0.23f, 0.54f);
  EXPECT_TRUE(is_equal_approx(site.carrier()->position(),
                              origin + Vec3(0, 11.3f + 3.16f, 0) + wobble + ExitSite::DRIFT * travel, 1e-3f));
  // Seeking back past the release puts the carrier on its neck again.
  site.animate(0.0f, 0.0f);
  check_rest("after seeking back");
}

TEST(ExitSiteMotion, PosesDependOnTheirTwoClocksAlone) {
  Site a, b;
  // One site is driven back and forth across the release and the other goes straight to the final
  // pose. The comparisons below are exact, so any state carried over from an earlier call would
  // show.
  a.site->animate(5.0f, 30.0f);
  a.site->animate(0.7f, 16.3f);
  a.site->animate(100.0f, 2.0f);
  a.site->animate(1.25f, 16.0f);
  b.site->animate(1.25f, 16.0f);
  for (int i = 0; i < a.site->child_count(); ++i) {
    SCOPED_TRACE(i);
    auto* x = static_cast<Node3D*>(a.site->child(i));
    auto* y = static_cast<Node3D*>(b.site->child(i));
    EXPECT_EQ(x->transform(), y->transform());
    EXPECT_EQ(x->is_visible(), y->is_visible());
  }
  EXPECT_EQ(a.skin->get_parameter("waist"), b.skin->get_parameter("waist"));
  EXPECT_EQ(a.skin->get_parameter("carrier"), b.skin->get_parameter("carrier"));
  // Drifters swing about their rest points.
  for (std::size_t i = 0; i < 10; ++i) {
    const Vec4& row = ExitSite::DRIFTERS[i];
    // The swing may reach 4.1 + 4.0 = 8.1 units from the rest point; the last term only absorbs
    // rounding.
    EXPECT_LT(glm::length(a.site->transports()[i]->position() - Vec3(row.x, row.y, row.z)), 4.1f + 4.0f + 1e-4f);
  }
}

TEST(ExitSiteCoat, AttachedShellsStopAboveTheNeckAndFreeOnesCloseAround) {
  Site s;
  struct Case {
    int level;
    bool attached;
  };
  for (const Case c : {Case{0, true}, Case{1, true}, Case{2, true}, Case{0, false}, Case{1, false}}) {
    SCOPED_TRACE(testing::Message() << c.level << (c.attached ? " attached" : " free"));
    ExitSite::Layout layout;
    const auto mesh = s.site->_shell(c.level, c.attached, &layout);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(layout.lattice.size(), 30u);
    for (const Vec3& p : layout.lattice) {
      // Lattice points are uneven in depth, from 8.66 to 9.27 units from the centre.
      EXPECT_GT(glm::length(p), 9.0f - 0.34f - 1e-4f);
      EXPECT_LT(glm::length(p), 9.0f + 0.27f + 1e-4f);
    }
    int below = 0;
    for (const Vec3& p : layout.lattice) below += p.y < -7.0f ? 1 : 0;
    // Without a point in the cap, the attached checks below would pass with nothing left out.
    EXPECT_GT(below, 0) << "the bottom cap has lattice points to leave out";
    if (c.attached) {
      // The lattice keeps its 30 points even when attached; only the domains placed on it are
      // dropped below y = -7, and no bridge may end there either.
      EXPECT_EQ(layout.domains.size(), 30u - below);
      for (const Vec3& p : layout.domains) EXPECT_GE(p.y, -7.0f);
      for (const auto& [a, b] : layout.bridges) {
        EXPECT_GE(a.y, -7.0f);
        EXPECT_GE(b.y, -7.0f);
      }
    } else {
      EXPECT_EQ(layout.domains.size(), 30u);
      bool reaches_down = false;
      for (const auto& [a, b] : layout.bridges) reaches_down = reaches_down || a.y < -7.0f || b.y < -7.0f;
      EXPECT_TRUE(reaches_down);
    }
    // Each of the 20 faces offers three sides; attached coats keep most
    // of theirs, free ones about four in five.
    EXPECT_LE(layout.bridges.size(), 60u);
    // Both floors are loose: four in five of 60 sides would be 48 bridges, while a free coat needs
    // only 36 and an attached one 31.
    EXPECT_GT(layout.bridges.size(), c.attached ? 30u : 35u);
    // Coat protein on the outside, the lipid vesicle within SKIN * 1.13.
    const auto& arrays = mesh->surface(0)->arrays;
    int lipid = 0;
    for (std::size_t i = 0; i < arrays.positions.size(); ++i)
      if (arrays.uvs[i].y == 0.0f) {
        ++lipid;
        // The limit is about 8.11, still under the lattice's lowest point at 8.66, so the vesicle
        // cannot poke through the coat. A v coordinate of exactly 0 marks its vertices.
        ASSERT_LT(glm::length(arrays.positions[i]), 7.18f * 1.13f);
      }
    const int level = (c.level > 0 ? 5 : 3);
    // An icosphere split n times has 10 * 4^n + 2 vertices: 10242 at five splits for levels 1 and
    // 2, 642 at three for level 0.
    EXPECT_EQ(lipid, 10 * (1 << (2 * level)) + 2);
  }
}

// The vesicle darkens under the bridges' centre lines: each of its points
// is shaded by the nearest centre-line point, as a search along every
// centre line finds it.
TEST(ExitSiteCoat, TheVesicleIsShadedByItsNearestCentreLinePoint) {
  Site s;
  // Records the lipid vertices as they are emitted, then passes them on, so the coat is built as
  // usual. The recorded order must be that of the icosphere's directions, because the check below
  // pairs them by index.
  struct Seen : ExitSite::Coat {
    using Coat::Coat;
    std::vector<Vec2> lipid_uvs;
    void vertex(const Vec3& p, const Vec2& uv, const Color& pigment) override {
      if (uv.y == 0.0f) lipid_uvs.push_back(uv);
      Coat::vertex(p, uv, pigment);
    }
  };
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "headset" : "desk");
    ExitSite::Layout layout;
    (void)s.site->_shell(2, false, &layout);
    Seen coat(2, live);
    // Bridges go in before lipid(), since the vesicle is shaded from the centre lines they leave
    // in edges.
    for (std::size_t i = 0; i < layout.bridges.size(); ++i)
      coat.bridge(layout.bridges[i].first, layout.bridges[i].second, 0.37f * static_cast<float>(i));
    coat.lipid();
    const FrameMath::Icosphere ico = FrameMath::_icosphere(live ? 4 : 5);
    ASSERT_EQ(coat.lipid_uvs.size(), ico.directions.size());
    int shaded = 0, open = 0;
    for (std::size_t i = 0; i < ico.directions.size(); ++i) {
      const Vec3 q = ico.directions[i] * ExitSite::RADIUS;
      // Distances are squared here. Starting at 7, beyond the cutoff of 6, leaves a vertex with no
      // centre line near it fully lit.
      float d = 7.0f;
      for (const Vec3& e : coat.edges) d = std::min(d, glm::dot(q - e, q - e));
      const float t = std::clamp(d / 6.0f, 0.0f, 1.0f);
      // The shade rises smoothly from 0.48 on a centre line to 1 at a squared distance of 6, about
      // 2.45 units. At a squared distance of 3, t is 0.5 and the shade 0.74.
      ASSERT_FLOAT_EQ(coat.lipid_uvs[i].x, 0.48f + 0.52f * t * t * (3.0f - 2.0f * t)) << "vertex " << i;
      (d < 6.0f ? shaded : open) += 1;
    }
    // Both kinds occur, so the shade is tested where it falls and where not.
    EXPECT_GT(shaded, 100);
    EXPECT_GT(open, 100);
  }
}

TEST(ExitSiteCoat, HeadsetBuildsLighterCarriersOnTheSameLattice) {
  Site desk(false), xr(true);
  EXPECT_LT(xr.site->carrier()->mesh()->surface(0)->arrays.vertex_count(),
            desk.site->carrier()->mesh()->surface(0)->arrays.vertex_count());
  // The budding carrier is the first draw of both, so its lattice agrees.
  ExitSite::Layout a, b;
  // Reseeding puts both generators back where the build began. The detail levels differ, so equal
  // lattices and bridges show that the level does not alter the draws behind them.
  desk.site->rng().seed_with(ExitSite::SEED);
  xr.site->rng().seed_with(ExitSite::SEED);
  (void)desk.site->_shell(2, true, &a);
  (void)xr.site->_shell(1, true, &b);
  EXPECT_EQ(a.lattice, b.lattice);
  EXPECT_EQ(a.bridges, b.bridges);
  // The neck is a 48 x 18 funnel from radius 2.3 at height 2 to 3.3 at 8.
  const auto neck = ExitSite::_throat();
  const auto& p = neck->surface(0)->arrays.positions;
  // The seam column and the end row are stored too, hence 49 by 19 points. The first and last
  // points therefore lie at the same angle, on the x axis.
  ASSERT_EQ(p.size(), 49u * 19u);
  EXPECT_TRUE(is_equal_approx(p[0], Vec3(2.3f, 2.0f, 0.0f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(p.back(), Vec3(3.3f, 8.0f, 0.0f), 1e-4f));
}

}  // namespace
}  // namespace orv::shell
