/*
 * Turns the mode's timeline and the head's pose into the numbers of the wave, and builds the
 * meshes that surround the wearer. The calculations keep no state, so the same input gives the
 * same result at any time. The two build functions hang their nodes hidden under the caller's
 * parent, and nothing shows until they are made visible. The shader from dome_shader goes into
 * build_dome, while the table from curtains() sets the size, height and shader values of each
 * cylinder in build_curtains.
 */
#include "shell/showcase/matrix_wave.h"

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"

namespace orv::shell::matrix_wave {

namespace {

// Darkness beyond the scan: it sets in first where the wave heads and
// closes behind it as the radius grows; each rip opens a soft, slightly
// wavy window around the sight line to its impact; the study shows
// through the open zipper.
const char* kDomeProgram = R"(shader_type spatial;
render_mode unshaded, blend_mix, depth_draw_never, cull_back, shadows_disabled, fog_disabled;

uniform float blackout = 0.0;
uniform bool table_wave = false;
uniform vec3 wave_origin = vec3(0.0);
uniform vec2 wave_heading = vec2(0.0, -1.0);
uniform float wave_radius = 0.0;
uniform vec4 rip_impacts[16];
uniform vec4 rip_profiles[16];
uniform int rip_count = 0;

varying vec3 world_point;

void vertex() {
  world_point = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

float dome_mask(vec3 p) {
  if (table_wave) {
    return smoothstep(5.3, 7.9, wave_radius);
  }
  if (wave_radius >= 9.0) {
    return 1.0;
  }
  vec2 r = vec2(p.x - wave_origin.x, p.z - wave_origin.z);
  float sweep = 0.64 + 3.8 * length(r / max(length(r), 0.001) - wave_heading);
  return 1.0 - smoothstep(wave_radius - 1.14, wave_radius - 0.35, sweep);
}

float rip_cover(vec3 e, vec3 d) {
  float cover = 1.0;
  for (int i = 0; i < 16; i++) {
    if (i >= rip_count) {
      break;
    }
    vec3 v = rip_impacts[i].xyz - e;
    float along = dot(v, d);
    if (along <= 0.0) {
      continue;
    }
    float age = rip_impacts[i].w;
    float bloom = mix(0.30, 1.16, smoothstep(0.0, 0.09, age));
    float radius = rip_profiles[i].x * bloom * (1.0 - smoothstep(0.48, 1.0, age / max(rip_profiles[i].y, 0.001)));
    if (radius < 0.002) {
      continue;
    }
    vec3 offset = v - d * along;
    float warp = 1.0 + 0.15 * sin(10.0 * offset.x + 14.0 * offset.y) + 0.08 * sin(21.0 * offset.z - 11.0 * offset.y);
    cover = min(cover, smoothstep(1.12 * radius, 1.48 * radius, length(offset) * warp));
  }
  return cover;
}

void fragment() {
  vec3 e = CAMERA_POSITION_WORLD;
  if (through_studio_portal(e, world_point)) {
    discard;
  }
  vec3 to_point = world_point - e;
  vec3 d = to_point / sqrt(max(dot(to_point, to_point), 0.000001));
  float alpha = blackout * dome_mask(world_point) * rip_cover(e, d);
  if (alpha <= 0.001) {
    discard;
  }
  ALBEDO = vec3(0.0);
  ALPHA = alpha;
}
)";

// The same sphere seen from inside: triangles wound the other way,
// normals toward the centre.
std::shared_ptr<Mesh> inward_sphere() {
  // A height of twice the radius keeps the shape round; any other value would give an ellipsoid.
  primitives::SphereShape shape;
  shape.radius = VOID_RADIUS;
  shape.height = 2.0f * VOID_RADIUS;
  shape.radial_segments = 24;
  shape.rings = 12;
  SurfaceArrays arrays = primitives::sphere_arrays(shape);
  // Swapping the last two corners turns (a, b, c) into (a, c, b) and so flips the facing. The dome
  // program culls back faces, so without this a camera inside the sphere would see nothing.
  // Testing i + 2 also keeps an empty index list out of the loop.
  for (std::size_t i = 0; i + 2 < arrays.indices.size(); i += 3) std::swap(arrays.indices[i + 1], arrays.indices[i + 2]);
  for (Vec3& n : arrays.normals) n = -n;
  auto mesh = std::make_shared<Mesh>();
  mesh->add_surface(PrimitiveType::Triangles, std::move(arrays));
  return mesh;
}

}  // namespace

WaveState phase(float timeline) {
  WaveState s;
  // The wave starts fast and slows toward the end: timeline 0.5 gives 1 - 0.5^1.35 = 0.61, a
  // radius of about 6.1 m. The clamp must come before the power, because a negative base with a
  // fractional exponent is not a number.
  const float t = 1.0f - std::pow(1.0f - std::clamp(timeline, 0.0f, 1.0f), 1.35f);
  s.wave_radius = MAX_RADIUS * t;
  // Held at zero while the wave is still narrower than the 8 cm gap.
  s.blackout_radius = std::max(0.0f, s.wave_radius - 0.08f);
  s.blackout_strength = std::clamp(timeline / 0.14f, 0.0f, 1.0f);
  return s;
}

Vec2 heading(const Basis& head) {
  Vec2 h(-head[2].x, -head[2].z);
  // Within about two degrees of vertical the floor part of the gaze is too short to give a steady
  // direction. The right axis turned by a quarter takes over: right (1, 0, 0) gives (0, -1), the
  // same heading as a level gaze along -z.
  if (glm::dot(h, h) < 0.001f) h = Vec2(head[0].z, -head[0].x);
  const float len = glm::length(h);
  return len > 0.0f ? h / len : Vec2(0.0f, -1.0f);
}

// Closed up to 0.62, half way at 0.78 and fully risen from 0.94 on.
float zipper_reveal(float timeline) { return static_cast<float>(smoothstep(0.62, 0.94, timeline)); }

// Entries 0 to 3 stand around the room and 4 and 5 hang overhead; RAIN_RADII must keep that order.
std::array<Curtain, 6> curtains() {
  std::array<Curtain, 6> out;
  for (int i = 0; i < 6; ++i) {
    Curtain& c = out[std::size_t(i)];
    c.overhead = i >= 4;
    c.name = c.overhead ? "OverheadRain" + std::to_string(i - 3) : "PerimeterRain" + std::to_string(i + 1);
    c.radius = RAIN_RADII[std::size_t(i)];
    c.bottom = c.overhead ? RAIN_OVERHEAD_BOTTOM : RAIN_PERIMETER_BOTTOM;
    c.top = c.overhead ? RAIN_OVERHEAD_TOP : RAIN_PERIMETER_TOP;
    // Perimeter layers run 0, 1/3, 2/3, 1 from the nearest to the farthest; the overhead pair gets
    // 0.12 and 0.24.
    c.layer = c.overhead ? 0.12f + 0.12f * float(i - 4) : float(i) / 3.0f;
    c.circumference = 2.0f * kPiF * c.radius;
  }
  return out;
}

const std::string& dome_program() {
  static const std::string code = kDomeProgram;
  return code;
}

std::shared_ptr<Shader> dome_shader(const std::string& include_root) {
  const std::string& code = dome_program();
  // The fragment stage calls through_studio_portal, which the include has to declare first. The
  // search needs this exact text in the program, so a change to the spacing there must be made
  // here too.
  const std::size_t at = code.find("void fragment()");
  const std::string spliced = shader_text::insert_line_at(code, at, std::string("#include \"") + PORTAL_INCLUDE + "\"");
  auto shader = Shader::from_code(spliced, include_root);
  return shader && shader->ok() ? shader : nullptr;
}

MeshInstance* build_dome(Node3D& parent, std::shared_ptr<Shader> shader) {
  auto material = Geometry::material(std::move(shader), {{"blackout", 0.0f}});
  // Counted up from the lowest priority, which puts the dome ahead of the curtains in the drawing
  // order.
  material->set_render_priority(kRenderPriorityMin + DOME_ORDER);
  MeshInstance* dome = Geometry::mesh(parent, inward_sphere(), material);
  dome->set_name("MatrixVoidDome");
  dome->set_cast_shadow(ShadowCasting::Off);
  dome->hide();
  return dome;
}

Node3D* build_curtains(Node3D& parent, const std::shared_ptr<Shader>& shader, const std::shared_ptr<Texture>& glyphs,
                       const Vec3& centre, std::vector<std::shared_ptr<ShaderMaterial>>& backdrops) {
  Node3D* group = parent.make_child<Node3D>("MatrixRainCurtains");
  group->set_position(centre);
  group->hide();
  for (const Curtain& c : curtains()) {
    primitives::CylinderShape shape;
    shape.top_radius = shape.bottom_radius = c.radius;
    shape.height = c.top - c.bottom;
    shape.radial_segments = RAIN_SEGMENTS;
    shape.rings = 0;
    shape.cap_top = shape.cap_bottom = false;
    // These heights include centre.y, unlike the mesh position below, which is relative to the
    // group already placed at centre. Each curtain needs its own material because the values
    // differ.
    Geometry::Parameters p = {{"floor_y", centre.y},       {"bottom_y", centre.y + c.bottom}, {"top_y", centre.y + c.top},
                              {"layer", c.layer},          {"circumference", c.circumference}};
    if (glyphs) p["glyph_sheet"] = glyphs;
    auto material = Geometry::material(shader, p);
    material->set_render_priority(kRenderPriorityMin + CURTAIN_ORDER);
    // The mesh is centred on its origin, so it is lifted to mid-height: a perimeter curtain from
    // -0.5 to 16 m is 16.5 m tall and sits at 7.75.
    MeshInstance* curtain = Geometry::mesh(*group, primitives::cylinder(shape), material,
                                           Vec3(0.0f, (c.bottom + c.top) * 0.5f, 0.0f));
    curtain->set_name(c.name);
    curtain->set_cast_shadow(ShadowCasting::Off);
    backdrops.push_back(material);
  }
  return group;
}

std::shared_ptr<MultiMesh> table_letter_mesh() {
  auto cards = std::make_shared<MultiMesh>();
  cards->set_use_custom_data(true);
  cards->set_mesh(primitives::quad());
  const int count = TABLE_COLUMNS * TABLE_ROWS;
  cards->set_instance_count(count);
  for (int i = 0; i < count; ++i) {
    // The half step picks the middle of the cell, so u and v never reach 0 or 1. Card 32 is column
    // 1, row 1: u = 1.5 / 31 = 0.048, v = 1.5 / 17 = 0.088.
    const float u = (float(i % TABLE_COLUMNS) + 0.5f) / float(TABLE_COLUMNS);
    const float v = (float(i / TABLE_COLUMNS) + 0.5f) / float(TABLE_ROWS);
    cards->set_instance_transform(i, Transform3D());
    cards->set_instance_custom_data(i, Vec4(u, v, 0.0f, 1.0f));
  }
  return cards;
}

// With a half extent of 0.6 and a point at 2.0 on one axis, the range grows from -0.6..0.6 to
// -0.6..2.0, then to -1.45..2.85.
Aabb table_letters_box(const Vec3& half_extents, const Vec3& above_zipper) {
  return Aabb(-half_extents, half_extents * 2.0f).expand(above_zipper).grow(0.85f);
}

}  // namespace orv::shell::matrix_wave
