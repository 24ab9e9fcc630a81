// The world once built: each displayed frame moves and scales its roots
// from the camera pose, grades light, haze and background, publishes the
// broadcast, stages the nucleus and drives every machine with its clock.
#include <algorithm>
#include <cmath>

#include "engine/math/color_codes.h"
#include "engine/math/segment.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/cytosol.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"

namespace orv::shell {
namespace {

constexpr double kLn2 = 0.6931471805599453;

// Blends by ratio instead of difference, so halfway from 1 to 100 is 10. Both ends must be above
// zero.
double log_lerp(double a, double b, double w) { return std::exp(lerp(std::log(a), std::log(b), w)); }

// Blended in linear light, answered in sRGB.
Color grade_colour(const Color& a, const Color& b, double w) {
  return a.srgb_to_linear().lerp(b.srgb_to_linear(), static_cast<float>(w)).linear_to_srgb();
}
Color grade_colour(std::uint32_t a, std::uint32_t b, double w) { return grade_colour(color_from_rgb24(a), color_from_rgb24(b), w); }

Vec3 v3(const Journey::Sample& s) {
  return Vec3(static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z));
}

// Accepts null for parts that were not built, and touches the node only when its visibility really
// changes.
void switch_to(Node3D* node, bool shown) {
  if (node && node->is_visible() != shown) node->set_visible(shown);
}

}  // namespace

Journey::Sample LivingScaleWorld::apply_frame(double public_frame, const Vec3& head_offset, double elapsed,
                                              double thermal_time, std::optional<Journey::Sample> pose) {
  // A negative time means none was given. It is then the frame, clamped to the journey, in seconds
  // plus elapsed, so the trembling goes on while the last frame is held.
  if (thermal_time < 0.0)
    thermal_time = std::clamp(public_frame, 0.0, static_cast<double>(Journey::TOTAL_FRAMES)) / FPS + elapsed;
  return apply_shot(Journey::shot_frame(public_frame), head_offset, elapsed, thermal_time, pose);
}

