/*
 * Builds a group of mitochondria, one large hero body and five shelf bodies, and poses their
 * turning synthase motors, protons and released ATP for any given time. The build is a coroutine
 * that yields between pieces while workers prepare the heavy meshes, and it marks the station
 * built only at its end; until then animation does nothing and the companion anchors come back
 * empty. The bodies' transforms, hero first, are the shared base on which hulls, motors and
 * anchors are placed. Each frame derives its poses from the time passed in, not from the previous
 * frame, so time may jump or run backwards. The loft code at the end turns parametric surfaces
 * into meshes that carry their own tangents.
 */
#include "shell/showcase/living_scale/machines/mito_atp_station.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/jobs/ahead.h"
#include "engine/math/basis.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/showcase/living_scale/detail/reduction_ahead.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

Basis about_z(float radians) { return Basis::from_axis_angle(Vec3(0, 0, 1), radians); }
// Takes degrees and returns radians: 90 gives kTauF / 4.
float degrees(float d) { return d * kTauF / 360.0f; }

// The positive remainder of x / 1.
double wrap(double x) { return x - std::floor(x); }

struct Seat {
  float u;
  int k;
};
// The four motor seats of each body, picked by i % 4 in animate. They use folds 1 and 7, while the
// hero's dimers take folds 2 to 6, so the two sets never share a fold.
constexpr Seat kSeats[4] = {{0.25f, 1}, {0.25f, 7}, {0.75f, 1}, {0.75f, 7}};

}  // namespace

MitoAtp::~MitoAtp() = default;

// The returned pointer does not own the node, which becomes a child of the station. A moving node
// takes culling_box as its bounds, so that box must be computed before such a call. Pass custom as
// true for nodes whose instances are given custom data.
MultiMeshInstance* MitoAtp::instanced(const std::string& label, std::shared_ptr<Mesh> shape,
                                      std::shared_ptr<ShaderMaterial> material, int count, bool custom, bool moving) {
  auto buffer = std::make_shared<MultiMesh>();
  buffer->set_use_custom_data(custom);
  buffer->set_mesh(std::move(shape));
  buffer->set_instance_count(count);
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer), label);
  node->set_material_override(std::move(material));
  node->set_cast_shadow(ShadowCasting::Off);
  if (moving) node->set_custom_aabb(culling_box);
  return add_child(std::move(node));
}

void MitoAtp::build(const Vec3& center, float scale_factor, const Vec3& face_toward, Kit* kit) {
  building(center, scale_factor, face_toward, kit).finish();
}

