// The world's machines: which exist, where they hang, what each build is
// given, and the dock rays through which they seat themselves on the
// membrane.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/color_codes.h"
#include "engine/math/segment.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_scale_world.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/machines/cytosol.h"
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"
#include "shell/showcase/living_scale/machines/deep_cell_ecology.h"
#include "shell/showcase/living_scale/machines/dna_replisome_climax.h"
#include "shell/showcase/living_scale/machines/fenestrated_er.h"
#include "shell/showcase/living_scale/machines/living_cytoplasm_fx.h"
#include "shell/showcase/living_scale/machines/mito_atp_station.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/nuclear_sanctum.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/quantum_orvane_finale.h"
#include "shell/showcase/living_scale/machines/reticulum.h"

namespace orv::shell {
namespace {

// Six significant digits hide the float's rounding: 0.644f, widened to double, prints as 0.644 and
// not 0.643999993. Log lines therefore read like the literals in the code.
std::string spell(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}
std::string spell(const Vec3& v) { return "(" + spell(v.x) + ", " + spell(v.y) + ", " + spell(v.z) + ")"; }

Vec3 point_of(const Triple& t) {
  return Vec3(static_cast<float>(t.x), static_cast<float>(t.y), static_cast<float>(t.z));
}

// The nucleus the dock rays start from.
const Vec3 kCenter{0.0f, 0.0f, 0.131f};
// Semi-axes that stretch a dock direction before it is cast, so the ray aims at the matching spot
// on the nucleus's ellipsoid and not along the raw direction.
const Vec3 kRadii{0.2f, 0.16f, 0.21f};

}  // namespace

// Hangs a new node under parent and wraps it in an adapter. The node belongs to the tree and the
// adapter to _adapters, so both returned pointers are borrowed. The second is null when
// adapt_machine gives nothing, and the callers here dereference it without a check.
template <class T, class... A>
std::pair<T*, LivingScaleMachine*> LivingScaleWorld::_machine(Node3D& parent, const char* name, A&&... args) {
  T* node = parent.add_child(std::make_unique<T>(name, std::forward<A>(args)...));
  // The added entry is written only for a parent already in the tree, and before the build entry
  // that _built writes for the same node.
  if (node->is_inside_tree()) _machine_log.add(std::string(name) + ".added(" + parent.name() + ")");
  auto adapter = adapt_machine(*node, _machine_log);
  LivingScaleMachine* machine = adapter.get();
  if (adapter) _adapters.push_back(std::move(adapter));
  return {node, machine};
}

// Call this once the build has ended; the staged paths do so from their last part. The argument
// text is spelled by hand in each caller, so a changed build argument must be changed there as
// well. A machine without a node logs nothing.
void LivingScaleWorld::_built(LivingScaleMachine& machine, const std::string& arguments) {
  if (Node3D* node = machine.node())
    _machine_log.add(node->name() + ".build(" + arguments + ")");
}

// Returns the machines in this fixed order, not in the order they were built. Slots that are still
// null, or whose node is gone, are skipped, so the list grows while the world is being built.
std::vector<LivingScaleMachine*> LivingScaleWorld::machines() const {
  std::vector<LivingScaleMachine*> out;
  for (LivingScaleMachine* m : {_mito, _canyon, _walkers, _gallery, _replisome_machine, _cytoplasm_fx, _sanctum_machine,
                                _terraces, _fenestra, _cytosol, _finale, _stage})
    if (m && m->node()) out.push_back(m);
  return out;
}

// ---- Step 4 -------------------------------------------------------------

void LivingScaleWorld::_machines() {
  _machines_mito();
  _machines_canyon();
}

void LivingScaleWorld::_machines_mito() {
  auto [mito, mito_machine] = _machine<MitoAtp>(*macro_root, "MitoATPStation");
  _mito = mito_machine;
  const Vec3 station(-0.054f, -0.01f, 0.644f), facing(0.49f, 0.08f, 0.868f);
  mito->build(station, 2.44f, facing, &kit);
  _built(*_mito, spell(station) + ", 2.44, " + spell(facing) + ", kit");
}

// Same station, scale and facing as _machines_mito; the literals stand in both and must agree.
// _mito is set at once, though the build is complete only when the closing log entry is written.
// The vectors are captured by value because that happens after this call has returned.
void LivingScaleWorld::_machines_mito_staged() {
  auto [mito, mito_machine] = _machine<MitoAtp>(*macro_root, "MitoATPStation");
  _mito = mito_machine;
  const Vec3 station(-0.054f, -0.01f, 0.644f), facing(0.49f, 0.08f, 0.868f);
  _resume_then(std::make_shared<Resumable>(mito->building(station, 2.44f, facing, &kit)),
               [this, station, facing] { _built(*_mito, spell(station) + ", 2.44, " + spell(facing) + ", kit"); });
}

// Advances the run by one step. While resume answers true, _more_parts is replaced by a single
// part that calls this again; when it answers false, then runs in that same call. Answers of true,
// true, false therefore take three calls, with then in the third. The run is shared so that it
// outlives each call.
void LivingScaleWorld::_resume_then(const std::shared_ptr<Resumable>& run, std::function<void()> then) {
  if (run->resume()) {
    _more_parts = {[this, run, then = std::move(then)] { _resume_then(run, then); }};
    return;
  }
  then();
}

// The canyon's node is added first, then the envelope is made, and only then are the mouths copied
// into the plan, since _canyon_mouths reads the _mouths that the envelope returned.
LivingScaleWorld::CanyonPlan LivingScaleWorld::_canyon_plan() {
  CanyonPlan plan = _canyon_made();
  _mouths = _nuclear_envelope();
  _canyon_mouths(plan);
  return plan;
}

// Adds the node and sets _canyon but builds nothing yet. Both mounts are needed, because
// _canyon_built reads the first two by index.
LivingScaleWorld::CanyonPlan LivingScaleWorld::_canyon_made() {
  CanyonPlan plan;
  plan.mounts = {Transform3D::from_origin(Vec3(0.02f, 0.022f, 0.532f)),
                 Transform3D::from_origin(Vec3(0.034f, 0.022f, 0.532f))};
  auto [canyon, canyon_machine] = _machine<OrganelleCanyon>(*macro_root, "OrganelleCanyon");
  plan.canyon = canyon;
  _canyon = canyon_machine;
  return plan;
}

// Appends to the plan, so it must run once per plan and after _mouths is complete. The corners are
// copied, which leaves the records independent of _mouths.
void LivingScaleWorld::_canyon_mouths(CanyonPlan& plan) const {
  for (const LivingScaleWorld::MouthRecord& m : _mouths)
    plan.records.push_back({m.direction, std::vector<Vec3>(m.corners.begin(), m.corners.end()), m.lip});
}

void LivingScaleWorld::_canyon_built(const std::vector<Transform3D>& mounts, std::size_t mouths) {
  _built(*_canyon, spell(mounts[0].origin) + " " + spell(mounts[1].origin) + ", #123554, " + std::to_string(mouths) +
                       " mouths, wall_sampler");
}

void LivingScaleWorld::_machines_canyon() {
  CanyonPlan plan = _canyon_plan();
  _canyon_build(*plan.canyon, plan.mounts, plan.records);
}

void LivingScaleWorld::_machines_canyon_staged() {
  // The envelope the canyon opens onto, a piece a frame, then the canyon.
  auto plan = std::make_shared<CanyonPlan>(_canyon_made());
  // The envelope run is handed the member itself and fills it over several calls, so records from
  // an earlier pass have to go first.
  _mouths.clear();
  auto envelope = std::make_shared<Resumable>(_making_envelope(_mouths));
  _envelope_piece(plan, envelope);
}

void LivingScaleWorld::_envelope_piece(const std::shared_ptr<CanyonPlan>& plan,
                                       const std::shared_ptr<Resumable>& envelope) {
  // Until the run ends, _mouths may be incomplete. Copying the mouths and queueing the canyon
  // therefore wait for the call in which resume answers false.
  if (envelope->resume()) {
    _more_parts = {[this, plan, envelope] { _envelope_piece(plan, envelope); }};
    return;
  }
  _canyon_mouths(*plan);
  _canyon_stages(*plan);
}

// Mounts and records are captured as copies, because the queued part runs after the caller's plan
// may be gone. Making the stages and running them are separate parts: the first part only replaces
// _more_parts with the list it obtained.
void LivingScaleWorld::_canyon_stages(const CanyonPlan& plan) {
  // The canyon itself from the next frame, a stage a frame.
  _more_parts = {[this, node = plan.canyon, mounts = plan.mounts, records = plan.records] {
    const Color deep = color_from_rgb24(0x123554);
    // Making the stages sets the canyon up: its first stage has a frame of its own.
    std::vector<std::function<void()>> stages = node->build_stages(
        mounts, deep, records,
        [this](const Vec3& direction, float level) { return WallAnswer(wall_sampler(direction, level)); });
    // Goes last, so that the build is logged only after the canyon's final stage has run.
    stages.push_back([this, mounts, count = records.size()] { _canyon_built(mounts, count); });
    _more_parts = std::move(stages);
  }};
}

// Builds in one call what _canyon_stages spreads out. The colour, the mounts, the records and the
// sampler must match that method for both paths to give the same canyon.
void LivingScaleWorld::_canyon_build(OrganelleCanyon& canyon, const std::vector<Transform3D>& mounts,
                                     const std::vector<shell::MouthRecord>& records) {
  const Color deep = color_from_rgb24(0x123554);
  canyon.build(mounts, deep, records,
               [this](const Vec3& direction, float level) { return WallAnswer(wall_sampler(direction, level)); });
  _canyon_built(mounts, records.size());
}

// ---- Step 5 -------------------------------------------------------------

void LivingScaleWorld::_build_walkers() {
  // The motors come first, so CytoskeletonWalkers precedes NanomachineGallery among the children
  // of macro_root.
  _walkers_motors();
  _walkers_gallery();
}

// Needs the mitochondrion and the canyon to be built already: their anchors are read through _mito
// and _canyon without a null check. It also uses _parallel_origin, _parallel_dir and the flight
// samples behind _station_sightlines.
void LivingScaleWorld::_walkers_motors() {
  auto [walkers, machine] = _machine<CytoskeletonWalkers>(*macro_root, "CytoskeletonWalkers");
  _walkers = machine;
  const std::vector<Vec3> rail = Journey::rail_points();
  const Vec3 cargo = point_of(Journey::CARGO);
  const std::vector<Aabb> keep_outs = _station_sightlines();
  const std::vector<Vec3> er_anchors = _canyon->er_sheet_edge_points();
  const std::vector<CompanionAnchor> mito_anchors = _mito->companion_anchors();
  const std::vector<Vec3> golgi = _canyon->golgi_anchors();
  const bool made = walkers->build(
      rail, _parallel_origin, _parallel_dir, cargo, keep_outs,
      [this](const Vec3& d, float level) { return WallAnswer(wall_sampler(d, level)); }, er_anchors, mito_anchors,
      golgi, &kit);
  _built(*_walkers, std::to_string(rail.size()) + " rail points, " + spell(_parallel_origin) + ", " +
                        spell(_parallel_dir) + ", " + spell(cargo) + ", " + std::to_string(keep_outs.size()) +
                        " keep-outs, wall_sampler, " + std::to_string(er_anchors.size()) + " ER anchors, " +
                        std::to_string(mito_anchors.size()) + " mito anchors, " + std::to_string(golgi.size()) +
                        " Golgi anchors, kit");
  // A failed build is reported and nothing more: the node stays in the tree, _walkers stays set,
  // and the build entry above has already been logged.
  if (!made) log::error("V13 cytoskeleton assembly failed");
}

void LivingScaleWorld::_walkers_motors_staged() {
  auto [walkers, machine] = _machine<CytoskeletonWalkers>(*macro_root, "CytoskeletonWalkers");
  _walkers = machine;
  const std::vector<Vec3> rail = Journey::rail_points();
  const Vec3 cargo = point_of(Journey::CARGO);
  const std::vector<Aabb> keep_outs = _station_sightlines();
  const std::vector<Vec3> er_anchors = _canyon->er_sheet_edge_points();
  const std::vector<CompanionAnchor> mito_anchors = _mito->companion_anchors();
  const std::vector<Vec3> golgi = _canyon->golgi_anchors();
  auto stages = walkers->build_stages(
      rail, _parallel_origin, _parallel_dir, cargo,
      [this](const Vec3& d, float level) { return WallAnswer(wall_sampler(d, level)); }, er_anchors, mito_anchors,
      &kit);
  // An empty optional means that the assembly failed. The list of stages is then empty too, and
  // the only part queued is the one that logs the build and the error.
  const bool made = stages.has_value();
  std::vector<std::function<void()>> rest = made ? std::move(*stages) : std::vector<std::function<void()>>{};
  // The first stage runs in this call and is dropped from the list. Of four stages, one runs here
  // and three are queued, followed by the logging part. The test guards front() against an empty
  // list.
  if (!rest.empty()) {
    rest.front()();
    rest.erase(rest.begin());
  }
  const std::string arguments =
      std::to_string(rail.size()) + " rail points, " + spell(_parallel_origin) + ", " + spell(_parallel_dir) + ", " +
      spell(cargo) + ", " + std::to_string(keep_outs.size()) + " keep-outs, wall_sampler, " +
      std::to_string(er_anchors.size()) + " ER anchors, " + std::to_string(mito_anchors.size()) + " mito anchors, " +
      std::to_string(golgi.size()) + " Golgi anchors, kit";
  rest.push_back([this, arguments, made] {
    _built(*_walkers, arguments);
    if (!made) log::error("V13 cytoskeleton assembly failed");
  });
  _more_parts = std::move(rest);
}

// Drains the same run that the staged version advances a step at a time, so both paths build from
// one description.
void LivingScaleWorld::_walkers_gallery() {
  Resumable run = _gallery_building();
  run.finish();
  _gallery_built();
}

void LivingScaleWorld::_walkers_gallery_staged() {
  _resume_then(std::make_shared<Resumable>(_gallery_building()), [this] { _gallery_built(); });
}

namespace {

struct GalleryPoses {
  Transform3D proteasome, tric, pore;
};

// The one source of these poses, for the build as well as for its log entry. Only the scale of the
// tric is spelled again, as text, in _gallery_built.
GalleryPoses gallery_poses() {
  const Basis tric = Basis::from_axis_angle(Vec3(1, 0, 0), static_cast<float>(68.0 * kTau / 360.0));
  Basis tric_scaled = tric;
  // Scales the columns, which are the body's own axes, so the squash happens before the 68 degree
  // tilt: the second column shrinks to 0.48 along the tilted axis, not along the world's Y.
  for (int c = 0; c < 3; ++c) tric_scaled[c] = tric[c] * Vec3(0.9f, 0.48f, 0.9f)[c];
  return {Transform3D::from_origin(Vec3(-0.037f, 0.0f, 0.437f)), Transform3D(tric_scaled, Vec3(-0.042f, 0.021f, 0.437f)),
          Transform3D(Basis::from_axis_angle(Vec3(1, 0, 0), static_cast<float>(kTau / 4.0)),
                      Vec3(0.0f, 0.0f, static_cast<float>(Journey::PORE_Z)))};
}

}  // namespace

// An ordinary function that returns a run: the node is added and _gallery is set during the call
// itself. The caller must then finish or resume the run to complete the build.
Resumable LivingScaleWorld::_gallery_building() {
  auto [gallery, gallery_machine] = _machine<NanomachineGallery>(*macro_root, "NanomachineGallery");
  _gallery = gallery_machine;
  const GalleryPoses at = gallery_poses();
  return gallery->building(at.proteasome, at.tric, at.pore, kit, _pore_rim);
}

void LivingScaleWorld::_gallery_built() {
  const GalleryPoses at = gallery_poses();
  _built(*_gallery, spell(at.proteasome.origin) + ", " + spell(at.tric.origin) + " x (0.9, 0.48, 0.9), " +
                        spell(at.pore.origin) + ", kit, " + std::to_string(_pore_rim.size()) + " rim points");
}

// ---- Step 6 -------------------------------------------------------------

std::vector<Vec4> LivingScaleWorld::_obstacles() const {
  // Each entry is a centre in xyz and a radius in w. The second sits on the mito station. The
  // third lies midway between the proteasome and the tric: (-0.037 - 0.042) / 2 = -0.0395 and (0 +
  // 0.021) / 2 = 0.0105. Move these along with the machines.
  std::vector<Vec4> out{Vec4(OrganelleCanyon::CENTER, 0.219f), Vec4(-0.054f, -0.01f, 0.644f, 0.056f),
                        Vec4(-0.0395f, 0.0105f, 0.437f, 0.024f), Vec4(-0.174f, 0.08f, 0.572f, 0.057f)};
  for (const Vec3& g : Ecology::GOLGI) out.emplace_back(g, 0.064f);
  for (int k = 0; k < 4; ++k) {
    const Vec3& a = Ecology::AXES[k];
    // A body with three different axes is covered by a sphere on its longest one plus 7 percent: a
    // longest axis of 0.05 gives a radius of 0.0535.
    out.emplace_back(Ecology::BODIES[k], 1.07f * std::max({a.x, a.y, a.z}));
  }
  return out;
}

// The effects read materials from _canyon and _walkers, and the sanctum reads sockets from
// _gallery, so steps 4 and 5 must have run before this one.
void LivingScaleWorld::_build_nucleus() {
  _nucleus_hub();
  _nucleus_replisome();
  _nucleus_fx();
  _nucleus_sanctum();
}

void LivingScaleWorld::_nucleus_hub() {
  // The centrosome hub, where the walkers' rails converge.
  const Geometry hub = _loft(point_of(Journey::H), Vec3(0.0056f, 0.0051f, 0.0049f), color_from_rgb24(0x7F1728), color_from_rgb24(0xFFD479),
                             7.0f, 18, 32, color_from_rgb24(0xDB3732), 0.11f);
  // Outside a tree there is no path service to ask, so the world's own package supplies the
  // folder.
  const std::string root = tree() ? tree()->paths().package_dir() : package_.package_dir();
  std::shared_ptr<Shader> fold;
  // A failed load falls back to an empty spatial shader, so the hub keeps a material and the world
  // goes on building.
  if (Shader::load(root, FOLD_SHADER, fold) != Error::Ok || !fold) {
    log::warn("living scale: the nuclear fold shader is missing");
    fold = Shader::from_code("shader_type spatial;\n");
  }
  _hub = _geometry_node(*macro_root, "CentrosomeSpindleHub", hub, std::make_shared<ShaderMaterial>(fold));
}

void LivingScaleWorld::_nucleus_replisome() {
  auto [replisome, replisome_machine] = _machine<DnaReplisomeClimax>(*atom_origin, "DNAReplisomeClimax");
  _replisome = replisome;
  _replisome_machine = replisome_machine;
  replisome->build(&kit);
  _built(*_replisome_machine, "kit");
}

// Both handles are set at once, but the replisome is complete only after the queued stages. The
// first stage runs here; if there are none, just the log entry is queued.
void LivingScaleWorld::_nucleus_replisome_staged() {
  auto [replisome, replisome_machine] = _machine<DnaReplisomeClimax>(*atom_origin, "DNAReplisomeClimax");
  _replisome = replisome;
  _replisome_machine = replisome_machine;
  std::vector<std::function<void()>> stages = replisome->build_stages(&kit);
  if (!stages.empty()) {
    stages.front()();
    stages.erase(stages.begin());
  }
  stages.push_back([this] { _built(*_replisome_machine, "kit"); });
  _more_parts = std::move(stages);
}

void LivingScaleWorld::_nucleus_fx() {
  auto [fx, fx_machine] = _machine<LivingCytoplasmFX>(*macro_root, "LivingCytoplasmFX");
  _cytoplasm_fx = fx_machine;
  // The list is a local copy, so appending the walkers' materials leaves the canyon's list as it
  // was. The pointers are shared, so the effects work on the same material objects that the canyon
  // and the walkers use.
  std::vector<std::shared_ptr<ShaderMaterial>> calcium = _canyon->calcium_materials();
  for (auto& m : _walkers->calcium_materials()) calcium.push_back(m);
  const std::vector<Vec4> obstacles = _obstacles();
  fx->build([this](const Vec3& u, float r) { return _surface(u, r); }, calcium, obstacles);
  std::string spelled;
  for (const Vec4& o : obstacles) spelled += (spelled.empty() ? "" : " ") + spell(Vec3(o)) + " " + spell(o.w);
  _built(*_cytoplasm_fx, "_surface, " + std::to_string(calcium.size()) + " calcium materials, " + spelled);
}

void LivingScaleWorld::_nucleus_fx_staged() {
  auto [fx, fx_machine] = _machine<LivingCytoplasmFX>(*macro_root, "LivingCytoplasmFX");
  _cytoplasm_fx = fx_machine;
  std::vector<std::shared_ptr<ShaderMaterial>> calcium = _canyon->calcium_materials();
  for (auto& m : _walkers->calcium_materials()) calcium.push_back(m);
  const std::vector<Vec4> obstacles = _obstacles();
  std::vector<std::function<void()>> stages =
      fx->build_stages([this](const Vec3& u, float r) { return _surface(u, r); }, calcium, obstacles);
  if (!stages.empty()) {
    stages.front()();
    stages.erase(stages.begin());
  }
  std::string spelled;
  for (const Vec4& o : obstacles) spelled += (spelled.empty() ? "" : " ") + spell(Vec3(o)) + " " + spell(o.w);
  // The text is put together now and stored in the closure, since the obstacle and calcium lists
  // are locals that are gone by the time the entry is written.
  stages.push_back([this, arguments = "_surface, " + std::to_string(calcium.size()) + " calcium materials, " + spelled] {
    _built(*_cytoplasm_fx, arguments);
  });
  _more_parts = std::move(stages);
}

void LivingScaleWorld::_nucleus_sanctum_staged() {
  auto [sanctum, sanctum_machine] = _machine<NuclearSanctum>(*macro_root, "NuclearSanctum");
  _sanctum = sanctum;
  _sanctum_machine = sanctum_machine;
  const std::vector<Vec3> sockets = _gallery->basket_sockets();
  const std::shared_ptr<Mesh> wrapped = DnaReplisomeClimax::wrapped_nucleosome(kit, 220);
  // The nucleosome's reduction has this frame; the sanctum a piece a frame after.
  auto run = std::make_shared<Resumable>(sanctum->building(sockets, wrapped));
  // Only the socket count and whether a nucleosome was found are kept for the log. The run starts
  // in the next part, and _resume_then takes it from there.
  _more_parts = {[this, run, count = sockets.size(), has = wrapped != nullptr] {
    _resume_then(run, [this, count, has] {
      _built(*_sanctum_machine,
             std::to_string(count) + " basket sockets, " + (has ? "wrapped nucleosome" : "no wrapped nucleosome"));
    });
  }};
}

void LivingScaleWorld::_nucleus_sanctum() {
  auto [sanctum, sanctum_machine] = _machine<NuclearSanctum>(*macro_root, "NuclearSanctum");
  _sanctum = sanctum;
  _sanctum_machine = sanctum_machine;
  const std::vector<Vec3> sockets = _gallery->basket_sockets();
  // The mesh may be null. The sanctum is built all the same, and the log entry records which case
  // it was.
  const std::shared_ptr<Mesh> wrapped = DnaReplisomeClimax::wrapped_nucleosome(kit, 220);
  sanctum->build(sockets, wrapped);
  _built(*_sanctum_machine, std::to_string(sockets.size()) + " basket sockets, " +
                                (wrapped ? "wrapped nucleosome" : "no wrapped nucleosome"));
}

// ---- Step 7 -------------------------------------------------------------

void LivingScaleWorld::_build_finale() {
  // The order matters: _finale_cytosol asks _fenestra for its close mesh, so the fenestrated sheet
  // has to be built before it.
  _finale_rough();
  _finale_fenestra();
  _finale_cytosol();
  _finale_atoms();
}

void LivingScaleWorld::_finale_rough() {
  auto [rough, rough_machine] = _machine<RoughER>(*macro_root, "RoughER");
  _terraces = rough_machine;
  rough->build(_rough_ahead.take());
  _built(*_terraces, "");
}

// The folder is an extra constructor argument, which _machine forwards after the node's name.
void LivingScaleWorld::_finale_fenestra() {
  auto [fenestra, fenestra_machine] = _machine<FenestratedER>(*macro_root, "FenestratedER", kit.folder());
  _fenestra = fenestra_machine;
  fenestra->build(kit);
  _built(*_fenestra, "kit");
}

void LivingScaleWorld::_finale_fenestra_staged() {
  auto [fenestra, fenestra_machine] = _machine<FenestratedER>(*macro_root, "FenestratedER", kit.folder());
  _fenestra = fenestra_machine;
  std::vector<std::function<void()>> stages = fenestra->build_stages(kit);
  if (!stages.empty()) {
    stages.front()();
    stages.erase(stages.begin());
  }
  stages.push_back([this] { _built(*_fenestra, "kit"); });
  _more_parts = std::move(stages);
}

void LivingScaleWorld::_finale_cytosol() {
  auto [cytosol, cytosol_machine] = _machine<Cytosol>(*macro_root, "Cytosol");
  _cytosol = cytosol_machine;
  const std::shared_ptr<Mesh> close = _fenestra->close();
  cytosol->build(kit, journey, close);
  _built(*_cytosol, std::string("kit, journey, ") + (close ? "close ribosome" : "no close ribosome"));
}

// Call this only after the last queued stage of the fenestrated sheet, whose close mesh is read
// here at once and not in a later stage. A null mesh is passed on and noted in the log.
void LivingScaleWorld::_finale_cytosol_staged() {
  auto [cytosol, cytosol_machine] = _machine<Cytosol>(*macro_root, "Cytosol");
  _cytosol = cytosol_machine;
  const std::shared_ptr<Mesh> close = _fenestra->close();
  std::vector<std::function<void()>> stages = cytosol->build_stages(kit, journey, close);
  if (!stages.empty()) {
    stages.front()();
    stages.erase(stages.begin());
  }
  stages.push_back([this, close] {
    _built(*_cytosol, std::string("kit, journey, ") + (close ? "close ribosome" : "no close ribosome"));
  });
  _more_parts = std::move(stages);
}

// Keeps two handles to one node: _quantum with its own type, and _finale as the general machine
// that machines() lists.
void LivingScaleWorld::_finale_atoms() {
  auto [finale, finale_machine] = _machine<QuantumOrvaneFinale>(*atom_origin, "QuantumOrvaneFinale");
  _quantum = finale;
  _finale = finale_machine;
  finale->build();
  _built(*_finale, "");
}

void LivingScaleWorld::_finale_atoms_staged() {
  auto [finale, finale_machine] = _machine<QuantumOrvaneFinale>(*atom_origin, "QuantumOrvaneFinale");
  _quantum = finale;
  _finale = finale_machine;
  std::vector<std::function<void()>> stages = finale->build_stages();
  if (!stages.empty()) {
    stages.front()();
    stages.erase(stages.begin());
  }
  stages.push_back([this] { _built(*_finale, ""); });
  _more_parts = std::move(stages);
}

// ---- Step 11 ------------------------------------------------------------

void LivingScaleWorld::_finish_world() {
  // The stage is added before the renderables are collected, so that the walk from this node finds
  // it too. The first frame is applied last, to a complete world.
  _finish_stage();
  _finish_collect();
  _finish_frame();
}

void LivingScaleWorld::_finish_collect() { _collect_renderables(*this); }

void LivingScaleWorld::_finish_stage() {
  auto [stage, machine] = _machine<DarkfieldOpticalStage>(*macro_root, "DarkfieldOpticalStage");
  _optical_stage = stage;
  _stage = machine;
  stage->build();
  _built(*_stage, "");
}

void LivingScaleWorld::_finish_frame() {
  apply_frame(0.0);
}

// ---- Dock rays ------------------------------------------------------------

Vec3 LivingScaleWorld::wall_sampler(const Vec3& direction, float level) {
  // Answers are kept per level and per exact direction. A direction that differs in its last bit
  // is cast again, and _wall_casts counts only those lookups that find nothing kept.
  auto& by_direction = _wall_hits[level];
  const std::array<float, 3> key{direction.x, direction.y, direction.z};
  if (auto hit = by_direction.find(key); hit != by_direction.end()) return hit->second;
  ++_wall_casts;

  const Vec3 ray = glm::normalize(kRadii * direction);
  // The film is stored at level 1. Instead of scaling the film, the centre is divided by the level
  // and the hit multiplied by it at the end: at level 0.5 the ray starts at z = 0.262 and the hit
  // point is halved. Level must not be zero.
  const Vec3 origin = kCenter / level;
  // Where the ray leaves the mean ellipsoid: the column to search, and the
  // answer when the film has nothing there.
  const Vec3 o = origin / AXES;
  // Divided by AXES, the ellipsoid becomes the unit sphere, and the exit lies at sqrt(1 - o.o +
  // b*b) - b along s. With o = (0, 0, 0.2) and s = +Z, b is 0.2, the step is 0.8 and e is (0, 0,
  // 1). This holds for a start inside the ellipsoid.
  const Vec3 s = glm::normalize(ray / AXES);
  const float b = glm::dot(s, o);
  const Vec3 e = o + s * (std::sqrt(1.0f - glm::dot(o, o) + b * b) - b);
  const int column = static_cast<int>(_meridian(e * AXES) * AZIMUTHS / static_cast<float>(kTau));

  float nearest = std::numeric_limits<float>::infinity();
  const int rows = _glass.size() / (AZIMUTHS + 1) - 1;
  // The film departs from the mean ellipsoid, so the hit may lie in a column next to the computed
  // one. Both neighbours are searched, wrapping around the seam.
  for (int dc = -1; dc <= 1; ++dc) {
    const int col = ((column + dc) % AZIMUTHS + AZIMUTHS) % AZIMUTHS;
    for (int row = 0; row < rows; ++row) {
      // Relies on the index order of Geometry::grid: six indices per cell, row after row, from the
      // start of the film's index list.
      const std::size_t first = 6u * static_cast<std::size_t>(row * AZIMUTHS + col);
      for (std::size_t t = first; t < first + 6 && t + 2 < _glass.indices.size(); t += 3) {
        const std::uint32_t ia = _glass.indices[t], ib = _glass.indices[t + 1], ic = _glass.indices[t + 2];
        const auto hit = ray_triangle(origin, ray, _glass.points[ia], _glass.points[ib], _glass.points[ic]);
        if (!hit) continue;
        nearest = std::min(nearest, hit->distance);
        // The corners of each triangle hit in these columns are recorded, even where another hit
        // turns out to be nearer.
        _cortical_pins.insert({static_cast<int>(ia), static_cast<int>(ib), static_cast<int>(ic)});
      }
    }
  }
  // Only a ray that missed the glass is tested against the collar and the barrel, and there
  // against each triangle, as no column narrows the search.
  if (!std::isfinite(nearest))
    for (const Geometry* part : {&_collar, &_barrel})
      for (std::size_t t = 0; t + 2 < part->indices.size(); t += 3) {
        const auto hit = ray_triangle(origin, ray, part->points[part->indices[t]], part->points[part->indices[t + 1]],
                                      part->points[part->indices[t + 2]]);
        if (hit) nearest = std::min(nearest, hit->distance);
      }
  if (!std::isfinite(nearest)) {
    // The fixed rays never get here; a broken film answers the analytic
    // wall, as the canyon takes it without a sampler, and is not kept.
    log::error("A cortical dock ray escaped the glass and collar");
    return e * AXES * level;
  }
  const Vec3 point = (origin + ray * nearest) * level;
  // A point that is not finite gets the analytic answer as well, and is not kept.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return e * AXES * level;
  by_direction.emplace(key, point);
  return point;
}

// Gives one box per station, in the order of STATIONS: the station's own box, widened by the
// flight samples of its dwell. With a step of 0.25, a dwell from 2 to 3 merges samples 8 to 12.
// The loop stops early if the flight is shorter than that.
std::vector<Aabb> LivingScaleWorld::_station_sightlines() const {
  std::vector<Aabb> out;
  for (const Station& station : STATIONS) {
    Aabb box(station.minimum, station.size);
    const int first = static_cast<int>(station.dwell_first / FLIGHT_STEP);
    const int last = static_cast<int>(station.dwell_last / FLIGHT_STEP);
    for (int j = first; j <= last && j < static_cast<int>(_flight.size()); ++j)
      box = box.merge(Aabb::from_center(_flight[j], Vec3(_flight_radii[j])));
    out.push_back(box);
  }
  return out;
}

}  // namespace orv::shell
