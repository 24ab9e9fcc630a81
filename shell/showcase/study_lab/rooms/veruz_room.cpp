/*
 * Builds the room around one loaded chamber: its materials are reworked by name, the environment
 * is adjusted, and then the figure, the instruments and the lights are added. The chamber comes
 * first, and if it does not load nothing further is built. Lightmapped replacements are set as
 * surface overrides, while other materials are edited where they are. The instruments then have
 * their brass parts merged to cut down on separate meshes.
 */
#include "shell/showcase/study_lab/rooms/veruz_room.h"

#include <map>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/shader.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"

namespace orv::shell {

namespace {

bool one_of(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name == n) return true;
  }
  return false;
}

bool brass_shaded(const GeometryInstance& part) {
  return StudyRoomBase::uses_shader(part.material_override().get(), StudyRoomBase::AntiqueBrassShader);
}

// Reads the mesh's own material and not the override, so a part's authored name can still be found
// while brass covers it.
std::string first_material_name(const MeshInstance& part) {
  if (!part.mesh() || part.mesh()->surface_count() == 0) return "";
  const auto m = part.mesh()->surface_material(0);
  return m ? m->resource_name() : "";
}

}  // namespace

CameraPresets VeruzRoom::get_camera_presets() const {
  return {
      {"cam_hero", {{-0.02f, 1.32f, 1.66f}, {-0.88f, 1.13f, -0.97f}, 39.5f, 3.0f}},
      {"cam_wide", {{1.31f, 1.58f, 2.21f}, {-0.71f, 1.27f, -1.0f}, 50.0f, 4.2f}},
      {"cam_optics", {{-0.53f, 1.16f, 0.32f}, {-0.89f, 0.925f, -0.6f}, 33.0f, 0.99f}},
      {"cam_vr_eye", {{-0.17f, 1.62f, 1.42f}, {-1.06f, 1.25f, -1.02f}, 66.0f, 0.0f}},
  };
}

std::string VeruzRoom::asset_folder() const {
  return room_asset_folder(room_env(*this), "VERUZ_ASSET_DIR", folders.shared_assets, room_project_dir(), "veruz",
                           {"veruz.glb"});
}

void VeruzRoom::_build_world() {
  const std::string folder = asset_folder();
  Node3D* chamber = load_glb(fs::join(folder, "veruz.glb"), *this, Vec3(0.0f), Vec3(0.0f), 1.0f, "VeruzChamber");
  if (chamber == nullptr) {
    log::error("Veruz chamber could not be loaded from %s", log::escape(folder).c_str());
    return;
  }
  finish_chamber(*chamber, folder);
  environment_over_base(*environment);
  CobaltTeacher* figure = spawn_alabaster_muse(Vec3(-1.75f, 0.0f, -0.57f), 1.31f, SLIDE, 1.25f);
  // The cast also yields null for a node that is not found or is not a light, and the tweak is
  // then skipped.
  if (auto* rim = dynamic_cast<Light*>(figure->find_child("MuseBackCandle"))) rim->color = color_from_rgb24(0x8ab8ff);
  if (auto* key = dynamic_cast<Light*>(figure->find_child("MuseDeskWarmKey"))) {
    key->color = color_from_rgb24(0xff9a3e);
    key->energy = 0.095f;
    key->shadow_enabled = false;
  }
  place_instruments();
  light_the_room();
}

void VeruzRoom::finish_chamber(Node3D& chamber, const std::string& folder) {
  each_mesh_part(chamber, [&](MeshInstance& part) {
    for (int s = 0; s < part.surface_count(); ++s) finish_surface(part, s, folder);
  });
}

