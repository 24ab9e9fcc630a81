// The voyage's lipid bilayer tier, modelled at x18 around the aperture the
// zoom enters by: the rolled two-leaflet film, its four bands of heads, the
// tail pairs and the protein towers; and the cobalt backdrop around the eye.
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/living_cell.h"
#include "shell/showcase/creative_studio/molecular_math.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/creative_studio/spindle_anatomy.h"

namespace orv::shell {

using namespace molecular;

namespace {

// Polar angle in radians, about 116 degrees from the entry axis +z, at which the film ends (u =
// 1).
constexpr float FAR_POLAR = 2.02f;


// Front faces are culled because the sphere is seen from inside. The colour depends on the
// direction from the eye and not on the sphere's surface, so it reads as a distant background, and
// it stays invisible until opacity is raised from 0.
const char* const BACKDROP_CODE = R"(shader_type spatial;
render_mode unshaded, blend_mix, cull_front, depth_draw_never, fog_disabled, shadows_disabled;

uniform vec3 abyss : source_color = vec3(0.004, 0.01, 0.02);
uniform vec3 high_water : source_color = vec3(0.01, 0.06, 0.17);
uniform float opacity = 0.0;

varying vec3 world_pos;

void vertex() {
  world_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  vec3 eye = (INV_VIEW_MATRIX * vec4(0.0, 0.0, 0.0, 1.0)).xyz;
  vec3 r = normalize(world_pos - eye);
  float elevation = smoothstep(-0.54, 0.64, r.y);
  float sun = max(0.0, dot(r, normalize(vec3(-0.56, 0.46, -0.69))));
  ALBEDO = mix(abyss, high_water, elevation) + vec3(0.016, 0.026, 0.025) * pow(sun, 22.0)
      + vec3(0.012, 0.055, 0.059) * 0.18 * pow(sun, 3.6);
  ALPHA = opacity;
}
)";

}  // namespace

// Wraps k golden angles into one turn. The work is done in double because k reaches 2699.5 for the
// heads, and a float product that large would lose precision before the wrap.
float NuclearVoyage::_golden_turn(double k) {
  const double turn = k * Spindle::GOLDEN_ANGLE;
  return static_cast<float>(turn - kTau * std::floor(turn / kTau));
}

float NuclearVoyage::_lip_fold(float u) {
  const float v = 1.0f - u;
  return Spindle::APERTURE_FOLD * v * v * v * v;
}

// Maps u (0 at the aperture's edge, 1 at FAR_POLAR) and an angle about the entry axis to a point
// on the film, in the entry frame. Interpolating the cosine of the polar angle, not the angle
// itself, makes equal steps of u cover equal solid angle, so evenly spaced u values do not crowd
// near the axis.
Vec3 NuclearVoyage::_lip_point(float u, float angle, float opening) const {
  const float polar = std::acos(lerpf(std::cos(Spindle::aperture_edge(angle)), std::cos(FAR_POLAR), u));
  const Vec3 d(std::sin(polar) * std::cos(angle), std::sin(polar) * std::sin(angle), std::cos(polar));
  // The ellipsoid is defined in the cell frame, so the direction is turned back for the query; the
  // distance it returns then applies to d in the entry frame.
  const float t = Spindle::ellipsoid_exit(Spindle::FOCUS, _cell_to_entry.inverse() * d, Spindle::AXES);
  return LIPID_SCALE * t * d - Vec3(0.0f, 0.0f, _lip_fold(u) * opening);
}

// Crosses finite differences along u and the angle. At u = 0 and u = 1 the clamped step becomes
// one-sided. The sign test makes the normal point away from the origin whichever way the cross
// product came out.
Vec3 NuclearVoyage::_lip_normal(float u, float angle) const {
  constexpr float step = 0.0001f;
  const Vec3 du = _lip_point(std::min(1.0f, u + step), angle) - _lip_point(std::max(0.0f, u - step), angle);
  const Vec3 da = _lip_point(u, angle + step) - _lip_point(u, angle - step);
  Vec3 n = glm::normalize(glm::cross(du, da));
  if (glm::dot(n, _lip_point(u, angle)) <= 0.0f) n = -n;
  return n;
}

