/*
 * Turns three hand-set (radius, z) profiles into surfaces of revolution, each with its own
 * unshaded shader, and then moves, fades and hides them from the shot frame. The build step runs
 * first and keeps plain pointers to the child nodes, which the animation step needs before it does
 * anything. Each shown frame recomputes positions and uniforms from the arguments alone, so frames
 * may come in any order. The uniform names set here must match those declared in the shader
 * strings, and the shader masks depend on the profiles' row counts and radii.
 */
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/living_journey.h"

namespace orv::shell {
namespace {

float ramp(float a, float b, float frame) { return static_cast<float>(Journey::quintic(a, b, frame)); }

// Does nothing, without a message, when the node's override is not a shader material; a parameter
// the material refuses is logged and otherwise ignored.
void set(MeshInstance* node, const char* name, float value) {
  const auto material = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  if (material && material->try_set_parameter(name, value) != Error::Ok)
    log::warn("DarkfieldOpticalStage: %s could not be set", name);
}

// Replaces the origin instead of adding to it, so repeated calls with the same z do not drift;
// rotation and scale are kept.
void lift(MeshInstance* node, float z) {
  Transform3D t = node->transform();
  t.origin = Vec3(0, 0, z);
  node->set_transform(t);
}

}  // namespace

// UV.y runs by row index, not by distance, so the masks pick out profile rows. With the housing's
// 13 rows s is row / 12: the chamfer is full on rows 0 and 1 and gone by row 3, and the knurled
// grip is full from row 6 to row 8. Adding a row to the housing profile shifts both. The fwidth
// terms flatten the grooves where they become too fine for the pixels.
const char* const DarkfieldOpticalStage::BRASS = R"(shader_type spatial;
render_mode unshaded, cull_back, depth_draw_never, blend_mix, fog_disabled;
#include "showcase/living_scale/living_membrane"

void fragment() {
  float s = UV.y;
  float u = UV.x;
  float turn = 380.0 * s;
  float lathe = sin(turn) * (1.0 - smoothstep(0.6, 2.0, fwidth(turn)));
  vec2 cut = vec2(TAU * 96.0 * u + 140.0 * s, TAU * 96.0 * u - 140.0 * s);
  float knurl = sin(cut.x) * sin(cut.y) * (1.0 - smoothstep(0.7, 2.2, length(fwidth(cut))));
  float chamfer = 1.0 - smoothstep(0.11, 0.20, s);
  float grip = smoothstep(0.31, 0.42, s) * (1.0 - smoothstep(0.73, 0.83, s));
  vec3 n = relief_normal(VERTEX, normalize(NORMAL), 0.40 * lathe * chamfer + knurl * grip, 0.00025);
  vec3 view = normalize(-VERTEX);
  mat3 model_view = mat3(VIEW_MATRIX) * mat3(MODEL_MATRIX);
  vec3 reflection = normalize(transpose(model_view) * reflect(-view, n));
  float first = clamp(dot(reflection, vec3(0.557, 0.498, 0.664)), 0.0, 1.0);
  float second = clamp(dot(reflection, vec3(-0.660, -0.320, 0.680)), 0.0, 1.0);
  vec3 metal = vec3(0.006, 0.0035, 0.002) +
               (grip * (0.11 + 0.035 * knurl) + chamfer * (0.20 + 0.04 * lathe)) * vec3(0.32, 0.14, 0.024);
  vec3 tungsten = vec3(1.0, 0.515, 0.125) * (1.35 * pow(first, 28.0) + 0.18 * pow(first, 5.0)) +
                  vec3(0.79, 0.45, 0.10) * 0.7 * pow(second, 18.0);
  float grazing = 1.0 - clamp(abs(dot(n, view)), 0.0, 1.0);
  ALBEDO = metal + tungsten * (0.26 * grip + 1.15 * chamfer) +
           vec3(0.04, 0.48, 0.68) * pow(grazing, 2.2) * 0.42 * chamfer;
  ALPHA = 1.0;
}
)";

// The masks work on the local radius, before the node is moved, so they follow the coverslip
// profile: the bead starts at 0.92, inside the dome's edge at 1.04. Both faces are drawn, hence
// the flipped normal at the back. As crossing goes from 0 to 1 a ring travels from radius 0.35 to
// 1.38, and its sine factor removes it at both ends. near_fade dims the film and the ring but
// leaves the rim.
const char* const DarkfieldOpticalStage::GLASS = R"(shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, blend_mix, fog_disabled;
#include "showcase/living_scale/living_membrane"

uniform float near_fade = 1.0;
uniform float clock_s = 0.0;
uniform float crossing = 0.0;

varying float radius;

void vertex() {
  radius = length(VERTEX.xy);
}