// Drives one displayed frame. The steps depend on each other: roots are placed before their
// positions are published, _apply_grade sets the haze the finale reads, and _stage_sea sets the
// visibility that decides which machines run. shot and its biological frame f are separate clocks,
// and a given pose replaces the journey's sample.
Journey::Sample LivingScaleWorld::apply_shot(double shot, const Vec3& head_offset, double elapsed,
                                             double thermal_time, std::optional<Journey::Sample> given) {
  const Journey::Sample pose = given ? *given : journey.sample_shot(shot);
  const double f = Journey::bio_frame(shot);
  const double m = pose.mag;
  const auto inner = static_cast<float>(m * Journey::INNER_UNIT);

  // The camera's travel is shown by moving and scaling the world around it. Each root is placed
  // relative to the pose, which keeps coordinates near the viewer small at high magnification.
  macro_root->set_position(Journey::relative(pose, Triple{}));
  macro_root->set_scale(Vec3(static_cast<float>(m)));
  deep_core_root->set_position(Journey::relative(pose, Journey::CORE_ANCHOR));
  deep_core_root->set_scale(Vec3(inner));
  const Basis turn = Basis::from_axis_angle(Vec3(0, 0, 1), static_cast<float>(Journey::duplex_turn(f)));
  atom_origin->set_transform(Transform3D(turn.scaled(Vec3(inner)), Journey::relative(pose, Journey::ATOM_ANCHOR)));

  // The head moves in displayed units, so its offset is divided by the magnification: 0.1 at a
  // magnification of 1000 shifts the eye by 0.0001.
  const Vec3 eye = v3(pose) + head_offset / static_cast<float>(m);
  const Vec3 qe = eye / AXES;
  const float r = glm::length(qe);
  // Radius relative to the uneven cell surface: 1 on the membrane, less inside. At the centre
  // there is no direction for _height, so 0 is used.
  const float cam_r = r > 0.0f ? r / (1.0f + _height(qe / r)) : 0.0f;

  // t follows the biological frame, while thermal is the time passed in or one taken from the
  // shot, so they can advance at different rates.
  const double t = f / FPS + elapsed;
  const double thermal = thermal_time >= 0.0
                             ? thermal_time
                             : std::clamp(shot, 0.0, static_cast<double>(Journey::TOTAL_FRAMES)) / FPS + elapsed;

  _apply_grade(f, m);

  // Without the node's scale, so directions are turned into world space but keep their length.
  const Basis w = global_basis().orthonormalized();
  _publish("specimen_origin", macro_root->global_position());
  _publish("world_inv_basis", w.inverse());
  if (!manage_world_environment && environment) environment->sky_rotation = w.get_euler();

  const Vec3 shaft = w * (Cytosol::SHAFT - 1000.0f * eye);
  // The shaft glows only in a window along z, here in thousandths: it rises from 477 to 525, stays
  // at 0.235 until 553 and is gone at 669.
  const auto scatter = static_cast<float>(0.235 * smoothstep(477, 525, 1000.0 * eye.z) * (1.0 - smoothstep(553, 669, 1000.0 * eye.z)));
  _publish("er_light", Vec4(shaft, scatter));
  _publish("er_tangent", w * glm::normalize(Cytosol::RAY));
  // Swapping x and y with one sign changed gives a vector at right angles to the ray within the xy
  // plane.
  _publish("er_offset", w * glm::normalize(Vec3(-Cytosol::RAY.y, Cytosol::RAY.x, 0.0f)));
  _publish("cam_r", cam_r);

  if (_stage) _stage->animate_view(shot, thermal, eye, m);

  _publish("cell_origin", macro_root->global_position());
  _publish("head_specimen", eye);
  if (const auto* list = _broadcast.list("specimen_time"))
    for (const auto& material : *list) {
      // The crowd's motion texture repeats every 20 seconds, so its clock can wrap without a jump
      // and a float keeps its precision: 47.5 becomes 7.5. Other materials get the biological
      // time.
      const bool crowd = material->get_parameter("crowd") == ShaderValue(true);
      material->set_parameter("specimen_time",
                                    static_cast<float>(crowd ? std::fmod(thermal, 20.0) : t));
    }
  _publish("drift_origin", atom_origin->global_position());
  _publish("drift_time", static_cast<float>(thermal));

  _stage_sea(f, shot, thermal);

  const bool detailed = f < 424.0;
  switch_to(_cortical_detail, detailed);
  if (_fold) {
    // Swaps the fold's mesh at frame 424 and only when it differs, so the change happens once in
    // each direction.
    const std::shared_ptr<Mesh>& want = detailed ? _fold_detail : _fold_skin;
    if (want && _fold->mesh() != want) _fold->set_mesh(want);
  }

  if (_canyon) _canyon->set_er_visible(f < 492.0);
  if (_terraces) switch_to(_terraces->node(), f < 490.0);
  if (_fenestra) {
    const bool shown = f > 145.0 && f < 446.0;
    switch_to(_fenestra->node(), shown);
    if (LivingScaleMachine* site = _fenestra->buds(); shown && site) site->animate(thermal, shot / FPS);
  }
  if (_cytosol) switch_to(_cytosol->node(), f > 145.0 && f < 465.0);

  if (_quantum && _finale) {
    _finale->animate(shot, shot / FPS, thermal);
    // Rescales the haze to the finale's unit: the clear distance is divided by INNER_UNIT and the
    // density multiplied by it, so their product stays the same.
    _finale->set_atmosphere(_atm_haze, _atm_clear / Journey::INNER_UNIT, _atm_density * Journey::INNER_UNIT,
                            m * Journey::INNER_UNIT, atom_origin->global_position(), thermal_fps);
  }

  _publish("life_time", static_cast<float>(thermal));

  const bool macro = macro_root->is_visible();
  if (macro) {
    if (_cytoplasm_fx) _cytoplasm_fx->animate(thermal, eye.z);
    if (_sanctum_machine) _sanctum_machine->animate(thermal);
    // While the thermal time stands still these results stay valid and are skipped. A new time
    // also empties _barrel_points, which vestibule_blocked then rebuilds for the new _life_time.
    if (thermal != _life_time) {
      _life_time = thermal;
      _barrel_points.clear();
      const Vec3 phase = static_cast<float>(kTau * thermal) * Vec3(0.17f, 0.31f, 0.53f);
      _publish("gel_clock_cos", Vec3(std::cos(phase.x), std::cos(phase.y), std::cos(phase.z)));
      _publish("gel_clock_sin", Vec3(std::sin(phase.x), std::sin(phase.y), std::sin(phase.z)));
      if (_mito) _mito->animate(thermal);
    }
    // Runs even when the time has not changed, because the gates also depend on f.
    _update_vestibule(f, thermal);
    if (_gallery) _gallery->animate(thermal, Journey::pore_open(f), f);
  }
  // t is noted even while the macro world is hidden. If it stands still, only the walkers' cargo
  // goes on trembling with the thermal time.
  if (t != _specimen_time) {
    _specimen_time = t;
    if (macro) {
      if (_walkers) _walkers->animate(t, thermal);
      if (_canyon) _canyon->animate(t);
    }
  } else if (macro && _walkers) {
    _walkers->animate_cargo(thermal);
  }

  if (_replisome && _replisome_machine && _replisome->is_visible()) _replisome_machine->animate(thermal);
  return pose;
}