Batch NuclearVoyage::_batch(Node& parent, const std::string& label, std::shared_ptr<Mesh> shape,
                            std::shared_ptr<ShaderMaterial> material, int count) {
  Batch batch = Meshes::instances(parent, label, std::move(shape), std::move(material), count);
  // Relies on Meshes::instances having appended its node as the parent's last child.
  auto* node = static_cast<GeometryInstance*>(parent.child(parent.child_count() - 1));
  node->set_layers(MOLECULAR_LAYER);
  // Lipid batches go into a list that a rebuild clears. Others are keyed by the batch's address,
  // which is how _update_rails finds the node to show or hide, so the batch has to be kept alive
  // by its owner.
  if (&parent == _lipid.root)
    _lipid_batches.push_back(batch);
  else
    _batch_nodes[batch.get()] = node;
  return batch;
}

// Merges the mesh's box under every instance pose and grows the result by margin. It reads the
// poses as they are now, so it belongs after the batch is filled or moved; a batch without
// instances keeps its bounds.
void NuclearVoyage::_bounds(const Batch& batch, float margin) {
  const Aabb shape = batch->multimesh->mesh()->aabb();
  std::optional<Aabb> all;
  for (int i = 0; i < batch->multimesh->instance_count(); ++i) {
    const Aabb box = shape.transformed(Meshes::instance_pose(batch, i));
    all = all ? all->merge(box) : box;
  }
  if (all) batch->multimesh->set_custom_aabb(all->grow(margin));
}

// Builds both faces and the rounded rim as one strip of 65 rows by 96 columns. Rows 0 to 28 run
// along the outer face from u = 1 to 0, rows 28 to 36 stay at u = 0 and turn around the rim, and
// rows 36 to 64 return along the inner face.
DNA::Surface NuclearVoyage::_bilayer_mesh() const {
  DNA::Surface out;
  for (int r = 0; r <= 64; ++r)
    for (int c = 0; c < 96; ++c) {
      const float angle = TAU * c / 96.0f;
      const float u = std::clamp((std::abs(r - 32) - 4.0f) / 28.0f, 0.0f, 1.0f);
      const Vec3 p = _lip_point(u, angle);
      const Vec3 n = _lip_normal(u, angle);
      // Angle around the rim's cross-section: 0 on the outer face, half pi at row 32, where the
      // offset points wholly into the aperture, and pi on the inner face.
      const float section = std::clamp((r - 28) * PI / 8.0f, 0.0f, PI);
      const Vec3 inward = glm::normalize(p - _lip_point(u + 0.0001f, angle));
      const Vec3 thickness = n * std::cos(section);
      const Vec3 curl = inward * std::sin(section);
      // The section is a half ellipse with semi-axes 0.105 and 0.035, so its normal divides each
      // component by its axis where the position multiplies by it.
      out.vertex(p + 0.105f * thickness + 0.035f * curl, glm::normalize(thickness / 0.105f + curl / 0.035f),
                 Vec2(u, c / 96.0f), Color(1, 1, 1, 1), _lip_fold(u));
    }
  for (std::uint32_t r = 0; r < 64; ++r)
    for (std::uint32_t c = 0; c < 96; ++c) {
      // The column wraps with a modulo, so the last column joins the first without duplicate
      // vertices.
      const std::uint32_t a = 96 * r + c, b = 96 * r + (c + 1) % 96;
      out.quad(a, a + 96, b + 96, b);
    }
  return out;
}

// Two kinked chains side by side, mirrored in x only, starting at y = 0 and running towards
// negative y. _build_bilayer depends on that when it centres them on the film.
DNA::Surface NuclearVoyage::_tail_mesh() {
  DNA::Surface out;
  for (const float s : {-1.0f, 1.0f}) {
    const float x = 0.027f * s;
    const std::vector<Vec3> path{Vec3(x, 0, 0), Vec3(1.3f * x, -0.064f, -0.011f), Vec3(0.85f * x, -0.104f, 0.013f),
                                 Vec3(1.52f * x, -0.166f, 0.012f)};
    LivingCell::_sweep(out, path, 0.016f, 0.009f, 5, Color(1, 1, 1, 1));
  }
  return out;
}

