/*
 * Builds the observatory from one loaded architecture model plus props and lights placed in code.
 * The build first picks the asset folder, then rebinds the model's surfaces by material name,
 * adjusts the environment, sets out the table and finally lights the room. The label decides both
 * the shadow casting and the replacement material, which is made once per label and shared.
 * Positions come from two helpers, one for the wall bays and one for the microscope's slide, so
 * lights and props follow the same constants. Spawned props pass through a merge that joins parts
 * of equal material.
 */
#include "shell/showcase/study_lab/rooms/observatory_room.h"

#include <cmath>
#include <set>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/math/color_codes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"

namespace orv::shell {

namespace {

// Labels whose parts keep casting shadows.
const std::set<std::string, std::less<>>& shadow_labels() {
  // One unlisted surface is enough to stop its whole part casting: a part with Iron and Maple
  // surfaces casts no shadow.
  static const std::set<std::string, std::less<>> labels{"Iron", "Walnut", "Ebonised", "Panel", "Limestone", "Floor",
                                                         "Tabletop"};
  return labels;
}

// How the lightmapped look of one label differs; `own_*` take the authored value.
struct LabelLook {
  // An empty tint or roughness falls back to the authored material. A roughness given here is
  // passed in place of the authored one, not multiplied by it, so Walnut gets 0.44 whatever its
  // material says.
  std::optional<Color> tint;
  std::optional<float> roughness_scale;
  float clearcoat = 0.0f;
  float lightmap_strength = 1.65f;
  // Normal and ARM pictures: under the texture library's folder, or named
  // by a prefix in the room's folder.
  std::string library_maps;
  // Read only when `library_maps` is empty. "pavement" becomes pavement_normal.jpg and
  // pavement_arm.jpg in the room's folder.
  std::string folder_maps;
};

LabelLook look_of(const std::string& label) {
  if (label == "Ebonised") return {color_from_rgb24(0xe0cbb0), 0.86f, 0.09f, 1.55f, "textures/dark_wooden_planks", ""};
  if (label == "Limestone") return {color_from_rgb24(0xd8d0be), 1.0f, 0.0f, 1.55f, "textures/plaster_grey_04", ""};
  if (label == "Walnut") return {color_from_rgb24(0xf2e4c4), 0.44f, 0.12f, 1.75f, "", ""};
  if (label == "Panel") return {color_from_rgb24(0xf2e4c4), 0.57f, 0.045f, 1.6f, "", ""};
  if (label == "Maple") return {std::nullopt, std::nullopt, 0.0f, 1.55f, "", ""};
  if (label == "Floor") return {std::nullopt, 1.0f, 0.2f, 1.3f, "", "pavement"};
  if (label == "Tabletop") return {std::nullopt, 1.0f, 0.14f, 0.85f, "", "commesso"};
  // Unlisted labels keep their authored colour and roughness, with no clearcoat, strength 1.65 and
  // no extra maps.
  return {};
}

}  // namespace

CameraPresets ObservatoryRoom::get_camera_presets() const {
  return {
      {"cam_hero", {{-1.12f, 1.15f, 2.7f}, {-0.09f, 2.14f, 0.04f}, 70.0f, 2.65f}},
      {"cam_wide", {{-0.5f, 1.09f, 3.77f}, {0.05f, 2.22f, -0.4f}, 77.0f, 5.0f}},
      {"cam_optics", {{0.34f, 1.14f, 1.12f}, {0.015f, 0.986f, 0.31f}, 36.0f, 0.82f}},
      {"cam_vr_eye", {{-0.04f, 1.62f, 2.37f}, {-0.12f, 1.44f, -0.42f}, 69.0f, 0.0f}},
  };
}

std::string ObservatoryRoom::asset_folder() const {
  // The two names are files that the build later loads by name from the folder returned here.
  return room_asset_folder(room_env(*this), "ORVANE_OBSERVATORY_ASSETS", folders.shared_assets, room_project_dir(),
                           "observatory", {"rotunda.glb", "amber_transmission.jpg"});
}

Vec3 ObservatoryRoom::bay(int index, float tangent, float radius, float height) {
  // Bays lie 45 degrees apart. The outward direction in (x, z) is (cos a, -sin a) and the sideways
  // one is (sin a, cos a), so `tangent` slides along the wall without changing the outward
  // distance. At a = 0, tangent 0.2 and radius 4 give x = 4, z = 0.2.
  const float a = WINDOW_ANGLE + float(index) * kPiF / 4.0f;
  return Vec3(tangent * std::sin(a) + radius * std::cos(a), height, tangent * std::cos(a) - radius * std::sin(a));
}

Vec3 ObservatoryRoom::slide_point() {
  // Scaled first, then turned about the vertical and moved to the instrument, as the microscope
  // itself is placed, so the point follows any change to those constants. The result is in room
  // space; callers that need world space convert it.
  const Vec3 offset = Vec3(0.008f, 0.113f, 0.0f) * INSTRUMENT_SCALE;
  return INSTRUMENT + Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), INSTRUMENT_YAW) * offset;
}

