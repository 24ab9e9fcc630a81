// The workbench's practical flames and where the house helpers find them:
// tips, lights and published centres, the flicker from the clock, and the
// cached flame positions as lights move, publications change and the room
// itself moves.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/material.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_house.h"
#include "shell/showcase/study_lab/modules/conservatory_table.h"
#include "tests/shell/showcase/study_lab/modules/conservatory_stand_in.h"

namespace orv::shell {
namespace {

using Table = ConservatoryTableV4;

Node3D* find_deep(Node& root, std::string_view name) {
  for (Node* child : root.children()) {
    if (child->name() == name) return dynamic_cast<Node3D*>(child);
    if (Node3D* deeper = find_deep(*child, name)) return deeper;
  }
  return nullptr;
}

void expect_near(const Vec3& a, const Vec3& b, float tol = 1e-5f) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

Vec3 published(const Node& room, const char* key) {
  return ConservatoryHost::record_point(room.get_meta(key)).value_or(Vec3(-99.0f));
}

// A candelabrum's three tapers (the middle one lit) and the oil lamp's wick
// under a props node, in a room turned and tilted so its up is not +y.
struct Flames : test::ConservatoryScene {
  Node3D* props = nullptr;
  Vec3 tapers[3] = {{0.2f, 0.9f, 0.1f}, {0.25f, 0.93f, 0.1f}, {0.3f, 0.89f, 0.1f}};
  Vec3 oil_wick{-0.4f, 1.2f, 0.0f};
  MeshInstance* tips[4] = {};

  Flames() {
    room->set_transform(Transform3D(Basis::from_euler(Vec3(0.3f, 0.8f, 0.0f)), Vec3(1.0f, 0.5f, -2.0f)));
    props = room->make_child<Node3D>("TablePropsPivot");
    props->set_position(Vec3(0.3f, 0.0f, 0.1f));
    for (int i = 0; i < 3; ++i)
      tips[i] = Table::_wick(*room, room->to_global(tapers[i]), 0.027f, 0.0086f, 0.87f * float(i), false,
                             i == 1 ? 1.17f : 0.0f, props);
    tips[3] = Table::_wick(*room, room->to_global(oil_wick), 0.0429f, 0.01375f, 2.72f, true, 1.05f, props);
  }
  Vec3 up() const { return normalized(room->global_basis()[1]); }
};

TEST(ConservatoryFlames, TipsAreNumberedByThePracticalsBeforeThemAndOnlyTheMiddleTaperAndTheLampAreLit) {
  Flames f;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(f.tips[i], nullptr);
    EXPECT_EQ(f.tips[i]->name(), "TaperFlame" + std::to_string(i));
    EXPECT_EQ(f.tips[i]->get_meta("practical_index"), i);
    expect_near(f.tips[i]->global_position(), f.room->to_global(f.tapers[i]));
    expect_near(f.room->_practical_positions[i], f.tapers[i]);
  }
  EXPECT_EQ(f.tips[3]->name(), "OilFlame");
  EXPECT_EQ(f.tips[3]->get_meta("practical_index"), 3);
  EXPECT_EQ(f.tips[3]->get_meta("lens_slot"), 0);
  EXPECT_EQ(f.tips[3]->cast_shadow(), ShadowCasting::Off);
  ASSERT_TRUE(f.tips[3]->custom_aabb().has_value());
  EXPECT_EQ(f.tips[3]->custom_aabb()->size, Vec3(0.0275f, 1.15f * 0.0429f, 0.0275f));
  auto* flame = dynamic_cast<ShaderMaterial*>(f.tips[3]->material_override().get());
  ASSERT_NE(flame, nullptr);
  EXPECT_EQ(flame->render_priority(), 1);
  EXPECT_EQ(value_as_float(flame->get_parameter("shelter")), 1.0f);
  EXPECT_EQ(f.room->get_meta_objects<ShaderMaterial>(Table::kFlameMaterialsKey).size(), 4u);

