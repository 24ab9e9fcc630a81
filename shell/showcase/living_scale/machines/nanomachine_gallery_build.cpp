// The gallery's build and frame step: the two machine kinds fitted at their
// poses with their cycle effects, then the anchors, the pore's collar and
// gel and its traffic, each mounted once and driven by the biology frame.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/ahead.h"
#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/viewport.h"
#include "engine/scene/visual_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/nanomachine_gallery.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

// 1.95 effect units span a barrel.
constexpr float kEffectSpan = 1.95f;

// Constants per kind, indexed by 0 or 1. `center_guess` has to be right across the axis, because
// `fit` corrects it along the axis and nowhere else. `gallery_kind` is the number handed to the
// protein material, one above the index.
struct KindTable {
  const char* id;
  Vec3 axis, center_guess;
  std::uint32_t tone;
  int gallery_kind;
  const char* machine_node;
  const char* cycle_node;
};

const std::array<KindTable, 2> kKinds{{
    {"crowd_proteasome_6msb", Vec3(0.9653f, 0.0448f, -0.2571f), Vec3(-6.728f, 2.103f, 2.458f), 0x995FDB, 1,
     "Proteasomes6MSB", "ProteasomePeptideCycle"},
    {"crowd_tric_7wu7", Vec3(-0.9767f, 0.09f, -0.1948f), Vec3(0.115f, -0.159f, 0.111f), 0x39CC99, 2,
     "TRiCVaults7WU7", "TRiCFoldingCycle"},
}};

// The vertex shaders carry vertices far from their rest places, so these boxes stand in for the
// meshes' own bounds. A shard's centre, for one, sinks 0.87 + 0.90 + 1.4 = 3.17 below the origin
// where it is modelled. If a shader's motion grows, its box has to grow too, or the node may be
// culled while still in view.
const Aabb kCycleBox(Vec3(-1.6f, -3.2f, -1.6f), Vec3(3.2f, 7.3f, 3.2f));
const Aabb kPoreBox(Vec3(-2.6f, -1.55f, -2.6f), Vec3(5.2f, 3.5f, 5.2f));
// The y range of 1.82 either way is the one the traffic shader clamps its vertices to; change the
// two together.
const Aabb kTrafficBox(Vec3(-0.74f, -1.82f, -0.74f), Vec3(1.48f, 3.64f, 1.48f));

// Outside a tree the paths come from the environment, so the gallery can also be built without a
// scene.
std::string package_of(const Node& node) {
  return node.tree() ? node.tree()->paths().package_dir() : Paths::from_environment().package_dir();
}

}  // namespace

// Origins of copies 1 to 4, in the same space as a pose's origin and not offsets from the hero.
// There must be COPIES - 1 of them.
const std::array<Vec3, 4> NanomachineGallery::PROTEASOME_SHELVES{
    Vec3(-0.049f, 0.02f, 0.408f), Vec3(0.035f, 0.027f, 0.413f), Vec3(-0.082f, -0.034f, 0.389f),
    Vec3(0.065f, -0.045f, 0.34f)};
const std::array<Vec3, 4> NanomachineGallery::TRIC_SHELVES{
    Vec3(-0.096f, 0.033f, 0.374f), Vec3(0.057f, 0.036f, 0.392f), Vec3(-0.11f, -0.029f, 0.383f),
    Vec3(0.085f, -0.065f, 0.345f)};

