/*
 * Checks the shared parts that study rooms are built from: camera poses along a flythrough, easing
 * and flicker maths, the layer sweep over a node tree, folder lookup, and the environment and
 * renderer settings that each room lays over a common base. The environment tests are data driven:
 * a table of getters reads fields as doubles, and maps from field name to value say what each
 * layer sets. A later layer overwrites an earlier one, and a field that no layer names must still
 * hold its default. The last test builds a whole room, so the same expected maps are also checked
 * against what construction really leaves in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/scalar.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "engine/scene/reflection_probe.h"
#include "engine/render/environment.h"
#include "engine/render/render_settings.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/study_lab/rooms/belfry_room.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"
#include "shell/showcase/study_lab/rooms/observatory_room.h"
#include "shell/showcase/study_lab/rooms/veruz_room.h"
#include "shell/showcase/study_lab/study_room_base.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::shell {
namespace {

// Compares position and target per axis and takes the focus distance from the geometry of `want`.
// The stored `dof_dist` of `want` is never read, so a preset may leave it at zero.
void expect_pose(const CameraPreset& got, const CameraPreset& want) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got.pos[i], want.pos[i], 1e-5f);
    EXPECT_NEAR(got.target[i], want.target[i], 1e-5f);
  }
  EXPECT_NEAR(got.fov, want.fov, 1e-4f);
  // A flythrough pose must focus on its target. For a preset at (1, 2, 3) looking at (0, 2, 0)
  // that is sqrt(1 + 0 + 9), about 3.162, even though the preset itself stores 0.
  EXPECT_NEAR(got.dof_dist, length(want.target - want.pos), 1e-5f);
}

TEST(StudyRoomBase, TheBaseOffersItsFourPresets) {
  const CameraPresets& table = base_camera_presets();
  ASSERT_EQ(table.size(), 4u);
  for (const char* id : {"cam_hero", "cam_wide", "cam_optics", "cam_vr_eye"}) EXPECT_TRUE(table.contains(id)) << id;
  EXPECT_FLOAT_EQ(table.at("cam_hero").fov, 44.0f);
  EXPECT_FLOAT_EQ(table.at("cam_vr_eye").dof_dist, 0.0f);
}

TEST(StudyRoomBase, TheFlythroughPassesThroughWideHeroAndOpticsAndHoldsItsEnds) {
  const CameraPresets& table = base_camera_presets();
  // The keys sit at 0, 0.58 and 1. Times outside that range, here -0.7 and 1.9, must give the end
  // poses and not extrapolate past them.
  const struct {
    float t;
    const char* at;
  } cases[] = {{0.0f, "cam_wide"}, {0.58f, "cam_hero"}, {1.0f, "cam_optics"}, {-0.7f, "cam_wide"}, {1.9f, "cam_optics"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    const auto pose = flythrough_pose(table, c.t);
    ASSERT_TRUE(pose.has_value());
    expect_pose(*pose, table.at(c.at));
  }
  // Half way in time through the first leg is half way in the eased blend.
  const auto mid = flythrough_pose(table, 0.29f);
  // Stops the test here when there is no pose, since the next line reads through the optional.
  ASSERT_TRUE(mid.has_value());
  // 0.29 is half of 0.58, and the ease maps 0.5 to 0.5, so the field of view is the plain mean of
  // 56 and 44, which is 50.
  EXPECT_NEAR(mid->fov, 0.5f * (56.0f + 44.0f), 1e-4f);
}

TEST(StudyRoomBase, AFlythroughFollowsARoomsOwnPresetsAndNeedsAllThree) {
  CameraPresets own = base_camera_presets();
  // Replaces one preset in a copy of the base table, so the pose at 0.58 can only match if the
  // function reads the table it is given and not the base one.
  own["cam_hero"] = {{1.0f, 2.0f, 3.0f}, {0.0f, 2.0f, 0.0f}, 50.0f, 0.0f};
  expect_pose(*flythrough_pose(own, 0.58f), own.at("cam_hero"));
  own.erase("cam_optics");
  // At 0.2 the camera is still between the wide and hero keys, yet the missing optics preset
  // already gives an empty result: the whole path is refused, not just the leg that needs it.
  EXPECT_FALSE(flythrough_pose(own, 0.2f).has_value());
}

TEST(StudyRoomBase, SmoothstepEasesBetweenItsEdges) {
  // Inside the edges the curve is 3x² - 2x³. At 0.25 that is 0.1875 - 0.03125 = 0.15625, which a
  // linear ramp would miss, and inputs beyond the edges clamp to 0 and 1.
  const std::map<float, float> cases{{-1.0f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.15625f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {2.0f, 1.0f}};
  for (const auto& [x, want] : cases) EXPECT_NEAR(smoothstep_edges(0.0f, 1.0f, x), want, 1e-6f) << x;
}

TEST(StudyRoomBase, CandleFlickerStaysWithinItsBandAndVaries) {
  // Both trackers start outside the band on the wrong side, 2 for the minimum and 0 for the
  // maximum, so the first sample replaces them.
  float low = 2.0f;
  float high = 0.0f;
  for (int step = 0; step < 20000; ++step) {
    // Time and phase advance together at different rates, reaching about 26 and 7400, so the
    // samples cover many combinations of the two.
    const float tau = step * 0.0013f;
    const float phase = step * 0.37f;
    const float f = candle_flicker(tau, phase);
    low = std::min(low, f);
    high = std::max(high, f);
  }
  EXPECT_GE(low, 0.83f - 1e-5f);
  EXPECT_LE(high, 1.03f + 1e-5f);
  // The band checks above would also pass for a constant. These two require the flicker to come
  // close to the bottom of the band and to rise above 1.
  EXPECT_LT(low, 0.86f);
  EXPECT_GT(high, 1.0f);
  // With time and phase both zero the result is the middle of the band, (0.83 + 1.03) / 2 = 0.93.
  EXPECT_NEAR(candle_flicker(0.0f, 0.0f), 0.93f, 1e-6f);
}

TEST(StudyRoomBase, TheRoomMakesItsOwnGateUnlessOneIsHandedInAndItIsNotAsked) {
  // The full truth table: a room builds its own gate when `internal` is set or when no gate was
  // given. With both `internal` and a gate, `internal` wins.
  const struct {
    bool internal;
    bool has_gate;
    bool own;
  } cases[] = {{false, true, false}, {false, false, true}, {true, true, true}, {true, false, true}};
  for (const auto& c : cases) EXPECT_EQ(builds_own_gate(c.internal, c.has_gate), c.own) << c.internal << c.has_gate;
}

TEST(StudyRoomBase, EveryVisualEndsOnExactlyTheStudioLayer) {
  Node3D room("Room");
  auto* mesh = room.make_child<MeshInstance>("Mesh");
  // Starts with extra bits beside the studio one, so merely OR-ing the studio layer in would leave
  // those bits set and fail.
  mesh->set_layers(1u | (1u << 3) | kStudioLayer);
  // A plain node with no layers of its own. The sweep has to pass through it to reach the mesh and
  // the light below.
  auto* holder = room.make_child<Node3D>("Holder");
  auto* deep = holder->make_child<MeshInstance>("Deep");
  deep->set_layers(1u << 19);
  auto* light = holder->make_child<Light>(Light::Kind::Omni, "Candle");
  light->set_cull_mask(0xffffffffu);
  auto* probe = room.make_child<ReflectionProbe>("Probe");
  probe->set_cull_mask(1u);

  put_on_studio_layer(room);

  // The casts give the braced list a single element type, which the range-for needs to deduce it
  // from four pointers of different classes.
  for (const VisualInstance* v : {static_cast<VisualInstance*>(mesh), static_cast<VisualInstance*>(deep),
                                  static_cast<VisualInstance*>(light), static_cast<VisualInstance*>(probe)})
    EXPECT_EQ(v->layers(), kStudioLayer) << v->name();
  // Lights and probes carry a cull mask besides their own layers, and both must be narrowed.
  // Changing only the layers would leave this light acting on every layer.
  EXPECT_EQ(light->cull_mask(), kStudioLayer);
  EXPECT_EQ(probe->cull_mask(), kStudioLayer);
}

TEST(StudyRoomBase, FoldersComeFromTheVariableThenBesideTheProjectThenHome) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(::testing::TempDir()) / "study_folders";
  // Clears what an earlier, interrupted run may have left, since the lookup depends on which
  // folders exist.
  fs::remove_all(base);
  fs::create_directories(base / "app");
  // Gives the library folder a real place beside the project folder `app`. No counterpart is
  // created for the shared assets, which is what lets the later step fall through to the home
  // folder.
  fs::create_directories(base / ".work/ad-assets/study");
  std::map<std::string, std::string> vars{{"HOME", "/home/someone"},
                                          {"ORVANE_STUDY_SHARED_ASSETS", " /given/shared "},
                                          {"ORVANE_STUDY_LIBRARY_ASSETS", ""}};
  // Captures `vars` by reference, so the later erase is visible through the same lookup, and the
  // process environment plays no part in this test.
  const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  const StudyFolders got = resolve_study_folders(env, (base / "app").string());
  EXPECT_EQ(got.shared_assets, " /given/shared ");  // verbatim, not trimmed
  // Paths are compared as text, so the expected one is normalised; a result that still held a `..`
  // step out of `app` would not match.
  EXPECT_EQ(got.study_library, (base / ".work/ad-assets/study").lexically_normal().string());

  // With the variable gone and no shared folder beside the project, only the path under HOME is
  // left. That path is returned although this test never creates it.
  vars.erase("ORVANE_STUDY_SHARED_ASSETS");
  const StudyFolders fallback = resolve_study_folders(env, (base / "app").string());
  EXPECT_EQ(fallback.shared_assets, "/home/someone/orvane-reality/.work/ad-assets/study_lab/shared");
  fs::remove_all(base);
}

TEST(StudyRoomBase, AVariableChangedAfterTheFirstLoadIsNotSeen) {
  ::setenv("ORVANE_STUDY_LIBRARY_ASSETS", "/first/library", 1);
  // Kept as a copy and not compared with "/first/library", because an earlier call in the same
  // process may already have fixed the folders. The rule tested is that later calls return what
  // the first one did.
  const std::string first = study_folders().study_library;
  ::setenv("ORVANE_STUDY_LIBRARY_ASSETS", "/second/library", 1);
  EXPECT_EQ(study_folders().study_library, first);
  EXPECT_NE(study_folders().study_library, "/second/library");
  ::unsetenv("ORVANE_STUDY_LIBRARY_ASSETS");
}

// ---- The rooms' renderer settings and environments: base plus differences ----

// Every environment field a study room or its base sets, read as a number
// (enums and flags as their values, colours as their packed rgba).
struct EnvField {
  // Doubles as the key into the expected maps, so the spelling there must match exactly.
  const char* name;
  // A plain function pointer is enough because the getters below capture nothing.
  double (*get)(const Environment&);
};
// Stringises the member name, so the label and the member read can't drift apart.
#define ORV_ENV_FIELD(f) EnvField{#f, [](const Environment& e) { return double(e.f); }}
#define ORV_ENV_ENUM(f) EnvField{#f, [](const Environment& e) { return double(static_cast<int>(e.f)); }}
#define ORV_ENV_COLOR(f) EnvField{#f, [](const Environment& e) { return double(e.f.to_rgba32()); }}
// Adjacent literals join into the key, for example `glow_levels[3]` for index 3.
#define ORV_ENV_GLOW(i) EnvField{"glow_levels[" #i "]", [](const Environment& e) { return double(e.glow_levels[i]); }}
// A field left out of this table isn't compared at all, so a setting newly used by a room or the
// base needs a row here as well as in the expected maps.
const EnvField kEnvFields[] = {
    ORV_ENV_ENUM(background), ORV_ENV_ENUM(ambient_source), ORV_ENV_FIELD(ambient_sky_contribution),
    ORV_ENV_COLOR(ambient_color), ORV_ENV_FIELD(ambient_energy), ORV_ENV_ENUM(reflection_source),
    ORV_ENV_ENUM(tonemap), ORV_ENV_FIELD(tonemap_exposure), ORV_ENV_FIELD(tonemap_white),
    ORV_ENV_FIELD(tonemap_agx_contrast), ORV_ENV_FIELD(adjustment_enabled), ORV_ENV_FIELD(adjustment_brightness),
    ORV_ENV_FIELD(adjustment_contrast), ORV_ENV_FIELD(adjustment_saturation), ORV_ENV_FIELD(glow_enabled),
    ORV_ENV_FIELD(glow_normalized), ORV_ENV_ENUM(glow_blend), ORV_ENV_FIELD(glow_hdr_threshold),
    ORV_ENV_FIELD(glow_hdr_scale), ORV_ENV_FIELD(glow_hdr_luminance_cap), ORV_ENV_FIELD(glow_intensity),
    ORV_ENV_FIELD(glow_strength), ORV_ENV_FIELD(glow_bloom), ORV_ENV_GLOW(0), ORV_ENV_GLOW(1), ORV_ENV_GLOW(2),
    ORV_ENV_GLOW(3), ORV_ENV_GLOW(4), ORV_ENV_GLOW(5), ORV_ENV_GLOW(6),
    // Drawn by the forward renderer only.
    ORV_ENV_FIELD(ssao_enabled), ORV_ENV_FIELD(ssao_radius), ORV_ENV_FIELD(ssao_intensity), ORV_ENV_FIELD(ssao_power),
    ORV_ENV_FIELD(ssao_detail), ORV_ENV_FIELD(ssao_light_affect), ORV_ENV_FIELD(ssil_enabled),
    ORV_ENV_FIELD(ssil_radius), ORV_ENV_FIELD(ssil_intensity), ORV_ENV_FIELD(ssil_sharpness),
    ORV_ENV_FIELD(ssr_enabled), ORV_ENV_FIELD(ssr_max_steps), ORV_ENV_FIELD(ssr_fade_in), ORV_ENV_FIELD(ssr_fade_out),
    ORV_ENV_FIELD(ssr_depth_tolerance), ORV_ENV_FIELD(volumetric_fog_enabled), ORV_ENV_FIELD(volumetric_fog_density),
    ORV_ENV_FIELD(volumetric_fog_length), ORV_ENV_COLOR(volumetric_fog_albedo),
    ORV_ENV_FIELD(volumetric_fog_anisotropy), ORV_ENV_FIELD(volumetric_fog_gi_inject),
    ORV_ENV_FIELD(volumetric_fog_temporal_reprojection),
    // Set by rooms only.
    ORV_ENV_FIELD(volumetric_fog_ambient_inject), ORV_ENV_FIELD(volumetric_fog_sky_affect), ORV_ENV_FIELD(fog_enabled),
    ORV_ENV_ENUM(fog_mode), ORV_ENV_FIELD(fog_depth_begin), ORV_ENV_FIELD(fog_depth_end),
    ORV_ENV_FIELD(fog_depth_curve), ORV_ENV_COLOR(fog_light_color), ORV_ENV_FIELD(fog_sky_affect)};
#undef ORV_ENV_FIELD
#undef ORV_ENV_ENUM
#undef ORV_ENV_COLOR
#undef ORV_ENV_GLOW

using EnvValues = std::map<std::string, double>;
// Adds an opaque alpha in the low byte to match the packed form: 0x1e2b42 becomes 0x1e2b42ff. A
// double holds any 32-bit value exactly, so equality still works.
double rgba(std::uint32_t rgb) { return double((rgb << 8) | 0xffu); }
double as(auto e) { return double(static_cast<int>(e)); }

// The values every room had from the base, as they stood when the rooms set
// their own on top.
const EnvValues& base_values() {
  // The `f` suffixes matter. Fields are floats widened to double and compared with exact equality,
  // and 0.55f widened is not the same number as the double 0.55.
  static const EnvValues values{
      {"background", as(BackgroundMode::Sky)}, {"ambient_source", as(AmbientSource::Sky)},
      {"ambient_sky_contribution", 0.55f}, {"ambient_color", rgba(0x1e2b42)}, {"ambient_energy", 0.12f},
      {"reflection_source", as(ReflectionSource::Sky)}, {"tonemap", as(ToneMapper::AgX)},
      {"tonemap_exposure", 0.94f}, {"tonemap_white", 8.5f}, {"tonemap_agx_contrast", 1.26f},
      {"adjustment_enabled", 1}, {"adjustment_brightness", 1.0f}, {"adjustment_contrast", 1.07f},
      {"adjustment_saturation", 1.08f}, {"glow_enabled", 1}, {"glow_normalized", 1},
      {"glow_blend", as(GlowBlendMode::Screen)}, {"glow_hdr_threshold", 1.15f}, {"glow_hdr_scale", 1.35f},
      {"glow_hdr_luminance_cap", 8.0f}, {"glow_intensity", 0.34f}, {"glow_strength", 0.85f}, {"glow_bloom", 0.04f},
      {"glow_levels[0]", 0.72f}, {"glow_levels[1]", 0.48f}, {"glow_levels[2]", 0.26f}, {"glow_levels[3]", 0.12f},
      {"glow_levels[4]", 0.04f}, {"glow_levels[5]", 0.0f}, {"glow_levels[6]", 0.0f}};
  return values;
}
// Shares no key with the base values, so the order in which these two are overlaid makes no
// difference.
const EnvValues& forward_base_values() {
  static const EnvValues values{
      {"ssao_enabled", 1}, {"ssao_radius", 0.55f}, {"ssao_intensity", 1.45f}, {"ssao_power", 1.4f},
      {"ssao_detail", 0.65f}, {"ssao_light_affect", 0.35f}, {"ssil_enabled", 1}, {"ssil_radius", 2.2f},
      {"ssil_intensity", 0.42f}, {"ssil_sharpness", 0.94f}, {"ssr_enabled", 1}, {"ssr_max_steps", 80},
      {"ssr_fade_in", 0.14f}, {"ssr_fade_out", 1.8f}, {"ssr_depth_tolerance", 0.18f},
      {"volumetric_fog_enabled", 1}, {"volumetric_fog_density", 0.0052f}, {"volumetric_fog_length", 14.0f},
      {"volumetric_fog_albedo", rgba(0xa8c4e8)}, {"volumetric_fog_anisotropy", 0.68f},
      {"volumetric_fog_gi_inject", 0.06f}, {"volumetric_fog_temporal_reprojection", 0}};
  return values;
}

// What `env` holds against `want` overlaid on a default environment, field by field.
void expect_environment(const Environment& env, const EnvValues& want) {
  // Supplies the expected value for each field that `want` doesn't name, so a setting changed by
  // accident fails just as a wrong one does.
  const Environment fresh;
  for (const EnvField& f : kEnvFields) {
    const auto it = want.find(f.name);
    const double expected = it != want.end() ? it->second : f.get(fresh);
    EXPECT_EQ(f.get(env), expected) << f.name;
  }
  // Guards the maps themselves: the loop above only looks up names from the table, so a misspelt
  // key in `want` would otherwise be ignored without a sound.
  for (const auto& [name, value] : want)
    EXPECT_TRUE(std::any_of(std::begin(kEnvFields), std::end(kEnvFields), [&](const EnvField& f) { return f.name == name; }))
        << name << " is not a field the table reads";
}

// Later layers win on a shared key. The result is a new map, so the static tables passed by
// pointer are left untouched.
EnvValues overlaid(std::initializer_list<const EnvValues*> layers) {
  EnvValues out;
  for (const EnvValues* layer : layers)
    for (const auto& [name, value] : *layer) out[name] = value;
  return out;
}

TEST(StudyRoomPresets, TheBaseEnvironmentLeavesTheForwardOnlyLooksToTheForwardRenderer) {
  Environment compat;
  // With the flag false, the ambient occlusion, reflection and volumetric fog fields must stay at
  // their defaults, since `base_values` doesn't name them.
  study_environment_base(compat, false);
  expect_environment(compat, base_values());
  Environment forward;
  study_environment_base(forward, true);
  expect_environment(forward, overlaid({&base_values(), &forward_base_values()}));
}

TEST(StudyRoomPresets, EachRoomChangesOnlyItsOwnFieldsOfTheBaseEnvironment) {
  // These maps list what a room sets over the base; fields not named are expected to keep the base
  // value. Observatory, for instance, raises the exposure from 0.94 to 1.24 but keeps the white
  // point of 8.5.
  const EnvValues observatory{{"ambient_source", as(AmbientSource::Color)}, {"ambient_color", rgba(0x7c91b2)},
                              {"ambient_energy", 0.44f}, {"ambient_sky_contribution", 0.0f},
                              {"tonemap_exposure", 1.24f}, {"volumetric_fog_density", 0.0038f},
                              {"volumetric_fog_ambient_inject", 0.14f}, {"glow_intensity", 0.22f},
                              {"ssil_enabled", 0}, {"ssr_max_steps", 40}};
  const EnvValues veruz{{"ambient_source", as(AmbientSource::Color)}, {"ambient_color", rgba(0x9fb0c8)},
                        {"ambient_energy", 0.19f}, {"ambient_sky_contribution", 0.0f}, {"tonemap_exposure", 0.95f},
                        {"volumetric_fog_density", 0.0024f}, {"ssao_intensity", 0.85f}, {"ssil_enabled", 0},
                        {"ssr_max_steps", 56}};
  const EnvValues conservatory{
      {"ambient_source", as(AmbientSource::Color)}, {"ambient_color", rgba(0xafc4ce)}, {"ambient_energy", 0.235f},
      {"ambient_sky_contribution", 0.35f}, {"tonemap", as(ToneMapper::AgX)}, {"tonemap_agx_contrast", 1.22f},
      {"tonemap_exposure", 1.0f}, {"adjustment_contrast", 1.0f}, {"adjustment_saturation", 1.03f},
      {"glow_intensity", 0.22f}, {"volumetric_fog_density", 0.0032f}, {"volumetric_fog_length", 19.0f},
      {"volumetric_fog_sky_affect", 0.12f}, {"volumetric_fog_ambient_inject", 0.23f},
      {"volumetric_fog_anisotropy", 0.4f}, {"ssr_max_steps", 44}, {"ssao_radius", 0.19f}, {"ssao_detail", 0.83f},
      {"ssao_light_affect", 0.42f}};
  const EnvValues belfry{
      {"ambient_source", as(AmbientSource::Color)}, {"ambient_color", rgba(0xb5bfcc)},
      {"ambient_sky_contribution", 0.0f}, {"ambient_energy", 0.07f}, {"tonemap_exposure", 1.14f},
      {"tonemap_agx_contrast", 1.06f}, {"adjustment_saturation", 0.98f}, {"volumetric_fog_density", 0.0045f},
      {"volumetric_fog_ambient_inject", 0.055f}, {"volumetric_fog_sky_affect", 0.04f},
      {"volumetric_fog_anisotropy", 0.49f}, {"ssil_intensity", 0.29f}, {"ssao_radius", 0.28f},
      {"ssao_detail", 0.84f}, {"ssao_light_affect", 0.48f}, {"ssr_max_steps", 48}, {"fog_enabled", 1},
      {"fog_mode", as(FogMode::Depth)}, {"fog_depth_begin", 9.0f}, {"fog_depth_end", 63.0f},
      {"fog_depth_curve", 1.3f}, {"fog_light_color", rgba(0x2e415d)}, {"fog_sky_affect", 0.12f}};
  // Laid over the belfry map, not used alone: the step count goes from the base's 80 to 48 and
  // then to 32 in the headset, while the other belfry values stay.
  const EnvValues belfry_headset{{"ssr_max_steps", 32}};
  const struct {
    const char* room;
    // Belfry's function takes an extra flag, so it is wrapped in lambdas without captures, which
    // convert to this pointer type.
    void (*apply)(Environment&);
    // Points at the maps above in the order they apply, with the last one winning.
    std::vector<const EnvValues*> own;
  } rooms[] = {
      {"observatory", ObservatoryRoom::environment_over_base, {&observatory}},
      {"veruz", VeruzRoom::environment_over_base, {&veruz}},
      {"conservatory", ConservatoryRoom::environment_over_base, {&conservatory}},
      {"belfry", [](Environment& e) { BelfryRoom::environment_over_base(e, false); }, {&belfry}},
      {"belfry in the headset", [](Environment& e) { BelfryRoom::environment_over_base(e, true); },
       {&belfry, &belfry_headset}},
  };
  for (const auto& r : rooms) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(std::string(r.room) + (forward ? " on the forward renderer" : " on the compatibility renderer"));
      Environment env;
      study_environment_base(env, forward);
      r.apply(env);
      // This is a copy in both cases, so writing the room's values into it doesn't alter the
      // static base map used by the next pass.
      EnvValues want = forward ? overlaid({&base_values(), &forward_base_values()}) : base_values();
      // Room values are expected on both renderers, even for fields the base sets only for the
      // forward one. On the compatibility renderer observatory still ends with 40 reflection
      // steps, while `ssr_enabled` keeps its default.
      for (const EnvValues* layer : r.own)
        for (const auto& [name, value] : *layer) want[name] = value;
      expect_environment(env, want);
    }
  }
}

TEST(StudyRoomPresets, TheRendererBaseAndTheGlasshouseDifferences) {
  const RenderSettings fresh;
  RenderSettings rs;
  study_room_render_base(rs);
  EXPECT_EQ(rs.subsurface_scattering_quality, RenderSettings::Quality::High);
  EXPECT_EQ(rs.subsurface_scattering_scale, 0.042f);
  EXPECT_EQ(rs.subsurface_scattering_depth_scale, 0.014f);
  // The base must leave these two qualities as a fresh settings object has them.
  EXPECT_EQ(rs.ssao_quality, fresh.ssao_quality);
  EXPECT_EQ(rs.soft_shadow_filter_quality, fresh.soft_shadow_filter_quality);
  // Runs on the settings the base has already filled, so the checks below show that the quality
  // survives while the two scales drop from 0.042 to 0.012 and from 0.014 to 0.008.
  ConservatoryRoom::render_over_base(rs);
  EXPECT_EQ(rs.subsurface_scattering_quality, RenderSettings::Quality::High);
  EXPECT_EQ(rs.subsurface_scattering_scale, 0.012f);
  EXPECT_EQ(rs.subsurface_scattering_depth_scale, 0.008f);
}

TEST(StudyRoomPresets, ABuiltRoomOnTheBaseHoldsTheBasePresets) {
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "compatibility");
    test::StudyRoomScene<> s(forward);
    // Taken by value before the build. A reference would follow the server's settings and make the
    // comparison below meaningless.
    const RenderSettings before = RenderServer::of(s.t.tree()).settings();
    s.room->build_room();
    ASSERT_NE(s.room->environment, nullptr);
    expect_environment(*s.room->environment,
                       forward ? overlaid({&base_values(), &forward_base_values()}) : base_values());
    // Checked separately because the field table reads numbers only and has no row for the sky.
    EXPECT_NE(s.room->environment->sky, nullptr);
    const RenderSettings& rs = RenderServer::of(s.t.tree()).settings();
    // Building a room writes the subsurface settings only on the forward renderer; on the other
    // one they must equal what was there before.
    EXPECT_EQ(rs.subsurface_scattering_scale, forward ? 0.042f : before.subsurface_scattering_scale);
    EXPECT_EQ(rs.subsurface_scattering_quality,
              forward ? RenderSettings::Quality::High : before.subsurface_scattering_quality);
  }
}

}  // namespace
}  // namespace orv::shell