  // One taper light, at its flame centre half the height up the room's up.
  int taper_lights = 0;
  for (Node* n : f.props->children()) taper_lights += n->name().rfind("CandelabrumWickLight", 0) == 0 ? 1 : 0;
  EXPECT_EQ(taper_lights, 1);
  auto* taper = dynamic_cast<Light*>(f.props->find_child("CandelabrumWickLight"));
  ASSERT_NE(taper, nullptr);
  const Vec3 centre = f.room->to_global(f.tapers[1]) + f.up() * 0.0135f;
  expect_near(taper->global_position(), centre);
  expect_near(published(*f.room, "taper_emitter"), centre);
  EXPECT_EQ(taper->kind(), Light::Kind::Spot);
  EXPECT_FLOAT_EQ(taper->spot_angle, 85.0f);
  // Each flame lights only the bench around it.
  EXPECT_FLOAT_EQ(taper->range, 0.97f);
  EXPECT_FLOAT_EQ(taper->attenuation, 1.78f);
  const Vec3 aim = normalized(f.room->global_basis() * Vec3(-0.14f, -0.55f, 0.035f));
  expect_near(-taper->global_basis()[2], aim);

  auto* oil = dynamic_cast<Light*>(f.props->find_child("OilWickLight"));
  ASSERT_NE(oil, nullptr);
  expect_near(oil->global_position(), f.room->to_global(f.oil_wick) + f.up() * 0.02145f);
  EXPECT_EQ(oil->omni_shadow_mode, LightSettings::OmniShadowMode::DualParaboloid);
  EXPECT_FLOAT_EQ(oil->range, 1.04f);
  EXPECT_FLOAT_EQ(oil->attenuation, 1.93f);
  EXPECT_FLOAT_EQ(oil->shadow_opacity, 0.76f);
  EXPECT_EQ(f.room->get_meta_node("oil_emitter_node"), oil);
  EXPECT_EQ(f.room->get_meta_objects<Table::WickLight>(Table::kWickLightsKey).size(), 2u);