void ObservatoryRoom::_build_world() {
  // Set before anything else because the material code below reads its pictures and lightmap from
  // this folder.
  _assets = asset_folder();
  Node3D* rotunda = load_glb(fs::join(_assets, "rotunda.glb"), *this, Vec3(0.0f), Vec3(0.0f), 1.0f, "Rotunda");
  if (rotunda == nullptr) {
    log::error("Observatory architecture missing in %s", log::escape(_assets).c_str());
    // Without the architecture the room stays bare: no instruments or lights are added and the
    // environment is left as it was.
    return;
  }
  bind_materials(*rotunda);
  environment_over_base(*environment);
  place_instruments();
  light_the_room();
}

void ObservatoryRoom::bind_materials(Node3D& rotunda) {
  each_mesh_part(rotunda, [&](MeshInstance& part) {
    if (!part.mesh()) return;
    for (int s = 0; s < part.surface_count(); ++s) {
      // The material's resource name is the label. Surfaces with no StandardMaterial are passed
      // over and do not affect the part's shadow either.
      auto authored = std::dynamic_pointer_cast<StandardMaterial>(part.mesh()->surface_material(s));
      if (!authored) continue;
      const std::string label = authored->resource_name();
      // Done before the exceptions below, so Luna, Hills, Wicklight and HoneyGlass parts stop
      // casting shadows too.
      if (!shadow_labels().contains(label)) part.set_cast_shadow(ShadowCasting::Off);
      if (label == "Luna" || label == "Hills" || label == "Wicklight") continue;
      if (label == "HoneyGlass") {
        // Edits the mesh's own material rather than overriding the surface, so whatever shares
        // that material glows as well. The picture multiplies the emission colour, so its dark
        // areas stay dim.
        authored->emission_enabled = true;
        authored->emission = color_from_rgb24(0xd97c24);
        authored->emission_energy = 0.52f;
        authored->emission_operator = EmissionOperator::Multiply;
        authored->emission_texture = load_texture_cached(fs::join(_assets, "amber_transmission.jpg"));
        authored->specular = 0.22f;
        authored->rim_enabled = true;
        authored->rim = 0.28f;
        authored->rim_tint = 0.88f;
        continue;
      }
      part.set_surface_override_material(s, label_material(label, *authored));
    }
  });
}

std::shared_ptr<Material> ObservatoryRoom::label_material(const std::string& label, const StandardMaterial& authored) {
  // The first surface with a label fixes the colour, roughness, metallic value and albedo picture
  // for every later one, even if their authored materials differ. Surfaces that must look
  // different need different labels.
  if (const auto hit = label_materials_.find(label); hit != label_materials_.end()) return hit->second;
  std::shared_ptr<ShaderMaterial> made;
  if (label == "CrownGlass") {
    made = study_material(RainGlassShader);
    made->set_parameter("rain_intensity", 0.55f);
    made->set_parameter("opacity", 0.13f);
    made->set_parameter("condensation", 0.22f);
    made->set_parameter("glass_tint", color_from_rgb24(0x435675));
    made->set_parameter("moon_glow", color_from_rgb24(0x526f96));
    // The cache lets this run once per room, so the shared glass is registered a single time
    // however many panes use it.
    _animated_materials.push_back(made);
  } else {
    const LabelLook look = look_of(label);
    // Every lightmapped label samples the same irradiance picture; only the strength varies, from
    // 0.85 for Tabletop to 1.75 for Walnut.
    made = make_lightmapped_material(look.tint.value_or(authored.albedo_color), "", fs::join(_assets, "irradiance.exr"),
                                     Vec2(1.0f), look.roughness_scale.value_or(authored.roughness), 0.1f,
                                     authored.metallic, look.clearcoat, look.lightmap_strength, 0.1f);
    made->set_parameter("lightmap_contrast", 0.96f);
    made->set_parameter("clearcoat_rough", 0.32f);
    if (authored.albedo_texture) made->set_parameter("albedo_tex", authored.albedo_texture);
    std::string normal, arm;
    if (!look.library_maps.empty()) {
      normal = fs::join(fs::join(folders.study_library, look.library_maps), "nor_gl.jpg");
      arm = fs::join(fs::join(folders.study_library, look.library_maps), "arm.jpg");
    } else if (!look.folder_maps.empty()) {
      normal = fs::join(_assets, look.folder_maps + "_normal.jpg");
      arm = fs::join(_assets, look.folder_maps + "_arm.jpg");
    }
    // Labels without a map source skip all of this. Each picture is tested on its own, so if one
    // fails to load the other is still applied.
    if (!normal.empty()) {
      if (auto n = load_texture_cached(normal)) made->set_parameter("normal_tex", std::shared_ptr<Texture>(n));
      if (auto a = load_texture_cached(arm)) made->set_parameter("arm_tex", std::shared_ptr<Texture>(a));
      made->set_parameter("normal_depth", 0.45f);
    }
  }
  label_materials_.emplace(label, made);
  return made;
}