// The authored material belongs to the mesh, so an edit made on it shows on each surface that
// shares it. The values set are constants, which gives the same result when a shared material is
// visited again.
void VeruzRoom::finish_surface(MeshInstance& part, int surface, const std::string& folder) {
  auto authored = std::dynamic_pointer_cast<StandardMaterial>(part.mesh()->surface_material(surface));
  if (!authored) return;
  const std::string& name = authored->resource_name();
  const std::string lightmap = fs::join(folder, "indirect.exr");
  std::shared_ptr<ShaderMaterial> replaced;
  if (name == "Limewash") {
    replaced = make_lightmapped_material(color_from_rgb24(0xefe3ce), "", lightmap, Vec2(1.0f), 0.94f, 0.65f, 0.0f, 0.0f, 0.55f, 0.18f);
    if (authored->normal_texture) replaced->set_parameter("normal_tex", authored->normal_texture);
    const std::string plaster = fs::join(folders.study_library, "textures/painted_plaster_wall/arm.jpg");
    if (auto arm = load_texture_cached(plaster)) replaced->set_parameter("arm_tex", std::shared_ptr<Texture>(arm));
    replaced->set_parameter("normal_depth", 0.74f);
    replaced->set_parameter("lightmap_contrast", 1.28f);
  } else if (name == "Pavement") {
    replaced = make_lightmapped_material(Color(1, 1, 1, 1), "", lightmap, Vec2(1.0f), 0.32f, 0.2f, 0.0f, 0.3f, 0.68f, 0.0f);
    if (auto arm = load_texture_cached(fs::join(folder, "marble_arm.png")))
      replaced->set_parameter("arm_tex", std::shared_ptr<Texture>(arm));
  } else if (name == "Soffit") {
    replaced = make_lightmapped_material(color_from_rgb24(0xebdccd), "", lightmap, Vec2(1.0f), 0.66f, 0.42f, 0.0f, 0.0f, 0.64f, 0.18f);
  } else if (one_of(name, {"WaxedWalnut", "QuarterOak"})) {
    authored->albedo_color = color_from_rgb24(0xf1e1cd);
  } else if (one_of(name, {"BrugesWool", "IndigoPile"})) {
    authored->texture_filter = TextureFilter::LinearMipmapAnisotropic;
    if (name == "IndigoPile") {
      authored->albedo_color = color_from_rgb24(0x345c9e);
      authored->roughness = 0.86f;
      authored->rim_enabled = true;
      authored->rim = 0.42f;
      authored->rim_tint = 0.88f;
      authored->backlight_enabled = true;
      authored->backlight = color_from_rgb24(0x244880);
      authored->emission_enabled = true;
      authored->emission = color_from_rgb24(0x0c1d3b);
      authored->emission_energy = 0.38f;
    }
  } else if (name == "Calfskin") {
    authored->vertex_color_use_as_albedo = true;
    // White adds no tint of its own to the vertex colours.
    authored->albedo_color = Color(1, 1, 1, 1);
    authored->roughness = 0.62f;
  } else if (name == "Europa") {
    authored->clearcoat_enabled = false;
    authored->roughness = 0.88f;
    authored->specular = 0.1f;
  } else if (one_of(name, {"AgedLead", "CrownGlass", "Latches", "LinenFringe", "BlownGlass", "WellWater", "CanalSky",
                           "FullMoon"})) {
    // Both settings act on the whole part, so one surface with such a material turns off shadows
    // and GI for its neighbours in the same part too.
    part.set_gi_mode(GiMode::Disabled);
    part.set_cast_shadow(ShadowCasting::Off);
  }
  // Only Limewash, Pavement and Soffit get past here; the other names were dealt with on the
  // authored material or the part.
  if (!replaced) return;
  part.set_cast_shadow(ShadowCasting::Off);
  // Done once for the three replacements, so that each keeps the albedo texture the model came
  // with.
  if (authored->albedo_texture) replaced->set_parameter("albedo_tex", authored->albedo_texture);
  part.set_surface_override_material(surface, replaced);
}

void VeruzRoom::environment_over_base(Environment& env) {
  env.ambient_source = AmbientSource::Color;
  env.ambient_color = color_from_rgb24(0x9fb0c8);
  env.ambient_energy = 0.19f;
  // With a Color source and no sky share, the ambient light is the fixed colour above and does not
  // follow the sky.
  env.ambient_sky_contribution = 0.0f;
  env.tonemap_exposure = 0.95f;
  env.volumetric_fog_density = 0.0024f;
  env.ssao_intensity = 0.85f;
  env.ssil_enabled = false;
  env.ssr_max_steps = 56;
}