void NuclearVoyage::_build_bilayer(int tower_cap) {
  // These lists point at nodes and batches of the previous build, so they are emptied before the
  // children are taken out.
  _lipid_batches.clear();
  _head_nodes.clear();
  _tower_nodes.clear();
  // Holds the removed children until the function returns, when they are destroyed.
  std::vector<std::unique_ptr<Node>> gone;
  for (Node* child : _lipid.root->children()) gone.push_back(_lipid.root->remove_child(child));
  const SceneTree* t = tree();
  const auto shader = [&](const char* path) { return t ? Geometry::package_shader(*t, path) : nullptr; };
  _film_material = Geometry::material(shader(MembraneShader), {{"bilayer_film", true},
                                                               {"tissue", srgb("#243C7C")},
                                                               {"inner_glow", srgb("#608EDE")},
                                                               {"opacity", 0.48f},
                                                               {"iridescence", 0.42f},
                                                               {"energy", 0.38f}});
  _film_material->set_render_priority(4);
  _film = Geometry::mesh(*_lipid.root, _bilayer_mesh().bake(), _film_material);
  _film->set_name("RoundedBilayerSupport");
  _film->set_layers(MOLECULAR_LAYER);
  _film->set_cast_shadow(ShadowCasting::Off);
  _film->set_extra_cull_margin(1.2f);
  const auto lipid = shader(LipidShader);
  // The order is heads, tails, towers; _update_lipid pairs its fade weights with these by index.
  _lipid_materials = {Geometry::material(lipid),
                      Geometry::material(lipid, {{"head", false}, {"wave_motion", false}}),
                      Geometry::material(lipid, {{"head", false},
                                                 {"wave_motion", false},
                                                 {"connolly", true},
                                                 {"scattering", srgb("#FFAE38")}})};
  const char* palette[3] = {"#1E46BE", "#486AE6", "#35C8EB"};
  const auto ball = Geometry::sphere(9);
  // The sequence number runs on through the bands, so each band covers its own stretch of u: band
  // 0 spans about 0.018 to 0.263. That gives every band compact bounds of its own.
  for (int band = 0; band < 4; ++band) {
    const Batch heads = _batch(*_lipid.root, "PhospholipidBand" + std::to_string(band), ball, _lipid_materials[0], 1350);
    _head_nodes.push_back(static_cast<GeometryInstance*>(_lipid.root->child(_lipid.root->child_count() - 1)));
    for (int leaflet = 0; leaflet < 2; ++leaflet)
      for (int i = 0; i < 675; ++i) {
        const int seq = 675 * band + i;
        const float u = lerpf(0.018f, 1.0f, (seq + 0.5f) / 2700.0f);
        // The inner leaflet is shifted by half a golden step, so its heads do not sit straight
        // behind the outer ones.
        const float angle = _golden_turn(seq + 0.5 * leaflet);
        const Vec3 p = _lip_point(u, angle);
        const Vec3 n = _lip_normal(u, angle) * (leaflet == 0 ? 1.0f : -1.0f);
        const Color tint = srgb(palette[(i + leaflet) % 3])
                               .lerp(srgb(palette[(i + leaflet + 1) % 3]), 0.24f + 0.18f * std::sin(4.0f * p.y));
        const Vec3 size = Vec3(0.132f, 0.106f, 0.132f) * (0.94f + 0.12f * frac(0.618034f * seq));
        const int index = 675 * leaflet + i;
        // The 0.105 offset equals the film's half thickness, which puts the head centres on its
        // two faces.
        Meshes::put(heads, index, p + 0.105f * n, size, 0.0f, tint.srgb_to_linear(), Meshes::along(n));
        // The first two values come from the position, so the same layout always yields the same
        // ones. The third carries the fold, because _update_lipid changes only the portal_opening
        // uniform and does not pose the instances again.
        heads->multimesh->set_instance_custom_data(
            index, Vec4(frac(glm::dot(p, Vec3(0.43f, 0.21f, -0.29f))), frac(glm::dot(p, Vec3(-0.17f, 0.39f, 0.26f))),
                        _lip_fold(u), 0.0f));
      }
    _bounds(heads, Spindle::APERTURE_FOLD + 0.04f);
  }
  const DNA::Surface tail = _tail_mesh();
  auto tail_mesh = tail.bake();
  const float c = tail_mesh->aabb().center().y;
  const Batch tails = _batch(*_lipid.root, "HydrophobicTailPairs", tail_mesh, _lipid_materials[1], 480);
  _head_nodes.push_back(static_cast<GeometryInstance*>(_lipid.root->child(_lipid.root->child_count() - 1)));
  for (int i = 0; i < 480; ++i) {
    // The exponent crowds the tails towards the rim, where the film's edge is open to view: i =
    // 240 lands at u of about 0.24, so half of them lie in the first 0.24.
    const float u = 0.82f * std::pow((i + 0.5f) / 480.0f, 1.8f);
    const float angle = _golden_turn(i);
    const Vec3 n = _lip_normal(u, angle);
    const Color tint = srgb("#394E9A").lerp(srgb("#9D7485"), 0.37f + 0.21f * std::sin(0.6f * i));
    // c is negative. Subtracting it, scaled by the same 0.65 as the tail's length, centres each
    // pair on the film's middle surface.
    Meshes::put(tails, i, _lip_point(u, angle) - 0.65f * c * n, Vec3(1.0f, 0.65f, 1.0f), 0.0f, tint,
                Meshes::along(n).rotated(n, angle));
    tails->multimesh->set_instance_custom_data(i, Vec4(0.0f, 0.0f, _lip_fold(u), 0.0f));
  }
  _bounds(tails, 1.2f);
  _build_towers(tower_cap);
}