void fragment() {
  float a = TAU * UV.x;
  float bead = smoothstep(0.92, 1.035, radius);
  float ripple = 0.015 * sin(7.0 * a + 0.65 * clock_s) + 0.008 * sin(13.0 * a - 0.92 * clock_s + 18.0 * radius);
  vec3 facing = FRONT_FACING ? normalize(NORMAL) : -normalize(NORMAL);
  vec3 n = relief_normal(VERTEX, facing, ripple * bead, 0.015);
  vec3 view = normalize(-VERTEX);
  float mu = clamp(dot(n, view), 0.0, 1.0);
  float fresnel = pow(1.0 - mu, 4.5);
  mat3 model_view = mat3(VIEW_MATRIX) * mat3(MODEL_MATRIX);
  vec3 reflection = normalize(transpose(model_view) * reflect(-view, n));
  float lamp = clamp(dot(reflection, vec3(0.557, 0.498, 0.664)), 0.0, 1.0);
  vec3 glow = bead * (vec3(1.0, 0.82, 0.50) * 2.4 * pow(lamp, 96.0) + vec3(1.0, 0.56, 0.18) * 0.85 * pow(lamp, 16.0));
  float rim = (radius - 1.04) / 0.055;
  float tir = exp(-rim * rim);
  glow += vec3(0.12, 0.77, 1.0) * tir * (0.65 + 0.55 * fresnel);
  glow += bio_thin_film(mu, 310.0 + 210.0 * bead + 35.0 * ripple, 0.52 * bead);
  float front = radius - mix(0.35, 1.38, crossing);
  // sin(PI) is not quite 0 in floats; a finished crossing leaves no ring.
  float pulse = exp(-80.0 * front * front) * max(sin(PI * crossing), 0.0);
  ALBEDO = vec3(0.008, 0.029, 0.043) + glow + pulse * vec3(0.24, 0.71, 0.79);
  float film = (0.014 + 0.055 * fresnel) * near_fade;
  float edge = bead * (0.30 + 0.41 * fresnel) + 0.17 * tir;
  ALPHA = clamp(film + edge + 0.11 * pulse * near_fade, 0.0, 1.0);
}
)";

// The ring's radius varies with direction, from 1.24 towards -y to 1.72 towards +y; the max keeps
// the division defined on the axis. Alpha reaches zero at radius 4.9, inside the floor's edge at
// 5.2, so the mesh border does not show.
const char* const DarkfieldOpticalStage::CONDENSER = R"(shader_type spatial;
render_mode unshaded, cull_back, depth_draw_never, blend_mix, fog_disabled;

uniform float presence = 1.0;

varying vec2 disc;

void vertex() {
  disc = VERTEX.xy;
}

void fragment() {
  float r = length(disc);
  float ring_radius = 1.48 + 0.24 * disc.y / max(r, 1e-6);
  float q = (r - ring_radius) / 0.28;
  float ring = exp(-q * q);
  vec3 velvet = mix(vec3(0.0012, 0.0022, 0.006), vec3(0.002, 0.008, 0.025), 1.0 - smoothstep(0.0, 3.9, r));
  ALBEDO = velvet + ring * vec3(0.013, 0.092, 0.163);
  ALPHA = presence * (1.0 - smoothstep(1.8, 4.9, r)) * (0.34 + 0.42 * ring);
}
)";

// Rows run from the bore outwards, and that order decides which way the lathed normals face. A
// repeated radius makes an upright wall and a repeated z a flat step.
DarkfieldOpticalStage::Profile DarkfieldOpticalStage::housing_profile() {
  return {{1.32f, 2.08f}, {1.32f, 2.13f}, {1.39f, 2.23f}, {1.44f, 2.23f}, {1.44f, 2.31f}, {1.5f, 2.31f}, {1.55f, 2.39f},
          {1.64f, 2.55f}, {1.78f, 2.68f}, {2.29f, 2.68f}, {2.4f, 2.62f},  {2.58f, 2.59f}, {6.8f, 2.59f}};
}

// The dome falls by a parabola from 1.92 on the axis to 1.82 at radius 1.04; halfway, at 0.52, it
// stands at 1.895.
DarkfieldOpticalStage::Profile DarkfieldOpticalStage::coverslip_profile() {
  Profile rows;
  for (int k = 0; k <= 12; ++k) {
    const float r = 1.04f * static_cast<float>(k) / 12;
    rows.emplace_back(r, COVERSLIP_APEX - 0.1f * (r / 1.04f) * (r / 1.04f));
  }
  // The meniscus starts at k = 13 because the dome's last row already is its w = 0 point. It
  // climbs by a smoothstep to (1.33, 2.08), level with the housing's first row and 0.01 beyond its
  // bore radius.
  for (int k = 13; k <= 18; ++k) {
    const float w = static_cast<float>(k - 12) / 6;
    rows.emplace_back(1.04f + 0.29f * w, 1.82f + 0.26f * w * w * (3 - 2 * w));
  }
  return rows;
}

