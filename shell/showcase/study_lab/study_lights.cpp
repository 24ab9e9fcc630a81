// The study's light and atmosphere builders: candle flames with their
// flickering lights, the moonlit window, the moonbeam shaft, the condenser's
// caustic beam, dust motes, reflection probes and GI volumes.
#include <algorithm>
#include <cmath>

#include "engine/math/color_codes.h"
#include "engine/math/rng.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/reflection_probe.h"
#include "engine/scene/voxel_gi.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::shell {

namespace {

// A frame whose y axis runs along the unit direction `d`, centred on `mid`:
// a cone laid along a segment.
Transform3D segment_frame(const Vec3& d, const Vec3& mid) {
  // Crossing with up fails as d nears the vertical, where the product shrinks to zero, so -z takes
  // over past 0.95. At the limit the product is still about 0.31 long, enough to normalise.
  const Vec3 reference = std::abs(d.y) > 0.95f ? Vec3(0.0f, 0.0f, -1.0f) : Vec3(0.0f, 1.0f, 0.0f);
  const Vec3 right = normalized(glm::cross(reference, d));
  const Vec3 forward = normalized(glm::cross(d, right));
  return Transform3D(Basis(right, d, forward), mid);
}

// An open cone (no caps) along +y: `top` radius at the +y end.
std::shared_ptr<Mesh> open_cone(int sides, float height, float top, float bottom) {
  primitives::CylinderShape shape;
  shape.radial_segments = sides;
  shape.rings = 1;
  shape.height = height;
  shape.top_radius = top;
  shape.bottom_radius = bottom;
  shape.cap_top = false;
  shape.cap_bottom = false;
  return primitives::cylinder(shape);
}

}  // namespace

// The flame quad and both offsets keep their size whatever scale_val is; only the light's source
// size grows with it. The flame's material is registered before the energy test, so a glint
// without a light is registered too.
void StudyRoomBase::_attach_flame_and_light(Node3D& parent, const Vec3& local_wick, float scale_val, float energy,
                                            float reach, bool cast_shadow, float phase) {
  auto flame_material = study_material(CandleFlameShader);
  flame_material->set_parameter("phase", phase);
  _animated_materials.push_back(flame_material);
  primitives::QuadShape quad;
  quad.size = Vec2(0.024f, 0.048f);
  auto* flame = parent.make_child<MeshInstance>(primitives::quad(quad), "CandleFlame");
  flame->set_material_override(flame_material);
  // Centred 0.016 above the wick, the 0.048 tall quad runs from 0.008 below it to 0.040 above.
  flame->set_position(local_wick + Vec3(0.0f, 0.016f, 0.0f));
  flame->set_cast_shadow(ShadowCasting::Off);
  // A flame that gives no light is a glint only: no light to flicker.
  if (energy <= 0.001f) return;
  auto* light = parent.make_child<Light>(Light::Kind::Omni, "CandleLight");
  light->set_position(local_wick + Vec3(0.0f, 0.048f, 0.0f));
  light->color = color_from_rgb24(0xff983c);
  light->energy = energy;
  light->range = reach;
  light->attenuation = 1.65f;
  light->size = 0.012f * scale_val;
  light->specular = 0.42f;
  light->shadow_enabled = cast_shadow;
  light->shadow_bias = 0.03f;
  light->shadow_blur = 2.6f;
  light->volumetric_fog_energy = 0.2f;
  // The record keeps the starting energy and the phase also given to the flame shader, so a later
  // change to light->energy leaves this base value as it was.
  _candle_lights.push_back({light, energy, phase});
}

// The beam becomes a child of the room and not of prop, and is placed once in world space, so prop
// must already be in position and the beam does not follow it afterwards.
void StudyRoomBase::add_caustic_beam(Node3D& prop, const Vec3& aim_world, float scale_val) {
  const Vec3 centre = prop.to_global(Vec3(0.0f, 0.156f, 0.0f));
  const Vec3 span = aim_world - centre;
  const float reach = length(span);
  // Written as a negated range so that a NaN distance is refused as well. Nothing is created or
  // registered outside the range.
  if (!(reach > 0.1f && reach < 1.2f)) return;
  const Vec3 d = span / reach;
  const float skin = 0.056f * scale_val;
  const Vec3 start = centre + d * skin;
  // With scale 1 and an aim 0.3 away, the beam starts 0.056 out and is 0.244 long. The floor of
  // 0.04 matters for large globes: at scale 1.5 and 0.11 away only 0.026 would be left.
  const float beam_length = std::max(0.04f, reach - skin);
  auto material = study_material(CausticBeamShader);
  material->set_parameter("beam_energy", 0.52f);
  _animated_materials.push_back(material);
  // The narrow end is the +y end, which segment_frame turns toward the aim point, so the light
  // tapers as it gets there.
  auto* beam = make_child<MeshInstance>(open_cone(24, beam_length, 0.012f, 0.032f * scale_val), "CondenserCausticBeam");
  beam->set_material_override(material);
  beam->set_cast_shadow(ShadowCasting::Off);
  beam->set_global_transform(segment_frame(d, (start + aim_world) * 0.5f));
}