void ObservatoryRoom::environment_over_base(Environment& env) {
  env.ambient_source = AmbientSource::Color;
  env.ambient_color = color_from_rgb24(0x7c91b2);
  env.ambient_energy = 0.44f;
  // Keeps the ambient light purely the flat colour above, with no share from the sky.
  env.ambient_sky_contribution = 0.0f;
  env.tonemap_exposure = 1.24f;
  env.volumetric_fog_density = 0.0038f;
  env.volumetric_fog_ambient_inject = 0.14f;
  env.glow_intensity = 0.22f;
  env.ssil_enabled = false;
  env.ssr_max_steps = 40;
}

void ObservatoryRoom::place_instruments() {
  const Vec3 slide = slide_point();
  merge_rigid(spawn_tessick_microscope(*this, INSTRUMENT, INSTRUMENT_YAW, INSTRUMENT_SCALE));
  // The globe takes its aim point in world space while the muse below takes the same point in room
  // space, so only this call converts it.
  merge_rigid(spawn_condenser_globe(*this, Vec3(0.19f, TABLE_HEIGHT, 0.27f), to_global(slide), 1.0f));
  merge_rigid(spawn_open_folio(*this, Vec3(-0.15f, TABLE_HEIGHT, 0.725f), -0.16f, 0.89f, 1));
  const struct {
    float x, z, scale, energy, range, phase;
  } candles[] = {{0.585f, 0.185f, 0.514f, 0.26f, 1.45f, 0.4f},
                 {-0.34f, -0.12f, 1.03f, 0.62f, 2.4f, 1.3f},
                 {-0.55f, -0.014f, 0.83f, 0.38f, 1.8f, 2.7f},
                 {0.43f, -0.14f, 0.96f, 0.46f, 2.0f, 4.6f}};
  for (const auto& c : candles)
    spawn_candlestick(*this, Vec3(c.x, TABLE_HEIGHT, c.z), c.scale, c.energy, c.range, false, c.phase);
  // Runs after the candlesticks are spawned, since it reaches just the lights recorded by then. A
  // record whose light is gone is skipped.
  for (const CandleRecord& c : _candle_lights) {
    if (Light* light = c.light.get()) {
      light->specular = 0.14f;
      light->volumetric_fog_energy = 0.08f;
    }
  }
  CobaltTeacher* figure = spawn_alabaster_muse(Vec3(-0.85f, 0.0f, 0.18f), 1.39f, slide, 1.25f);
  if (auto* key = dynamic_cast<Light*>(figure->find_child("MuseDeskWarmKey"))) key->shadow_enabled = false;
  merge_rigid(spawn_orvane_armillary(*this, Vec3(0.0f, 4.15f, 0.25f), 1.35f, 0.05f));
}