// A shallow bowl, from z -2.85 on the axis to -2.67 at radius 5.2.
DarkfieldOpticalStage::Profile DarkfieldOpticalStage::floor_profile() {
  Profile rows;
  for (int k = 0; k <= 12; ++k) {
    const float u = static_cast<float>(k) / 12;
    rows.emplace_back(5.2f * u, -2.85f + 0.18f * u * u);
  }
  return rows;
}

// The profile needs at least two rows: the V coordinate divides by rows - 1, and the tangent is a
// difference between rows.
MeshInstance* DarkfieldOpticalStage::_lathe(const std::string& label, const Profile& profile, int sectors,
                                            const char* code, int priority) {
  const int rows = static_cast<int>(profile.size());
  const int columns = sectors + 1;
  SurfaceArrays arrays;
  for (int row = 0; row < rows; ++row) {
    // A difference across both neighbours, one-sided at the two ends, so corners in the profile
    // are shaded smoothly.
    const Vec2 tangent = profile[std::min(row + 1, rows - 1)] - profile[std::max(row - 1, 0)];
    for (int s = 0; s <= sectors; ++s) {
      // The modulo gives the last column exactly the first column's angle, so the seam closes
      // without a rounding gap while U still reaches 1.
      const float theta = kTauF * static_cast<float>(s % sectors) / static_cast<float>(sectors);
      const float c = std::cos(theta), sn = std::sin(theta);
      arrays.positions.emplace_back(profile[row].x * c, profile[row].x * sn, profile[row].y);
      // The profile tangent turned by a quarter: a flat row running outwards, tangent (1, 0),
      // faces +z, and a rising wall, tangent (0, 1), faces the axis.
      arrays.normals.push_back(glm::normalize(Vec3(-c * tangent.y, -sn * tangent.y, tangent.x)));
      arrays.uvs.emplace_back(static_cast<float>(s) / static_cast<float>(sectors),
                              static_cast<float>(row) / static_cast<float>(rows - 1));
    }
  }
  for (int row = 0; row + 1 < rows; ++row)
    for (int s = 0; s < sectors; ++s) {
      const auto a = static_cast<std::uint32_t>(row * columns + s);
      const auto b = a + static_cast<std::uint32_t>(columns);
      // On the axis a and a + 1 coincide, so this triangle would have no area.
      if (profile[row].x > 0.0f) arrays.indices.insert(arrays.indices.end(), {a, a + 1, b});
      arrays.indices.insert(arrays.indices.end(), {a + 1, b + 1, b});
    }
  auto mesh = std::make_shared<Mesh>();
  // On failure no child is added and the caller stores null, which keeps animate() from running.
  if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return nullptr;
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  auto material = std::make_shared<ShaderMaterial>(Shader::from_code(code, root));
  material->set_render_priority(priority);
  auto node = std::make_unique<MeshInstance>(std::move(mesh), label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  return add_child(std::move(node));
}

void DarkfieldOpticalStage::build() {
  if (housing_) return;
  // None of the three shaders writes depth, so the layering rests on these priorities: floor -22,
  // housing 10, coverslip 12.
  housing_ = _lathe("BrassObjectiveHousing", housing_profile(), 96, BRASS, 10);
  coverslip_ = _lathe("WetCoverslipMeniscus", coverslip_profile(), 96, GLASS, 12);
  floor_ = _lathe("DarkfieldCondenserFloor", floor_profile(), 32, CONDENSER, -22);
}

void DarkfieldOpticalStage::animate(float frame, float thermal_clock, const Vec3& eye, float mag) {
  if (!housing_ || !coverslip_ || !floor_) return;
  const bool shown = frame < HIDDEN_FROM;
  set_visible(shown);
  housing_->set_visible(frame < HOUSING_HIDDEN_FROM);
  floor_->set_visible(frame < FLOOR_HIDDEN_FROM);
  coverslip_->set_visible(shown);
  // Positions and uniforms may go stale while hidden, since the next shown frame sets them again.
  if (!shown) return;
  // Kept for both the lift and the height below, which must agree on where the glass is. The
  // housing's ramp ends at 72 and the glass's at 89, each before its layer hides.
  const float cover_z = RISE * ramp(13, 89, frame);
  lift(housing_, RISE * ramp(0, 72, frame));
  lift(coverslip_, cover_z);
  if (floor_->is_visible()) set(floor_, "presence", 1.0f - ramp(36, 84, frame));
  // The eye's height over the raised apex, scaled by the magnification and negative once the eye
  // is below it. With no rise and mag 1, an eye at z 2.02 gives 0.1, the lower edge of the fade.
  const double height = (eye.z - COVERSLIP_APEX - cover_z) * mag;
  set(coverslip_, "near_fade", static_cast<float>(Journey::smoothstep(0.1, 0.38, height)));
  set(coverslip_, "clock_s", thermal_clock);
  set(coverslip_, "crossing", ramp(19, 56, frame));
}

}  // namespace orv::shell