// Sets visibility and fades for the passage into the nucleus. Most fades are a rise times a fall,
// so outside their window they are 0 and the node can be switched off.
void LivingScaleWorld::_stage_sea(double f, double shot, double thermal) {
  switch_to(macro_root, f < 554.0);
  const double presence = quintic_step(426, 442, f) * (1.0 - quintic_step(686, 704, f));
  _publish("nuclear_presence", static_cast<float>(presence));
  switch_to(_sea, presence > 0.0);

  // Fades in on the biological frame but out on the shot, so the end follows the displayed
  // sequence.
  const double fade = quintic_step(426, 448, f) * (1.0 - quintic_step(750, 764, shot));
  if (_replisome_machine) {
    _replisome_machine->set_act_v_fade(fade);
    _replisome_machine->set_detail_fade(smoothstep(500, 540, f));
    _replisome_machine->set_hero_frame(shot);
  }
  if (_replisome) {
    switch_to(_replisome, fade > 0.0);
    _replisome->set_scale(Vec3(static_cast<float>(0.001 * QuantumOrvaneFinale::atomic_zoom_scale(shot))));
  }

  const double tapestry = smoothstep(426, 520, f), chromatin = smoothstep(426, 518, f);
  switch_to(_tapestry, tapestry > 0.001);
  switch_to(_deep_reveal, chromatin > 0.0);
  // Both materials must have been made by now; one without a shader is passed over.
  for (auto& [material, reveal] : {std::pair{_veil.get(), tapestry}, std::pair{_plume.get(), chromatin}})
    if (material->shader()) {
      material->set_parameter("reveal", static_cast<float>(reveal));
      material->set_parameter("t", static_cast<float>(thermal));
    }

  // Opacity reaches 0 at frame 554, exactly where the sanctum and the macro root are switched off,
  // so nothing visible disappears abruptly.
  _publish("sanctum_opacity", static_cast<float>(1.0 - quintic_step(512, 554, f)));
  switch_to(_sanctum, f < 554.0);
}