// The vectors are taken by value because the coroutine outlives the call that starts it, and
// references could dangle after the first yield. A kit passed in is held only by pointer and must
// live until the build is done.
Resumable MitoAtp::building(Vec3 center, float scale_factor, Vec3 face_toward, Kit* kit) {
  if (built_) co_return;
  if (!kit) {
    own_kit_ = std::make_unique<Kit>();
    kit = own_kit_.get();
  }
  set_position(center);
  // One local unit is a thousandth of a parent unit, which is why shelf places are multiplied by
  // 1000 below: an offset of 0.05 becomes 50 locally and 0.05 again in the parent.
  set_scale(Vec3(0.001f));

  // The hero's window faces `face_toward`; the shelves' face macro +z.
  const Vec3 front = cell_math::unit(face_toward);
  // Within about 18 degrees of vertical the y axis is too nearly parallel to front for a
  // dependable cross product, so x takes over as the guide.
  const Vec3 guide = std::abs(front.y) >= 0.95f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
  const Vec3 right = cell_math::unit(glm::cross(guide, front));
  const Basis facing(right, glm::cross(front, right), front);
  bodies[0] = Transform3D((facing * about_z(degrees(-72.75854f))).scaled_local(Vec3(scale_factor * 1.22f)), Vec3(0.0f));
  for (int i = 0; i < 5; ++i) {
    const Shelf& row = SHELVES[static_cast<std::size_t>(i)];
    bodies[static_cast<std::size_t>(i) + 1] =
        Transform3D(about_z(degrees(row.roll_deg)).scaled_local(Vec3(row.scale)), (row.place - center) * 1000.0f);
  }

  const std::string package = is_inside_tree() ? tree()->paths().package_dir() : std::string();
  copper = finish_material(Finish::CopperGlass, package);
  liner_material = finish_material(Finish::CristaeLiner, package);
  lip = finish_material(Finish::Lip, package);

  const Aabb body_box(Vec3(-22, -18, -12), Vec3(44, 36, 26));
  // One box merged over all the bodies serves every moving node, so no bounds need recomputing as
  // instances move.
  culling_box = body_box.transformed(bodies[0]);
  for (std::size_t b = 1; b < bodies.size(); ++b) culling_box = culling_box.merge(body_box.transformed(bodies[b]));

  const std::shared_ptr<Mesh> stator = Kit::close_mesh(STATOR_ID, kit->folder());
  const std::shared_ptr<Mesh> rotor = Kit::close_mesh(ROTOR_ID, kit->folder());
  // A missing mesh does not stop the build: its nodes stay null, and animate tests for that before
  // it writes to them.
  if (!stator || !rotor) {
    const std::string missing = !stator && !rotor ? std::string(STATOR_ID) + " and " + ROTOR_ID
                                                  : std::string(!stator ? STATOR_ID : ROTOR_ID);
    log::warn("MitoATPStation: synthase mesh %s missing in %s; the nodes drawn with it are left out",
              missing.c_str(), kit->folder().c_str());
  }
  stator_material = kit->material(STATOR_ID, pigment(0xFFD987), 0.1f, false, false);
  stator_material->set_parameter("synthase", true);
  rotor_material = kit->material(ROTOR_ID, pigment(0xE47737), 0.14f, false, false);

  const Viewport* viewport = is_inside_tree() ? Viewport::of(this) : nullptr;
  const bool xr = viewport && viewport->use_xr();
  // The synthase's levels are made on workers (at once out of a tree) while
  // the hulls are made; the first batch of synthases waits for them.
  const int shelf_stator_target = xr ? 400 : 1150, shelf_rotor_target = xr ? 160 : 420;
  std::optional<ReductionAhead> stator_levels, rotor_levels;
  if (stator) stator_levels.emplace(tree(), *kit, STATOR_ID, stator, shelf_stator_target);
  if (rotor) rotor_levels.emplace(tree(), *kit, ROTOR_ID, rotor, shelf_rotor_target);
  std::shared_ptr<Mesh> shelf_stator, shelf_rotor, hero_stator = stator, hero_rotor = rotor;
  // Runs on both passes of the loop below. The first call waits for the levels, and the resets
  // empty the optionals so that the second does nothing. Outside XR the hero keeps the full
  // meshes.
  const auto take_levels = [&] {
    if (stator_levels) {
      shelf_stator = stator_levels->wait(shelf_stator_target);
      if (xr) hero_stator = stator_levels->wait(3200);
      stator_levels.reset();
    }
    if (rotor_levels) {
      shelf_rotor = rotor_levels->wait(shelf_rotor_target);
      if (xr) hero_rotor = rotor_levels->wait(1250);
      rotor_levels.reset();
    }
  };

  // The matrices (the hero's alone is most of a frame) read nothing of the
  // station: lofted on workers while the pieces before them are made.
  const auto matrix_ahead = [this](bool hero) {
    const int rows = hero ? 28 : 12, sides = hero ? 96 : 64, fold_rows = hero ? 56 : 12, fold_sides = hero ? 28 : 12;
    return Ahead<std::shared_ptr<Mesh>>(is_inside_tree() ? tree() : nullptr, "mito-matrix",
                                        [=] { return interior_mesh(rows, sides, fold_rows, fold_sides); });
  };
  // Both jobs start here, so the shelf matrix is being lofted while the hero's pieces are
  // assembled.
  Ahead<std::shared_ptr<Mesh>> matrices[2] = {matrix_ahead(true), matrix_ahead(false)};

  for (const bool hero : {true, false}) {
    // Each yield hands control back to the host between two costly pieces, so the station can
    // exist half built for several frames.
    co_yield 0;
    const std::string prefix = hero ? "Hero" : "Shelf";
    const int copies = hero ? 1 : 5, first = hero ? 0 : 1;
    const int rows = hero ? 28 : 12, sides = hero ? 96 : 64;
    auto* windows = instanced(prefix + "CopperWindows", hull_mesh(rows, sides), copper, copies, false, false);
    co_yield 0;
    auto* matrix = instanced(prefix + "MatrixAndCristae", *matrices[hero ? 0 : 1].take(), liner_material, copies,
                             true, false);
    co_yield 0;
    auto* lips = instanced(prefix + "CutawayLips", lip_mesh(hero || !xr ? 20 : 8, sides), lip, copies, false, false);
    for (int c = 0; c < copies; ++c) {
      const Transform3D& body = bodies[static_cast<std::size_t>(first + c)];
      for (auto* node : {windows, matrix, lips}) node->multimesh()->set_instance_transform(c, body);
      // The body's index over 8 is the same fraction of a turn that animate uses as the fold
      // phase: body 3 gets 0.375 here and kTau * 3 / 8 there.
      matrix->multimesh()->set_instance_custom_data(c, Vec4(static_cast<float>(first + c) / 8.0f, 0, 0, 0));
    }
    take_levels();
    const std::shared_ptr<Mesh>& s_mesh = hero ? hero_stator : shelf_stator;
    const std::shared_ptr<Mesh>& r_mesh = hero ? hero_rotor : shelf_rotor;
    (hero ? hero_stators : shelf_stators) =
        s_mesh ? instanced(prefix + "PeripheralStators", s_mesh, stator_material, 4 * copies, true, true) : nullptr;
    (hero ? hero_rotors : shelf_rotors) =
        r_mesh ? instanced(prefix + "Rotors", r_mesh, rotor_material, 4 * copies, false, true) : nullptr;
  }
  co_yield 0;
  // The dimers sit on the hero's folds but use the lighter shelf level, since there are many of
  // them.
  crista_dimers = shelf_stator ? instanced("CristaDimers", shelf_stator, stator_material, DIMERS, true, true) : nullptr;
  crista_axes = shelf_rotor ? instanced("CristaAxes", shelf_rotor, rotor_material, DIMERS, false, true) : nullptr;

  light = finish_material(Finish::Light, package);
  // These counts follow animate's indexing: five protons for each of the 4 hero motors and the 20
  // shelf motors, and three products for each motor overall. Adding motors or protons means
  // changing both places.
  hero_protons = instanced("ProtonVortices", proton_mesh(4, 5), light, 20, true, true);
  shelf_protons = instanced("ShelfProtonVortices", proton_mesh(2, 4), light, 100, true, true);
  released_atp = instanced("ReleasedATP", product_mesh(), light, 3 * MOTORS, true, true);
  // Must come before the animate call, which returns at once while the flag is unset and would
  // leave the motors without a first pose.
  built_ = true;
  animate(0.0);
}

