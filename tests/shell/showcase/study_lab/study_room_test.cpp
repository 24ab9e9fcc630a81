// The study room node: what building makes (environment, gate, parked cell,
// the studio layer), what a tick animates, the muse, the quality presets and
// the warm-up shield.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/sound_player.h"
#include "engine/core/log.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/voxel_gi.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

using Scene = test::StudyRoomScene<>;

// Visits the root itself first and then its children depth-first, so a check made through it
// covers the room node along with everything below it.
void each_node(Node& root, const std::function<void(Node&)>& visit) {
  visit(root);
  for (Node* child : root.children()) each_node(*child, visit);
}

// The expected poses come from the room's own presets, so their numbers can change without
// touching this test. The stop at 0.58 is written out here and has to follow if the timing of the
// path changes.
TEST(StudyRoomNode, ARoomWithoutItsOwnPresetsOffersTheBaseFourAndFliesThroughThem) {
  Scene s;
  const CameraPresets presets = s.room->get_camera_presets();
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(s.room->get_room_id(), "base");
  EXPECT_EQ(s.room->get_room_title(), "Rizuda Study Base");
  // Each time lands on a stop of the path, where the pose must equal a preset with nothing blended
  // in. The times -2 and 3 lie outside 0 to 1 and are held at the ends, which gives cam_wide and
  // cam_optics.
  const struct {
    float t;
    const char* at;
  } cases[] = {{0.0f, "cam_wide"}, {0.58f, "cam_hero"}, {1.0f, "cam_optics"}, {-2.0f, "cam_wide"}, {3.0f, "cam_optics"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const CameraPreset got = s.room->get_flythrough_pose(c.t);
    const CameraPreset& want = presets.at(c.at);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got.pos[i], want.pos[i], 1e-5f);
      EXPECT_NEAR(got.target[i], want.target[i], 1e-5f);
    }
    EXPECT_NEAR(got.fov, want.fov, 1e-4f);
    // The focus distance is worked out from the preset's camera and target, so the focus must sit
    // on the point looked at.
    EXPECT_NEAR(got.dof_dist, length(want.target - want.pos), 1e-5f);
  }
}

TEST(StudyRoomNode, BuildingMakesTheEnvironmentAndKeepsTheCostlyLooksForTheForwardRenderer) {
  for (const bool forward : {false, true}) {
    SCOPED_TRACE(forward);
    Scene s(forward);
    s.room->build_room();
    ASSERT_NE(s.room->environment, nullptr);
    const Environment& env = *s.room->environment;
    EXPECT_EQ(env.background, BackgroundMode::Sky);
    ASSERT_NE(env.sky, nullptr);
    const auto* sky = dynamic_cast<const ProceduralSkyMaterial*>(env.sky->material.get());
    ASSERT_NE(sky, nullptr);
    EXPECT_FLOAT_EQ(sky->sky_energy_multiplier, 0.28f);
    EXPECT_EQ(sky->sky_top_color, Color::from_rgba8(0x0c, 0x18, 0x2c));
    EXPECT_EQ(env.ambient_source, AmbientSource::Sky);
    EXPECT_FLOAT_EQ(env.ambient_sky_contribution, 0.55f);
    EXPECT_EQ(env.tonemap, ToneMapper::AgX);
    EXPECT_FLOAT_EQ(env.tonemap_exposure, 0.94f);
    EXPECT_FLOAT_EQ(env.tonemap_agx_contrast, 1.26f);
    EXPECT_TRUE(env.glow_enabled);
    EXPECT_EQ(env.glow_blend, GlowBlendMode::Screen);
    EXPECT_FLOAT_EQ(env.glow_levels[0], 0.72f);
    EXPECT_FLOAT_EQ(env.glow_levels[5], 0.0f);
    ASSERT_NE(s.room->camera_attributes, nullptr);
    // The blur amount is set while the far blur stays off, so building a room blurs nothing by
    // itself.
    EXPECT_FALSE(s.room->camera_attributes->dof_blur_far_enabled);
    EXPECT_FLOAT_EQ(s.room->camera_attributes->dof_blur_amount, 0.06f);

    // Only the compatibility kind (the null backend) goes without them.
    EXPECT_EQ(env.ssao_enabled, forward);
    EXPECT_EQ(env.ssil_enabled, forward);
    EXPECT_EQ(env.ssr_enabled, forward);
    EXPECT_EQ(env.volumetric_fog_enabled, forward);
    const RenderSettings& rs = RenderServer::of(s.t.tree()).settings();
    // Comparing the quality with High gives a bool, so one line covers both runs: High on the
    // forward renderer, some other quality without it.
    EXPECT_EQ(rs.subsurface_scattering_quality == RenderSettings::Quality::High, forward);
    if (forward) {
      EXPECT_EQ(env.ssr_max_steps, 80);
      EXPECT_FLOAT_EQ(env.volumetric_fog_density, 0.0052f);
      EXPECT_FALSE(env.volumetric_fog_temporal_reprojection);
      EXPECT_FLOAT_EQ(rs.subsurface_scattering_scale, 0.042f);
    }
  }
}

