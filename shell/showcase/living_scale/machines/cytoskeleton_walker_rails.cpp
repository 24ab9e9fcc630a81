// The walker machine's lanes: the working arc along the flight's rail, the
// short parallel lane and the two faired side lanes, their frames, the
// drift they ride and the tracks the gallery docks on.
#include <algorithm>
#include <cmath>

#include "engine/math/quat.h"
#include "engine/math/scalar.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/mesh_instance.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/viewport.h"
#include "engine/jobs/ahead.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"

namespace orv::shell {
namespace {

// Turns point lists into smoothed lanes, lanes into evenly spaced frames, and frames into rails,
// motors and cargo through a list of stages. The stages share one Held record and must run once
// each, in order, since later ones use the vertex offset, meshes and materials that earlier ones
// leave. The last stage sets _built, which animate and the query methods test first. Frames are
// stored at rest; _ride adds the drift when a pose is asked for, and docking_track stills the
// drift where something docks.
Vec3 hub() {
  return Vec3(static_cast<float>(Journey::H.x), static_cast<float>(Journey::H.y), static_cast<float>(Journey::H.z));
}

// Applies the shortest rotation between the two z directions to all three columns, so they keep
// their angles to one another and gain no extra roll. Both directions should be unit vectors.
Basis turned_onto(const Basis& basis, const Vec3& z) {
  const Basis turn = Basis::from_quat(Quat::shortest_arc(basis[2], z));
  return Basis(turn * basis[0], turn * basis[1], turn * basis[2]);
}

// (z, x, y) keys of the side lanes, from the hub outward.
const Journey::Table kLeftKeys = {
    {0.365, -0.062, 0.021}, {0.407, -0.048, 0.045}, {0.453, -0.051, 0.064}, {0.497, -0.052, 0.078},
    {0.542, -0.033, 0.072}, {0.593, -0.017, 0.051}, {0.663, -0.029, 0.074}, {0.734, -0.031, 0.024},
    {0.805, -0.022, -0.004}, {0.89, -0.07, -0.06}};
// Keys have to rise in z: _side_lane walks them from last to first to get falling z, and
// interpolates the other two columns against it.
const Journey::Table kRightKeys = {
    {0.365, 0.041, -0.057}, {0.439, 0.038, -0.041}, {0.486, 0.02, -0.024}, {0.552, 0.041, -0.049},
    {0.645, 0.034, -0.044}, {0.703, 0.05, -0.049}, {0.735, 0.071, -0.046}, {0.78, 0.097, -0.025},
    {0.841, 0.069, 0.046},  {0.89, 0.103, 0.078}};

// The point of segment a..b closest to p.
Vec3 nearest_on(const Vec3& a, const Vec3& b, const Vec3& p) {
  const Vec3 d = b - a;
  const float len2 = glm::dot(d, d);
  // A segment of no length gives t = 0 and so a, without dividing by zero. With a at 0, b at 2 and
  // p at 3 on one axis, t is 1.5, cut to 1, which gives b.
  const float t = len2 > 0.0f ? std::clamp(glm::dot(p - a, d) / len2, 0.0f, 1.0f) : 0.0f;
  return a + d * t;
}

Vec3 without(const Vec3& v, const Vec3& axis) { return v - axis * glm::dot(v, axis); }

}  // namespace

// Resamples the polyline at even steps of at most 0.00125 and smooths it with a Gaussian of the
// given width along the line. The end points come back exactly; input too short for two steps is
// returned unchanged.
std::vector<Vec3> CytoskeletonWalkers::_fair(const std::vector<Vec3>& points, float width) {
  if (points.size() < 2) return points;
  const Polyline3 line = Polyline3(points).bake(0.00042f);
  const float length = line.length();
  const int count = static_cast<int>(std::ceil(length / 0.00125f));
  if (count < 2) return points;
  const float step = length / static_cast<float>(count);
  // The kernel reaches three widths to each side: width 0.019 at step 0.00125 gives 45.6, so 46
  // samples. The cap at count keeps the mirrored indices below on the line.
  const int n = std::min(count, static_cast<int>(std::ceil(3.0f * width / step)));
  const Vec3 first = points.front(), last = points.back();
  std::vector<Vec3> samples;
  samples.reserve(static_cast<std::size_t>(count + 2 * n + 1));
  for (int i = -n; i <= count + n; ++i) {
    // Folds an index outside 0..count back onto the line: with count 10, i = -3 reads sample 3 and
    // i = 12 reads sample 8.
    const Vec3 q = line.sample(static_cast<float>(std::min(std::abs(i), 2 * count - i)) * step);
    // Reflected through the end points so the smoothing keeps the ends' heading.
    samples.push_back(i < 0 ? 2.0f * first - q : (i > count ? 2.0f * last - q : q));
  }
  const auto at = [&](int i) { return samples[static_cast<std::size_t>(i + n)]; };
  std::vector<float> weight(static_cast<std::size_t>(n) + 1, 0.0f);
  // Starts at one for the centre sample; the other weights count twice, once per side. Dividing by
  // the total makes the weights sum to one.
  float total = 1.0f;
  for (int j = 1; j <= n; ++j) {
    const float x = static_cast<float>(j) * step / width;
    weight[static_cast<std::size_t>(j)] = std::exp(-0.5f * x * x);
    total += 2.0f * weight[static_cast<std::size_t>(j)];
  }
  std::vector<Vec3> out{first};
  for (int k = 1; k < count; ++k) {
    Vec3 sum = at(k);
    for (int j = 1; j <= n; ++j) sum += weight[static_cast<std::size_t>(j)] * (at(k - j) + at(k + j));
    out.push_back(sum / total);
  }
  out.push_back(last);
  return out;
}

// Smooths the points, cuts the arc near the hub, then bulges it sideways. The cut search begins at
// index 2, so it leaves at least two points for _rail_frames to take a direction from.
std::vector<Vec3> CytoskeletonWalkers::_working_arc(const std::vector<Vec3>& points) {
  std::vector<Vec3> arc = _fair(points, 0.019f);
  if (!points.empty() && points.front().z > 0.369f) {
    // The lane stops short of the hub, where the aster takes over.
    for (std::size_t i = 2; i < arc.size(); ++i)
      if (arc[i].z < 0.369f) {
        arc.resize(i);
        break;
      }
  }
  for (Vec3& p : arc) {
    const double z = p.z;
    // A bump that is 1 at centre and about 0.37 one width away. At z 0.717 the two x terms give
    // 0.0066 and about 0.0009.
    const auto bell = [z](double centre, double width) {
      const double u = (z - centre) / width;
      return std::exp(-u * u);
    };
    p.x += static_cast<float>(0.0066 * bell(0.717, 0.049) + 0.0016 * bell(0.739, 0.029));
    p.y += static_cast<float>(0.0049 * bell(0.604, 0.048));
  }
  return arc;
}

// Interpolates x and y over z through the keys, then smooths. Each interval emits its upper end
// and leaves the lower one to the next, and the lowest key is added last, so ten keys give 9 * 16
// + 1 = 145 points without duplicates.
std::vector<Vec3> CytoskeletonWalkers::_side_lane(bool right) {
  const Journey::Table& keys = right ? kRightKeys : kLeftKeys;
  const std::vector<double> mx = Journey::_slopes(keys, 1), my = Journey::_slopes(keys, 2);
  std::vector<Vec3> out;
  const auto point = [&](int i, double z) {
    out.emplace_back(static_cast<float>(Journey::_interpolate(keys, mx, 1, i, z)),
                     static_cast<float>(Journey::_interpolate(keys, my, 2, i, z)), static_cast<float>(z));
  };
  // Sampled like the flight's rail: falling z, sixteen steps a key.
  for (int i = static_cast<int>(keys.size()) - 2; i >= 0; --i)
    for (int j = 16; j >= 1; --j) point(i, keys[i][0] + (keys[i + 1][0] - keys[i][0]) * j / 16.0);
  out.emplace_back(static_cast<float>(keys[0][1]), static_cast<float>(keys[0][2]), static_cast<float>(keys[0][0]));
  return _fair(out, right ? 0.023f : 0.018f);
}

// Divides the lane into equal lengths and makes rows + 1 frames, whose z points back toward the
// lane's start. It also appends the baked line to paths, so the order of calls sets the order of
// paths. It needs at least one row and two distinct leading points.
void CytoskeletonWalkers::_rail_frames(const std::vector<Vec3>& points, int rows, std::vector<Transform3D>& frames) {
  const Polyline3 line = Polyline3(points).bake(0.00035f);
  paths.push_back(line);
  const float length = line.length();
  Basis basis = _axes(glm::normalize(points[0] - points[1]));
  frames.clear();
  frames.reserve(static_cast<std::size_t>(rows) + 1);
  for (int i = 0; i <= rows; ++i) {
    const float d = length * static_cast<float>(i) / static_cast<float>(rows);
    const Vec3 a = line.sample(std::max(d - 0.001f, 0.0f)), b = line.sample(std::min(d + 0.001f, length));
    // Parallel transport: the least turn that keeps z on the lane.
    basis = turned_onto(basis, glm::normalize(a - b));
    frames.emplace_back(basis, line.sample(d));
  }
}

Transform3D CytoskeletonWalkers::_row(int lane, double row) const {
  const std::vector<Transform3D>& frames = _frames[static_cast<std::size_t>(lane)];
  const int last = static_cast<int>(frames.size()) - 1;
  const double d = std::clamp(row, 0.0, static_cast<double>(last));
  // Stops at last - 1 so that i + 1 exists. With last = 100, row 100 gives i = 99 and a blend of
  // 1, while row 2.25 gives i = 2 and 0.25.
  const int i = std::min(static_cast<int>(std::floor(d)), last - 1);
  return frames[static_cast<std::size_t>(i)].interpolate_with(frames[static_cast<std::size_t>(i) + 1],
                                                             static_cast<float>(d - i));
}

// Moves the origin with the drift and keeps the rest orientation, as the shader shifts a ring
// without turning it. The result depends on _phase, which has to be set before posing.
Transform3D CytoskeletonWalkers::_ride(int lane, double row) const {
  Transform3D frame = _row(lane, row);
  frame.origin = _displaced(frame.origin);
  return frame;
}

// Runs all the stages at once on the calling thread. If the machine is already built or being
// built, the list is empty and the call returns true without work.
bool CytoskeletonWalkers::build(const std::vector<Vec3>& rail_points, const Vec3& parallel_origin,
                                const Vec3& parallel_dir, const Vec3& titan_center,
                                const std::vector<Aabb>& extra_keepouts, const WallSampler& wall_sampler,
                                const std::vector<Vec3>& er_anchors, const std::vector<CompanionAnchor>& mito_anchors,
                                const std::vector<Vec3>& golgi_anchors, Kit* kit) {
  // The world's sight lines and the Golgi anchors take no part in the layout.
  (void)extra_keepouts;
  (void)golgi_anchors;
  const auto stages =
      build_stages(rail_points, parallel_origin, parallel_dir, titan_center, wall_sampler, er_anchors, mito_anchors, kit);
  if (!stages) return false;
  for (const std::function<void()>& stage : *stages) stage();
  return true;
}

// Returns the work as closures without running it, or nullopt for fewer than two rail points or a
// zero direction. _building stays set until the last stage runs, and further calls get an empty
// list. The stages hold this and a raw kit pointer, so both must outlive them.
std::optional<std::vector<std::function<void()>>> CytoskeletonWalkers::build_stages(
    const std::vector<Vec3>& rail_points, const Vec3& parallel_origin, const Vec3& parallel_dir,
    const Vec3& titan_center, const WallSampler& wall_sampler, const std::vector<Vec3>& er_anchors,
    const std::vector<CompanionAnchor>& mito_anchors, Kit* kit) {
  if (_built || _building) return std::vector<std::function<void()>>{};
  if (rail_points.size() < 2 || glm::length(parallel_dir) == 0.0f) return std::nullopt;
  _building = true;
  if (!kit) {
    _own_kit = std::make_unique<Kit>();
    kit = _own_kit.get();
  }
  // What one stage hands the next.
  struct Held {
    MeshBuilder rails;
    std::vector<std::vector<float>> relief;
    int first = 0;
    std::vector<Vec3> er;
    std::vector<CompanionAnchor> bodies;
    WallSampler wall_sampler;
    Resumable coating;
    Resumable outer;
    // The rails' mesh, made from the builder on a worker (null when its
    // arrays are unsound), and the node that stands where the one call puts
    // it until it comes. A mesh, not its arrays: handing arrays of this size
    // over copies them on the main thread.
    Ahead<std::shared_ptr<Mesh>> rail_mesh;
    MeshInstance* rail_node = nullptr;
    std::shared_ptr<Mesh> coat;
    // The vesicles' lipid domains, a pure noise volume made on a worker.
    Ahead<std::shared_ptr<Texture3D>> lipid;
  };
  auto held = std::make_shared<Held>();
  held->wall_sampler = wall_sampler;
  std::vector<std::function<void()>> stages;
  stages.push_back([this, held, rail_points, parallel_origin, parallel_dir, er_anchors, mito_anchors] {
    const Viewport* viewport = Viewport::of(this);
    _immersive = viewport && viewport->use_xr();
    held->lipid = Ahead<std::shared_ptr<Texture3D>>(tree(), "walker-lipids", [] { return _lipid_texture(); });

    _rail_frames(_working_arc(rail_points), HERO_ROWS, _frames[0]);

    const Vec3 along = glm::normalize(parallel_dir);
    _rail_frames({parallel_origin + 0.037f * along, parallel_origin - 0.037f * along}, PARALLEL_ROWS, _frames[1]);
    for (Transform3D& frame : _frames[1]) {
      // A bend toward +x beyond z 0.532; the world's lane ends below it.
      const float u = std::clamp((frame.origin.z - 0.532f) / 0.037f, 0.0f, 1.0f);
      frame.origin.x += 0.012f * static_cast<float>(smoothstep(0.0, 1.0, u));
      // Tilts z by the slope of the bend: the derivative of smoothstep is 6u(1 - u), spread over
      // 0.037. At u = 0.5 the lane has moved 0.006 and leans about 0.49 in x; at both ends the
      // slope is zero, so no kink appears.
      const Vec3 z = glm::normalize(frame.basis[2] + Vec3(1, 0, 0) * (0.012f / 0.037f) * 6.0f * u * (1.0f - u));
      frame.basis = turned_onto(frame.basis, z);
    }

    _rail_frames(_side_lane(false), SIDE_ROWS, _frames[2]);
    _rail_frames(_side_lane(true), SIDE_ROWS, _frames[3]);
    for (Transform3D& frame : _frames[2]) {
      // Turns the seam of the left lane near the hub.
      const double roll = -1.38 * (1.0 - smoothstep(0.61, 0.655, frame.origin.z));
      // The roll is -1.38 below z 0.61, -0.69 at 0.6325 and zero from 0.655 up; turning about
      // local z keeps the heading.
      frame.basis = frame.basis.rotated_local(Vec3(0, 0, 1), static_cast<float>(roll));
    }

    held->er = er_anchors.empty() ? OrganelleCanyon::default_er_sheet_edge_points(held->wall_sampler) : er_anchors;
    held->bodies = mito_anchors.size() < 2 ? _fallback_mito() : mito_anchors;

    // One builder, one draw: every rail surface carries the drift channel.
    held->rails.set_custom_components(0, 4);
    held->rails.reserve(RAIL_VERTICES, RAIL_INDICES);
    held->relief = _close_monomers();
    held->first = held->rails.vertex_count();
  });
  // The lattice a lane a stage, as `_lattice` lays it.
  for (int lane = 0; lane < LANES; ++lane)
    for (int part = 0; part < LANE_PARTS[static_cast<std::size_t>(lane)]; ++part)
      stages.push_back([this, held, lane, part] {
        const int parts = LANE_PARTS[static_cast<std::size_t>(lane)];
        // The parts of one lane get the same starting offset; held->first moves on only after the
        // last part, ready for the next lane.
        const int after = _lattice_lane(held->rails, held->relief, lane, held->first, part, parts);
        if (part + 1 < parts) return;
        held->first = after;
        if (lane + 1 == LANES) held->relief.clear();
      });
  // The hero lane's outer tube in pieces, then its inner tube and footing.
  const int pieces = std::max(1, hero_outer_pieces);
  for (int piece = 0; piece < pieces; ++piece)
    stages.push_back([this, held, piece, pieces] {
      // With three pieces, the first stage creates and resumes the work, the second resumes it and
      // the third finishes it; a single piece is created and finished together.
      if (piece == 0) held->outer = _outer_pieces(held->rails, held->first, held->wall_sampler, 0, pieces);
      if (piece + 1 < pieces) {
        (void)held->outer.resume();
        return;
      }
      held->outer.finish();
      held->outer.reset();
    });
  stages.push_back([this, held] {
    held->first = _featured_continuation(held->rails, held->first, held->wall_sampler, 0, Reach::Inner);
  });
  for (int lane = 1; lane < LANES; ++lane)
    stages.push_back([this, held, lane] {
      held->first = _featured_continuation(held->rails, held->first, held->wall_sampler, lane);
    });
  stages.push_back([this, held] { held->first = _background(held->rails, held->first, held->wall_sampler); });
  stages.push_back([this, held] { (void)_hull_tethers(held->rails, held->first, held->bodies, held->er); });
  // Adds the node now and its mesh later. Writes to held->rails have to be over by this stage,
  // because the builder moves to the worker.
  stages.push_back([this, held, kit] {
    _rail_material = _enamel(0.22f, false, true);
    _rail_material->set_parameter("hub", hub());
    _rail_material->set_parameter("cargo_radius", 0.03f);
    auto node = std::make_unique<MeshInstance>(std::shared_ptr<Mesh>(), "AnchoredCrimsonRailNetwork");
    node->set_material_override(_rail_material);
    node->set_cast_shadow(ShadowCasting::Off);
    held->rail_node = add_child(std::move(node));
    // The shader moves vertices off the mesh's rest bounds. At a gain of one the three waves add
    // up to at most 0.0028 along x, the largest axis, which this margin covers.
    held->rail_node->set_extra_cull_margin(0.004f);
    auto rails = std::make_shared<MeshBuilder>(std::move(held->rails));
    held->rails = MeshBuilder();
    held->rail_mesh = Ahead<std::shared_ptr<Mesh>>(tree(), "walker-rails", [rails]() -> std::shared_ptr<Mesh> {
      SurfaceArrays arrays;
      if (rails->commit_to_arrays(arrays) != Error::Ok) return nullptr;
      auto mesh = std::make_shared<Mesh>();
      if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return nullptr;
      return mesh;
    });
  });
  // Needs both materials to exist. The wave vectors are WAVE's columns on the processor, but waves
  // * centre in the shader works by rows, hence the transpose; DRIFT goes over as it is.
  stages.push_back([this] {
    _map_bridges();
    for (const auto& material : {_rail_material, _bridge_material}) {
      material->set_parameter("waves", WAVE.transposed());
      material->set_parameter("drift", DRIFT);
    }
    _set_saddles();
  });
  stages.push_back([this, kit] {
    // The motors, the growing tip, the heads, then the cargo, in node order.
    const std::string package = is_inside_tree() ? tree()->paths().package_dir() : std::string();
    const auto enamel = _enamel(0.14f);
    _domains = _batch("MotorDomainsAndATP", _sphere(7, 3), enamel);
    _linkers = _batch("Linkers", _shaft(false), enamel);
    _stalks = _batch("BraidedStalks", _shaft(true, true), _enamel(0.14f));
    _hero_stalks = _batch("HeroBraidedStalks", _shaft(true, false, _immersive), _enamel(0.105f));
    // A missing mesh gives a warning and a null batch, so code that uses the batch tests it first,
    // as animate_cargo does with _tip.
    const auto kit_batch = [&](const char* label, const char* id, int triangles,
                               std::shared_ptr<ShaderMaterial> material) -> Batch* {
      std::shared_ptr<Mesh> shape = kit->mesh(id, triangles);
      if (!shape) {
        log::warn("CytoskeletonWalkers: kit mesh %s missing; %s is left out", id, label);
        return nullptr;
      }
      return _batch(label, std::move(shape), std::move(material));
    };
    _tip = kit_batch("GrowingMicrotubule", "tubulin_dimer_9l7m", _immersive ? 60 : 280, _tip_material(package));
    const auto heads = _head_material(package);
    _full_heads = kit_batch("FullDetailMotorHeads", "kinesin_macro_9l7m", _immersive ? 8200 : 0, heads);
    _companion_heads = kit_batch("CompanionMotorHeads", "kinesin_head_9l7m", 480, heads);
  });
  stages.push_back([this, held] { _cargo_materials(held->lipid.take().value_or(nullptr)); });
  // The coat a piece a stage; the last stage finishes whatever is left.
  for (int piece = 0; piece < COAT_PIECES; ++piece)
    stages.push_back([this, held, kit, piece] {
      if (piece == 0) held->coating = _coating(*kit, _immersive, held->coat, _immersive && tree());
      (void)held->coating.resume();
    });
  stages.push_back([this, held, kit] {
    held->coating.finish();
    held->coating.reset();
    // Keeps a reference, because the next line moves held->coat away and _reduce_coat_later still
    // needs the mesh.
    const std::shared_ptr<Mesh> coat = held->coat;
    _cargo_shapes(std::move(held->coat));
    if (_immersive && tree()) _reduce_coat_later(*kit, coat);
  });
  stages.push_back([this, held, kit, titan_center] {
    if (std::shared_ptr<Mesh> mesh = held->rail_mesh.take().value_or(nullptr)) held->rail_node->set_mesh(std::move(mesh));
    _make_payloads(*kit);
    _start_rows();

    // The drift phase of the thermal time at which the featured kinesin
    // starts; the titan cargo hangs on `titan_center` then.
    _phase = _wave_phase((255.0 + Journey::BIO_OFFSET) / Journey::FPS);
    const Transform3D reference = _kinesin_socket(0, starts[0], 0.0);
    // Stores titan_center in the socket's own coordinates, so the reference transform times this
    // offset gives titan_center back.
    _titan_offset = reference.affine_inverse() * titan_center;
    // Must precede animate, which returns at once while _built is false.
    _built = true;
    _building = false;
    animate(0.0);
  });
  return stages;
}

// A negative cargo_time makes the cargo follow t: animate(2.0, -1.0) uses 2.0 for both clocks,
// while animate(2.0, 0.0) holds the cargo at zero.
void CytoskeletonWalkers::animate(double t, double cargo_time) {
  if (!_built) return;
  _take_coat_levels();
  _gait_time = t;
  animate_cargo(cargo_time >= 0.0 ? cargo_time : t);
}

// Can be called alone to move drift and cargo while the gait keeps the time last given to animate.
// The phase is set first, and the motors are posed again even at an unchanged gait time, because
// the rails under them have moved.
void CytoskeletonWalkers::animate_cargo(double t) {
  if (!_built) return;
  _phase = _wave_phase(t);
  _rail_material->set_parameter("phase", _phase);
  _bridge_material->set_parameter("phase", _phase);
  _bridge_material->set_parameter("clock_s", static_cast<float>(t));
  _pose_motors(_gait_time);
  if (_tip) _assemble(*_tip, t);
  _pose_cargo(t);
  _rail_material->set_parameter("cargo_center", _cargo_rest[0].origin);
  for (const auto& material : {_coil_material, _membrane_material, _coat_material})
    if (material) material->set_parameter("clock_s", static_cast<float>(t));
}

// Gives rest positions at every eighth frame plus the last. The loop stops before last, so last =
// 16 yields 0, 8 and 16 without a duplicate.
std::vector<std::vector<Vec3>> CytoskeletonWalkers::motor_lane_segments() const {
  std::vector<std::vector<Vec3>> out;
  if (!_built) return out;
  for (const std::vector<Transform3D>& frames : _frames) {
    std::vector<Vec3>& lane = out.emplace_back();
    const std::size_t last = frames.size() - 1;
    for (std::size_t i = 0; i < last; i += 8) lane.push_back(frames[i].origin);
    lane.push_back(frames[last].origin);
  }
  return out;
}

std::vector<std::shared_ptr<ShaderMaterial>> CytoskeletonWalkers::calcium_materials() const {
  if (!_built) return {};
  return {_rail_material, _membrane_material};
}

void CytoskeletonWalkers::_set_saddles() {
  const std::vector<Vec3> padded = _saddle_parameter(_saddles);
  for (const auto& material : {_rail_material, _bridge_material})
    if (material) material->set_parameter("saddles", padded);
}

// Finds a tube segment and returns a frame on its axis at the point nearest target. A negative x
// picks the hero lane between rows y and y + 1, so y must be below HERO_ROWS; any other x searches
// all arms and ignores y.
std::optional<Transform3D> CytoskeletonWalkers::docking_track(int x, int y, const Vec3& target) {
  if (!_built) return std::nullopt;
  Vec3 a, b;
  float radius = 0.0f;
  if (x < 0) {
    if (y < 0 || y >= HERO_ROWS) return std::nullopt;
    a = _frames[0][static_cast<std::size_t>(y)].origin;
    b = _frames[0][static_cast<std::size_t>(y) + 1].origin;
    radius = R + 0.35f * BEAD;
  } else {
    float best = 0.0f;
    bool found = false;
    for (const std::vector<Vec3>& arm : _arm_paths)
      for (std::size_t i = 1; i < arm.size(); ++i) {
        const float gap = glm::length(nearest_on(arm[i - 1], arm[i], target) - target);
        if (!found || gap < best) {
          best = gap;
          a = arm[i - 1];
          b = arm[i];
          found = true;
        }
      }
    if (!found) return std::nullopt;
    radius = 0.95f * FAN_RADIUS;
  }
  const Vec3 p = nearest_on(a, b, target);
  // The same target gives the same point, so repeated calls reuse their saddle. The shader array
  // has five places; once they are taken, a track is still returned but no saddle is added.
  const bool known = std::any_of(_saddles.begin(), _saddles.end(), [&](const Vec3& s) { return s == p; });
  if (!known && _saddles.size() < 5) {
    _saddles.push_back(p);
    _set_saddles();
  }
  const Vec3 t = glm::normalize(b - a);
  Vec3 xa, ya;
  if (x < 0) {
    xa = glm::normalize(without(-_frames[0][static_cast<std::size_t>(y)].basis[1], t));
    ya = glm::normalize(glm::cross(t, xa));
    // Turns y to the target's side. Flipping one axis mirrors the basis, so it is not always a
    // pure rotation.
    if (glm::dot(ya, target - p) < 0.0f) ya = -ya;
  } else {
    // Needs a target to one side of the segment, since a zero vector cannot be normalized.
    xa = glm::normalize(without(target - p, t));
    ya = glm::cross(t, xa);
  }
  // Scaling x and y by the radius puts a local point (cos a, sin a, 0) on the tube's circle round
  // p; z keeps unit length.
  return Transform3D(Basis(radius * xa, radius * ya, t), p);
}

}  // namespace orv::shell