std::vector<CompanionAnchor> MitoAtp::companion_anchors() const {
  std::vector<CompanionAnchor> out;
  if (!built_) return out;
  const Transform3D node = transform();
  for (const Transform3D& body : bodies) {
    CompanionAnchor& a = out.emplace_back();
    // Poses are in the space of the station's parent, not of the station. The order matches
    // bodies, so index 0 is the hero, as the anchoring code assumes.
    a.pose = node * body;
    a.center = a.pose.origin;
    a.contact = a.pose * membrane(kTauF / 4, 3 * kTauF / 4);
  }
  return out;
}

// Rises over the first 14% of a cycle and falls to zero by 96%, so particles are at zero when q
// wraps from 1 to 0 and their jump back to the start does not show in this value. At q = 0.5 it is
// 1.
float MitoAtp::envelope(float q) {
  return cell_math::smooth(0.0f, 0.14f, q) * (1.0f - cell_math::smooth(0.66f, 0.96f, q));
}

Vec3 MitoAtp::displaced_fold(float u, float a, int k, double t, double phase) {
  return fold(u, a, k) + Vec3(0, 0, static_cast<float>(fold_height(u, a, k, t, phase).h));
}

// Builds a frame standing on the moving fold: y is the surface normal, x follows u. The tangents
// are central differences of the displaced surface, so the frame tilts with the motion; their
// lengths don't matter because both axes are normalised.
Transform3D MitoAtp::_mount(float u, int k, double t, double phase) {
  const Vec3 p = displaced_fold(u, 0.0f, k, t, phase);
  const Vec3 du = displaced_fold(u + 0.0005f, 0.0f, k, t, phase) - displaced_fold(u - 0.0005f, 0.0f, k, t, phase);
  const Vec3 da = displaced_fold(u, 0.001f, k, t, phase) - displaced_fold(u, -0.001f, k, t, phase);
  const Vec3 y = cell_math::unit(glm::cross(du, da)), x = cell_math::unit(du);
  return Transform3D(Basis(x, y, glm::cross(x, y)).scaled_local(Vec3(MOTOR_SIZE)), p);
}