// The room makes a gate when build_internal_gate is set or when none was handed in. If both hold a
// claim, as in the last case, the room's own gate takes the gate field and the handed one drops
// out of it.
TEST(StudyRoomNode, BuildingParksTheCellFarBelowAndMakesItsOwnGateUnlessOneIsHandedInAndNotAsked) {
  const struct {
    bool internal;
    bool handed;
    bool own;
  } cases[] = {{false, true, false}, {false, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.internal << c.handed);
    Scene s;
    PortalGate* handed = nullptr;
    // The handed gate hangs from the tree's root and not from the room, so a PortalGate found
    // under the room is the one the room made.
    if (c.handed) handed = s.t.tree().root()->add_child(std::make_unique<PortalGate>());
    // The build decides by these two fields, so they must be set before build_room runs.
    s.room->build_internal_gate = c.internal;
    s.room->gate = handed;
    s.room->build_room();
    auto* own = dynamic_cast<PortalGate*>(s.room->find_child("PortalGate"));
    EXPECT_EQ(own != nullptr, c.own);
    if (c.own) {
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(s.room->gate.get(), own);
      EXPECT_FALSE(own->show_frame);
      EXPECT_FLOAT_EQ(own->portal_open(), 1.0f);
      EXPECT_TRUE(own->inside());
    } else {
      EXPECT_EQ(s.room->gate.get(), handed);
    }
    auto* cell = dynamic_cast<Node3D*>(s.room->find_child("ParkedNoOrbCell"));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(s.room->_dummy_cell.get(), cell);
    EXPECT_EQ(cell->position(), Vec3(0.0f, -120.0f, 0.0f));
  }
}

// The world callback runs inside build_room and leaves mixed masks behind, so the layer pass has
// to come after _build_world. It must replace the masks and not add to them: the jar starts on
// bits 0, 4 and 17, and one leftover bit fails the equality.
TEST(StudyRoomNode, AfterTheBuildEveryVisualHasExactlyTheStudioLayerWhateverItWasMadeWith) {
  Scene s;
  s.room->world = [](test::HookedRoom& r) {
    auto* shelf = r.make_child<Node3D>("Shelf");
    shelf->make_child<MeshInstance>("Jar")->set_layers(1u | (1u << 4) | (1u << 17));
    auto* lamp = shelf->make_child<Light>(Light::Kind::Omni, "Lamp");
    lamp->set_layers(1u << 2);
    // A light carries two masks, the layers it is on and the layers it lights. Both must end on
    // the studio layer, or the lamp would also light things outside the room.
    lamp->set_cull_mask(kAllLayers);
    r.make_child<ReflectionProbe>("Probe")->set_cull_mask(1u);
    r.add_voxel_gi(r, Vec3(0.0f), Vec3(4.0f), 64);
    r.spawn_alabaster_muse(Vec3(0.5f, 0.0f, 0.0f), 0.3f, Vec3(0.0f, 1.0f, 0.0f));
  };
  s.room->build_room();
  int visuals = 0;
  // The walk reaches nodes the test holds no pointer to, such as the muse's lights. The casts
  // stand in separate ifs because a Light is a VisualInstance too and needs both checks.
  each_node(*s.room, [&](Node& n) {
    if (auto* v = dynamic_cast<VisualInstance*>(&n)) {
      ++visuals;
      EXPECT_EQ(v->layers(), StudyRoomBase::STUDIO_LAYER) << v->name();
    }
    if (auto* l = dynamic_cast<Light*>(&n)) {
      EXPECT_EQ(l->cull_mask(), StudyRoomBase::STUDIO_LAYER) << l->name();
    }
    if (auto* p = dynamic_cast<ReflectionProbe*>(&n)) {
      EXPECT_EQ(p->cull_mask(), StudyRoomBase::STUDIO_LAYER);
    }
  });
  // The shelf's three, the volume, and the muse's figure and lights.
  EXPECT_GT(visuals, 6);
}