void LivingScaleWorld::_apply_grade(double f, double m) {
  // Picks the first transition that has not ended. Before it starts, w is 0 and grade k holds;
  // after the last one, k stays 4 and w is 1, so GRADES needs an entry 5.
  int k = 4;
  for (int i = 0; i < 4; ++i)
    if (GRADE_TRANSITIONS[i][1] > f) {
      k = i;
      break;
    }
  const auto& span = GRADE_TRANSITIONS[k];
  const double w = k == 3 ? quintic_step(span[0], span[1], f) : smoothstep(span[0], span[1], f);
  const Grade& a = GRADES[k];
  const Grade& b = GRADES[k + 1];

  const Color background = grade_colour(a.background, b.background, w);
  const std::array<std::uint32_t, 4> from{a.key, a.fill, a.rim, a.ambient}, to{b.key, b.fill, b.rim, b.ambient};
  std::array<Color, 4> colours;
  std::array<double, 4> energies;
  for (int i = 0; i < 4; ++i) {
    colours[i] = grade_colour(from[i], to[i], w);
    energies[i] = lerp(a.energies[i], b.energies[i], w);
  }
  double exposure = log_lerp(a.exposure, b.exposure, w);
  double threshold = lerp(a.column(_glow_threshold_column), b.column(_glow_threshold_column), w);
  double glow = lerp(a.glow, b.glow, w);

  // j stops at 19, so row 20 of FOG_KEYS is the last one read, and frames past it keep its values.
  int j = 0;
  while (j < 19 && f >= FOG_KEYS[j + 1][0]) ++j;
  const double fraction = smoothstep(FOG_KEYS[j][0], FOG_KEYS[j + 1][0], f);
  const Color haze = grade_colour(a.haze, b.haze, w);
  double clear = log_lerp(FOG_KEYS[j][1], FOG_KEYS[j + 1][1], fraction);
  // The third column is a distance over which exponential haze halves the light. A value of 2
  // gives a density of 0.347, and exp(-0.347 * 2) is 0.5.
  double density = kLn2 / log_lerp(FOG_KEYS[j][2], FOG_KEYS[j + 1][2], fraction);

  // Three overlapping windows for the passage, each 0 outside its range and 1 on its plateau;
  // water, for instance, is full from frame 191 to 399.
  const double water = quintic_step(149, 191, f) * (1.0 - quintic_step(399, 453, f));
  const double head = quintic_step(209, 247, f) * (1.0 - quintic_step(272, 313, f));
  const double rim = quintic_step(299, 344, f) * (1.0 - quintic_step(378, 404, f));
  _publish("condenser_strength", static_cast<float>(water));
  _publish("condenser_direction", global_basis() * glm::normalize(Vec3(-0.42f, 0.31f, -0.85f)));

  exposure *= 1.0 + 0.13 * water;
  threshold *= 1.0 - 0.38 * water;
  glow += 0.14 * water;
  energies[0] *= 1.0 + 0.19 * water;
  energies[2] *= 1.0 + 0.7 * water;
  colours[2] = grade_colour(colours[2], color_from_rgb24(0xFFDDD0), water);

  // At frame 260 water and head are 1 and rim 0, so the clear distance falls to 0.20 of its value
  // and the density rises to 2.9 times. Even all three together leave 0.06, so the distance stays
  // above zero.
  clear *= 1.0 - 0.33 * water - 0.47 * head - 0.14 * rim;
  density *= 1.0 + 0.22 * water + 1.68 * head + 0.18 * rim;
  // Between frames 443 and 472 the haze passes from the cell's unit to the inner one. Distance and
  // density change inversely, so the haze keeps its look through the switch.
  const double unit = log_lerp(1.0, Journey::INNER_UNIT, quintic_step(443, 472, f));
  clear *= unit;
  density /= unit;

  if (environment) {
    Environment& env = *environment;
    env.background_color = background.srgb_to_linear();
    env.ambient_color = colours[3].srgb_to_linear();
    env.ambient_energy = static_cast<float>(energies[3]);
    env.tonemap_exposure = static_cast<float>(exposure);
    env.glow_hdr_threshold = static_cast<float>(threshold);
    env.glow_intensity = static_cast<float>(glow);
  }
  if (_xr_background) _xr_background->set_parameter("field", background.srgb_to_linear());
  // Entries 0 to 2 are the key, fill and rim lights; entry 3 went to the ambient light above.
  for (int i = 0; i < 3; ++i)
    if (Light* light = _lights[i].get()) {
      light->color = colours[i];
      light->energy = static_cast<float>(energies[i]);
    }

  _broadcast.publish_inner(m, clear, density);
  _publish("haze_color", haze);
  _publish("cell_scale", static_cast<float>(m));
  _publish("haze_clear", static_cast<float>(clear));
  _publish("haze_density", static_cast<float>(density));
  // Kept for the finale, which apply_shot hands them to later in the same frame.
  _atm_haze = haze;
  _atm_clear = clear;
  _atm_density = density;
}

