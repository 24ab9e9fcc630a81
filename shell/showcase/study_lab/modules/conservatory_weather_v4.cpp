// The end of the conservatory's build: the moon re-aimed through the
// fanlight at the teacher, depth fog over the distance, and the garden and
// estate outside the glass.
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"

#include <cmath>
#include <memory>

#include "engine/core/record.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/job_pool.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/cpu_particles.h"
#include "engine/scene/fog_volume.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"

namespace orv::shell {

namespace {

// Completes the room around one moon direction, taken from the line between the fanlight entry and
// a foot point on the floor, which then steers the sky, rain glass, rain curtains, fanlight beam,
// spores and garden moonlight. The work is split into three closures over one shared state, and
// they must run in order: the first raises the woodland's banks and starts the floor arrays on a
// worker, the second collects those arrays, and the third places the terrace, beds, estate and
// lights on the same banks. The garden stays hidden until a deferred call has set the layers of
// its direct children.
constexpr float kRailHeadings[] = {-1.23f, -1.21f, -1.37f, -1.62f};

// Null when there is no environment, no sky, or a sky material of another kind, so callers must
// test it. The pointer is borrowed from the sky.
ShaderMaterial* sky_material(WeatherRoom& room) {
  Environment* env = room.environment();
  if (env == nullptr || !env->sky) {
    return nullptr;
  }
  return dynamic_cast<ShaderMaterial*>(env->sky->material.get());
}

// A null node is allowed, since the cast of null gives null. That lets callers pass a find_child
// result straight in.
ShaderMaterial* shader_of(Node* node) {
  auto* geometry = dynamic_cast<GeometryInstance*>(node);
  return geometry ? dynamic_cast<ShaderMaterial*>(geometry->material_override().get()) : nullptr;
}

// The garden owns the light and the returned pointer is only borrowed for further tuning. It has
// to be a direct child, because _set_exterior_masks does not look deeper.
Light* add_light(Node3D& garden, Light::Kind kind, const char* name, const Color& colour, float energy,
                 float specular, float fog) {
  auto* light = garden.add_child(std::make_unique<Light>(kind, name));
  light->color = colour;
  light->energy = energy;
  light->specular = specular;
  light->volumetric_fog_energy = fog;
  light->indirect_energy = 0.0f;  // the garden lights add nothing to the baked light
  return light;
}

// Takes the direction in world space, not room space, pointing towards the moon. Each target is
// optional and is skipped when absent.
void set_moon_uniforms(WeatherRoom& room, const Vec3& world_moon) {
  ShaderMaterial* sky = sky_material(room);
  if (sky != nullptr) {
    sky->set_parameter("moon_direction", world_moon);
  }
  if (std::shared_ptr<ShaderMaterial> glass = room.rain_glass()) {
    glass->set_parameter("moon_direction", world_moon);
    if (sky != nullptr) {
      // The glass takes its moon radius from the sky material, so the two agree without a second
      // constant to maintain.
      glass->set_parameter("moon_radius", sky->get_parameter("moon_radius"));
    }
  }
  for (MultiMeshInstance* curtain : room.showers()) {
    if (ShaderMaterial* m = shader_of(curtain)) {
      m->set_parameter("moon_direction", world_moon);
    }
  }
  if (ShaderMaterial* spray = shader_of(room.room_node().find_child("SillSplash"))) {
    spray->set_parameter("moon_direction", world_moon);
  }
}

void lay_depth_fog(WeatherRoom& room) {
  Environment* env = room.environment();
  if (env == nullptr) {
    return;
  }
  env->fog_enabled = true;
  env->fog_mode = FogMode::Depth;
  env->fog_light_color = Color(0.014f, 0.032f, 0.052f, 1.0f).linear_to_srgb();
  env->fog_density = 1.0f;
  env->fog_sky_affect = 0.0f;
  env->fog_depth_begin = 6.0f;
  env->fog_depth_end = 37.0f;
  env->fog_depth_curve = 1.2f;
}

// Expects a unit `moon` pointing from foot to entry, so that 0.42 is a true distance. The spot
// then stands just outside the entry point, still on the beam's line.
void aim_fanlight(WeatherRoom& room, const Vec3& entry, const Vec3& foot, const Vec3& moon) {
  Node3D& node = room.room_node();
  if (auto* light = dynamic_cast<Light*>(node.find_child("MoonThroughWesternFanlight"))) {
    const Vec3 at = entry + moon * 0.42f;
    light->set_transform(Transform3D::looking_at_from(at, foot));
    light->spot_angle = 12.8f;
    // Measured from the pulled-back position, with 0.9 to spare so that the light does not end
    // right at the foot. With the room's constants the distance is about 8.46 and the range about
    // 9.36.
    light->range = glm::length(foot - at) + 0.9f;
    light->volumetric_fog_energy = 0.44f;
  }
  if (auto* mist = dynamic_cast<FogVolume*>(node.find_child("MistInTheFanlight"))) {
    // Centred halfway and turned along the beam, so a z size equal to the full length makes the
    // volume run exactly from entry to foot.
    mist->set_transform(Transform3D::looking_at_from((foot + entry) * 0.5f, foot));
    mist->size = Vec3(1.38f, 1.02f, glm::length(foot - entry));
  }
}

}  // namespace

// Extends the line from the entry through a point 1.5 above muse_at down to the height of
// SHAFT_FOOT. With the room's constants key is (-0.5, 1.5, -0.13) and d is (0.88, 1.36, -3.57);
// the factor is 1.43 / 1.36, about 1.051, which puts the foot near (-1.43, 0.07, 3.62). The entry
// must not be level with key, because d.y is the divisor.
Vec3 ConservatoryWeatherV4::shaft_foot_for(const Vec3& entry, const Vec3& muse_at) {
  const Vec3 key = muse_at + Vec3(0.04f, 1.5f, 0.07f);
  const Vec3 d = entry - key;
  return key - d * ((key.y - WeatherRoom::SHAFT_FOOT.y) / d.y);
}

void ConservatoryWeatherV4::finalize(WeatherRoom& room) {
  for (const std::function<void()>& stage : finalize_stages(room)) stage();
}

std::vector<std::function<void()>> ConservatoryWeatherV4::finalize_stages(WeatherRoom& room) {
  // What each part leaves for the next.
  struct Made {
    Vec3 moon{0.0f};
    Ref<Node3D> garden;
    Banks banks;
    std::optional<Job<std::optional<SurfaceArrays>>> floor;
  };
  auto made = std::make_shared<Made>();
  // The closures keep a plain pointer to the room, so the room must outlive them. The state in
  // `made` lives as long as any closure does.
  WeatherRoom* at = &room;
  return {
      [at, made] {
        WeatherRoom& room = *at;
        Node3D& node = room.room_node();
        const Vec3 entry = FANLIGHT_ENTRY;
        const Vec3 foot = shaft_foot_for(entry, WeatherRoom::MUSE_AT);
        const Vec3 moon = glm::normalize(entry - foot);
        made->moon = moon;
        node.set_meta("v5_moon_dir", Record::array({moon.x, moon.y, moon.z}));
        // The stored metadata stays in room space while the shaders get world space.
        // Orthonormalizing leaves only the room's rotation, so a scaled room cannot skew the
        // direction.
        const Vec3 world_moon = glm::normalize(node.global_transform().basis.orthonormalized() * moon);

        if (Environment* env = room.environment(); env != nullptr && env->sky) {
          env->sky->process_mode = Sky::ProcessMode::Incremental;
        }
        lay_depth_fog(room);
        set_moon_uniforms(room, world_moon);
        aim_fanlight(room, entry, foot, moon);
        _aim_shaft_spores(room, entry, foot);

        auto* garden = node.add_child(std::make_unique<Node3D>("MoonlitGarden"));
        garden->set_visible(false);
        made->garden = garden;
        // Fills made->banks, so it has to come before the job below, which copies them. Every
        // later part reads the same banks to find the soil height.
        _woodland(room, *garden, entry, moon, made->banks);
        // The floor's height field, from the banks the woodland raised, is
        // made on a worker until the next part.
        if (SceneTree* tree = node.tree()) {
          // The job captures its own copy of the banks and therefore shares no data with the main
          // thread while it runs.
          made->floor = JobPool::of(*tree).submit<std::optional<SurfaceArrays>>(
              "garden-floor", [banks = made->banks](const CancelFlag&) { return _woodland_floor_arrays(banks); });
        }
      },
      [at, made] {
        Node3D* garden = made->garden.get();
        if (garden == nullptr) return;
        std::optional<SurfaceArrays> floor;
        // Without a tree no job was submitted, and the floor is then built with an empty optional,
        // the parameter's default. Otherwise the wait must precede reading the result.
        if (SceneTree* tree = garden->tree(); tree && made->floor.has_value()) {
          JobPool::of(*tree).wait(*made->floor);
          floor = made->floor->result();
        }
        _garden_floor(*at, *garden, made->banks, std::move(floor));
      },
      [at, made] {
        WeatherRoom& room = *at;
        Node3D* garden = made->garden.get();
        if (garden == nullptr) return;
        const Banks& banks = made->banks;
        _north_terrace(room, *garden, banks);
        _garden_beds(room, *garden, banks);
        _estate_border(room, *garden, banks);
        // Uses the same soil height as the lantern model that _estate_border puts at LAMP_AT, so
        // lamp and light stand on the same ground.
        _estate_lights(room, *garden, made->moon, _soil_height(LAMP_AT, banks));
        if (SceneTree* tree = room.room_node().tree()) {
          // The garden may be gone by the time the deferred call runs, so it is held through a Ref
          // and tested there instead of being captured as a raw pointer.
          Ref<Node3D> kept(garden);
          tree->call_deferred([kept] {
            if (Node3D* g = kept.get()) {
              _set_exterior_masks(*g);
            }
          });
        }
      },
  };
}

// Moves each mote from the old shaft to the new one while keeping its offset from the axis. The
// old axis is a constant, so this must run once only: a second run would shift the motes again.
void ConservatoryWeatherV4::_aim_shaft_spores(WeatherRoom& room, const Vec3& entry, const Vec3& foot) {
  auto* spores = dynamic_cast<MultiMeshInstance*>(room.room_node().find_child("AirborneSpores"));
  if (spores == nullptr || !spores->multimesh() || !spores->multimesh()->use_custom_data()) {
    return;
  }
  MultiMesh& motes = *spores->multimesh();
  const Vec3 old_entry = WeatherRoom::SHAFT_ENTRY;
  const Vec3 old_axis = WeatherRoom::SHAFT_FOOT - old_entry;
  const float old_length2 = glm::dot(old_axis, old_axis);
  for (int i = 0; i < motes.instance_count(); ++i) {
    if (motes.instance_custom_data(i).z > 0.5f) {
      continue;  // the warm motes around the microscope stay
    }
    Transform3D t = motes.instance_transform(i);
    // The fraction of the way down the old axis, clamped so that motes past either end move with
    // that end. At 0.5 the axis point goes from (-0.065, 2.025, -0.92) to about (-0.52, 1.47,
    // -0.04), and the mote moves by the difference, about (-0.46, -0.56, 0.88).
    const float along = std::clamp(glm::dot(t.origin - old_entry, old_axis) / old_length2, 0.0f, 1.0f);
    t.origin += (entry + (foot - entry) * along) - (old_entry + old_axis * along);
    motes.set_instance_transform(i, t);
  }
}

void ConservatoryWeatherV4::_estate_border(WeatherRoom& room, Node3D& garden, const Banks& banks) {
  auto found = room.models().find("garden_lantern.glb");
  if (found != room.models().end() && !found->second.empty()) {
    std::vector<Transform3D> lanterns;
    // These are plan positions: the y of each Vec2 is the room's z, and the height comes from the
    // soil.
    for (const Vec2& at : {LAMP_AT, Vec2(1.66f, -11.32f), BEND}) {
      lanterns.emplace_back(Basis::from_axis_angle(Vec3(0, 1, 0), 0.32f),
                            Vec3(at.x, _soil_height(at, banks), at.y));
    }
    _instance_estate_model(garden, found->second, "EstateLantern", lanterns);
  }
  found = room.models().find("estate_wall.glb");
  if (found != room.models().end() && !found->second.empty()) {
    std::vector<Transform3D> segments;
    Vec2 from = BEND + Vec2(0.83f, 1.28f);
    for (float heading : kRailHeadings) {
      // Headings are radians from +x towards +z, and each step is 2 long in plan. The first runs
      // from (6.11, -9.89) to about (6.78, -11.77). Each end becomes the next start, so
      // neighbouring segments meet at the same height.
      const Vec2 to = from + Vec2(std::cos(heading), std::sin(heading)) * 2.0f;
      const Vec3 a(from.x, _soil_height(from, banks) - 0.035f, from.y);
      const Vec3 b(to.x, _soil_height(to, banks) - 0.035f, to.y);
      // Left unnormalized on purpose of fit: as the x column it maps local x = -1 to a and x = +1
      // to b, so a segment stretches a little on a slope. The z column stays level and y tilts
      // with the run.
      const Vec3 half = (b - a) * 0.5f;
      const Vec3 z = glm::normalize(glm::cross(half, Vec3(0, 1, 0)));
      const Vec3 y = glm::normalize(glm::cross(z, half));
      segments.emplace_back(Basis(half, y, z), (a + b) * 0.5f);
      from = to;
    }
    _instance_estate_model(garden, found->second, "EstateRailing", segments);
  }
}

void ConservatoryWeatherV4::_estate_lights(WeatherRoom& room, Node3D& garden, const Vec3& moon, float lamp_soil) {
  Light* key = add_light(garden, Light::Kind::Directional, "ExteriorMoon", Color::from_rgba8(0xa6, 0xd5, 0xf1), 1.48f,
                         0.0f, 0.0f);
  // `moon` points towards the moon, so the light has to look the opposite way.
  key->set_basis(Basis::looking_at(-moon));
  key->sky_mode = LightSkyMode::LightOnly;

  Light* approach = add_light(garden, Light::Kind::Spot, "MoonlightOnTheApproach", Color::from_rgba8(0xdb, 0xe5, 0xeb),
                              1.2f, 0.63f, 0.0f);
  approach->set_transform(Transform3D::looking_at_from(Vec3(0.2f, 6.6f, -10.08f), Vec3(1.48f, 0.1f, -7.31f)));
  approach->range = 8.3f;
  approach->spot_angle = 53.0f;
  approach->spot_angle_attenuation = 1.7f;
  approach->attenuation = 0.89f;

  Light* storm = add_light(garden, Light::Kind::Directional, "ExteriorStorm", Color::from_rgba8(0xc8, 0xd6, 0xe9),
                           SKY_BOUNCE, 0.36f, 0.0f);
  storm->set_basis(Basis::looking_at(glm::normalize(Vec3(0.65f, -0.84f, -0.36f))));
  storm->sky_mode = LightSkyMode::LightOnly;
  // Kept on the room node so that the storm light can be found again after the build.
  room.room_node().set_meta_node("exterior_storm", storm);

  // The gaslight and its rain depend on the lantern model being loaded, the same test that
  // _estate_border makes before placing the lanterns.
  auto lantern = room.models().find("garden_lantern.glb");
  if (lantern == room.models().end() || lantern->second.empty()) {
    return;
  }
  Light* gas = add_light(garden, Light::Kind::Omni, "GardenGaslight", Color::from_rgba8(0xff, 0xb8, 0x66), 2.72f,
                         0.74f, 0.22f);
  gas->set_position(Vec3(LAMP_AT.x, lamp_soil + 2.2f, LAMP_AT.y));
  gas->range = 5.45f;
  _rain_at_lamp(garden, gas->position());
}

// `mantle` is the gaslight's position in the garden's space; the emitter hangs 1.52 above it so
// that drops fall past the light.
void ConservatoryWeatherV4::_rain_at_lamp(Node3D& garden, const Vec3& mantle) {
  auto rain = std::make_unique<CpuParticles>("RainInTheLamplight");
  (void)rain->set_amount(168);
  (void)rain->set_lifetime(0.75f);
  // Equal to the lifetime, so the shower is already filled when it first appears.
  rain->preprocess = 0.75f;
  // Must enclose the longest fall. At speed 5.3 and gravity 2.4 over 0.75 seconds a drop falls at
  // most about 4.65, and 0.3 of box height makes 4.95, just inside the lower bound of -5. Raise
  // the speed or lifetime and this box has to grow too.
  rain->visibility_aabb = Aabb(Vec3(-2.5f, -5.0f, -2.0f), Vec3(4.7f, 5.4f, 4.3f));
  rain->emission_box_extents = Vec3(1.65f, 0.3f, 1.65f);
  rain->direction = glm::normalize(Vec3(-0.14f, -1.0f, 0.065f));
  rain->spread = 3.5f;
  rain->initial_velocity_min = 4.1f;
  rain->initial_velocity_max = 5.3f;
  rain->gravity = Vec3(0.0f, -2.4f, 0.0f);
  rain->set_cast_shadow(ShadowCasting::Off);
  rain->set_gi_mode(GiMode::Disabled);
  auto drop_finish = std::make_shared<StandardMaterial>();
  drop_finish->albedo_color = Color::from_rgba8(0x82, 0x8d, 0x9b);
  drop_finish->roughness = 0.21f;
  primitives::CylinderShape drop;
  drop.top_radius = 0.0014f;
  drop.bottom_radius = 0.0021f;
  drop.height = 0.068f;
  drop.radial_segments = 4;
  drop.rings = 0;
  rain->set_draw_pass_mesh(primitives::cylinder(drop, drop_finish));
  rain->set_position(mantle + Vec3(0.0f, 1.52f, 0.0f));
  garden.add_child(std::move(rain));
}

// Lights have their mask replaced, so they reach the exterior layer alone, while geometry keeps
// its own layers and gains two. Geometry on layer value 1 ends with 1 + 32768 + 262144 = 294913.
void ConservatoryWeatherV4::_set_exterior_masks(Node3D& garden) {
  for (Node* child : garden.children()) {
    if (auto* light = dynamic_cast<Light*>(child)) {
      light->set_cull_mask(EXTERIOR_LAYER);
    } else if (auto* geometry = dynamic_cast<GeometryInstance*>(child)) {
      geometry->set_layers(geometry->layers() | EXTERIOR_LAYER | CAPTURE_LAYER);
    }
  }
  // Comes last, so the garden is not shown with its lights still on their earlier masks.
  garden.set_visible(true);
}

}  // namespace orv::shell