void MitoAtp::animate(double t) {
  if (!built_) return;
  liner_material->set_parameter("life_time", static_cast<float>(t));
  const Vec3 up(0, 1, 0);
  // The synthase dimers along the hero's cristae 2 to 6.
  for (int band = 0; band < 5; ++band)
    for (int j = 0; j < 6; ++j) {
      const float jf = static_cast<float>(j);
      // The sines break up the even rows, by a different amount in each band. They add at most
      // 0.056, so u stays between 0.144 and 0.826, clear of the fold's ends.
      const float u = 0.2f + 0.114f * jf + 0.043f * std::sin(2.6f * static_cast<float>(band) + 0.16f * jf) +
                      0.013f * std::sin(2.3f * jf);
      const Transform3D pose = bodies[0] * _mount(u, band + 2, t, 0.0);
      for (int side = 0; side < 2; ++side) {
        const float sigma = side == 0 ? -1.0f : 1.0f;
        // Numbers the instances without gaps: band 4, j 5, side 1 gives 48 + 10 + 1 = 59, so
        // DIMERS must be at least 60.
        const int n = 12 * band + 2 * j + side;
        // The partners lean 0.62 radians in opposite directions, about 71 degrees apart, and the
        // second is also turned half round its own axis.
        const Basis lean = Basis::from_axis_angle(Vec3(1, 0, 0), 0.62f * sigma).scaled_local(Vec3(0.248f)) *
                           Basis::from_axis_angle(up, kTauF / 2 * static_cast<float>(side));
        const Transform3D seat = pose * Transform3D(lean, Vec3(0, 0, 0.81f * sigma));
        // The sine of a large multiple of n scatters the speeds between 0.80 and 2.22 turns per
        // unit of time, all in one direction, and adding n offsets the starting angles.
        const double angle = (1.51 + 0.71 * std::sin(172.3 * n)) * kTau * t + n;
        if (crista_dimers) {
          crista_dimers->multimesh()->set_instance_transform(n, seat);
          crista_dimers->multimesh()->set_instance_custom_data(n, Vec4(static_cast<float>(angle), 0, 0, 0));
        }
        if (crista_axes)
          crista_axes->multimesh()->set_instance_transform(
              n, seat * Transform3D(Basis::from_axis_angle(up, static_cast<float>(angle)), Vec3(0.0f)));
      }
    }
  for (int i = 0; i < MOTORS; ++i) {
    // The body is i / 4, while m counts within the hero's or the shelves' own buffers: motor 9 is
    // body 2, seat 1, shelf instance 5.
    const int b = i / 4, m = i < 4 ? i : i - 4;
    const Seat& seat = kSeats[i % 4];
    const Transform3D mount = bodies[static_cast<std::size_t>(b)] * _mount(seat.u, seat.k, t, kTau * b / 8.0);
    // Wrapped while still a double, so the angle keeps its precision as t grows; only the
    // remainder is narrowed to float.
    const double turns = wrap(t * SPEED[static_cast<std::size_t>(i % 4)] + 0.17 * i);
    const float theta = static_cast<float>(kTau * turns);
    MultiMeshInstance* stators = i < 4 ? hero_stators : shelf_stators;
    MultiMeshInstance* rotors = i < 4 ? hero_rotors : shelf_rotors;
    if (stators) {
      stators->multimesh()->set_instance_transform(m, mount);
      stators->multimesh()->set_instance_custom_data(m, Vec4(theta, 0, 0, 0));
    }
    if (rotors)
      rotors->multimesh()->set_instance_transform(m, mount * Transform3D(Basis::from_axis_angle(up, theta),
                                                                             Vec3(0.0f)));
    // Protons climb a helix into the rotor, two cycles a turn.
    MultiMesh& protons = *(i < 4 ? hero_protons : shelf_protons)->multimesh();
    for (int j = 0; j < 5; ++j) {
      // The factor must be a whole number: when turns falls from 1 to 0, 2 * turns drops by
      // exactly 2, which wrap hides. A factor of 1.5 would make the protons jump once a turn.
      const double q = wrap(2 * turns + j / 5.0);
      const float alpha = static_cast<float>(kTau * (1.16 * q + 0.21)), qf = static_cast<float>(q);
      // The minus on the sine makes alpha turn the same way as a positive rotation about up, the
      // convention used for the rotor.
      const Vec3 at(3.96f * std::cos(alpha), glm::mix(-3.4f, 3.8f, qf), -3.96f * std::sin(alpha));
      protons.set_instance_transform(5 * m + j, mount * Transform3D(Basis(), at));
      protons.set_instance_custom_data(5 * m + j, Vec4(envelope(qf), 0, 0, 0));
    }
    // ATP thrown out of the head each time the rotor passes a site.
    MultiMesh& products = *released_atp->multimesh();
    for (int j = 0; j < 3; ++j) {
      // The sites lie at 1/6, 1/2 and 5/6 of a turn, and q is the share of a turn since the rotor
      // passed one: at turns = 0.6 the middle site's product has q = 0.1.
      const double site = (2 * j + 1) / 6.0;
      const float q = static_cast<float>(wrap(turns - site));
      const Basis exit = Basis::from_axis_angle(up, static_cast<float>(kTau * (site - 1.0 / 12.0)));
      const Vec3 at = exit * Vec3(3.6f + 7.5f * q, 15.0f + 5.1f * q + 1.3f * std::sin(kTauF / 2 * q), 1.2f * q * q);
      const Basis spin = exit * Basis::from_axis_angle(up, kTauF * q);
      // Indexed by i, not m, because the hero and the shelves share this one buffer.
      products.set_instance_transform(3 * i + j, mount * Transform3D(spin, at));
      products.set_instance_custom_data(3 * i + j, Vec4(envelope(q), 0, 0, 0));
    }
  }
}