void VeruzRoom::place_instruments() {
  if (Node3D* scope = spawn_tessick_microscope(*this, INSTRUMENT, -0.32f, 1.0f)) {
    if (auto* glow = dynamic_cast<Light*>(scope->find_child("MicroscopeSlideGlow"))) glow->energy = 0.035f;
    merge_brass(scope);
  }
  merge_brass(spawn_orlemund_paddle(*this, Vec3(-1.22f, TABLE_Y, -0.38f), -0.12f, 0.94f));
  merge_brass(spawn_orlemund_paddle(*this, Vec3(-1.08f, TABLE_Y, -0.35f), 0.32f, 0.88f));
  merge_brass(spawn_condenser_globe(*this, Vec3(-1.02f, TABLE_Y, -0.65f), to_global(SLIDE), 1.0f));
  spawn_open_folio(*this, Vec3(-0.36f, TABLE_Y, -0.34f), -0.1f, 1.04f, 1);
  spawn_candlestick(*this, Vec3(-1.34f, TABLE_Y, -0.96f), 1.07f, 0.48f, 3.5f, false, 0.3f);
  spawn_candlestick(*this, Vec3(-0.16f, TABLE_Y, -0.78f), 0.97f, 0.39f, 3.2f, false, 1.7f);
  // Runs after the candlesticks are spawned, because it reaches only lights already recorded. It
  // replaces the colour and the attenuation of 1.65 that _attach_flame_and_light sets, and skips a
  // record whose light is gone.
  for (const CandleRecord& c : _candle_lights) {
    if (Light* light = c.light.get()) {
      light->color = color_from_rgb24(0xff9a3e);
      light->attenuation = 1.46f;
    }
  }
}

void VeruzRoom::light_the_room() {
  Light* moon = add_area_window_light(*this, Vec3(-2.84f, 2.26f, -0.93f), Vec3(-0.9f, 1.18f, -1.5f), Vec2(1.9f, 2.58f),
                                      color_from_rgb24(0x8ab8ff), 1.12f, 7.0f, true, 0.32f);
  moon->shadow_blur = 3.2f;
  // add_moonbeam_shaft sets a global transform, so both ends must be world points; the window
  // light, motes and probe take the room's own coordinates.
  add_moonbeam_shaft(*this, to_global(Vec3(-3.16f, 2.6f, -1.26f)), to_global(Vec3(0.34f, 0.16f, -0.12f)), 0.27f, 0.61f,
                     0.075f);
  add_dust_motes(*this, Vec3(-1.63f, 1.67f, -0.98f), Vec3(0.69f, 0.68f, 0.52f), 48);
  add_reflection_probe(*this, Vec3(0.0f, 1.775f, 0.0f), Vec3(5.4f, 3.55f, 5.6f), 0.68f, true);
}

// Parts are grouped by material pointer, so two equal but separate materials stay apart. For
// example, three parts on one brass and one on another become a single MergedBrass plus the
// untouched fourth part.
void VeruzRoom::merge_brass(Node3D* prop) {
  if (prop == nullptr) return;
  std::map<ShaderMaterial*, std::vector<MeshInstance*>> groups;
  // Remembers materials as they are first met, since the map sorts by address and would add the
  // merged meshes in an order that can change between runs.
  std::vector<ShaderMaterial*> order;
  for (MeshInstance* part : mesh_parts(*prop)) {
    // A part with children is passed over because freeing it would take them along.
    if (!brass_shaded(*part) || !part->children().empty() || !part->mesh()) continue;
    if (first_material_name(*part) == "CrystalBeadLens") {
      part->set_material_override(nullptr);
      part->set_cast_shadow(ShadowCasting::Off);
      continue;
    }
    auto* brass = static_cast<ShaderMaterial*>(part->material_override().get());
    if (!groups.contains(brass)) order.push_back(brass);
    groups[brass].push_back(part);
  }
  for (ShaderMaterial* brass : order) {
    const std::vector<MeshInstance*>& members = groups[brass];
    if (members.size() < 2) continue;
    MeshBuilder builder;
    for (MeshInstance* member : members) {
      // Baking the pose in the prop's frame lets the merged mesh sit directly under the prop with
      // no transform of its own.
      const Transform3D pose = pose_in(*prop, *member);
      for (int s = 0; s < member->mesh()->surface_count(); ++s) (void)builder.append_from(*member->mesh(), s, pose);
    }
    auto* merged = prop->add_child(std::make_unique<MeshInstance>(builder.commit(), "MergedBrass"), true);
    merged->set_material_override(members.front()->material_override());
    // Comes last: the new mesh takes its material from the first member. Each part is in one group
    // only, so no later group meets a freed pointer.
    for (MeshInstance* member : members) member->free_now();
  }
}

}  // namespace orv::shell