// Turns the vertices so that the barrel stands along +y, measures them there, and builds
// transforms that carry the measured centre to each copy's place. `kind` indexes the table
// unchecked, so it must be 0 or 1.
std::optional<NanomachineGallery::Specimen> NanomachineGallery::fit(int kind, const std::shared_ptr<Mesh>& mesh,
                                                                      const Transform3D& pose) {
  const KindTable& table = kKinds[static_cast<std::size_t>(kind)];
  const Surface* surface = mesh ? mesh->surface(0) : nullptr;
  if (!surface || surface->arrays.positions.empty()) return std::nullopt;
  Specimen s;
  s.mesh = mesh;
  s.axis = glm::normalize(table.axis);
  const Basis A = Basis::from_quat(Quat::shortest_arc(s.axis, Vec3(0, 1, 0)));
  Vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
  for (const Vec3& v : surface->arrays.positions) {
    const Vec3 q = A * (v - table.center_guess);
    lo = glm::min(lo, q);
    hi = glm::max(hi, q);
  }
  // If the turned heights run from -40 to 60, the centre moves 10 units up the axis from the guess
  // and the length is 100.
  s.center = table.center_guess + s.axis * (0.5f * (lo.y + hi.y));
  s.length = hi.y - lo.y;
  const float across = std::max(hi.x - lo.x, hi.z - lo.z);
  // A flat mesh would give an infinite unit: it is fitted as if a hair long.
  const float height = std::max(s.length, 1e-9f);
  if (s.length <= 1e-6f * std::max(across, 1.0f))
    log::line("ORVANE_CELL", "fallback=flat_fit id=%s length=%g", table.id, static_cast<double>(s.length));
  // Kind 0 is given a fixed length, kind 1 a fixed width. With a length of 150 and a width of 180
  // the span is 0.0075, and the width comes out as 180 * 0.0075 / 150 = 0.009.
  s.span = kind == 0 ? 0.0126f : 0.009f * s.length / std::max(across, 1e-9f);
  const float unit = s.span / height;
  const Basis Q = pose.basis.orthonormalized();
  const Basis QA = Q * A;
  const auto& shelves = kind == 0 ? PROTEASOME_SHELVES : TRIC_SHELVES;
  for (int i = 0; i < COPIES; ++i) {
    const Vec3 place = i == 0 ? pose.origin : shelves[static_cast<std::size_t>(i - 1)];
    const float detail = i == 0 ? 1.0f : SHELF_DETAIL;
    const Basis machine = QA.scaled_local(Vec3(unit * detail));
    // Subtracting the turned and scaled centre puts the barrel's middle on `place`, wherever the
    // mesh has its own origin.
    s.transforms[static_cast<std::size_t>(i)] = Transform3D(machine, place - machine * s.center);
    // The effect meshes are modelled along +y already, so they take the pose's rotation without
    // the axis correction.
    s.effects[static_cast<std::size_t>(i)] =
        Transform3D(Q.scaled_local(Vec3(s.span * detail / kEffectSpan)), place);
  }
  return s;
}

std::shared_ptr<Mesh> NanomachineGallery::cycle_mesh(int kind) {
  Sculpt g;
  std::vector<Vec3> strand;
  for (int i = 0; i <= 24; ++i) strand.emplace_back(0, static_cast<float>(i) / 24, 0);
  if (kind == 0) {
    // The sweep's default pin stores each ring's height, 0 to 1 here. The shader needs it to slide
    // the ring down a strand that bends as it moves.
    g.motion = Vec2(FEED, 0);
    g.sweep(strand, Vec3(1, 0, 0), 0.055f, 0.038f, pigment(AMBER), 6, 0.72f);
    for (int i = 0; i < 24; ++i) {
      // The shards are all modelled at the origin. The index is what parts them: the shader turns
      // it into a start delay, a spiral angle and a reach.
      g.motion = Vec2(SHARD, static_cast<float>(i));
      g.crystal(Vec3(0.0f), Vec3(0.028f, 0.055f, 0.033f), pigment(AMBER), pigment(GOLD));
    }
  } else {
    g.motion = Vec2(INTAKE, 0);
    g.sweep(strand, Vec3(1, 0, 0), 0.055f, 0.038f, pigment(JADE), 6, 0.72f);
    g.motion = Vec2(PRODUCT, 0);
    std::vector<Vec3> knot;
    for (int i = 0; i < 24; ++i) {
      const float a = kTauF * static_cast<float>(i) / 24;
      // The angle goes round twice while radius and height wave three times, which ties the tube
      // into a trefoil.
      knot.push_back(polar(2 * a, 0.16f + 0.048f * std::cos(3 * a), 0.075f * std::sin(3 * a)));
    }
    // Repeating the first point closes the path, so the sweep adds no caps.
    knot.push_back(knot.front());
    g.sweep(knot, Vec3(0, 1, 0), 0.035f, 0.027f, pigment(JADE), 6);
  }
  auto mesh = g.mesh();
  mesh->set_custom_aabb(kCycleBox);
  return mesh;
}