MitoAtp::LoftMesh::LoftMesh() {
  st_.set_custom_components(0, 4);
  st_.set_custom_components(1, 3);
}

// Appends a grid of rows + 1 rings to the mesh, so several patches can share one. Bit 1 of poles
// says the first ring collapses to a point and bit 2 the last; the triangles with an edge on that
// ring have no area and are skipped. With 4 rows, 5 sides and poles = 3 that makes 25 vertices and
// 30 triangles.
void MitoAtp::LoftMesh::patch(const Point& point, const Color& colour, int rows, int sides, int poles, bool inward,
                              const Pigment& pigment, float fold_index) {
  const int base = st_.vertex_count();
  for (int i = 0; i <= rows; ++i) {
    const float u = static_cast<float>(i) / static_cast<float>(rows);
    // Tangents are taken just inside the ends, where a pole row still has a width.
    const float w = std::clamp(u, 0.001f, 0.999f);
    for (int j = 0; j < sides; ++j) {
      const float a = kTauF * static_cast<float>(j) / static_cast<float>(sides);
      // The factors undo the step widths of 0.001 and 0.002, leaving derivatives per unit of u and
      // per radian of a. These go out unnormalised in the custom channels.
      const Vec3 du = 1000.0f * (point(w + 0.0005f, a) - point(w - 0.0005f, a));
      const Vec3 da = 500.0f * (point(w, a + 0.001f) - point(w, a - 0.001f));
      const Vec3 n = normalized(glm::cross(du, da));
      st_.set_normal(inward ? -n : n);
      st_.set_color((pigment ? pigment(u, a) : colour).srgb_to_linear());
      // These are the raw surface parameters: the second runs in radians up to a full turn, not
      // from 0 to 1.
      st_.set_uv(Vec2(u, a));
      st_.set_custom(0, Vec4(du, fold_index), 4);
      st_.set_custom(1, Vec4(da, 0.0f), 3);
      st_.add_vertex(point(u, a));
    }
  }
  const auto add = [&](int a, int b, int c) {
    for (int k : {a, b, c}) st_.add_index(static_cast<std::uint32_t>(k));
  };
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < sides; ++j) {
      // The modulo joins the last column to the first, so the seam has no duplicate vertices: with
      // 5 sides, column 4 connects back to column 0.
      const int A = base + i * sides + j, B = base + i * sides + (j + 1) % sides, C = A + sides, D = B + sides;
      if (!(i == 0 && (poles & 1))) {
        if (inward)
          add(A, C, B);
        else
          add(A, B, C);
      }
      if (!(i == rows - 1 && (poles & 2))) {
        if (inward)
          add(B, C, D);
        else
          add(B, D, C);
      }
    }
}