TEST(StudyRoomNode, AnArmillaryCountAboveOneIsReportedAfterTheBuildAndTheRoomStays) {
  for (const int count : {1, 2}) {
    Scene s;
    s.room->world = [count](test::HookedRoom& r) {
      // The count changes while the world is being made, so a check placed before _build_world
      // would miss it.
      r.armillary_count = count;
      r.make_child<MeshInstance>("Sphere");
    };
    // The capture must be open before the build, because the line is logged during it. A count of
    // 1 has to stay quiet.
    log::Capture capture(true);
    s.room->build_room();
    const std::string line = "HARD RULE VIOLATION: armillary_count=2 (must be <= 1)";
    EXPECT_EQ(capture.contains(line), count == 2) << count;
    EXPECT_NE(s.room->find_child("Sphere"), nullptr);
  }
}

TEST(StudyRoomNode, TheTickFlickersCandlesWithinTheirBandAndSkipsAFreedLight) {
  Scene s;
  Light* kept = nullptr;
  Light* freed = nullptr;
  s.room->world = [&](test::HookedRoom& r) {
    auto* holder = r.make_child<Node3D>("Holder");
    r._attach_flame_and_light(*holder, Vec3(0.0f), 1.0f, 1.5f, 4.0f, false, 0.4f);
    r._attach_flame_and_light(*holder, Vec3(0.5f, 0.0f, 0.0f), 1.0f, 2.0f, 4.0f, false, 1.7f);
    // Records keep the order of the attach calls: index 0 is the candle of energy 1.5 and phase
    // 0.4, index 1 the one of 2.0 and 1.7.
    kept = r._candle_lights[0].light.get();
    freed = r._candle_lights[1].light.get();
  };
  s.room->build_room();
  ASSERT_EQ(s.room->_candle_lights.size(), 2u);
  freed->free_now();
  // Both start values lie beyond the band on the wrong side, so the first frame replaces them. The
  // 900 frames of 1/90 s cover 10 s of flicker.
  float low = 10.0f, high = 0.0f;
  for (int frame = 0; frame < 900; ++frame) {
    s.room->tick(1.0 / 90.0);
    const float tau = float(s.room->_time);
    // The energy is worked out afresh from the base in each tick. Scaling the previous energy
    // instead would let it wander off. With a base of 1.5, the band of 0.83 to 1.03 runs from
    // 1.245 to 1.545.
    EXPECT_NEAR(kept->energy, 1.5f * candle_flicker(tau, 0.4f), 1e-5f);
    low = std::min(low, kept->energy / 1.5f);
    high = std::max(high, kept->energy / 1.5f);
  }
  EXPECT_NEAR(s.room->_time, 10.0, 1e-6);
  EXPECT_GE(low, 0.83f - 1e-5f);
  EXPECT_LE(high, 1.03f + 1e-5f);
  EXPECT_LT(high - low, 0.2f + 1e-5f);
  // A light stuck at one value would pass the bounds above, so this asks for a real swing.
  EXPECT_GT(high - low, 0.1f);
  // The freed light's record stays, skipped.
  EXPECT_EQ(s.room->_candle_lights.size(), 2u);
  // The record holds a handle that turns invalid when its node is freed, which is what lets the
  // tick skip it.
  EXPECT_FALSE(s.room->_candle_lights[1].light.valid());
}