void LivingScaleWorld::_update_vestibule(double f, double thermal) {
  for (int i = 0; i < 4; ++i) {
    if (!_towers[i] || !_towers[i]->multimesh()) continue;
    for (int g = 0; g < 2; ++g) {
      const Transform3D& rest = _tower_rests[i][g];
      const double stroke = Journey::iris_open(f, g == 1);
      // Hinge at right angles to both the pole and the tower's outward direction, so the turn tips
      // the tower along the pole.
      const Vec3 axis = glm::normalize(glm::cross(_pole[2], rest.origin / AXES));
      // A sway of up to 0.099 radians, offset by tower and gate so they do not move together, plus
      // 0.12 when the gate is fully open.
      const double angle = 0.099 * std::sin(kTau * 0.37 * thermal + 1.57 * i + g) + 0.12 * stroke;
      // Built from the rest pose each time, so rounding does not build up from frame to frame. The
      // origin stays put and only the basis turns.
      const Transform3D pose(Basis::from_axis_angle(axis, static_cast<float>(angle)) * rest.basis, rest.origin);
      // Also stored, so vestibule_blocked tests the towers in the pose being displayed.
      _tower_frames[i][g] = pose;
      _towers[i]->multimesh()->set_instance_transform(g, pose);
    }
  }
}

// ---- Load report ------------------------------------------------------------

LoadFigures LivingScaleWorld::submission_budget() {
  // Starts from the finale's own figures, then adds each visible node of the broadcast. Hidden
  // parents count as well, through is_visible_in_tree.
  LoadFigures load;
  if (_quantum && _finale)
    if (const auto own = _finale->submission_budget()) load = *own;
  for (GeometryInstance* node : _broadcast.geometry()) {
    if (!node->is_visible_in_tree()) continue;
    std::shared_ptr<Mesh> mesh;
    std::int64_t copies = 1;
    if (auto* single = dynamic_cast<MeshInstance*>(node)) {
      mesh = single->mesh();
    } else if (auto* batch = dynamic_cast<MultiMeshInstance*>(node); batch && batch->multimesh()) {
      const MultiMesh& mm = *batch->multimesh();
      mesh = mm.mesh();
      // A negative visible count means that all instances are drawn.
      copies = mm.visible_instance_count() < 0 ? mm.instance_count() : mm.visible_instance_count();
    }
    if (!mesh || copies == 0) continue;
    // Triangles are counted once per mesh and kept under its address, so repeated reports stay
    // cheap.
    auto [cached, fresh] = _triangle_counts.try_emplace(mesh.get(), 0);
    if (fresh) cached->second = Kit::triangles(*mesh);
    load.triangles += cached->second * copies;
    // Triangles are multiplied by the copies but surfaces are not, since a batch submits each
    // surface once for all its instances.
    load.surfaces += static_cast<std::int64_t>(mesh->surface_count());
  }
  return load;
}

// ---- Ray queries --------------------------------------------------------------

bool LivingScaleWorld::_hits(const Vec3& origin, const Vec3& direction, const std::vector<Vec3>& points,
                             const std::vector<std::uint32_t>& indices) {
  // Origin and corners are enlarged by the same 1000, which leaves the hit unchanged but keeps
  // tiny triangles away from very small numbers. Any hit ends the search; it need not be the
  // nearest.
  const Vec3 o = origin * 1000.0f;
  const Vec3 d = glm::normalize(direction);
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
    if (ray_triangle(o, d, points[indices[t]] * 1000.0f, points[indices[t + 1]] * 1000.0f,
                     points[indices[t + 2]] * 1000.0f))
      return true;
  return false;
}