Light* StudyRoomBase::add_area_window_light(Node3D& parent, const Vec3& at, const Vec3& look_target, const Vec2& size_xy,
                                            const Color& color, float energy, float reach, bool shadows,
                                            float fog_energy) {
  auto* light = parent.make_child<Light>(Light::Kind::Area, "AreaWindowMoonlight");
  light->set_position(at);
  light->area_size = size_xy;
  light->range = reach;
  light->attenuation = 1.15f;
  light->area_normalize_energy = false;
  light->color = color;
  light->energy = energy;
  light->volumetric_fog_energy = fog_energy;
  light->shadow_enabled = shadows;
  light->shadow_bias = 0.03f;
  light->shadow_blur = 2.2f;
  light->set_cull_mask(STUDIO_LAYER);
  // The emitting face (-z) turns toward the target, a point of the parent.
  const Vec3 target = parent.to_global(look_target);
  // A target at the light's own position gives no direction; the light then keeps the orientation
  // it was created with.
  if (length(target - light->global_position()) > 1e-5f) light->look_at(target);
  return light;
}

MeshInstance* StudyRoomBase::add_moonbeam_shaft(Node3D& parent, const Vec3& from_pos, const Vec3& to_pos,
                                                float top_radius, float bottom_radius, float energy, const Color& tint) {
  const Vec3 span = to_pos - from_pos;
  const float reach = length(span);
  // Equal end points have no direction; straight down avoids dividing by zero and still gives
  // segment_frame the unit vector it needs.
  const Vec3 d = reach > 1e-6f ? span / reach : Vec3(0.0f, -1.0f, 0.0f);
  auto material = study_material(MoonbeamShaftShader);
  material->set_parameter("shaft_color", tint);
  material->set_parameter("shaft_energy", energy);
  _animated_materials.push_back(material);
  // The cone's +y end lies at `to_pos`: the window's radius goes to its
  // other end, so the shaft is `top_radius` wide at the window.
  auto* shaft = parent.make_child<MeshInstance>(open_cone(32, reach, bottom_radius, top_radius), "MoonbeamShaft");
  shaft->set_material_override(material);
  shaft->set_cast_shadow(ShadowCasting::Off);
  shaft->set_global_transform(segment_frame(d, (from_pos + to_pos) * 0.5f));
  return shaft;
}

MultiMeshInstance* StudyRoomBase::add_dust_motes(Node3D& parent, const Vec3& center, const Vec3& extents, int count,
                                                 const Color& tint) {
  count = std::max(0, count);
  primitives::SphereShape sphere;
  sphere.radius = 0.0022f;
  sphere.height = 0.0044f;
  sphere.radial_segments = 6;
  sphere.rings = 4;
  auto batch = std::make_shared<MultiMesh>();
  batch->set_mesh(primitives::sphere(sphere));
  batch->set_instance_count(count);
  // The seed depends on count alone: 48 motes give 1722 and the same cloud each time, while a
  // changed count scatters them all anew.
  Rng rng(std::uint64_t(1674 + count));
  for (int i = 0; i < count; ++i) {
    // Four separate draws keep x, y, z and scale in a fixed order. As arguments of one call they
    // could be evaluated in another order and alter the cloud.
    const auto x = float(rng.randf_range(-extents.x, extents.x));
    const auto y = float(rng.randf_range(-extents.y, extents.y));
    const auto z = float(rng.randf_range(-extents.z, extents.z));
    const auto s = float(rng.randf_range(0.45, 1.35));
    batch->set_instance_transform(i, Transform3D(Basis::from_scale(Vec3(s)), Vec3(x, y, z)));
  }
  auto material = std::make_shared<StandardMaterial>();
  material->shading = ShadingMode::Unshaded;
  material->transparency = Transparency::Alpha;
  material->blend = BlendMode::Add;
  // The tint's own alpha is ignored in favour of 0.34.
  material->albedo_color = Color(tint.r, tint.g, tint.b, 0.34f);
  auto* dust = parent.make_child<MultiMeshInstance>(batch, "DustMotes");
  dust->set_position(center);
  dust->set_material_override(material);
  dust->set_cast_shadow(ShadowCasting::Off);
  _dust_nodes.push_back({dust, center});
  return dust;
}

ReflectionProbe* StudyRoomBase::add_reflection_probe(Node3D& parent, const Vec3& at, const Vec3& size_vec,
                                                     float intensity, bool interior) {
  auto* probe = parent.make_child<ReflectionProbe>();
  probe->set_position(at);
  probe->size = size_vec;
  probe->box_projection = true;
  probe->interior = interior;
  probe->intensity = intensity;
  // One capture only, so lights or materials changed afterwards do not show in the reflections.
  probe->update_mode = ProbeUpdateMode::Once;
  probe->set_cull_mask(STUDIO_LAYER);
  return probe;
}

VoxelGI* StudyRoomBase::add_voxel_gi(Node3D& parent, const Vec3& at, const Vec3& size_vec, int subdiv) {
  auto* volume = parent.make_child<VoxelGI>("RoomVoxelGI");
  volume->set_position(at);
  volume->size = size_vec;
  // Rounds up to the next supported grid: 65 gives S128 and 256 stays S256. Values under 64 become
  // S64 and those over 512 stop at S512.
  volume->subdiv = subdiv <= 64 ? VoxelGISubdiv::S64
                   : subdiv <= 128 ? VoxelGISubdiv::S128
                   : subdiv <= 256 ? VoxelGISubdiv::S256
                                   : VoxelGISubdiv::S512;
  return volume;
}

}  // namespace orv::shell
