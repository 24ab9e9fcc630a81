/*
 * Builds the surfaces of an orbital finale and poses them from a frame number. Geo collects
 * vertices and triangles and turns them into a mesh. _register gives each node its own shader
 * material and lists it in `surfaces`, which submission_budget later walks. build_stages hands
 * intermediate geometry and textures from stage to stage through one shared holder, so its stages
 * must run in order, while build simply runs them all at once. After that, animate derives
 * visibility, scale and shader parameters from the frame and clocks, using the zoom functions for
 * sizes that must agree with each other.
 */
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/jobs/ahead.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"

namespace orv::shell {

// The four vertex lists grow together, so one index addresses the same vertex in all of them;
// mesh() depends on their lengths matching.
int QuantumOrvaneFinale::Geo::point(const Vec3& p, const Vec3& normal, const Vec2& tag, const Vec2& landing) {
  v.push_back(p);
  n.push_back(normal);
  uv.push_back(tag);
  uv2.push_back(landing);
  return static_cast<int>(v.size()) - 1;
}

// The cross product takes c before b, so a triangle is kept when it runs clockwise seen from the
// side its normals point to. With a (0,0), b (1,0), c (0,1) and normals along +z, face points
// along -z, the dot product is negative, and a, c, b is stored.
void QuantumOrvaneFinale::Geo::tri(int a, int b, int c) {
  const Vec3 face = glm::cross(v[c] - v[a], v[b] - v[a]);
  // The test is on the squared length, so it drops areas below about 5e-11. Very small geometry
  // must be built at a larger scale and shrunk by its node.
  if (glm::dot(face, face) < 1e-20f) return;
  const bool reversed = glm::dot(face, n[a] + n[b] + n[c]) < 0.0f;
  for (int i : {a, reversed ? c : b, reversed ? b : c}) ix.push_back(static_cast<std::uint32_t>(i));
}

// Corners must follow the perimeter, since the split runs along a-c. Each half picks its own
// winding from its own three normals.
void QuantumOrvaneFinale::Geo::quad(int a, int b, int c, int d) {
  tri(a, b, c);
  tri(a, c, d);
}

// The lists are copied, so the builder stays usable afterwards; the cradle and title builders are
// still read by _quanta_sites once their meshes exist.
std::shared_ptr<Mesh> QuantumOrvaneFinale::Geo::mesh() const {
  SurfaceArrays arrays;
  arrays.positions = v;
  arrays.normals = n;
  arrays.uvs = uv;
  arrays.uv2s = uv2;
  arrays.indices = ix;
  auto out = std::make_shared<Mesh>();
  if (out->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return nullptr;
  return out;
}

// Ownership passes to the tree through add_child, and `surfaces` keeps only a raw pointer. The
// first entry added there also makes build_stages refuse a second build.
GeometryInstance* QuantumOrvaneFinale::_register(std::unique_ptr<GeometryInstance> node, const std::string& label,
                                                 const std::string& code, int priority) {
  // Outside a tree there is no package folder, so the shader is compiled with an empty root.
  const std::string root = tree() ? tree()->paths().package_dir() : std::string();
  auto material = std::make_shared<ShaderMaterial>(Shader::from_code(code, root));
  material->set_render_priority(priority);
  node->set_name(label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  GeometryInstance* added = add_child(std::move(node));
  surfaces.push_back(added);
  return added;
}

MeshInstance* QuantumOrvaneFinale::_surface(const std::string& label, std::shared_ptr<Mesh> mesh,
                                            const std::string& code, int priority) {
  return static_cast<MeshInstance*>(
      _register(std::make_unique<MeshInstance>(std::move(mesh)), label, code, priority));
}

// Gives null when the override is not a ShaderMaterial. Callers here dereference the result
// directly, relying on their nodes having come through _register.
std::shared_ptr<ShaderMaterial> QuantumOrvaneFinale::_material(const GeometryInstance& node) {
  return std::dynamic_pointer_cast<ShaderMaterial>(node.material_override());
}

int QuantumOrvaneFinale::_triangle_count(const std::shared_ptr<Mesh>& mesh) {
  if (!mesh) return 0;
  // A mesh is counted once and then answered from the map, so surfaces added to it after its first
  // count would not show in the total.
  if (const auto it = _mesh_triangles.find(mesh.get()); it != _mesh_triangles.end()) return it->second;
  int total = 0;
  for (const Surface& s : mesh->surfaces())
    total += (s.arrays.indices.empty() ? s.arrays.vertex_count() : static_cast<int>(s.arrays.indices.size())) / 3;
  _mesh_triangles.emplace(mesh.get(), total);
  counted_.push_back(mesh);
  return total;
}

std::shared_ptr<Mesh> QuantumOrvaneFinale::_sphere_mesh(int radial, int latitude_bands) {
  auto out = std::make_shared<Mesh>();
  if (out->try_add_surface(PrimitiveType::Triangles,
                       DnaReplisomeClimax::Surface::sphere_arrays(radial, latitude_bands - 1)) != Error::Ok)
    return nullptr;
  return out;
}

}  // namespace orv::shell

namespace orv::shell {
namespace {

// Timeline arithmetic stays in double and is narrowed only where a value goes to a node or a
// shader.
float f32(double x) { return static_cast<float>(x); }

}  // namespace

// Integrates a growth rate over frames, giving zero at the handoff frame. The rate starts at about
// 0.0939 a frame, eases to 0.042 by frame 774, holds, then brakes to zero between 916 and 944.
// Clamping to 944 keeps the value constant from there on.
double QuantumOrvaneFinale::_nucleus_log_zoom(double f) {
  const double g = std::min(f, ZOOM_SETTLE_FRAME);
  return ZOOM_HANDOFF_RATE * (g - ZOOM_HANDOFF_FRAME) +
         (NUCLEUS_CRUISE_RATE - ZOOM_HANDOFF_RATE) * _ramp_integral(ZOOM_HANDOFF_FRAME, ZOOM_CRUISE_FRAME, g) -
         NUCLEUS_CRUISE_RATE * _ramp_integral(NUCLEUS_BRAKE_FRAME, ZOOM_SETTLE_FRAME, g);
}

// Growth is measured back from the settled size: from frame 944 the exponent is zero, grown is 1
// and the bracket equals LOGO_RADIUS, 0.135. With grown at 0.5 it is 0.002 + 0.133 * 0.5 = 0.0685.
// The floor keeps the early nucleus from shrinking to nothing, and the camera factor scales the
// radius with distance so its apparent size follows the zoom alone.
double QuantumOrvaneFinale::nucleus_radius(double f) {
  const double grown = std::exp(_nucleus_log_zoom(f) - _nucleus_log_zoom(ZOOM_SETTLE_FRAME));
  return (NUCLEUS_PINPRICK_FLOOR + (LOGO_RADIUS - NUCLEUS_PINPRICK_FLOOR) * grown) * _camera_distance(f) /
         ATOM_ARRIVAL_SDIST;
}

// Grows from 0.36 to 1 by equal ratios rather than equal steps, with the speed eased in over the
// first 30 frames and out over the last 30. Halfway, at frame 839, u is (47 + 15) / 124 = 0.5 and
// the scale is the square root of 0.36, which is 0.6.
double QuantumOrvaneFinale::orbital_cloud_scale(double f) {
  if (f <= BALLET_RAMP_START) return CLOUD_SCALE_START;
  if (f >= CLOUD_SETTLE_FRAME) return 1.0;
  // Each eased ramp covers half its length, so the two together cost 30 of the 154 frames.
  // Dividing by the remaining 124 makes u end at exactly 1.
  const double span = CLOUD_SETTLE_FRAME - BALLET_RAMP_START - CLOUD_RAMP_FRAMES;
  const double u = (_ramp_integral(BALLET_RAMP_START, BALLET_RAMP_START + CLOUD_RAMP_FRAMES, f) -
                    _ramp_integral(CLOUD_SETTLE_FRAME - CLOUD_RAMP_FRAMES, CLOUD_SETTLE_FRAME, f)) /
                   span;
  return std::exp(std::log(CLOUD_SCALE_START) * (1 - u));
}

// Equals 1 at frame 774, is larger before it and falls as the zoom grows; animate divides by it to
// enlarge the sheets.
double QuantumOrvaneFinale::cloud_distance(double f) {
  return std::exp(_nucleus_log_zoom(ZOOM_CRUISE_FRAME) - _nucleus_log_zoom(f));
}

void QuantumOrvaneFinale::build() {
  for (const std::function<void()>& stage : build_stages()) stage();
}

// Each stage is to be run once, in order, while this object is alive, because the closures hold
// `this`. `_building` guards the time before the first surface is registered, and `surfaces`
// guards it afterwards.
std::vector<std::function<void()>> QuantumOrvaneFinale::build_stages() {
  if (!surfaces.empty() || _building) return {};
  _building = true;
  // What one stage hands the next.
  struct Held {
    std::optional<Geo> cradle, title;
    Geo sheets;
    std::shared_ptr<Texture> landing, palette;
    // Pure tables made on workers between the stages that start and take them.
    Ahead<Image> landing_image;
    Ahead<std::vector<Vec4>> seeds;
    Resumable helix;
  };
  // Every closure shares this holder, so it lives until the last of them is released.
  auto held = std::make_shared<Held>();
  return {
      [this, held] {
        set_scale(Vec3(f32(MOUNT_SCALE)));
        // Restarts the sequence that _quanta_sites draws on, so the sites do not depend on earlier
        // use of the generator.
        _rng.seed_with(LANDING_SEED);

        _outline = outline();
        held->cradle.emplace(cradle_mesh(_outline));
        // The contour is captured by value, so the worker reads its own copy and never touches
        // `_outline`.
        held->landing_image = Ahead<Image>(tree(), "finale-landing",
                                           [contour = Contour(_outline)] { return _landing_image(contour); });
      },
      [this, held] {
        held->landing = Texture2D::from_image(std::move(*held->landing_image.take()));
        held->palette = Texture2D::from_image(_phase_palette_image());

        _orb = _surface("CobaltOrb",
                        primitives::sphere({.radius = f32(RADIUS), .height = f32(2 * RADIUS), .radial_segments = 112, .rings = 56}),
                        CORE, -4);
      },
      [this, held] {
        const Geo& cradle = *held->cradle;
        _cradle = _surface("CobaltCradle", cradle.mesh(), CRADLE, -3);
        // The orb's mesh radius of 0.25 times 0.54 gives LOGO_RADIUS, 0.135, so the cradle is
        // drawn at the same scale as the settled orb.
        _cradle->set_scale(Vec3(f32(LOGO_SCALE)));
        ShaderMaterial& cradle_material = *_material(*_cradle);
        cradle_material.set_parameter("landing", held->landing);
        cradle_material.set_parameter("mask_min", MASK_MIN);
        cradle_material.set_parameter("mask_size", MASK_SIZE);

        _volume = _surface("OrbitalVolume", primitives::sphere({.radius = 1.0f, .height = 2.0f, .radial_segments = 32, .rings = 16}),
                           VOLUME, -2);
        _volume->set_extra_cull_margin(8.0f);
        _material(*_volume)->set_parameter("phase_palette", held->palette);
      },
      // The density sheets a zone a stage (each zone's cumulative mesh is a
      // frame's work of its own), then their seeds on a worker.
      [this, held] { _density_zone(held->sheets, 0, &_shells); },
      [this, held] { _density_zone(held->sheets, 1, &_shells); },
      [this, held] {
        _density_zone(held->sheets, 2, &_shells);
        // The finished sheets move into the worker's closure, so this must follow the last zone's
        // mesh. The builder left behind is then reset to a known empty state.
        held->seeds = Ahead<std::vector<Vec4>>(tree(), "finale-seeds",
                                               [sheets = std::move(held->sheets)] { return _seed_sheets(sheets); });
        held->sheets = Geo();
        _density = _surface("Oxygen6f", _shells.back(), ISOSURFACES, -1);
      },
      // The helix a piece a stage: it pauses 2 + BURIAL_PIECES times.
      [this, held] {
        held->helix = _building_atomic_helix();
        (void)held->helix.resume();
      },
      [held] { (void)held->helix.resume(); },
      [held] { (void)held->helix.resume(); },
      [held] { (void)held->helix.resume(); },
      [held] { (void)held->helix.resume(); },
      [held] {
        // The five resumes before this reach the helix's fifth and last pause, and finish runs
        // what remains. A different BURIAL_PIECES calls for a matching number of resume stages.
        held->helix.finish();
        held->helix.reset();
      },
      [this, held] {
        // Building the title also sets `_glyph_y`, which both the title's and the quanta's
        // materials receive, so it must come before either is given it.
        const Geo& title = held->title.emplace(_build_title_geo());
        _title = _surface("OrvaneTitle", title.mesh(), LETTERING, 0);
        _title->set_scale(Vec3(f32(LOGO_SCALE)));
        _title->set_extra_cull_margin(0.5f);
        _material(*_title)->set_parameter("glyph_y", _glyph_y);
      },
      [this, held] {
        _build_quanta(*held->seeds.take());
      },
      [this, held] {
        _quanta_sites(*held->cradle, *held->title);
      },
      [this, held] {
        _quanta_tables(held->landing, held->palette);
        _material(*_quanta)->set_parameter("glyph_y", _glyph_y);
        // The builders can go only now, after _quanta_sites has read them.
        held->cradle.reset();
        held->title.reset();
        _building = false;
        // Poses everything for frame 0, which hides the whole node until HELIX_START.
        animate(0, 0);
      },
  };
}

// Does nothing until `_quanta` exists. It is the last node the stages make, so the others can be
// used without checks of their own.
void QuantumOrvaneFinale::animate(double frame, double authored_t, double thermal_clock) {
  if (!_quanta) return;
  set_visible(frame >= HELIX_START);
  // A negative thermal clock, the default, means the authored time drives the hold as well.
  const double hold_clock = thermal_clock >= 0 ? thermal_clock : authored_t;
  _animate_atomic_helix(frame, hold_clock);

  const Vec3 lift(0.0f, f32(0.3 * quintic_step(906, 950, frame)), 0.0f);
  // The density sheets are left out because they are hidden from frame 867, well before the lift
  // begins at 906.
  for (MeshInstance* node : {_orb, _volume, _cradle, _title}) node->set_position(lift);
  _quanta->set_position(lift);

  const double radius = nucleus_radius(frame);
  const double orb_arrive = quintic_step(890, 902, frame);
  const double light_arrive = quintic_step(757, 782, frame);
  const double core_glow = light_arrive * (1 - quintic_step(885, 906, frame));

  const bool orb_shown = frame >= NUCLEUS_REVEAL_START;
  _orb->set_visible(orb_shown);
  if (orb_shown) {
    // The mesh already has radius 0.25, so the wanted radius is divided by it; a settled 0.135
    // gives a scale of 0.54, the same as the cradle's.
    _orb->set_scale(Vec3(f32(radius / RADIUS)));
    ShaderMaterial& m = *_material(*_orb);
    m.set_parameter("brand", f32(quintic_step(912, 946, frame)));
    m.set_parameter("clock", f32(authored_t));
    m.set_parameter("hold_clock", f32(hold_clock));
    m.set_parameter("arrive", f32(orb_arrive));
    m.set_parameter("core_glow", f32(core_glow));
    m.set_parameter("plasma_gain", f32(1 - quintic_step(932, 946, frame)));
    m.set_parameter("interior_gain", f32(1 - quintic_step(896, 932, frame)));
  }

  // One number drives both the quanta and the sheets. At frame 840 it is 1, which shows 32,768
  // quanta and picks `_shells[1]`.
  const int cohort = frame >= INNER_ENTRY ? 2 : frame >= MIDDLE_ENTRY ? 1 : 0;
  const double tilt = 0.28 - 0.88 * smoothstep(770, 836, frame);
  const double roll = 0.39 + 0.49 * smoothstep(768, 860, frame);
  // The right-hand factor acts first: the tilt about y, then the roll about z.
  const Basis orientation =
      Basis::from_axis_angle(Vec3(0, 0, 1), f32(roll)) * Basis::from_axis_angle(Vec3(0, 1, 0), f32(-tilt));
  const double reorient = quintic_step(835, 881, frame);
  const double sheet_scale = 0.045 / cloud_distance(frame);

  const bool sheets_shown = frame > BALLET_RAMP_START && frame < DENSITY_END;
  _density->set_visible(sheets_shown);
  if (sheets_shown) {
    // The shells are cumulative, so this index runs backwards: cohort 0 shows all three zones and
    // cohort 2 only the first. A zone of sheets drops out as each further cohort of quanta enters.
    const std::shared_ptr<Mesh>& shell = _shells[static_cast<std::size_t>(2 - cohort)];
    if (_density->mesh() != shell) _density->set_mesh(shell);
    _density->set_basis(orientation.scaled_local(Vec3(f32(sheet_scale))));
    // The fade-out ends at 867, the same frame as DENSITY_END, so hiding the node causes no
    // visible jump. Move the two together.
    _material(*_density)->set_parameter("gain", f32(quintic_step(762, 778, frame) * (1 - quintic_step(834, 867, frame))));
  }

  const double orbital_gain = quintic_step(877, 906, frame);
  const double c = orbital_cloud_scale(frame);
  const double travel_gain = 1 - orbital_gain;
  const double volume_gain = quintic_step(762, 782, frame) * (1 - quintic_step(916, 932, frame));

  const bool volume_shown = volume_gain > 0 && frame < VOLUME_END;
  _volume->set_visible(volume_shown);
  if (volume_shown) {
    _volume->set_scale(Vec3(f32(c)));
    ShaderMaterial& m = *_material(*_volume);
    m.set_parameter("strength", f32(volume_gain));
    // The volume node is itself scaled by c, so the radius is divided by c to express it in the
    // node's own units: 0.06 at c = 0.6 becomes 0.1. It stays zero until the orb is shown.
    m.set_parameter("orb_radius", f32((orb_shown ? radius * orb_arrive : 0.0) / std::max(c, 0.0001)));
    m.set_parameter("authored_t", f32(authored_t));
    m.set_parameter("core_glow", f32(core_glow + 0.62 * quintic_step(762, 769, frame) * (1 - light_arrive)));
    m.set_parameter("cloud_scale", f32(c));
    m.set_parameter("travel_gain", f32(smoothstep(0, 1, travel_gain)));
    m.set_parameter("public_frame", f32(frame));
  }

  const bool quanta_shown = frame > CLOUD_ENTRY && frame < QUANTA_END;
  _quanta->set_visible(quanta_shown);
  if (quanta_shown) {
    _quanta->set_scale(Vec3(f32(c)));
    // Instances are revealed as a growing prefix, so their order in the buffer decides which
    // cohort they belong to.
    _quanta->multimesh()->set_visible_instance_count((cohort + 1) * COHORT_SIZE);
    const Basis quarter = Basis::from_axis_angle(Vec3(0, 0, 1), f32(0.5 * kPi));
    // The slerp needs pure rotations, so scale is applied only afterwards. Dividing by c cancels
    // the scale set on the node, leaving the quanta's sheet basis at the same size as the density
    // sheets.
    const Basis basis = orientation.slerp(quarter, f32(reorient)).scaled_local(Vec3(f32(sheet_scale / c)));
    ShaderMaterial& m = *_material(*_quanta);
    m.set_parameter("sheet_basis", basis);
    m.set_parameter("public_frame", f32(frame));
    m.set_parameter("authored_t", f32(authored_t));
    m.set_parameter("orb_radius", f32(radius));
    m.set_parameter("orbital_gain", f32(orbital_gain));
    m.set_parameter("travel_gain", f32(travel_gain));
  }

  // Takes over at the very frame the orbital volume is hidden.
  _cradle->set_visible(frame >= VOLUME_END);
  if (_cradle->is_visible()) {
    ShaderMaterial& m = *_material(*_cradle);
    m.set_parameter("public_frame", f32(frame));
    m.set_parameter("hold_clock", f32(hold_clock));
  }
  _title->set_visible(frame >= 938);
  if (_title->is_visible()) {
    ShaderMaterial& m = *_material(*_title);
    m.set_parameter("public_frame", f32(frame));
    m.set_parameter("hold_clock", f32(hold_clock));
  }
}

// Tolerates a partly built finale. The volume's two values last only until animate next shows the
// volume and writes them again.
void QuantumOrvaneFinale::suppress_warmup_overlays() {
  if (_hero_interior) _material(*_hero_interior)->set_parameter("interior_alpha", 0.0f);
  if (!_volume) return;
  ShaderMaterial& m = *_material(*_volume);
  m.set_parameter("strength", 0.0f);
  m.set_parameter("core_glow", 0.0f);
}

// Measures the real meshes whether or not they are visible, where held_triangles works the figure
// out from counts. Nodes not yet built add nothing.
int QuantumOrvaneFinale::settled_triangles() {
  int total = 0;
  for (MeshInstance* node : {_orb, _cradle, _title})
    if (node) total += _triangle_count(node->mesh());
  return total;
}

int QuantumOrvaneFinale::held_triangles() const {
  const int p = static_cast<int>(_outline.size());
  // 12,768 is the orb: 112 segments by 57 bands by two triangles. An outline of 100 points adds
  // 2,596, and a title of 200 cap triangles and 300 edges adds 3,400, making 18,764. The orb's
  // figure must change with its segment counts.
  return 12'768 + 26 * p - 4 + 2 * _title_caps + 10 * _title_edges;
}

// Returns the triangles and the mesh surfaces now shown, skipping nodes hidden by themselves or by
// a parent. A batch multiplies its triangles by its copies but adds its surfaces once: 16,384
// copies of a two-triangle, one-surface mesh give 32,768 and 1.
std::pair<int, int> QuantumOrvaneFinale::submission_budget() {
  int triangles = 0, count = 0;
  for (GeometryInstance* node : surfaces) {
    if (!node->is_visible_in_tree()) continue;
    std::shared_ptr<Mesh> mesh;
    int copies = 1;
    if (auto* batch = dynamic_cast<MultiMeshInstance*>(node)) {
      const std::shared_ptr<MultiMesh>& buffer = batch->multimesh();
      if (!buffer) continue;
      mesh = buffer->mesh();
      // A negative visible count means every instance is drawn.
      copies = buffer->visible_instance_count() < 0 ? buffer->instance_count() : buffer->visible_instance_count();
    } else if (auto* single = dynamic_cast<MeshInstance*>(node)) {
      mesh = single->mesh();
    }
    if (!mesh) continue;
    triangles += _triangle_count(mesh) * copies;
    count += static_cast<int>(mesh->surfaces().size());
  }
  return {triangles, count};
}

}  // namespace orv::shell