// Places towers by trial: each candidate number fixes a position and a size, and one that comes
// too near the axis or another tower is dropped for the next number. No random state is involved,
// so a rebuild with the same cap gives the same layout.
void NuclearVoyage::_build_towers(int cap) {
  constexpr float INNER[5] = {0.05f, 0.18f, 0.34f, 0.51f, 0.68f};
  constexpr float OUTER[5] = {0.18f, 0.34f, 0.51f, 0.68f, 0.88f};
  const char* palette[3] = {"#FFC41E", "#F28518", "#DC422A"};
  std::array<Batch, 4> batches;
  for (int k = 0; k < 4; ++k) {
    if (!_tower_prototypes[k]) _tower_prototypes[k] = Meshes::connolly_tower_surface(k);
    batches[k] = _batch(*_lipid.root, "ConnollyTower" + std::to_string(k), _tower_prototypes[k], _lipid_materials[2], 18);
    _tower_nodes.push_back(static_cast<GeometryInstance*>(_lipid.root->child(_lipid.root->child_count() - 1)));
  }
  _footprints.clear();
  _last_tower_candidate = -1;
  int i = 0;
  // candidate advances on every pass but i only on success, so a rejected tower is retried in the
  // same ring with the same prototype. The cap ends a search that finds no more room.
  for (int candidate = 0; i < TOWERS; ++candidate) {
    if (candidate >= cap) {
      log::warn("voyage: the tower search stopped after %d candidates with %d of %d towers", cap, i, TOWERS);
      break;
    }
    const int k = i % 4;
    // Fifteen towers go to each ring, and the minimum keeps all later ones in the fifth.
    const int ring = std::min(4, i / 15);
    const float u = lerpf(INNER[ring], OUTER[ring], frac(0.75487766f * candidate));
    const float angle = _golden_turn(candidate);
    const Vec3 p = _lip_point(u, angle);
    const Vec3 n = _lip_normal(u, angle);
    const float width = lerpf(0.44f, 0.74f, frac(0.618034f * candidate));
    const float height = lerpf(0.72f, 1.38f, frac(0.56984f * candidate));
    const Aabb box = _tower_prototypes[k]->aabb();
    const Basis orientation = Meshes::along(n).rotated(n, angle);
    const Vec3 extent(width, height, 0.92f * width);
    const Vec3 size = extent / box.size;
    const Basis basis(orientation[0] * size.x, orientation[1] * size.y, orientation[2] * size.z);
    // Sinks part of the tower through the film: at height 1 the centre lies 0.18 above the middle
    // surface, so it reaches from -0.32 to 0.68.
    const Vec3 centre = p + n * (0.1f * height + 0.08f);
    // Uses half the box's diagonal, so the distance from the entry axis holds however the tower is
    // turned.
    const float clearance = std::sqrt(centre.x * centre.x + centre.y * centre.y) - glm::length(extent) / 2.0f - 0.018f;
    const float reach = width / 2.0f + 0.035f;
    bool overlaps = false;
    // Footprints are treated as spheres around the film points, compared by squared distance.
    for (const auto& [q, w] : _footprints)
      if (glm::dot(p - q, p - q) < (reach + w) * (reach + w)) overlaps = true;
    if (clearance < 1.56f || overlaps) continue;
    _footprints.emplace_back(p, reach);
    const Batch& batch = batches[k];
    const int index = i / 4;
    // The prototype's box need not be centred on its origin; subtracting the scaled and turned box
    // centre puts its middle exactly at centre.
    Meshes::put(batch, index, centre - basis * box.center(), size, 0.0f,
                srgb(palette[(i + i / 4) % 3]).srgb_to_linear(), orientation);
    batch->multimesh->set_instance_custom_data(index, Vec4(0.0f, 0.0f, _lip_fold(u), 0.0f));
    _last_tower_candidate = candidate;
    ++i;
  }
  _towers_placed = i;
  // Towers the search could not place are parked out of sight.
  for (int rest = i; rest < TOWERS; ++rest)
    Meshes::put(batches[rest % 4], rest / 4, Vec3(0.0f, -500.0f, 0.0f), Vec3(0.0f), 0.0f);
  for (const Batch& batch : batches) _bounds(batch, 1.2f);
}

