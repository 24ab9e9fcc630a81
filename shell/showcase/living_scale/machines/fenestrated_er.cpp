/*
 * Sculpts a wavy ring of double membrane from closed formulas, seats ribosomes on it in seeded
 * rows, strings threads between close neighbours and gives the exit site its place. `_center` is
 * the middle of the sheet, `_point` thickens it into two faces and `_sample` makes a frame there
 * for `Rows` to build on. The rows share one generator and one list of seated sites, so they run
 * in order, and the sheet is sculpted after them because its shading depends on where they sit.
 * `build_stages` fixes this order and passes the shared state along in `held`.
 */
#include "shell/showcase/living_scale/machines/fenestrated_er.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/paths.h"
#include "engine/core/scene_tree.h"
#include "engine/math/quat.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "engine/jobs/ahead.h"
#include "shell/showcase/living_scale/detail/reduction_ahead.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/pigment.h"
#include "shell/showcase/living_scale/pdb_kit.h"

namespace orv::shell {
namespace {

constexpr const char* kShader = "showcase/living_scale/messenger";

using cell_math::smooth;
using cell_math::unit;

float dist2(const Vec3& a, const Vec3& b) { return glm::dot(a - b, a - b); }

Color linear(std::uint32_t rgb) { return pigment(rgb).srgb_to_linear(); }

}  // namespace

const std::array<Color, 3> FenestratedER::STAIN{pigment(0x54CCA5), pigment(0xBFA1DC), pigment(0x699DE4)};

FenestratedER::FenestratedER(std::string name, const std::string& assets)
    : Node3D(std::move(name)), close(Kit::close_mesh(RIBOSOME, assets)), exit_(std::make_unique<ExitSite>()) {
  // A plain pointer to the site `exit_` owns. `build_stages` later moves that ownership into the
  // scene, and this pointer goes on naming the same object.
  buds = exit_.get();
}

std::string FenestratedER::default_assets() { return Kit::package_assets(); }

// Maps angle a and band position u, 0 at the inner edge and 1 at the outer, to the middle of the
// sheet. The angle enters the sines in whole multiples, so a and a + 2π agree. A fractional
// multiple would tear the sheet where `_membrane` joins its ends.
Vec3 FenestratedER::_center(float a, float u) {
  const float s = std::sin(a), c = std::cos(a);
  const float lower = std::max(0.0f, -s) * std::max(0.0f, -s);
  const float reach = 1.0f + 0.083f * std::sin(3 * a + 0.4f) + 0.058f * std::sin(5 * a - 2.3f * u);
  const float x = -1.2f + c * (43 + 60 * u) * reach + 4.5f * u * std::sin(3.2f * u + 2 * a);
  float y = 4 + s * (31 + 31 * u) * reach + 0.16f * x;
  y += lower * (19 + 6 * std::sin(kPiF * u) + 9 * u);
  // Two soft floors, the second acting on the result of the first. A y of -20 gains 0.44 * 14.5
  // and reaches -13.62, then gains 0.77 * 4.62 and reaches about -10.06.
  y += 0.44f * std::max(0.0f, -y - 5.5f);
  y += 0.77f * std::max(0.0f, -y - 9.0f);
  y += 1.4f * std::sin(5 * a + 7.2f * u) + 0.65f * std::sin(10 * a - 10 * u);
  float z = 492 + 5 * c - 7.3f * s + u * (22 + 44 * lower);
  z += u * (-19 * std::sin(2 * a + 0.8f) + 6.3f * std::cos(4.2f * u - a));
  z += 2.7f * std::cos(4 * a + 8 * u) + (1.6f + 4 * u) * std::sin(3 * a - 7.4f * u);
  z += 0.7f * std::sin(9 * a + 11.4f * u);
  return Vec3(x, y, z);
}

Vec3 FenestratedER::_point(float a, float b) {
  // b runs once round the cross-section: u goes from 0 to 1 as b reaches π and back to 0 by 2π,
  // and the sign of sin(b) puts the return on the opposite face.
  const float u = 0.5f - 0.5f * std::cos(b);
  const Vec3 along = _center(a + 0.002f, u) - _center(a - 0.002f, u);
  const Vec3 across = _center(a, u + 0.002f) - _center(a, u - 0.002f);
  const Vec3 n = unit(glm::cross(across, along));
  const float profile = 3.2f + 0.42f * std::cos(5 * a - 8 * u) + 0.35f * std::sin(8.3f * u + 2 * a);
  const float sb = std::sin(b);
  // The offset is zero at b = 0 and π, where the faces meet in a rim, and fills out quickly:
  // sin(b) = 0.4 already gives 0.71 of the profile.
  return _center(a, u) + n * (profile * sb / std::sqrt(0.16f + sb * sb));
}

FenestratedER::Frame FenestratedER::_sample(float a, float u) {
  // Inverts the u of `_point` for b from 0 to π, so frames come from one face; u = 0.5 gives π/2.
  // The clamp keeps a u just outside 0 to 1 from making acos return NaN.
  const float b = std::acos(std::clamp(1 - 2 * u, -1.0f, 1.0f));
  const Vec3 origin = _point(a, b);
  const Vec3 x = unit(_point(a + 0.004f, b) - _point(a - 0.004f, b));
  // The two tangents need not be square to each other, so the third axis is rebuilt from x and y
  // to leave an orthonormal basis.
  const Vec3 z0 = unit(_point(a, b + 0.005f) - _point(a, b - 0.005f));
  const Vec3 y = unit(glm::cross(z0, x));
  return {origin, Basis(x, y, glm::cross(x, y))};
}

// Cuts the eight steps around `center` finer than the rest: 192 steps give 256 angles, or 216 when
// immersive. The window does not wrap, so `center` must lie at least 4 from either end. The
// closing 2π is left out because `_membrane` joins the ends by index.
std::vector<float> FenestratedER::_angles(int steps, int center, bool immersive) {
  std::vector<float> out;
  for (int i = 0; i < steps; ++i) {
    const int d = (i >= center - 4 && i < center + 4) ? (immersive ? 4 : 9) : 1;
    for (int j = 0; j < d; ++j)
      out.push_back(kTauF * (static_cast<float>(i) + static_cast<float>(j) / static_cast<float>(d)) /
                    static_cast<float>(steps));
  }
  return out;
}

bool FenestratedER::kept_out(const Vec3& p) {
  const auto within = [&](float x, float z, float r) { return (p.x - x) * (p.x - x) + (p.z - z) * (p.z - z) < r * r; };
  return within(3.5f, 513, 14.5f) || within(-18, 534, 12.5f) || within(41, 540, 10) ||
         (std::abs(p.x - 14.5f) < 11 && p.z > 483 && p.z < 540);
}

FenestratedER::Rows::Rows(bool immersive_view, std::uint64_t seed) : immersive(immersive_view), rng(seed) {}

// Walks about one turn, moving 0.029 past a refused spot and a random stride past a seat. The
// generator is shared with `thread` and the later rows, so adding, dropping or reordering a draw
// changes what is seated after it.
void FenestratedER::Rows::row(int r) {
  const float ur = ROWS[r];
  const float rf = static_cast<float>(r);
  const auto U = [&](float lo, float hi) { return static_cast<float>(rng.randf_range(lo, hi)); };
  const Quat q = Quat::shortest_arc(unit(Vec3(-9.9f, 0.7f, 4.3f)), Vec3(0, -1, 0));
  const Basis tunnel = Basis::from_quat(q);
  float a = -kPiF / 2 - 0.71f + 0.15f * std::sin(1.85f * rf);
  Vec3 anchor(0.0f);
  std::optional<Vec3> prior;
  int index = 0, chain = 0;
  while (a < 1.5f * kPiF - 0.83f) {
    const Frame f = _sample(a, ur + 0.035f * std::sin(6 * a + 0.78f * rf));
    const Vec3 n = f.axes[1];
    const Vec3 site = f.origin + 3.09f * n;
    // Rows 0 to 4 leave an opening between a = 0.31 and 1.94. The previous seat of the row must be
    // 6.6 units away, stricter than the 5.92 (the root of 35) asked of the others below.
    bool skip = (r <= 4 && a > 0.31f && a < 1.94f) || (prior && glm::length(site - *prior) < 6.6f);
    if (!skip && kept_out(site)) {
      skip = true;
      chain = 0;
    }
    if (!skip)
      for (const Vec3& s : sites)
        if (dist2(site, s) < 35.0f) {
          skip = true;
          break;
        }
    if (skip) {
      a += 0.029f;
      continue;
    }
    const int band = static_cast<int>(std::floor(1.14f * (a + 2.4f) + 0.28f * rf)) % 3;
    const float spin = U(-0.35f, 0.35f) + 0.12f * rf;
    // Read from the right: `tunnel` turns a mesh direction onto -y, the spin about y leaves it
    // there, and the surface frame points it into the membrane. Spinning first would tilt it away.
    const Basis turn = f.axes * Basis::from_axis_angle(Vec3(0, 1, 0), spin) * tunnel;
    const Transform3D pose(turn * Basis::from_scale(Vec3(STEP)), site);
    int level = 2;
    if (glm::length(site - Vec3(16, 3.5f, 522)) < 20)
      level = 0;
    else if (glm::length(site - Vec3(4, 0, 522)) < 36)
      level = 1;
    else if (!immersive && std::abs(site.x) < 48 && site.z > 465)
      level = 1;
    // C++ keeps the sign of a remainder, so a band of -1 is folded to 2 before it indexes the
    // array.
    Color colour = STAIN[static_cast<std::size_t>((band % 3 + 3) % 3)].srgb_to_linear();
    if (level == 0) colour = r == 1 ? linear(0xA175A7) : linear(0x37B9B0);
    colour.a = U(0.0f, 1.0f);
    poses[static_cast<std::size_t>(level)].emplace_back(pose, colour);
    sites.push_back(site);
    seats.push_back({r, a, site, level, pose, colour});

    footings.oval(f.origin + 0.67f * n, Vec3(1.53f), (level == 2 && immersive) ? 0 : 1, pigment(0x5B3E66), 0.12f, true);
    if (level < 2)
      for (int k = 0; k < 7; ++k) {
        const Vec3 out = Basis::from_axis_angle(n, kTauF * static_cast<float>(k) / 7) * f.axes[0];
        footings.oval(f.origin + 0.6f * n + 1.04f * out, Vec3(0.63f, 0.7f, 0.69f), 1, pigment(0x8C3E53), 0.18f, true);
      }
    const Vec3 channel = site + 0.47f * n;
    // The first seat has no anchor to join, and rows above 5 carry no threads.
    if (index != 0 && glm::length(channel - anchor) < 9.4f && r <= 5) {
      ++chain;
      thread(anchor, channel, n, f.axes[2], r, chain);
    } else {
      chain = 0;
    }
    anchor = channel;
    prior = site;
    ++index;
    // The stride shrinks as the row's ring widens, which keeps the spacing roughly even: row 0
    // moves 0.26 to 0.34 radians, row 8 0.07 to 0.09.
    a += U(5.4f, 7.1f) / (17 + 65 * ur);
    // Six threads, joining seven ribosomes, end a chain. The random break is drawn just when r >=
    // 4 and the chain is shorter, so reordering this test would shift the later draws.
    if (chain >= 6 || (r >= 4 && U(0.0f, 1.0f) < 0.11f)) {
      a += U(0.17f, 0.76f);
      chain = 0;
    }
  }
}

void FenestratedER::Rows::thread(const Vec3& a, const Vec3& b, const Vec3& normal, const Vec3& across, int r,
                                 int chain) {
  const float phase = static_cast<float>(rng.randf_range(0.0, kTauF));
  const bool detailed = glm::length((a + b) * 0.5f - Vec3(8, 3, 521)) < (immersive ? 14.0f : 22.5f);
  threads.push_back({r, a, b, detailed, chain});
  const int ticks = detailed ? 64 : 24;
  const Vec3 forward = unit(b - a);
  // Removes the part of the normal lying along the thread, so that the coil built on principal and
  // side stays round. It needs a and b apart and the normal not parallel to the thread.
  const Vec3 principal = unit(normal - forward * glm::dot(normal, forward));
  const Vec3 side = glm::cross(forward, principal);
  std::vector<Vec3> path;
  for (int k = 0; k <= ticks; ++k) {
    const float v = static_cast<float>(k) / static_cast<float>(ticks);
    // The drape is zero at both ends, so the thread meets its two channels to within the 0.052
    // coil however far the middle sways.
    const float drape = std::sin(kPiF * v), w = kTauF * v + phase;
    Vec3 p = a + (b - a) * v + normal * (drape * (1.22f + 0.5f * std::sin(1.7f * w))) +
             across * (drape * (0.72f * std::sin(w) + 0.19f * std::cos(3.1f * w)));
    const float turn = 13 * w + 0.69f * std::sin(10 * v + phase);
    const Vec3 radial = principal * std::sin(turn) + side * std::cos(turn);
    p += 0.052f * radial;
    path.push_back(p);
    // Odd ticks shape the tube but carry no beads: 64 ticks give 33 beaded points of three ovals,
    // 24 ticks give 13 of one.
    if (k % 2 != 0) continue;
    if (!detailed) {
      messages.oval(p + 0.13f * radial, Vec3(0.155f), 0, pigment(0xFFAC42), 0.18f);
      continue;
    }
    const Vec3 tooth = Basis::from_axis_angle(forward, 3.6f * w + 0.8f * std::sin(turn)) * principal;
    messages.oval(p, Vec3(0.137f, 0.114f, 0.151f), 1, pigment(0xFD9534), 0.3f);
    messages.oval(p + 0.11f * tooth, Vec3(0.117f), 1, pigment(0xDC4420), 0.26f);
    messages.oval(p + 0.243f * tooth, Vec3(0.127f, 0.143f, 0.102f), 1,
                  pigment(0xFCBF67).lerp(pigment(0xF3693D), 0.42f + 0.4f * std::cos(turn)), 0.17f);
  }
  messages.tube(path, 0.091f, 8, pigment(0xF15A1B));
}

std::shared_ptr<Mesh> FenestratedER::_membrane(const std::vector<Vec3>& sites, bool immersive) {
  const std::vector<float> around = _angles(AROUND, EXIT[0], immersive);
  const std::vector<float> across = _angles(ACROSS, EXIT[1], immersive);
  const int stride = static_cast<int>(across.size());
  const int total = static_cast<int>(around.size()) * stride;
  Sculpt sheet;
  for (float a : around)
    for (float b : across) {
      const Vec3 p = _point(a, b);
      // Starts beyond the 60 given to `smooth`, so vertices with no seat near share one shade.
      // These are squared distances: 9 means 3 units.
      float d2 = 68.0f;
      for (const Vec3& s : sites) d2 = std::min(d2, dist2(p, s));
      const Color tint = pigment(0x126F87).lerp(pigment(0x42448F), 0.46f + 0.44f * std::sin(3 * a + 2.3f * std::cos(b)));
      // The second coordinate marks the rims: it is 1 at b = 0 and π, 0.06 at π/4 and 0 in the
      // middle of a face.
      sheet.vertex(p, Vec2(smooth(9.0f, 60.0f, d2), std::pow(std::abs(std::cos(b)), 8.0f)), tint);
    }
  for (int i = 0; i < static_cast<int>(around.size()); ++i)
    for (int j = 0; j < stride; ++j) {
      // Both directions wrap, closing the grid without repeated vertices. With 256 by 144 vertices
      // the last, 36863, joins 36720 across, 143 around and 0 on the diagonal.
      const int k = i * stride + j, l = i * stride + (j + 1) % stride;
      sheet.quad(k, (k + stride) % total, l, (l + stride) % total);
    }
  return sheet.mesh();
}

std::shared_ptr<ShaderMaterial> FenestratedER::material(int role, const std::string& package_dir) {
  std::shared_ptr<Shader> shader;
  // A failed load is logged and the material is still made around whatever `shader` holds, so the
  // build carries on.
  if (Shader::load(package_dir, kShader, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("FenestratedER: the shader %s is missing or does not parse", kShader);
  auto made = std::make_shared<ShaderMaterial>(shader);
  made->set_parameter("role", static_cast<std::int32_t>(role));
  return made;
}

MultiMeshInstance* FenestratedER::batch(Node3D* parent, const std::string& label, std::shared_ptr<Mesh> mesh,
                                        std::shared_ptr<ShaderMaterial> material,
                                        const std::vector<std::pair<Transform3D, Color>>& poses) {
  if (poses.empty() || !mesh) return nullptr;
  auto buffer = std::make_shared<MultiMesh>();
  // Custom data is switched on before the stride is read, because the four colour floats written
  // after the transform need room in the instance's slice.
  buffer->set_use_custom_data(true);
  buffer->set_mesh(std::move(mesh));
  const int stride = buffer->stride();
  std::vector<float> data(poses.size() * static_cast<std::size_t>(stride));
  buffer->set_instance_count(static_cast<int>(poses.size()));
  for (std::size_t i = 0; i < poses.size(); ++i) {
    float* out = data.data() + i * static_cast<std::size_t>(stride);
    MultiMesh::write_transform(out, poses[i].first);
    const Color& c = poses[i].second;
    float* custom = out + MultiMesh::kTransformFloats;
    for (float v : {c.r, c.g, c.b, c.a}) *custom++ = v;
  }
  (void)buffer->set_buffer(std::move(data));
  auto node = std::make_unique<MultiMeshInstance>(std::move(buffer), label);
  node->set_material_override(std::move(material));
  node->set_extra_cull_margin(0.01f);
  node->set_cast_shadow(ShadowCasting::Off);
  return parent->add_child(std::move(node));
}

std::string FenestratedER::package_dir() const {
  return tree() ? tree()->paths().package_dir() : Paths::from_environment().package_dir();
}

std::shared_ptr<ShaderMaterial> FenestratedER::_draw(const std::string& label, std::shared_ptr<Mesh> mesh, int role) {
  auto made = material(role, package_dir());
  auto node = std::make_unique<MeshInstance>(std::move(mesh), label);
  node->set_material_override(made);
  node->set_cast_shadow(ShadowCasting::Off);
  add_child(std::move(node));
  return made;
}

void FenestratedER::build(Kit& kit) {
  for (const std::function<void()>& stage : build_stages(kit)) stage();
}

std::vector<std::function<void()>> FenestratedER::build_stages(Kit& kit) {
  if (built_) return {};
  // Set when the list is handed out, not when its stages have run: a caller who drops the list
  // gets no second one.
  built_ = true;
  // What the sheet's stages hand on: the rows' sites and poses, the skin the
  // exit site paints through, and the exit site's own stages.
  struct Held {
    std::optional<Rows> rows;
    std::shared_ptr<ShaderMaterial> skin;
    // The sheet, sculpted on a worker from the seated sites.
    Ahead<std::shared_ptr<Mesh>> membrane;
    // The ribosome's levels, made on a worker while the rows are laid.
    std::optional<ReductionAhead> ribosome_levels;
  };
  auto held = std::make_shared<Held>();
  std::vector<std::function<void()>> stages{
      [this, held, &kit] {
        // Outside a tree there is no viewport to ask and the view counts as not immersive. It is
        // settled here once because the rows, the sheet and the exit site must agree on it.
        const Viewport* viewport = is_inside_tree() ? Viewport::of(this) : nullptr;
        immersive_ = viewport && viewport->use_xr();
        set_scale(Vec3(0.001f));
        held->rows.emplace(immersive_);
        if (close) held->ribosome_levels.emplace(tree(), kit, RIBOSOME, close, immersive_ ? 700 : 6750);
      },
  };
  // The rows one a stage (they share the generator and the seated sites, so
  // in order), then the sheet they pierce, then their threads.
  for (int r = 0; r < static_cast<int>(ROWS.size()); ++r)
    stages.push_back([this, held, r] {
      held->rows->row(r);
      if (r + 1 < static_cast<int>(ROWS.size())) return;
      // Started after the last row, as the shading needs the full list of seats. The worker gets
      // its own copy of the sites, so it does not depend on `rows`, which a later stage drops.
      held->membrane = Ahead<std::shared_ptr<Mesh>>(
          tree(), "fenestra-membrane",
          [sites = held->rows->sites, immersive = immersive_] { return _membrane(sites, immersive); });
    });
  stages.push_back([this, held] { held->skin = _draw("Fenestra", *held->membrane.take(), 0); });
  stages.push_back([this, held] {
    _draw("Translocons", held->rows->footings.mesh(), 2);
    _draw("Messages", held->rows->messages.mesh(), 3);
  });
  stages.push_back(
      [this, held, &kit] {
        const Rows& rows = *held->rows;
        if (!close) {
          log::warn("FenestratedER: the ribosome mesh %s is missing; the sheet stands without its ribosomes", RIBOSOME);
        } else {
          const std::string package = package_dir();
          const auto reduced = [&](int target) {
            return held->ribosome_levels ? held->ribosome_levels->wait(target) : kit.reduce_mesh(RIBOSOME, close, target);
          };
          batch(this, "Translating80S", immersive_ ? reduced(5500) : close, material(1, package), rows.poses[0]);
          batch(this, "Bound80S", reduced(immersive_ ? 700 : 6750), material(1, package), rows.poses[1]);
          batch(this, "Trailing80S", reduced(immersive_ ? 160 : 1850), material(1, package), rows.poses[2]);
          held->ribosome_levels.reset();
        }
        held->rows.reset();
        ExitSite* site = add_child(std::move(exit_));
        site->set_name("ExitSite");
      });
  // The exit site's stages are known once it is placed; each runs a frame
  // of its own, then the two buds, one a frame.
  auto site_stages = std::make_shared<std::vector<std::function<void()>>>();
  for (int k = 0; k < ExitSite::BUILD_STAGES; ++k)
    stages.push_back([this, held, site_stages, k] {
      // The site's list is made here, once the skin is drawn and the site is placed, but its
      // length is known ahead: 3 * 8 + 1 = 25. That lets the outer list of 40 stages be returned
      // complete. The point is the grid vertex named by EXIT, inside the finely cut window.
      if (k == 0) *site_stages = buds->build_stages(_point(kTauF * 147 / 192, kTauF * 10 / 80), held->skin, immersive_);
      // An empty list, from a site already begun, leaves these stages idle.
      if (static_cast<std::size_t>(k) < site_stages->size()) (*site_stages)[static_cast<std::size_t>(k)]();
      if (k + 1 == ExitSite::BUILD_STAGES) site_stages->clear();
    });
  stages.push_back([this] { buds->sprout(_sample(-1.75f, 0.57f).origin, 6.9f, 0.33f); });
  stages.push_back([this, held] {
    buds->sprout(_sample(-0.94f, 0.53f).origin, 5.7f, 0.19f);
    held->skin.reset();
  });
  return stages;
}

}  // namespace orv::shell