std::shared_ptr<Mesh> MitoAtp::LoftMesh::mesh() const { return st_.commit(); }

Vec3 MitoAtp::solid(float u, float a, const Vec3& centre, const Vec3& radii, float power) {
  // Cosine spacing packs rows towards the poles, where the outline curves most. A power of 2 gives
  // an ellipsoid and higher powers a fuller, boxier shape; the max guards the root against a
  // slightly negative rounding result.
  const float y = -std::cos(kTauF / 2 * u);
  const float r = std::sqrt(std::max(0.0f, 1.0f - std::pow(std::abs(y), power)));
  return centre + radii * Vec3(r * std::cos(a), y, r * std::sin(a));
}

std::shared_ptr<Mesh> MitoAtp::product_mesh() {
  struct Part {
    Vec3 centre, radii;
    std::uint32_t colour;
    int sides;
  };
  const Vec3 bead(0.325f);
  const Part parts[] = {{Vec3(0, 0, 0), bead, 0xFFBE50, 5},
                        {Vec3(0.5f, 0.13f, 0), bead, 0xFFBE50, 5},
                        {Vec3(1.0f, 0, 0), bead, 0xFFBE50, 5},
                        {Vec3(-0.53f, 0, 0), Vec3(0.43f, 0.34f, 0.36f), 0xE57948, 6},
                        {Vec3(-1, 0.39f, 0), Vec3(0.46f, 0.69f, 0.25f), 0xFFE7A9, 6}};
  LoftMesh loft;
  // All five parts go into one mesh, so a product is a single instance. Both ends of a solid
  // shrink to points, hence poles = 3.
  for (const Part& p : parts)
    loft.patch([&p](float u, float a) { return solid(u, a, p.centre, p.radii, 2.0f); }, pigment(p.colour), 4, p.sides,
               3);
  return loft.mesh();
}

}  // namespace orv::shell