void NuclearVoyage::_build_study_occlusion() {
  _backdrop_material = Geometry::material(Shader::from_code(BACKDROP_CODE), {{"abyss", srgb(COBALT_LOW)},
                                                                             {"high_water", srgb(COBALT_HIGH)},
                                                                             {"opacity", 0.0f}});
  // The negative priority sorts the backdrop before other transparent surfaces, so it does not
  // cover them.
  _backdrop_material->set_render_priority(-5);
  auto shape = Geometry::sphere(36);
  _backdrop = Geometry::mesh(*this, shape, _backdrop_material);
  _backdrop->set_name("CobaltStudyOcclusion");
  _backdrop->set_scale(Vec3(8.2f));
  _backdrop->set_layers(MOLECULAR_LAYER);
  _backdrop->set_cast_shadow(ShadowCasting::Off);
  _backdrop->set_visible(false);
}

// Only uniforms, visibility and the backdrop's placement change here. Each fade is a rise
// multiplied by a later fall as m grows.
void NuclearVoyage::_update_lipid(float m, float opening, float specimen) {
  const auto R = [m](float a, float b) { return Spindle::resolve(a, b, m); };
  const float backdrop = R(2.5f, 9.0f) * (1.0f - R(21.0f, 45.0f));
  _backdrop->set_visible(backdrop > 0.0f);
  // Keeps the sphere centred on the viewer. The scale is repeated because setting the global
  // transform replaces the one given at build time.
  _backdrop->set_global_transform(_viewer_anchor * Transform3D(Basis::from_scale(Vec3(8.2f)), Vec3(0.0f)));
  Geometry::set_uniform(*_backdrop_material, "opacity", backdrop);
  // Shared by the film and all three materials, so when it reaches 0 the film value does too and
  // the whole tier is hidden through its root.
  const float retreat = 1.0f - R(30.0f, 64.0f);
  const float film = R(2.0f, 8.0f) * retreat;
  _lipid.root->set_visible(film > 0.0f);
  Geometry::set_uniform(*_film_material, "surface_visibility", film);
  Geometry::set_uniform(*_film_material, "phase_time", specimen);
  Geometry::set_uniform(*_film_material, "portal_opening", opening);
  const float weights[3] = {R(3.0f, 9.0f) * retreat, R(3.0f, 9.0f) * retreat, R(3.8f, 10.5f) * retreat};
  for (int i = 0; i < 3; ++i) {
    ShaderMaterial& material = *_lipid_materials[i];
    Geometry::set_uniform(material, "tier_fade", weights[i]);
    Geometry::set_uniform(material, "motion_phase", specimen);
    Geometry::set_uniform(material, "portal_opening", opening);
    Geometry::set_uniform(material, "tier_to_world", _lipid.root->global_transform());
  }
  // These thresholds match the starts of the fades above, so nothing is drawn before its weight
  // can rise.
  for (GeometryInstance* node : _head_nodes) node->set_visible(m > 3.0f);
  for (GeometryInstance* node : _tower_nodes) node->set_visible(m > 3.8f);
}

}  // namespace orv::shell
