/*
 * Sweeps flattened, closed tubes from sine formulas, dots them with runs of small ovals, and hangs
 * the two resulting meshes under one node. Cistern turns a bank and a row into fixed shape
 * numbers, and its point method is the one description of the surface, sampled both for the walls
 * and for placing the studs. In shapes the random draws come from a single seeded sequence, used
 * up in bank and row order. shapes touches no scene state, so its result can be made beforehand
 * and handed to build, which creates the nodes.
 */
#include "shell/showcase/living_scale/machines/reticulum.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/math/rng.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/machines/cell_math.h"
#include "shell/showcase/living_scale/machines/organelle_canyon.h"
#include "shell/showcase/living_scale/machines/pigment.h"

namespace orv::shell {
namespace {

constexpr const char* kShader = "showcase/living_scale/reticulum";

using cell_math::smooth;

class SeededDraws : public RoughER::Draws {
 public:
  explicit SeededDraws(std::uint64_t seed) : rng_(seed) {}
  float uniform(float a, float b) override { return static_cast<float>(rng_.randf_range(a, b)); }

 private:
  Rng rng_;
};

}  // namespace

const std::array<RoughER::Bank, 6> RoughER::BANKS{{{-0.17f, 0.698f, 0.138f, 0.094f, 0.071f, 6, 0.57f},
                                                   {3.02f, 0.826f, 0.113f, 0.108f, 0.044f, 5, -0.66f},
                                                   {-1.43f, 0.629f, 0.162f, 0.105f, 0.057f, 4, 0.48f},
                                                   {1.34f, 0.558f, 0.129f, 0.1f, 0.048f, 6, -0.95f},
                                                   {-0.36f, 0.491f, 0.152f, 0.098f, 0.063f, 5, 1.18f},
                                                   {3.18f, 0.455f, 0.15f, 0.085f, 0.053f, 5, -0.74f}}};
const std::array<Color, 6> RoughER::TINTS{pigment(0x374492), pigment(0x197B8F), pigment(0x433E81),
                                          pigment(0x20817C), pigment(0x60518F), pigment(0x19547E)};

RoughER::Cistern::Cistern(int bank, int row) {
  const Bank& b = BANKS[bank];
  // phase differs by bank and row and feeds the sines below and in point, so cisternae vary
  // without using up a random draw.
  phase = 4.13f * bank + 0.82f * row;
  yaw = b.yaw;
  turn = b.turn;
  centre = b.centre + 0.012f * std::sin(phase);
  extent = b.extent * (0.95f + 0.04f * std::cos(phase + 1.8f));
  span = b.span;
  near_edge = b.near_edge + 0.009f * std::cos(phase);
  // Rows are centred on zero: with six of them, row 0 gets -2.5 * 0.019 = -0.0475 and row 5 gets
  // +0.0475.
  offset = (static_cast<float>(row) - 0.5f * static_cast<float>(b.cisternae - 1)) * 0.019f;
}

// u runs along the tube and a goes round it. arc vanishes at u = 0 and u = 1, so each end ring
// collapses to a point and the tube closes without caps.
Vec3 RoughER::Cistern::point(float u, float a) const {
  const float t = std::cos(kPiF * u), arc = std::sin(kPiF * u);
  const float z = centre + t * extent;
  const float r = near_edge + span +
                  arc * (span * std::cos(a) + 0.009f * std::sin(6.2f * t + phase) +
                         0.005f * std::sin(13.8f * t + 1.4f * phase) + 0.0024f * std::sin(24.0f * t - phase));
  // Taking off the middle radius leaves the signed distance across the sheet, which the ripples
  // below use as their coordinate.
  const float cross = r - span - near_edge;
  // wave does not depend on the sign of sin(a), so it lifts both faces together instead of
  // changing the thickness.
  const float wave = 0.014f * std::sin(0.61f * phase + 4.4f * t + 18.0f * cross);
  // edge is 1 at a = 0 and pi and 0 at pi / 2, so the rims are fuller while width stays near
  // 0.0038 in the middle.
  const float edge = std::pow(0.5f + 0.5f * std::cos(2.0f * a), 4.0f);
  const float width = 0.0038f + 0.008f * edge + 0.0009f * std::sin(23.0f * t + phase);
  const float height = offset + wave + 0.009f * std::sin(36.0f * cross + 3.0f * t) +
                       arc * (std::sin(a) * width + 0.0023f * std::sin(74.0f * cross + 13.5f * t + phase));
  const float angle = yaw + turn * t + 0.32f * std::sin(2.1f * t + 1.3f * yaw);
  Vec3 p(r * std::cos(angle) - height * std::sin(angle), height * std::cos(angle) + r * std::sin(angle), z);
  p.x += 0.032f * smooth(0.66f, 0.75f, p.z) * smooth(0.002f, 0.033f, p.y) * smooth(0.015f, 0.035f, p.x);
  return p;
}

void RoughER::_cisterna(Sculpt& walls, Sculpt& studs, const Cistern& c, const Color& tint, Draws& draws) {
  const int first = walls.count;
  for (int i = 0; i <= ROWS; ++i) {
    const float u = static_cast<float>(i) / ROWS;
    for (int j = 0; j < SIDES; ++j) {
      const float a = kTauF * static_cast<float>(j) / SIDES;
      walls.vertex(c.point(u, a), Vec2(u, std::pow(std::abs(std::cos(a)), 6.0f)), tint);
      if (i == 0) continue;
      // k and m lie in the previous row; the modulo joins the last side to the first, so no seam
      // vertices are duplicated.
      const int k = first + (i - 1) * SIDES + j, m = first + (i - 1) * SIDES + (j + 1) % SIDES;
      walls.quad(k, k + SIDES, m, m + SIDES);
    }
  }
  const Color pale = pigment(0x80C5CC);
  for (float side : {-1.0f, 1.0f}) {
    // The last step reaches at most u = 0.76 + 0.091 = 0.851, which keeps the runs off the
    // collapsed ends, where a small change in a would give no direction.
    const float start = draws.uniform(0.18f, 0.76f);
    const float seed_angle = draws.uniform(0.08f, 0.56f);
    for (int step = 0; step < 8; ++step) {
      const float u = start + 0.013f * static_cast<float>(step);
      // Angles near pi follow the rim of smaller radius; side sends the two runs towards opposite
      // faces.
      const float a = kPiF + side * (seed_angle + 0.13f * std::cos(0.84f * static_cast<float>(step)));
      const Vec3 p = c.point(u, a);
      const Vec3 du = normalized(c.point(u + 0.001f, a) - p);
      const Vec3 da = normalized(c.point(u, a + 0.001f) - p);
      const Vec3 n = normalized(glm::cross(da, du));
      const float rho = draws.uniform(0.0013f, 0.0024f);
      const Color shade = tint.lerp(pale, draws.uniform(0.18f, 0.62f));
      studs.oval(p + n * rho * 0.47f, Vec3(rho, 0.8f * rho, rho), 1, shade, 0.08f, true);
      studs.oval(p + (1.15f * n + 0.45f * da) * rho, Vec3(0.72f * rho), 0, shade, 0.2f, true);
    }
  }
}

// Each cisterna takes 36 draws, 18 per run, so adding, removing or reordering a draw changes the
// studs that come after it.
void RoughER::_terraces(Sculpt& walls, Sculpt& studs, Draws& draws) {
  for (int bank = 0; bank < 6; ++bank)
    for (int row = 0; row < BANKS[bank].cisternae; ++row)
      _cisterna(walls, studs, Cistern(bank, row), TINTS[bank], draws);
}

RoughER::Shapes RoughER::shapes() {
  Sculpt walls, studs;
  // A fresh generator with the same seed makes repeated calls give the same shapes.
  SeededDraws draws(SEED);
  _terraces(walls, studs, draws);
  return {walls.mesh(), studs.mesh()};
}

void RoughER::build(std::optional<Shapes> made) {
  // A repeated call stops here, so the two nodes are not added twice.
  if (cisternae_) return;
  const Shapes shaped = made ? std::move(*made) : shapes();
  const std::string package = tree() ? tree()->paths().package_dir() : std::string();
  const auto node = [&](const char* label, const std::shared_ptr<Mesh>& mesh, bool ribosome) {
    std::shared_ptr<Shader> shader;
    // A failed load is only logged; the node is still created with whatever shader came back.
    if (Shader::load(package, kShader, shader) != Error::Ok || !shader || !shader->ok())
      log::warn("RoughER: the shader %s is missing or does not parse", kShader);
    auto material = std::make_shared<ShaderMaterial>(shader);
    material->set_parameter("ribosome", ribosome);
    auto instance = std::make_unique<MeshInstance>(mesh, label);
    instance->set_material_override(std::move(material));
    instance->set_cast_shadow(ShadowCasting::Off);
    instance->set_extra_cull_margin(0.001f);
    return add_child(std::move(instance));
  };
  cisternae_ = node("Cisternae", shaped.walls, false);
  polysomes_ = node("Polysomes", shaped.studs, true);
}

}  // namespace orv::shell
