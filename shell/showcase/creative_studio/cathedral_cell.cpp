// The cell around the hero: the protein ocean and its motes (or the legacy
// cytoplasm particles), the plasma-membrane dome and the replication fork,
// and the abyssal atmosphere with its lights and shafts.
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/molecular_math.h"

namespace orv::shell {

using namespace molecular;

namespace {

// Both cytoplasm builders start a generator from this seed, so the layout repeats from run to run.
// Adding, removing or moving a draw changes everything placed after it.
constexpr std::uint64_t SEED = 59307;

// One shell of proteins around VIEW_ORIGIN: near and far bound the distance, r0 and r1 the body
// radius. The shells meet at 11 and 21, and the farther ones hold more, larger and darker bodies.
struct Band {
  int count;
  float near, far, r0, r1;
  const char* colour;
};
constexpr Band BANDS[3] = {{384, 6, 11, 0.35f, 0.55f, "#0C333C"},
                           {896, 11, 21, 0.64f, 1.0f, "#082730"},
                           {1408, 21, 34, 0.95f, 1.6f, "#051B24"}};
// The same three proportions in rotated order, so neighbours are stretched along different axes.
// The largest factor is 1, which keeps a body within the radius used for its clearance test.
const Vec3 ASPECTS[3] = {Vec3(1, 0.81f, 0.68f), Vec3(0.68f, 1, 0.81f), Vec3(0.81f, 0.68f, 1)};
const char* const TONES[5] = {"#448fc8", "#44bdb6", "#9371cc", "#bd799b", "#dfb66e"};

// A shaft of light from source to target; the angle is in degrees, measured from the axis to the
// edge of the cone.
struct Ray {
  Vec3 source, target;
  float angle;
};
const Ray RAYS[6] = {{{-7.6f, 10.5f, -7.8f}, {1.0f, -3.4f, -8.9f}, 12.3f},
                     {{-2.6f, 12.1f, -15.8f}, {4.4f, -3.9f, -11.4f}, 11.3f},
                     {{6.8f, 11.5f, -12.9f}, {1.6f, -3.2f, -15.2f}, 13.6f},
                     {{-12.6f, 10.9f, -13.5f}, {-3.1f, -3.7f, -10.8f}, 11.5f},
                     {{9.6f, 13.6f, 11.5f}, {4.8f, -3.8f, 7.8f}, 12.8f},
                     {{-11.2f, 14.4f, 16.5f}, {-5.6f, -2.6f, 15.6f}, 10.6f}};

// Distance of the farthest vertex from the mesh origin, used to scale a prototype to a wanted
// radius. A mesh without extent gives 1, so that the caller can divide by the result.
float max_radius(const std::shared_ptr<Mesh>& mesh) {
  float best = 0.0f;
  for (int s = 0; s < mesh->surface_count(); ++s)
    for (const Vec3& p : mesh->surface(s)->arrays.positions) best = std::max(best, glm::length(p));
  return best > 0.0f ? best : 1.0f;
}

// The parent owns the light and the returned pointer only borrows it. `along` must be neither zero
// nor vertical, since it is normalized and then paired with the Y axis to form the basis.
Light* directional(Node& parent, const char* name, const Vec3& along, const char* tint, float fog) {
  auto* light = parent.add_child(std::make_unique<Light>(Light::Kind::Directional, name));
  light->set_basis(Basis::looking_at(glm::normalize(along), Vec3(0, 1, 0)));
  light->color = srgb(tint);
  light->volumetric_fog_energy = fog;
  light->set_cull_mask(MolecularCathedral::MOLECULAR_LAYER);
  return light;
}

}  // namespace

MolecularCathedral::Random::Random(std::uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}

// A PCG step: the 64-bit state advances linearly, then its upper bits are mixed and rotated by the
// top five. The mask with 31 avoids an undefined shift by 32 when the rotation is 0. Keeping 24
// bits lets a float hold the number exactly, so the fraction before scaling is at most 16777215 /
// 16777216.
float MolecularCathedral::Random::uniform(float a, float b) {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  const std::uint32_t x = static_cast<std::uint32_t>(((state >> 18u) ^ state) >> 27u);
  const std::uint32_t rot = static_cast<std::uint32_t>(state >> 59u);
  const std::uint32_t bits = (x >> rot) | (x << ((32u - rot) & 31u));
  return a + (b - a) * static_cast<float>(bits >> 8) / 16777216.0f;
}

// Makes a uniformly distributed rotation from three draws. The squares of p and q add up to 1, so
// the quaternion has unit length without being normalized.
Basis MolecularCathedral::_random_basis(Random& random) const {
  const float u = random.uniform(0, 1);
  const float a = TAU * random.uniform(0, 1);
  const float b = TAU * random.uniform(0, 1);
  const float p = std::sqrt(1.0f - u), q = std::sqrt(u);
  return Basis::from_quat(Quat(p * std::sin(a), p * std::cos(a), q * std::sin(b), q * std::cos(b)));
}

// Tells whether a sphere of radius r at p would stand in the view of the sculpture. The first test
// is a wedge that opens from z = 6.25 toward negative z: at depth 4 with r = 0.35, the bound is
// 0.5 and the half width 0.66 * 4 + 0.5 = 3.14. The second is a cone from VIEW_ORIGIN to the
// cargo.
bool MolecularCathedral::_blocks_sculpture(const Vec3& p, float r) const {
  const float bound = r + 0.15f;
  const float depth = 6.25f - p.z;
  const float ahead = std::max(depth, 0.0f);
  if (depth + bound >= 0.0f && depth - bound <= 7.4f && std::abs(p.x - 0.55f) <= 0.66f * ahead + bound &&
      std::abs(p.y - 2.45f) <= 0.43f * ahead + bound)
    return true;
  // The cargo position is read from the kinesin stage and rig, so both must exist before anything
  // is placed with this test.
  const Vec3 cargo = _kinesin_stage->transform() * (_kinesin_rig->position() + Vec3(0.6f, 3.2f, 0.0f));
  const Vec3 s = cargo - VIEW_ORIGIN;
  const float length = glm::length(s);
  // f is how far along the line to the cargo the point lies, 0 at the viewer and 1 at the cargo.
  // The cone widens with it: at f = 0.5, half of the cargo radius plus 0.45 is kept free, besides
  // the bound of the sphere itself.
  const float f = glm::dot(p - VIEW_ORIGIN, s) / (length * length);
  return f > 0.0f && f <= 1.0f + bound / length &&
         glm::length(p - (VIEW_ORIGIN + s * f)) < bound + (cargo_world_radius() + 0.45f) * f;
}

// Keeps a cylinder of radius 3 along the z axis free, around the same centre line as the wedge,
// for everything that reaches past z = -2 toward positive z.
bool MolecularCathedral::_blocks_approach(const Vec3& p, float r) {
  return p.z + r + 0.15f > -2.0f && glm::length(Vec2(p.x, p.y) - Vec2(0.55f, 2.45f)) < 3.0f + r + 0.15f;
}

// The first point is tested before anything is drawn, so a clear one costs no draws. The last
// permitted draw is tested as well, and `capped` is set only if that one is blocked too.
MolecularCathedral::Redraw MolecularCathedral::redraw_until_clear(Vec3 first,
                                                                   const std::function<bool(const Vec3&)>& blocked,
                                                                   const std::function<Vec3()>& draw) {
  Redraw out{first};
  while (blocked(out.point)) {
    if (out.draws == MAX_REDRAWS) {
      out.capped = true;
      break;
    }
    out.point = draw();
    ++out.draws;
  }
  return out;
}

// A replacement keeps the distance and changes only the direction, so a body never leaves its
// band. Each redraw takes three numbers from the shared generator, which shifts all later
// placements.
Vec3 MolecularCathedral::_clear_point(Random& random, Vec3 point, float distance, float r, bool approach) {
  return _keep_clear(
      point, [&](const Vec3& p) { return _blocks_sculpture(p, r) || (approach && _blocks_approach(p, r)); },
      [&] { return VIEW_ORIGIN + _random_basis(random)[2] * distance; });
}

// Every capped search is counted, but only the first one is logged. The point is used even then,
// so the instance count stays as planned.
Vec3 MolecularCathedral::_keep_clear(Vec3 first, const std::function<bool(const Vec3&)>& blocked,
                                     const std::function<Vec3()>& draw) {
  const Redraw found = redraw_until_clear(first, blocked, draw);
  if (found.capped) {
    ++_redraw_caps;
    if (!_redraw_warned)
      log::warn("molecular cathedral: no clear place after %d tries; keeping the last one", MAX_REDRAWS);
    _redraw_warned = true;
  }
  return found.point;
}

// Fills the three protein bands and then the motes, all from one generator. It needs the cluster
// meshes, the background node and the kinesin stage to be in place.
void MolecularCathedral::_build_ocean() {
  Random random(SEED);
  _ocean_material = _protein("#ffffff", "#18434B", 0.004f, 0.84f, 0.025f);
  // Removes whatever entered _thermal_surfaces last, so the position of this line matters: a
  // surface added just before it would be the one dropped.
  _thermal_surfaces.pop_back();
  _recede_protein(*_ocean_material, 4.2f, 0.07f, 0.88f);
  Geometry::set_uniform(*_ocean_material, "surface_emission", 0.06f);
  const std::shared_ptr<Mesh> prototypes[3] = {_meshes->cluster_hero, _meshes->cluster_mid, _meshes->cluster_far};
  for (int band = 0; band < 3; ++band) {
    const Band& b = BANDS[band];
    const float largest = max_radius(prototypes[band]);
    _bands[band] = Meshes::instances(*_background, "Cytoplasm_ProteinBand" + std::to_string(band), prototypes[band],
                                     _ocean_material, b.count);
    // One random turn per band, so that the spirals of the three bands do not line up.
    const Basis turn = _random_basis(random);
    for (int i = 0; i < b.count; ++i) {
      const Vec3 direction = turn * Meshes::spiral_point(i, b.count);
      const float radius = random.uniform(b.r0, b.r1);
      // The radius is taken off both ends so that the whole body fits its band: radius 0.5 in the
      // first band allows 6.5 to 10.5.
      const float distance = random.uniform(b.near + radius, b.far - radius);
      // The approach test applies to the two nearer bands only; the farthest one, from 21 on, is
      // checked against the sculpture alone.
      const Vec3 point = _clear_point(random, VIEW_ORIGIN + direction * distance, distance, radius, band < 2);
      // The mix is made in sRGB and converted to linear afterwards; swapping the two steps would
      // change the tones.
      const Color tone = srgb(b.colour).lerp(srgb("#173B44"), random.uniform(0, 0.15f)).srgb_to_linear();
      const float seed = random.uniform(0, 1);
      _put(_bands[band], i, point, ASPECTS[i % 3] * radius / largest, seed, tone, _random_basis(random));
    }
  }
  // The ball has diameter 1, so the instance scale is the diameter of a mote and half of it goes
  // to the clearance test.
  primitives::SphereShape ball{0.5f, 1.0f, 6, 3};
  _mote_material = std::make_shared<StandardMaterial>();
  _mote_material->shading = ShadingMode::Unshaded;
  _mote_material->transparency = Transparency::Alpha;
  _mote_material->vertex_color_use_as_albedo = true;
  _mote_material->albedo_color = Color(0.37f, 0.64f, 0.66f, 0.2f);
  _motes = Meshes::instances(*_background, "Cytoplasm_Motes", primitives::sphere(ball), _mote_material, 384);
  for (int i = 0; i < 384; ++i) {
    const float size = random.uniform(0.052f, 0.07f);
    const float distance = random.uniform(4.8f, 30.0f);
    const Vec3 point =
        _clear_point(random, VIEW_ORIGIN + Meshes::spiral_point(i, 384) * distance, distance, size / 2, false);
    _put(_motes, i, point, Vec3(size), 0.0f, Color(0.9f, 0.98f, 1.0f, random.uniform(0.25f, 1.0f)));
  }
}

// The older filling of the cytoplasm: solid proteins and soft motes on jittered spirals. It does
// no redraws; points too near the hero are pushed outward instead.
void MolecularCathedral::_build_particles() {
  Random random(SEED);
  const auto particle_point = [&](int i, int n, float inner) {
    const Vec3 jitter(random.uniform(-0.11f, 0.11f), random.uniform(-0.11f, 0.11f), random.uniform(-0.11f, 0.11f));
    const Vec3 direction = glm::normalize(Meshes::spiral_point(i, n) + jitter);
    // The exponent below 1 moves points outward: a draw of 0.5 becomes about 0.57, which with an
    // inner distance of 4.58 lands near 21.2 instead of 19.3.
    float distance = mix(inner, 34.0f, std::pow(random.uniform(0, 1), 0.82f));
    const Vec3 p = VIEW_ORIGIN + direction * distance;
    // A point inside the box around the hero moves 10.1 farther along its own direction, and the
    // cap of 34 is applied after that. The new place is not tested again.
    if (p.z > -1 && p.z < 5.9f && p.x > -5.8f && p.x < 5.5f && p.y > -0.65f && p.y < 5.6f) distance += 10.1f;
    return VIEW_ORIGIN + direction * std::min(distance, 34.0f);
  };
  auto material = _protein("#ffffff", "#6ad0fa", 0.007f, 0.0f, 0.26f);
  _recede_protein(*material, 6.0f, 0.038f, 0.72f);
  _particles[0] = Meshes::instances(*_background, "Cytoplasm_Proteins", _meshes->tubulin_bg, material, 2600);
  for (int i = 0; i < 2600; ++i) {
    const Vec3 p = particle_point(i, 2600, 4.58f);
    const float radius = random.uniform(0.4f, 1.62f) * mix(0.6f, 1.0f, S(4.58f, 12.0f, glm::length(p - VIEW_ORIGIN)));
    const float ex = random.uniform(0, 1), ey = random.uniform(0, 1), ez = random.uniform(0, 1);
    const Basis turn = euler_yxz(TAU * Vec3(ex, ey, ez));
    const float seed = random.uniform(0, 1);
    _put(_particles[0], i, p, Vec3(radius, 0.82f * radius, 1.22f * radius), seed, linear(TONES[i % 5]), turn);
  }
  auto bokeh = Geometry::material(_resources.shader(_tree, Particle));
  _thermal_surfaces.push_back(bokeh);
  primitives::QuadShape quad;
  quad.size = Vec2(1.0f);
  _particles[1] = Meshes::instances(*_background, "Cytoplasm_BokehMotes", primitives::quad(quad), bokeh, 2200);
  for (int i = 0; i < 2200; ++i) {
    const Vec3 p = particle_point(i, 2200, 4.49f);
    const float size = random.uniform(0.053f, 0.119f) * (i < 160 ? 1.38f : 1.0f);
    _put(_particles[1], i, p, Vec3(size), 0.0f);
    // Drawn in separate declarators so that their order is fixed; C++ leaves the order in which
    // function arguments are evaluated open.
    const float a = random.uniform(0, 1), b = random.uniform(0, 1), c = random.uniform(0, 1), d = random.uniform(0, 1);
    _particles[1]->multimesh->set_instance_custom_data(i, Vec4(a, b, c, d));
  }
}

// Puts back the values that make up the ocean mood: sky colours, ambient light and fog. Tone
// mapping, glow, ambient occlusion and the lights are left as they are. A sky whose material is
// not a ShaderMaterial is passed over.
void MolecularCathedral::reset_atmosphere_defaults() {
  if (!atmosphere) return;
  if (atmosphere->sky)
    if (auto sky = std::dynamic_pointer_cast<ShaderMaterial>(atmosphere->sky->material)) {
      Geometry::set_uniform(*sky, "abyss", srgb(OCEAN_LOW));
      Geometry::set_uniform(*sky, "high_water", srgb(OCEAN_HIGH));
      Geometry::set_uniform(*sky, "sun_axis", Vec3(-0.56f, 0.46f, -0.69f));
    }
  atmosphere->background_energy = 1.0f;
  atmosphere->ambient_color = srgb(OCEAN_AMBIENT_COLOR);
  atmosphere->ambient_energy = OCEAN_AMBIENT_ENERGY;
  atmosphere->fog_light_color = srgb(OCEAN_FOG_COLOR);
  atmosphere->fog_density = OCEAN_FOG_DENSITY;
  atmosphere->fog_sky_affect = OCEAN_FOG_SKY_AFFECT;
  atmosphere->volumetric_fog_density = 0.006f;
  atmosphere->volumetric_fog_albedo = srgb("#548B91");
}

void MolecularCathedral::_build_atmosphere() {
  atmosphere = std::make_shared<Environment>();
  atmosphere->background = BackgroundMode::Sky;
  atmosphere->sky = std::make_shared<Sky>();
  atmosphere->sky->material = Geometry::material(_resources.shader(_tree, Abyss));
  atmosphere->ambient_source = AmbientSource::Color;
  atmosphere->tonemap = ToneMapper::Aces;
  atmosphere->tonemap_white = 5.0f;
  atmosphere->glow_enabled = true;
  atmosphere->glow_intensity = 0.24f;
  atmosphere->glow_hdr_threshold = 1.15f;
  atmosphere->fog_enabled = true;
  // Volumetric fog and ambient occlusion are turned on for the forward renderer only; without a
  // tree the renderer cannot be asked and both are left alone.
  if (_tree && RenderServer::of(*_tree).backend().identity().renderer_class ==
                   RendererClass::Forward) {
    atmosphere->volumetric_fog_enabled = true;
    atmosphere->volumetric_fog_length = 29.0f;
    atmosphere->volumetric_fog_anisotropy = 0.37f;
    atmosphere->volumetric_fog_temporal_reprojection = false;
    atmosphere->ssao_enabled = true;
    atmosphere->ssao_radius = 0.37f;
    atmosphere->ssao_intensity = 1.46f;
  }
  // Must follow the creation of the environment and its sky, because it skips whatever does not
  // exist yet.
  reset_atmosphere_defaults();
  optics = std::make_shared<CameraAttributes>();
  _key = directional(*this, "ChampagneKey", Vec3(0.45f, -0.72f, -0.53f), "#FFE1B2", 0.12f);
  _fill = directional(*this, "OceanFillLight", Vec3(-0.56f, -0.18f, 0.81f), "#70DCD5", 0.0f);
  set_molecular_light(1.0f);
  // These two lights are children of the hero and move with it, so the hero has to be built first.
  Light* rim = _omni(*hero, "HeroTurquoiseRim", "#67ffd9", 6.5f);
  rim->set_position(Vec3(-0.4f, 3.1f, -1.6f));
  rim->energy = 2.3f;
  Light* apricot = _omni(*hero, "HeroApricotFill", "#ffd3aa", 5.8f);
  apricot->set_position(Vec3(1.25f, 2.4f, 2.25f));
  apricot->energy = 1.55f;
  primitives::CylinderShape cone;
  // Height and base radius are both 1, so the instance scale below gives the real length and width
  // of each shaft directly.
  cone.top_radius = 0.008f;
  cone.bottom_radius = 1.0f;
  cone.height = 1.0f;
  cone.radial_segments = 32;
  cone.rings = 2;
  cone.cap_top = cone.cap_bottom = false;
  auto shaft = Geometry::material(_resources.shader(_tree, Shaft), {{"tint", srgb("#84D6CE")}, {"density", 0.07f}});
  _shaft_batch = Meshes::instances(*this, "SixOverheadCausticShafts", primitives::cylinder(cone), shaft, 6);
  for (int i = 0; i < 6; ++i) {
    const Ray& ray = RAYS[i];
    const float length = glm::length(ray.target - ray.source);
    // The first ray is about 16.4 long at 12.3 degrees, which gives an end radius of about 3.57.
    // The spot light uses the same angle and length, so the drawn cone and the lit one agree.
    const float far_radius = std::tan(ray.angle * PI / 180.0f) * length;
    auto* spot = add_child(std::make_unique<Light>(Light::Kind::Spot, "CausticShaftLight"), true);
    spot->set_transform(Transform3D(Basis::looking_at(ray.target - ray.source, Vec3(0, 1, 0)), ray.source));
    spot->range = length;
    spot->spot_angle = ray.angle;
    spot->spot_angle_attenuation = 0.74f;
    spot->color = srgb("#84D6CE");
    spot->energy = 4.2f * _tier_fade;
    spot->volumetric_fog_energy = 1.18f;
    spot->set_cull_mask(MOLECULAR_LAYER);
    _shaft_lights.push_back(spot);
    // The shaft is centred halfway along the ray, and its up direction points back at the source,
    // where the narrow top of the cone belongs.
    _put(_shaft_batch, i, 0.5f * (ray.source + ray.target), Vec3(far_radius, length, far_radius), 0.0f,
         Color(1, 1, 1, 1), _up_basis(glm::normalize(ray.source - ray.target)));
  }
}

void MolecularCathedral::_build_cell_enclosure() {
  _plasma = Geometry::material(_resources.shader(_tree, MEMBRANE_PATH));
  _plasma->set_render_priority(-6);
  _dome = Geometry::mesh(*this, Meshes::plasma_dome(46.0f), _plasma, CELL_CENTER);
  _dome->set_name("PlasmaMembrane_360");
  _dome->set_cast_shadow(ShadowCasting::Off);
  std::unique_ptr<DNA::Replisome> fork = _resources.make_fork();
  // Without a fork the dome still stands and _replisome is not set here, which _pose_cell() allows
  // for.
  if (!fork) return;
  // The interior root takes ownership; _replisome only borrows the node.
  _replisome = _interior_root->add_child(std::move(fork));
  _replisome->build(*_meshes);
}

// Poses the cell from an absolute time and adds nothing up, so any moment can be asked for in any
// order. The fork follows `seconds` itself, while membrane and ocean run on the time shifted by
// _tissue_time_offset. Each part is checked first because not every build creates all of them.
void MolecularCathedral::_pose_cell(float seconds) {
  const float tissue = seconds + _tissue_time_offset;
  if (_replisome) _replisome->pose(seconds, _local_scale_floor);
  if (_plasma) Geometry::set_uniform(*_plasma, "phase_time", tissue);
  if (_ocean_material) Geometry::set_uniform(*_ocean_material, "motion_phase", tissue);
}

}  // namespace orv::shell
