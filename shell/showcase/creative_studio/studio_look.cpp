// The studio's look: the cathedral's atmosphere restyled as the study's air,
// the optical condenser under the cell, the spot and omni rig, the
// reflection probe, the window's leaded-glass moonlight, the teacher and its
// voice, and the code rain beyond the door.
#include <cmath>

#include "engine/audio/sound_player.h"
#include "engine/core/scene_tree.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/render_backend.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/creative_studio/dna_meshes.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/studio_room.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/creative_studio/study_patina.h"

namespace orv::shell {

using molecular::srgb;

namespace {

// Without a tree there is no backend to ask, so the answer is false and callers take the reduced
// settings.
bool full_featured(SceneTree* tree) {
  return tree && RenderServer::of(*tree).backend().identity().renderer_class == RendererClass::Forward;
}

// Null when the environment has no sky or its sky uses another kind of material, so callers test
// the result before writing uniforms.
std::shared_ptr<ShaderMaterial> sky_material(const Environment& env) {
  return env.sky ? std::dynamic_pointer_cast<ShaderMaterial>(env.sky->material) : nullptr;
}

// Hangs one shadowless part of the condenser on the parent's y axis, `height` above its origin.
MeshInstance* piece(Node3D& parent, const std::string& name, std::shared_ptr<Mesh> shape,
                    std::shared_ptr<ShaderMaterial> material, float height) {
  MeshInstance* node = Geometry::mesh(parent, std::move(shape), std::move(material), Vec3(0.0f, height, 0.0f));
  node->set_name(name);
  node->set_cast_shadow(ShadowCasting::Off);
  return node;
}

}  // namespace

// Restyles the cathedral's own Environment instead of making a second one, so the study and the
// molecular scene share a single object and a change made for one shows in the other. `cathedral`
// must therefore exist before this runs.
void StudioRoom::_build_environment() {
  _studio_environment = cathedral->atmosphere;
  if (!_studio_environment) _studio_environment = cathedral->atmosphere = std::make_shared<Environment>();
  Environment& env = *_studio_environment;
  env.tonemap = ToneMapper::Aces;
  env.tonemap_exposure = 0.96f;
  env.tonemap_white = 5.5f;
  env.glow_enabled = true;
  env.glow_normalized = true;
  env.glow_blend = GlowBlendMode::Screen;
  env.glow_hdr_threshold = 1.65f;
  env.glow_hdr_scale = 1.5f;
  env.glow_hdr_luminance_cap = 4.0f;
  env.glow_intensity = 0.24f;
  env.glow_strength = 0.75f;
  env.glow_bloom = 0.0f;
  env.glow_levels = {0.65f, 0.32f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f};
  env.sdfgi_enabled = false;
  // Ambient occlusion and the subsurface settings below are used with the Forward renderer alone;
  // a room outside a tree counts as not Forward.
  const bool forward = full_featured(tree());
  env.ssao_enabled = forward;
  if (forward) {
    env.ssao_radius = 0.37f;
    env.ssao_intensity = 0.72f;
  }
  env.ssil_enabled = false;
  env.volumetric_fog_enabled = false;
  _reset_study_air();
  // Copied after _reset_study_air, so the duplicate holds the finished study look.
  // _start_transition hands this copy to the voyage, while the shared object may go on changing.
  _study_air = _studio_environment->duplicate();
  if (forward) {
    RenderSettings& rs = RenderServer::of(*tree()).settings();
    // These settings belong to the render server and not to this room, so the previous values are
    // kept for _exit_tree to put back.
    _saved_sss = SubsurfaceScattering{rs.subsurface_scattering_quality, rs.subsurface_scattering_scale,
                                      rs.subsurface_scattering_depth_scale};
    rs.subsurface_scattering_quality = RenderSettings::Quality::High;
    rs.subsurface_scattering_scale = 0.036f;
    rs.subsurface_scattering_depth_scale = 0.012f;
  }
}

// Writes the values that tell the study's air from the molecular one. It runs at build time and
// again from _leave_studio after a dive, so a study value that the dive may alter has to be set
// here to come back.
void StudioRoom::_reset_study_air() {
  Environment& env = *_studio_environment;
  env.background_energy = STUDY_SKY_ENERGY;
  env.ambient_color = srgb("#574943");
  env.ambient_energy = 0.24f;
  env.fog_enabled = false;
  env.fog_density = 0.0f;
  env.fog_light_color = srgb(MolecularCathedral::OCEAN_FOG_COLOR);
  env.fog_sky_affect = MolecularCathedral::OCEAN_FOG_SKY_AFFECT;
  if (auto sky = sky_material(env)) {
    Geometry::set_uniform(*sky, "abyss", srgb("#040f1c"));
    Geometry::set_uniform(*sky, "high_water", srgb("#0c2944"));
  }
}

// Builds the stand under the cell's resting place, with its origin on the table top. It needs
// `_furnishings`, which supplies both the materials and the two lights.
void StudioRoom::_build_condenser() {
  auto* stand = _room->add_child(std::make_unique<Node3D>("OpticalCondenser"));
  const Vec3 rest = _cell_rest();
  stand->set_position(Vec3(rest.x, TABLE_SIZE.y, rest.z));
  auto brass = _furnishings->surface(srgb("#927047"), 0.46f, 0.79f);
  if (brass) Geometry::set_uniform(*brass, "wear_strength", 0.3f);
  auto gold = _furnishings->surface(srgb("#bf9758"), 0.36f, 0.7f);
  auto obsidian = _furnishings->surface(srgb("#141e27"), 0.2f, 0.27f);
  const auto cylinder = [](float top, float bottom, float height, int segments) {
    primitives::CylinderShape shape;
    shape.top_radius = top;
    shape.bottom_radius = bottom;
    shape.height = height;
    shape.radial_segments = segments;
    shape.rings = 0;
    return shape;
  };
  // 0.017 is half the foot's 0.034 height, which sets a centred cylinder's base on the table. The
  // stage, 0.012 tall and centred at 0.039, then spans 0.033 to 0.045 and sinks 0.001 into the
  // foot, leaving no gap between them.
  piece(*stand, "AgedBrassFoot", primitives::cylinder(cylinder(0.113f, 0.134f, 0.034f, 64)), brass, 0.017f);
  piece(*stand, "ObsidianGlassStage", primitives::cylinder(cylinder(0.098f, 0.103f, 0.012f, 64)), obsidian, 0.039f);
  const float radii[3] = {0.127f, 0.114f, 0.104f}, heights[3] = {0.009f, 0.026f, 0.043f};
  for (int i = 0; i < 3; ++i) {
    primitives::TorusShape ring;
    // The two radii lie 0.003 either side of the ring's middle: 0.127 gives a tube from 0.124 to
    // 0.130.
    ring.inner_radius = radii[i] - 0.003f;
    ring.outer_radius = radii[i] + 0.003f;
    ring.rings = 64;
    ring.ring_segments = 10;
    MeshInstance* trim = piece(*stand, "ConcentricBrassTrim", primitives::torus(ring), gold, heights[i]);
    // Scaling y alone flattens the tube from 0.006 to about 0.0038 tall and leaves the ring's
    // radii as they were.
    trim->set_scale(Vec3(1.0f, 0.63f, 1.0f));
  }
  // The twelve studs are merged into one mesh, so they cost one node instead of twelve. They stand
  // 30 degrees apart; i = 3 gives a quarter turn and a stud at about (0, 0, 0.109). With a base
  // radius of 0.004 each covers 0.105 to 0.113, between the stage's edge at 0.103 and the rim of
  // the foot's top.
  DNA::Surface studs;
  const SurfaceArrays stud = primitives::cylinder_arrays(cylinder(0.0034f, 0.004f, 0.004f, 12));
  for (int i = 0; i < 12; ++i) {
    const float a = molecular::TAU * i / 12.0f;
    studs.append_mesh(stud, Transform3D(Basis(), Vec3(0.109f * std::cos(a), 0.0f, 0.109f * std::sin(a))),
                      Color(1, 1, 1, 1));
  }
  piece(*stand, "BrassFasteners", studs.bake(), gold, 0.034f);
  Light* up = _furnishings->omni(stand->position() + Vec3(0.0f, 0.071f, 0.0f), srgb("#f5c87a"), 0.8f, 1.25f);
  if (up) up->set_name("CondenserUplight");
  Light* teal = _furnishings->omni(stand->position() + Vec3(0.0f, 0.057f, 0.025f), srgb("#65d8e8"), 0.2f, 0.64f);
  if (teal) teal->set_name("CondenserTealBounce");
}

// Adds a spot light that affects the studio layer only. `at` and `target` are in the room's
// coordinates, and an empty name becomes "SpotLight".
Light* StudioRoom::_spot(const std::string& name, const Vec3& at, const Vec3& target, const char* color, float energy,
                         float reach, float angle, bool shadows) {
  auto* light = _room->add_child(std::make_unique<Light>(Light::Kind::Spot, name.empty() ? "SpotLight" : name));
  light->color = srgb(color);
  light->energy = energy;
  light->set_cull_mask(STUDIO_LAYER);
  light->range = reach;
  light->spot_angle = angle;
  light->shadow_enabled = shadows;
  // Looking straight down, the usual up vector is parallel to the view direction and gives no
  // orientation, so -z is used instead. The chandelier needs this: its position and target differ
  // in y alone.
  const bool straight_down = at.x == target.x && at.z == target.z;
  light->look_at_from_position(at, target, straight_down ? Vec3(0, 0, -1) : Vec3(0, 1, 0));
  return light;
}

// Places the lights at their resting range and energy. _cache_study records both later as the base
// for scaling and fading, so a light added after that pass would keep its size and brightness
// during the dive.
void StudioRoom::_build_lighting() {
  const Vec3& size = room_dimensions;
  const Vec3 table = _table();
  // Kept in a member because _set_window_projection swaps its projector later. It sits 0.08 in
  // from x = -size.x / 2 and shines towards the room's middle.
  _moonlight = _spot("WindowMoonlight", Vec3(-size.x / 2.0f + 0.08f, 1.98f, 2.65f), Vec3(0.55f, 0.35f, 2.25f),
                     "#9dc0e8", WINDOW_MOONLIGHT_ENERGY, 6.2f, 36.0f, true);
  _moonlight->spot_angle_attenuation = 1.6f;
  _moonlight->shadow_bias = 0.02f;
  _moonlight->shadow_blur = 1.6f;
  _moonlight->volumetric_fog_energy = 2.6f;
  Light* down = _spot("ChandelierDownlight", table + Vec3(0.0f, 2.08f, 0.0f), table + Vec3(0.0f, 0.78f, 0.0f),
                      "#ffad5c", 1.15f, 3.4f, 38.0f, true);
  down->spot_angle_attenuation = 2.2f;
  down->shadow_blur = 2.4f;
  down->volumetric_fog_energy = 0.45f;
  _spot("CabinetCandleBounce", Vec3(size.x / 2.0f - 0.45f, 1.55f, 0.96f), Vec3(1.65f, 1.15f, 0.55f), "#e89952", 0.55f,
        2.45f, 43.0f, false)
      ->volumetric_fog_energy = 0.0f;
  _spot("SpecimenWallBounce", Vec3(-1.05f, 1.5f, 1.65f), Vec3(-1.42f, 1.72f, 0.05f), "#e6a664", 0.52f, 3.25f, 52.0f,
        false)
      ->volumetric_fog_energy = 0.0f;
  if (Light* rim = _furnishings->omni(table + Vec3(0.08f, 1.13f, 0.0f), srgb("#4be2fb"), 0.24f, 0.72f))
    rim->volumetric_fog_energy = 0.0f;
  if (Light* portal = _furnishings->omni(Vec3(0.0f, 1.99f, 0.14f), srgb("#80a6ad"), 0.11f, 0.65f)) {
    portal->set_name("PortalRim");
    portal->attenuation = 2.2f;
    portal->volumetric_fog_energy = 0.0f;
  }
  if (Light* bench = _furnishings->omni(table + Vec3(0.38f, 1.15f, -0.43f), srgb("#ffbb87"), 0.49f, 2.7f))
    bench->set_name("OakWorkbenchBounce");

  _probe = _room->add_child(std::make_unique<ReflectionProbe>());
  // Centred in the room, the box stops 0.05 short of the room's dimensions on each side in x and
  // y, and 0.06 short in z, where it runs from 0.06 to size.z - 0.06.
  _probe->set_position(Vec3(0.0f, size.y / 2.0f, size.z / 2.0f));
  _probe->size = Vec3(size.x - 0.1f, size.y - 0.1f, size.z - 0.12f);
  _probe->box_projection = true;
  _probe->interior = true;
  _probe->set_cull_mask(STUDIO_LAYER);
  _probe->intensity = 0.35f;
}

void StudioRoom::_set_window_projection(bool active) {
  // Returns early when the projector already matches, so the per-frame calls that come through
  // _set_study_visible cost nothing. The same test covers the time before _build_lighting has made
  // the moonlight.
  if (!_moonlight || (_moonlight->projector != nullptr) == active) return;
  _moonlight->set_visible(false);
  _moonlight->projector = active ? StudyPatina::window_projection() : nullptr;
  _moonlight->set_visible(true);
}

// Runs after the gate and the cell exist, since the teacher is built with both. The voice is a
// child of the teacher, 0.07 below its full height, and so moves with it.
void StudioRoom::_build_teacher() {
  _teacher = _room->add_child(std::make_unique<CobaltTeacher>());
  _teacher->set_position(_table() + Vec3(-0.88f, 0.0f, -0.23f));
  _teacher->set_rotation(Vec3(0.0f, 1.06f, 0.0f));
  _voice = _teacher->add_child(std::make_unique<SoundPlayer3D>("TeachingVoice"));
  _voice->set_position(Vec3(0.0f, CobaltTeacher::HEIGHT - 0.07f, 0.0f));
  _teacher->build(_gate, cell, _voice, cell->filament_target());
}

// Builds the backdrop for a room without a live portal. Outside a tree the shader cannot be looked
// up, and the material is made without one.
void StudioRoom::_build_matrix_view() {
  const SceneTree* t = tree();
  auto rain = Geometry::material(t ? Geometry::package_shader(*t, MatrixRainShader) : nullptr);
  if (t) Geometry::set_uniform(*rain, "glyph_atlas", Geometry::package_texture(*t, GlyphAtlas));
  _gate->register_material(rain);
  primitives::QuadShape shape;
  // The quad overshoots the room by 0.5 on each side and 0.3 above and below. Standing 0.3 behind
  // the z = 0 plane, it needs that margin to fill the doorway for a viewer looking out at an
  // angle.
  shape.size = Vec2(room_dimensions.x + 1.0f, room_dimensions.y + 0.6f);
  _matrix_view = Geometry::mesh(*_room, primitives::quad(shape), rain, Vec3(0.0f, room_dimensions.y / 2.0f, -0.3f));
  _matrix_view->set_name("MatrixRainBeyondDoor");
  _matrix_view->set_cast_shadow(ShadowCasting::Off);
  // Stays hidden until _crossed reports the viewer inside, and is hidden again on the way out.
  _matrix_view->set_visible(false);
}

}  // namespace orv::shell