// A rise times a fall, so the activity is full where both factors are 1, between bio 465 and 492.
float NanomachineGallery::pore_activity(double bio) {
  return static_cast<float>(Journey::quintic(445, 465, bio) * (1 - Journey::quintic(492, 505, bio)));
}

float NanomachineGallery::collar_opening(double pore_open, double bio) {
  return static_cast<float>(pore_open * Journey::quintic(463, 474, bio));
}

// The bounds are the outer ends of `pore_activity`'s two ramps, so the traffic is switched on and
// off where its coverage is zero.
bool NanomachineGallery::traffic_drawn(double bio) { return bio >= 445 && bio <= 505; }

void NanomachineGallery::build(const Transform3D& proteasome_pose, const Transform3D& tric_pose,
                               const Transform3D& pore_pose, Kit& kit, const std::vector<Vec3>& rim) {
  building(proteasome_pose, tric_pose, pore_pose, kit, rim).finish();
}

Resumable NanomachineGallery::building(Transform3D proteasome_pose, Transform3D tric_pose, Transform3D pore_pose,
                                       Kit& kit, std::vector<Vec3> rim) {
  // The list fills with the first mounted node, so from then on a second call stops here even
  // while the first build is paused.
  if (!surfaces.empty()) co_return;
  // The pore's gel and traffic read nothing of the gallery: swept on workers
  // while the pieces before them are made.
  SceneTree* workers = is_inside_tree() ? tree() : nullptr;
  Ahead<std::shared_ptr<Mesh>> gel_ahead(workers, "pore-gel", [] { return _hydrogel(); });
  Ahead<std::shared_ptr<Mesh>> traffic_ahead(workers, "pore-traffic", [] { return _traffic(); });
  const std::string package = package_of(*this);
  enamel->set_shader(gallery_shader(GalleryShader::Enamel, package));

  const std::array<const Transform3D*, 2> poses{&proteasome_pose, &tric_pose};
  for (int kind = 0; kind < 2; ++kind) {
    const KindTable& table = kKinds[static_cast<std::size_t>(kind)];
    specimens[static_cast<std::size_t>(kind)] = fit(kind, kit.mesh(table.id), *poses[static_cast<std::size_t>(kind)]);
    const auto& s = specimens[static_cast<std::size_t>(kind)];
    if (!s) {
      log::line("ORVANE_CELL", "fallback=machine_mesh id=%s", table.id);
      // The kind's machine, cycle and protein entries stay null; code that uses them has to allow
      // for that.
      continue;
    }
    auto material = kit.material(table.id, pigment(table.tone), 0.54f, false, false);
    material->set_parameter("gallery_axis", s->axis);
    material->set_parameter("gallery_center", s->center);
    // This is the barrel's length in mesh units, matching the axis and centre above, and not
    // `Specimen::span`, which is in macro units.
    material->set_parameter("gallery_span", s->length);
    material->set_parameter("gallery_kind", table.gallery_kind);
    protein[static_cast<std::size_t>(kind)] = material;
    const auto instanced = [&](const char* label, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat,
                               const std::array<Transform3D, COPIES>& places) {
      auto mm = std::make_shared<MultiMesh>();
      mm->set_mesh(std::move(mesh));
      mm->set_use_custom_data(true);
      mm->set_instance_count(COPIES);
      for (int i = 0; i < COPIES; ++i) {
        mm->set_instance_transform(i, places[static_cast<std::size_t>(i)]);
        // The enamel shader multiplies this by 4.8 seconds, so copy 1 runs 0.237 * 4.8 = 1.14
        // seconds ahead of the hero and the copies don't move in step.
        mm->set_instance_custom_data(i, Vec4(std::fmod(0.237f * static_cast<float>(i), 1.0f), 0, 0, 0));
      }
      auto node = std::make_unique<MultiMeshInstance>(std::move(mm), label);
      node->set_material_override(std::move(mat));
      node->set_cast_shadow(ShadowCasting::Off);
      node->set_extra_cull_margin(0.004f);
      auto* added = add_child(std::move(node));
      surfaces.push_back(added);
      return added;
    };
    machines[static_cast<std::size_t>(kind)] = instanced(table.machine_node, s->mesh, material, s->transforms);
    cycles[static_cast<std::size_t>(kind)] = instanced(table.cycle_node, cycle_mesh(kind), enamel, s->effects);
  }

  anchor_machines();
  co_yield 0;

  // One pore unit is 0.0004 macro units. Unlike in `fit`, a scale in the pose's basis is kept.
  const Transform3D pore(pore_pose.basis.scaled_local(Vec3(PORE_UNIT)), pore_pose.origin);
  const Viewport* viewport = is_inside_tree() ? Viewport::of(this) : nullptr;
  const bool headset = viewport && viewport->use_xr();
  collar_material->set_shader(gallery_shader(GalleryShader::Pore, package));
  const auto mount = [&](const char* label, std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> mat,
                         const Aabb& box) {
    auto node = std::make_unique<MeshInstance>(std::move(mesh), label);
    node->set_material_override(std::move(mat));
    node->set_cast_shadow(ShadowCasting::Off);
    node->set_custom_aabb(box);
    node->set_transform(pore);
    auto* added = add_child(std::move(node));
    surfaces.push_back(added);
    return added;
  };
  std::vector<Vec3> sockets;
  std::shared_ptr<Mesh> collar_mesh;
  {
    // The pieces write into `sockets` and `collar_mesh`, which live in this coroutine's frame and
    // so last through the yields. The inner scope ends the writer before both are moved from.
    Resumable making = _collar_pieces(pore, rim, &sockets, collar_mesh);
    while (making.resume()) co_yield 0;
  }
  collar = mount("FoldedNuclearPoreCollar", std::move(collar_mesh), collar_material, kPoreBox);
  basket_sockets = std::move(sockets);
  co_yield 0;
  gel = mount("FGHydrogelTiers", *gel_ahead.take(), collar_material, kPoreBox);
  if (headset) {
    // Reducing the two meshes takes a second or more: the full pore shows
    // while workers make their levels.
    for (MeshInstance* node : {collar, gel}) {
      // A `take` that already yields a mesh drops the worker's handle; otherwise `animate` asks
      // again later. The full mesh is recorded here, before any swap changes what the node holds.
      auto reducing = std::make_unique<ReductionAhead>(tree(), kit, node->name(), node->mesh(), XR_PORE_TRIANGLES);
      std::shared_ptr<Mesh> reduced = reducing->take();
      xr_pore.push_back({node, node->mesh(), reduced, reduced ? nullptr : std::move(reducing)});
    }
  }
  co_yield 0;
  traffic_material->set_shader(gallery_shader(GalleryShader::Transport, package));
  traffic = mount("BidirectionalPoreTraffic", *traffic_ahead.take(), traffic_material, kTrafficBox);
  // Gives the materials their first values and hides the traffic, since bio 0 lies outside its
  // window. It has to follow the last mount.
  animate(0.0);
}