void ObservatoryRoom::light_the_room() {
  // 0.43 beyond the wall radius, so the moonlight enters bay 0 from outside.
  const Vec3 window = bay(0, -0.2f, WALL + 0.43f, 4.36f);
  const Vec3 moon_target(-0.55f, 0.78f, 0.74f);
  Light* moon =
      add_area_window_light(*this, window, moon_target, Vec2(0.6f, 0.84f), color_from_rgb24(0x82b4ff), 4.6f, 8.5f, true, 1.05f);
  moon->shadow_blur = 0.75f;
  moon->shadow_bias = 0.018f;
  moon->size = 0.16f;
  moon->area_normalize_energy = true;
  moon->specular = 0.4f;
  // Carries the visible shaft 0.68 past the light's target along the same line, so it does not
  // stop short in the air. Moving the window or the target moves light, shaft and dust together.
  const Vec3 beam_end = moon_target + 0.68f * normalized(moon_target - window);
  add_moonbeam_shaft(*this, to_global(window), to_global(beam_end), 0.24f, 0.51f, 0.31f, color_from_rgb24(0x82b4ff));
  // Centred halfway along the beam: heights 4.36 and 0.78 put the motes around 2.57.
  add_dust_motes(*this, 0.5f * (window + moon_target), Vec3(0.41f, 0.78f, 1.12f), 36);

  auto omni = [this](const std::string& name, const Vec3& at, unsigned colour, float energy, float range,
                     float attenuation, float size, float specular, float fog) {
    auto* light = make_child<Light>(Light::Kind::Omni, name);
    light->set_position(at);
    light->color = color_from_rgb24(colour);
    light->energy = energy;
    light->range = range;
    light->attenuation = attenuation;
    light->size = size;
    light->specular = specular;
    light->shadow_enabled = false;
    light->volumetric_fog_energy = fog;
  };
  // Odd bays get a low warm light just beyond the wall radius and even ones a higher fill 0.85
  // inside it. Bay 0 is left to the moon, and bay 5 gets neither.
  for (const int b : {1, 3, 7})
    omni("CabinetLight", bay(b, -0.21f, WALL + 0.085f, 2.57f), 0xff8a28, 1.15f, 3.2f, 0.78f, 0.01f, 0.09f, 0.025f);
  for (const int b : {2, 4, 6}) {
    omni("GalleryBounce_" + std::to_string(b), bay(b, 0.0f, WALL - 0.85f, 3.85f), 0xf0a452, 0.92f, 5.4f, 0.85f, 0.02f,
         0.06f, 0.03f);
  }
  omni("DomeConstellationFill", Vec3(0.0f, 5.15f, 0.1f), 0x6c95d6, 1.15f, 7.8f, 0.8f, 0.02f, 0.08f, 0.04f);

  // The same position the armillary is spawned at in `place_instruments`; change both together or
  // these two lights miss it.
  const Vec3 sphere(0.0f, 4.15f, 0.25f);
  add_area_window_light(*this, sphere + Vec3(0.75f, 0.26f, 0.66f), sphere, Vec2(0.38f, 0.75f), color_from_rgb24(0xefbe77), 0.72f, 1.65f,
                        false, 0.0f);
  add_area_window_light(*this, sphere + Vec3(-0.65f, 0.3f, -0.48f), sphere, Vec2(0.22f, 0.52f), color_from_rgb24(0x92b7eb), 0.58f,
                        1.45f, false, 0.0f);
  add_reflection_probe(*this, Vec3(0.0f, 2.85f, 0.0f), Vec3(8.7f, 8.0f, 8.7f), 0.62f, true);
}

void ObservatoryRoom::merge_rigid(Node3D* prop) {
  // Lets callers pass a spawn result straight in, even when nothing was made.
  if (prop == nullptr) return;
  // Remembers the order in which materials are first met. The map sorts by address, which can vary
  // between runs, so walking it directly would make the order of the merged children vary too.
  std::vector<Material*> order;
  std::map<Material*, std::vector<MeshInstance*>> groups;
  for (MeshInstance* part : mesh_parts(*prop)) {
    // Parts with another shadow setting stay separate, because the merged instance would not carry
    // that setting over.
    if (!part->mesh() || part->mesh()->surface_count() != 1 || part->cast_shadow() != ShadowCasting::On) continue;
    const std::shared_ptr<Material> active = part->active_material(0);
    if (const auto* standard = dynamic_cast<const StandardMaterial*>(active.get());
        standard != nullptr && standard->transparency != Transparency::Disabled) {
      continue;
    }
    if (!groups.contains(active.get())) order.push_back(active.get());
    groups[active.get()].push_back(part);
  }
  for (Material* key : order) {
    const std::vector<MeshInstance*>& members = groups[key];
    // A material used by one part gains nothing from merging, so that part keeps its mesh.
    if (members.size() < 2) continue;
    // Holds the material while the meshes are cleared below, as they may be its last owners.
    const std::shared_ptr<Material> material = members.front()->active_material(0);
    MeshBuilder builder;
    // Each part's pose relative to the prop is baked into the vertices before its mesh is dropped.
    // The emptied nodes remain, but moving one afterwards no longer moves its geometry, so this
    // suits only props whose parts stay still relative to each other.
    for (MeshInstance* member : members) {
      (void)builder.append_from(*member->mesh(), 0, pose_in(*prop, *member));
      member->set_mesh(nullptr);
    }
    builder.set_material(material);
    prop->add_child(std::make_unique<MeshInstance>(builder.commit(), "MergedParts"), true);
  }
}

}  // namespace orv::shell