// Carries the ray into each instance's local space instead of moving the mesh, so one set of
// points serves all poses. Only the first surface is tested.
bool LivingScaleWorld::_bank_blocks(const Mesh& mesh, const std::vector<Transform3D>& poses, const Vec3& origin,
                                    const Vec3& direction) {
  if (mesh.surface_count() == 0) return false;
  const SurfaceArrays& first = mesh.surface(0)->arrays;
  std::vector<std::uint32_t> order = first.indices;
  // A surface without indices lists its triangles' corners in order, so counting up yields the
  // same triangles.
  if (order.empty())
    for (std::uint32_t v = 0; v < first.positions.size(); ++v) order.push_back(v);
  const Aabb box = mesh.aabb();
  for (const Transform3D& pose : poses) {
    const Transform3D inverse = pose.affine_inverse();
    const Vec3 o = inverse.xform(origin);
    const Vec3 d = inverse.basis * direction;
    // The box test spares the triangle loop for instances the ray misses entirely.
    if (!box.intersects_ray(o, d)) continue;
    if (_hits(o, d, first.positions, order)) return true;
  }
  return false;
}

// Casts a ray inward from 0.025 outside the mouth, at a radius halfway between the barrel's edge
// and 0.96 of the boundary, and asks whether the collar catches it.
bool LivingScaleWorld::outer_lip_covered(float angle) {
  const Vec3 radial(std::cos(angle), std::sin(angle), 0.0f);
  const float radius = 0.5f * (_barrel_radius(0.0f, angle) + 0.96f * glm::length(_boundary(angle)));
  const Vec3 origin = _lip_point(radius * radial + Vec3(0.0f, 0.0f, MOUTH_OUTER + 0.025f));
  return _hits(origin, _lip_point(Vec3(0.0f, 0.0f, -1.0f)), _collar.points, _collar.indices);
}

bool LivingScaleWorld::vestibule_blocked(const Vec3& origin, const Vec3& direction) {
  // The moving barrel is worked out only when asked for and kept until the thermal time changes.
  if (_barrel_points.empty()) {
    _barrel_points = _barrel.points;
    for (std::size_t i = 0; i < _barrel_points.size(); ++i) {
      const Vec3& p = _barrel.points[i];
      // A point without a uv gets 0, which makes the sine, and so the lift, zero.
      const double s = i < _barrel.uv.size() ? _barrel.uv[i].y : 0.0;
      const double a = std::atan2(p.y - _entrance.y, p.x - _entrance.x);
      const double sine = std::sin(kPi * s);
      // A ripple of at most 0.001. The squared sine takes it to zero at both ends of the barrel,
      // where s is 0 or 1, so its rims stay in place.
      const double lift =
          0.001 * sine * sine * std::cos(3.0 * kTau * s - 1.25 * std::sin(5.0 * a) - kTau * 0.31 * _life_time);
      _barrel_points[i] += static_cast<float>(lift) * Vec3(std::cos(a), std::sin(a), 0.0f);
    }
  }
  if (_hits(origin, direction, _collar.points, _collar.indices)) return true;
  if (_hits(origin, direction, _barrel_points, _barrel.indices)) return true;
  for (int i = 0; i < 4; ++i) {
    if (_towers[i] && _towers[i]->multimesh() && _towers[i]->multimesh()->mesh()) {
      // Uses the poses stored by the last _update_vestibule, so the answer matches the towers on
      // screen.
      const std::vector<Transform3D> poses(_tower_frames[i].begin(), _tower_frames[i].end());
      if (_bank_blocks(*_towers[i]->multimesh()->mesh(), poses, origin, direction)) return true;
    }
    if (_throat_meshes[i] && _bank_blocks(*_throat_meshes[i], _throat_frames[i], origin, direction)) return true;
  }
  return false;
}

}  // namespace orv::shell