void NanomachineGallery::animate(double t, double pore_open, double bio) {
  const auto seconds = static_cast<float>(t);
  enamel->set_parameter("seconds", seconds);
  const float activity = pore_activity(bio);
  for (const auto& m : {collar_material, traffic_material}) {
    m->set_parameter("seconds", seconds);
    m->set_parameter("pore_activity", activity);
  }
  collar_material->set_parameter("pore_open", collar_opening(pore_open, bio));
  // Comes before the loop so that a mesh finished by now can be shown in this same call.
  take_pore_levels();
  for (PoreDetail& part : xr_pore) {
    // The full mesh returns at bio 429, ahead of the pore's activity at 445. Until a reduced mesh
    // exists the full one stays.
    const std::shared_ptr<Mesh>& wanted = bio >= 429 || !part.reduced ? part.full : part.reduced;
    if (part.node->mesh() == wanted) continue;
    part.node->set_mesh(wanted);
    ++pore_swaps;
  }
  if (traffic) traffic->set_visible(traffic_drawn(bio));
}

void NanomachineGallery::take_pore_levels() {
  for (PoreDetail& part : xr_pore) {
    // The assignment stores null while the worker is busy, which the swap above reads as not
    // ready. Clearing `reducing` is what lets `pore_reduced` turn true.
    if (!part.reducing || !(part.reduced = part.reducing->take())) continue;
    part.reducing.reset();
  }
}

}  // namespace orv::shell