TEST(StudyRoomNode, TheTickSetsShaderTimeTurnsSpinsAboutTheirOwnOriginAndDriftsDustTogether) {
  Scene s;
  Node3D* wheel = nullptr;
  s.room->world = [&](test::HookedRoom& r) {
    wheel = r.make_child<Node3D>("Wheel");
    wheel->set_position(Vec3(1.0f, 2.0f, 3.0f));
    // A spin is a node, an axis and a speed in radians per second.
    r._rotating_nodes.push_back({wheel, Vec3(0.0f, 1.0f, 0.0f), -0.5f});
    r.add_dust_motes(r, Vec3(0.2f, 1.0f, 0.0f), Vec3(1.0f), 12);
    r.add_dust_motes(r, Vec3(-0.4f, 1.5f, 0.1f), Vec3(0.5f), 7);
    r.add_moonbeam_shaft(r, Vec3(-1.0f, 2.0f, 0.0f), Vec3(0.0f, 0.0f, 0.5f), 0.4f, 0.9f);
  };
  s.room->build_room();
  for (int i = 0; i < 20; ++i) s.room->tick(0.1);
  // Twenty steps of 0.1 may miss 2 by a rounding error in double, but the sum rounds to exactly
  // 2.0 as a float, so the shader time can be compared for equality.
  const float tau = 2.0f;
  ASSERT_EQ(s.room->_animated_materials.size(), 1u);
  EXPECT_EQ(value_as_float(s.room->_animated_materials[0]->get_parameter("time_override")), tau);
  // -0.5 rad/s for 2 s about the vertical through its own origin.
  EXPECT_EQ(wheel->position(), Vec3(1.0f, 2.0f, 3.0f));
  EXPECT_NEAR(wheel->rotation().y, -1.0f, 1e-4f);
  // The drift depends on time alone, so both clouds shift alike, by about (0.045, 0.041, 0.051) at
  // 2 s. It is added to the stored base and not to the last position, so it cannot pile up from
  // tick to tick.
  const Vec3 drift = 0.065f * Vec3(std::sin(0.38f * tau), 0.7f * std::sin(0.55f * tau), std::cos(0.33f * tau));
  ASSERT_EQ(s.room->_dust_nodes.size(), 2u);
  for (const auto& d : s.room->_dust_nodes) {
    const Vec3 at = d.node->position();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(at[k], d.base[k] + drift[k], 1e-5f);
  }
}

TEST(StudyRoomNode, TheMuseStandsWithItsVoiceItsCyanLightOutAndItsRimAtTheGivenEnergy) {
  Scene s;
  s.room->world = [](test::HookedRoom& r) {
    // The arguments are the place, the yaw in radians, the point to look at and the energy of the
    // back light.
    r.spawn_alabaster_muse(Vec3(-0.55f, 0.0f, -0.18f), 0.72f, Vec3(0.18f, 0.92f, 0.42f), 1.6f);
  };
  s.room->build_room();
  CobaltTeacher* muse = s.room->muse.get();
  ASSERT_NE(muse, nullptr);
  EXPECT_EQ(muse->name(), "AlabasterMuse");
  EXPECT_EQ(muse->parent(), s.room);
  EXPECT_EQ(muse->position(), Vec3(-0.55f, 0.0f, -0.18f));
  EXPECT_NEAR(muse->rotation().y, 0.72f, 1e-5f);
  EXPECT_EQ(muse->get_meta("look_target"), Record::array({0.18f, 0.92f, 0.42f}));
  ASSERT_NE(s.room->_voice.get(), nullptr);
  EXPECT_EQ(s.room->_voice->name(), "TeachingVoice");
  EXPECT_NEAR(s.room->_voice->position().y, 1.58f, 1e-5f);
  EXPECT_FLOAT_EQ(muse->cell_light()->energy, 0.0f);
  EXPECT_FLOAT_EQ(muse->back_light()->energy, 1.6f);

  // The tick drives the figure; switched off, it leaves it alone while the
  // rest still moves.
  s.room->tick(0.25);
  // The figure has a clock of its own that the room's tick advances. Once disabled it holds at
  // 0.25 while the room's clock goes on to 0.5.
  EXPECT_DOUBLE_EQ(muse->time(), 0.25);
  muse->set_process_mode(ProcessMode::Disabled);
  s.room->tick(0.25);
  EXPECT_DOUBLE_EQ(muse->time(), 0.25);
  EXPECT_DOUBLE_EQ(s.room->_time, 0.5);
}