  // The hanging lantern's flame comes later, straight under the room: a
  // depth-first search still meets the bench's flame first.
  MeshInstance* lantern = Table::_wick(*f.room, Vec3(2.0f, 2.2f, 0.0f), 0.038f, 0.013f, 1.64f, true, 0.0f);
  EXPECT_EQ(lantern->parent(), f.room);
  EXPECT_EQ(lantern->name(), "OilFlame");
  EXPECT_EQ(lantern->get_meta("practical_index"), 4);
  EXPECT_EQ(find_deep(*f.room, "OilFlame"), f.tips[3]);
}

TEST(ConservatoryFlames, TheFlickerRunsFromTheClockWithinItsDepthAndSkipsAFreedLight) {
  Flames f;
  auto* taper = dynamic_cast<Light*>(f.props->find_child("CandelabrumWickLight"));
  auto* oil = dynamic_cast<Light*>(f.props->find_child("OilWickLight"));
  Table::tick(*f.room, 0.016, 0.0);
  EXPECT_NEAR(taper->energy, 1.2163f, 1e-4f);
  EXPECT_NEAR(oil->energy, 1.0511f, 1e-4f);
  for (const double t : {0.3, 1.7, 12.9}) {
    Table::tick(*f.room, 0.016, t);
    EXPECT_LE(std::abs(taper->energy / 1.17f - 1.0f), 0.071f + 1e-6f);
    EXPECT_LE(std::abs(oil->energy / 1.05f - 1.0f), 0.045f + 1e-6f);
  }
  const auto flame = std::static_pointer_cast<ShaderMaterial>(f.tips[0]->material_override());
  EXPECT_EQ(value_as_float(flame->get_parameter("time_override")), 12.9f);
  // The oil light's place is republished every frame.
  oil->set_position(oil->position() + Vec3(0.0f, 0.1f, 0.0f));
  Table::tick(*f.room, 0.016, 13.0);
  expect_near(published(*f.room, "oil_emitter"), oil->global_position());
  taper->free_now();
  Table::tick(*f.room, 0.016, 14.0);
  EXPECT_NE(oil->energy, 0.0f);
}

TEST(ConservatoryHouse, AFreshPublicationWinsThenTheLightIsFollowedAsItMovesWithinTheRoom) {
  Flames f;
  auto* lantern = f.room->make_child<Light>(Light::Kind::Spot, "HoodedLanternLight");
  lantern->set_position(Vec3(1.64f, 2.1f, 0.74f));
  f.room->set_meta("lantern_emitter", ConservatoryHost::point_record(lantern->global_position()));
  auto* taper = dynamic_cast<Light*>(f.props->find_child("CandelabrumWickLight"));

  const Vec3 taper_at = House::wick_position(*f.room, "taper_emitter");
  expect_near(taper_at, f.tapers[1] + Vec3(0.0f, 0.0135f, 0.0f));
  expect_near(House::wick_position(*f.room, "lantern_emitter"), Vec3(1.64f, 2.1f, 0.74f));
  // A table match moves the taper without republishing it.
  f.props->set_position(f.props->position() + Vec3(0.0f, -0.064f, 0.05f));
  expect_near(House::wick_position(*f.room, "taper_emitter"), f.room->to_local(taper->global_position()));
  expect_near(House::wick_position(*f.room, "taper_emitter"), taper_at + Vec3(0.0f, -0.064f, 0.05f));
  // Republishing the same world place is no change: the light is followed.
  f.props->set_position(f.props->position() + Vec3(0.1f, 0.0f, 0.0f));
  expect_near(House::wick_position(*f.room, "taper_emitter"), taper_at + Vec3(0.1f, -0.064f, 0.05f));

  // The whole room moves: its lights move with it, so the taper's and the
  // lantern's room places stand; the oil answer comes back once republished.
  const Vec3 lantern_at = House::wick_position(*f.room, "lantern_emitter");
  Table::tick(*f.room, 0.016, 0.0);
  const Vec3 oil_at = House::wick_position(*f.room, "oil_emitter");
  expect_near(oil_at, f.room->to_local(dynamic_cast<Light*>(f.props->find_child("OilWickLight"))->global_position()), 2e-5f);
  f.room->set_position(f.room->position() + Vec3(3.0f, 0.0f, 1.0f));
  f.room->rotate_y(0.6f);
  expect_near(House::wick_position(*f.room, "taper_emitter"), taper_at + Vec3(0.1f, -0.064f, 0.05f));
  expect_near(House::wick_position(*f.room, "lantern_emitter"), lantern_at);
  Table::tick(*f.room, 0.016, 0.0);
  expect_near(House::wick_position(*f.room, "oil_emitter"), oil_at, 2e-5f);
}

TEST(ConservatoryHouse, AFlameNeitherPublishedNorLitIsUnknownOnEveryQuery) {
  test::ConservatoryScene s;
  for (int i = 0; i < 2; ++i) {
    for (const char* id : {"censer_emitter", "lantern_emitter"}) {
      const Vec3 p = House::wick_position(*s.room, id);
      EXPECT_TRUE(std::isinf(p.x) && std::isinf(p.y) && std::isinf(p.z)) << id;
    }
  }
  // A light made after the first query is never bound; a publication is.
  auto* late = s.room->make_child<Light>(Light::Kind::Omni, "HoodedLanternLight");
  EXPECT_TRUE(std::isinf(House::wick_position(*s.room, "lantern_emitter").x));
  late->set_position(Vec3(0.5f, 2.0f, 0.0f));
  EXPECT_TRUE(std::isinf(House::wick_position(*s.room, "lantern_emitter").x));
  s.room->set_meta("lantern_emitter", ConservatoryHost::point_record(Vec3(0.5f, 2.0f, 0.0f)));
  expect_near(House::wick_position(*s.room, "lantern_emitter"), Vec3(0.5f, 2.0f, 0.0f));
}

}  // namespace
}  // namespace orv::shell