TEST(StudyRoomNode, TheSurfacePresetSetsTheShadowAtlasAndAnisotropyAndTheUltraOneAlsoTheRenderer) {
  for (const bool forward : {false, true}) {
    SCOPED_TRACE(forward);
    Scene s(forward);
    Viewport* vp = RenderServer::of(s.t.tree()).main_viewport();
    StudyRoomBase::apply_study_surface_quality(vp);
    EXPECT_TRUE(vp->positional_shadow_atlas_16_bits);
    // Subdivision codes of 4, 4, 16 and 16 shadows.
    EXPECT_EQ(vp->positional_shadow_atlas_quadrant_subdiv, (std::array<int, 4>{2, 2, 3, 3}));
    EXPECT_EQ(vp->anisotropic_filtering_level, 4);
    EXPECT_EQ(vp->positional_shadow_atlas_size, 2048);

    // A null viewport must be accepted without a crash.
    StudyRoomBase::apply_ultra_quality(nullptr);
    StudyRoomBase::apply_ultra_quality(vp);
    EXPECT_EQ(vp->positional_shadow_atlas_size, 8192);
    EXPECT_FLOAT_EQ(vp->mesh_lod_threshold, 0.0f);
    const RenderSettings& rs = RenderServer::of(s.t.tree()).settings();
    // Fresh default settings show what must remain when the renderer is not the forward one, so
    // most of these checks survive a change of defaults.
    const RenderSettings untouched;
    EXPECT_EQ(rs.soft_shadow_filter_quality == RenderSettings::Quality::Ultra, forward);
    EXPECT_EQ(rs.directional_shadow_size, forward ? 8192 : untouched.directional_shadow_size);
    // This check has no default to compare with: it expects full size on the forward renderer and
    // half size otherwise.
    EXPECT_EQ(rs.ssao_half_size, !forward);
    EXPECT_EQ(rs.volumetric_fog_volume_size, forward ? 128 : untouched.volumetric_fog_volume_size);
    EXPECT_FLOAT_EQ(rs.screen_space_roughness_limiter_amount,
                    forward ? 0.22f : untouched.screen_space_roughness_limiter_amount);
  }
}

TEST(StudyRoomNode, TheWarmupShieldCoversTheViewAtTheNearEndOfTheDepthRangeAndIsDrawnFirst) {
  const std::unique_ptr<MeshInstance> shield = StudyRoomBase::warmup_shield(StudyRoomBase::STUDIO_LAYER);
  ASSERT_NE(shield, nullptr);
  // The shield comes back without a parent and owned by the caller, who has to add it to a tree
  // before it covers anything.
  EXPECT_EQ(shield->parent(), nullptr);
  EXPECT_EQ(shield->layers(), StudyRoomBase::STUDIO_LAYER);
  // The shader places the quad straight in clip space, so its position in the world says nothing
  // about whether it is in view. The wide margin keeps culling from dropping it.
  EXPECT_FLOAT_EQ(shield->extra_cull_margin(), 16384.0f);
  EXPECT_EQ(shield->cast_shadow(), ShadowCasting::Off);
  auto* material = dynamic_cast<ShaderMaterial*>(shield->material_override().get());
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->render_priority(), -128);
  ASSERT_NE(material->shader(), nullptr);
  // With w at 1, a depth of -1 is the near end of the clip range, so whatever is drawn later lies
  // behind the shield.
  EXPECT_NE(material->shader()->code().find("POSITION = vec4(VERTEX.xy, -1.0, 1.0)"), std::string::npos);
  EXPECT_EQ(StudyRoomBase::warmup_shield(1u)->layers(), 1u);
}

}  // namespace
}  // namespace orv::shell
