// The walkers' shaders through EGL: all eight materials build; the drift
// wave the rails move by on the GPU equals its processor twin, read back
// as floats; the coiled-coil stalks keep their ends; calcium light comes
// only with a gain; a docking bead glows by its alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/cytoskeleton_walkers.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Walkers = CytoskeletonWalkers;

// What the test reads of the shared program: the move of each vertex in
// model space, offset by a half so no channel goes below zero.
constexpr const char* kProbe = R"(
render_mode unshaded;
void fragment() {
  ALBEDO = vec3(0.5) + (displaced - rest);
}
)";

// One probe quad per case, a pixel apart: the quad of case k fills pixel
// (k % 8, k / 8) of an 8 x 8 flat view 8 m high, all its vertices carrying
// the drift channel `ring` and lying at model z `z`.
struct ProbeQuad {
  // The ring's centre in xyz and its share of the drift in w, where 0 holds it still.
  Vec4 ring{0.0f};
  float z = 0.0f;
};

// Builds the grid in one mesh so that a single draw measures every case. At one metre a pixel, k =
// 9 is centred on (-2.5, 2.5) and fills pixel (1, 1). The quads are 0.9 wide: they cover their
// pixel's centre and leave a gap of 0.1 to the next, far more than the drift moves them.
std::shared_ptr<Mesh> probe_mesh(const std::vector<ProbeQuad>& quads) {
  MeshBuilder st;
  st.begin(PrimitiveType::Triangles);
  std::uint32_t first = 0;
  for (std::size_t k = 0; k < quads.size(); ++k) {
    const Vec2 c(-3.5f + float(k % 8), 3.5f - float(k / 8));
    st.set_custom(0, quads[k].ring, 4);
    st.set_normal(Vec3(0, 0, 1));
    st.set_color(Color(1, 1, 1, 1));
    for (const Vec2& d : {Vec2(-0.45f, -0.45f), Vec2(0.45f, -0.45f), Vec2(0.45f, 0.45f), Vec2(-0.45f, 0.45f)})
      st.add_vertex(Vec3(c + d, quads[k].z));
    // Clockwise seen from +z, the side the normals face. A quad adds four vertices, so the indices
    // of quad k start at 4k.
    for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) st.add_index(first + i);
    first += 4;
  }
  return st.commit();
}

// Undoes the probe's half offset: a channel of 0.45 is a move of -0.05. It needs the linear float
// picture, as rounding to bytes would swallow moves this small.
Vec3 moved(const Image& img, std::size_t k) {
  const Color c = img.get_pixel(int(k % 8), int(k / 8));
  return Vec3(c.r, c.g, c.b) - Vec3(0.5f);
}

class WalkerShadersRender : public test::ShowcaseRender {
 protected:
  // Makes the machine on first use and returns the same one afterwards. It stands in the tree,
  // where the shaders' include files can be found, but is never built: these tests need its
  // material makers and set its state by hand.
  Walkers* walkers() {
    if (!node) node = t.tree().root()->make_child<Walkers>();
    return node;
  }
  Walkers* node = nullptr;
};

TEST_F(WalkerShadersRender, EveryMaterialBuildsWithItsDefinesAndParameters) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  struct Case {
    const char* what;
    std::shared_ptr<ShaderMaterial> material;
    float gain;  // negative: none
    // The one define of the three lane and stalk variants that must be set; null means none of
    // them may be.
    const char* define;
  };
  Walkers& w = *walkers();
  const Case cases[] = {
      {"rail", w._enamel(0.22f, false, true), 0.22f, "CRIMSON_RAIL"},
      {"bridge", w._enamel(0.08f, true), 0.08f, "BRIDGE_FLEX"},
      {"motor domains", w._enamel(0.14f), 0.14f, nullptr},
      {"stalks", w._enamel(0.14f), 0.14f, nullptr},
      {"hero stalks", w._enamel(0.105f), 0.105f, nullptr},
      {"coiled coil", w._enamel(0.095f, false, false, true), 0.095f, "COILED_COIL"},
      {"motor head", Walkers::_head_material(package), -1.0f, nullptr},
      {"growing tip", Walkers::_tip_material(package), -1.0f, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& shader = c.material->shader();
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    // The engine's own check of the source has passed by now; this hands the program to GL, which
    // can still refuse it.
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    EXPECT_TRUE(shader->defines().count("LIVING_BIOLOGICAL_FINISH"));
    // Checks both ways: the named define must be there and the other two must not. The null test
    // comes first because a std::string must not be made from a null pointer.
    for (const char* define : {"CRIMSON_RAIL", "BRIDGE_FLEX", "COILED_COIL"})
      EXPECT_EQ(shader->defines().count(define) > 0, c.define && std::string(c.define) == define) << define;
    if (c.gain >= 0.0f) {
      EXPECT_EQ(std::get<float>(c.material->get_parameter("gain")), c.gain);
    }
    for (const char* name : {"clock_s", "cell_scale", "haze_color"})
      EXPECT_NE(shader->find_uniform(name), nullptr) << name;
    // True for the rail and the bridge. The coiled coil has a define too, but it sags by its own
    // formula and must not carry the drift uniforms.
    const bool drifts = c.define && std::string(c.define) != "COILED_COIL";
    for (const char* name : {"waves", "drift", "phase", "saddles"})
      EXPECT_EQ(shader->find_uniform(name) != nullptr, drifts) << name;
    const bool rail = c.define && std::string(c.define) == "CRIMSON_RAIL";
    for (const char* name : {"hub", "cargo_center", "cargo_radius", "sole_a", "sole_b", "calcium_clock_gain"})
      EXPECT_EQ(shader->find_uniform(name) != nullptr, rail) << name;
    EXPECT_EQ(c.material->render_priority(), 0);
  }
  // Both come from the same call with gain 0.14, so a cache keyed on the arguments would hand out
  // one material, and a parameter set on one would change the other.
  EXPECT_NE(cases[2].material, cases[3].material) << "every enamel is a material of its own";
  // The world's walk finds the rail under its own and its includes' names.
  auto* lane = w.make_child<MeshInstance>(primitives::quad({.size = Vec2(1.0f)}), "AnchoredCrimsonRailNetwork");
  lane->set_material_override(cases[0].material);
  UniformBroadcast broadcast;
  // The material must hang on a node below the root before this walk, or the lists would not hold
  // it.
  broadcast.collect(*t.tree().root());
  for (const char* name :
       {"cell_scale", "haze_color", "haze_clear", "haze_density", "life_time", "calcium_clock_gain"}) {
    const auto* list = broadcast.list(name);
    ASSERT_NE(list, nullptr) << name;
    // A count of one, not merely a presence: the same material must not be listed twice under a
    // name.
    EXPECT_EQ(std::count(list->begin(), list->end(), cases[0].material), 1) << name;
  }
}

TEST_F(WalkerShadersRender, TheRailsDriftOnTheGpuExactlyAsTheirProcessorTwin) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  look_flat(Vec3(0, 0, 5), 8.0f);
  Walkers& w = *walkers();
  // Set directly, because animating a machine that is not built leaves its phase at zero.
  w._phase = Walkers::_wave_phase(12.025);
  w._saddles = {Vec3(0.02f, -0.022f, 0.62f), Vec3(0.014f, -0.023f, 0.53f)};
  const Vec3 hub(float(Journey::H.x), float(Journey::H.y), float(Journey::H.z));
  // The w channel comes from a static function, which is not given this machine's saddles.
  // Stillness near a dock therefore has to come from the shader's own saddles uniform. A strength
  // of 0 makes w zero whatever the freedom.
  const auto ring = [](const Vec3& c, float strength = 1.0f) { return Vec4(c, strength * Walkers::_freedom(c)); };
  // Not all of these drift in full: the second lies 0.022 from the second saddle, between the
  // still zone of 0.009 and the full drift at 0.048, so the ramp is compared as well.
  const std::vector<Vec3> free_centres = {Vec3(-0.009f, -0.025f, 0.41f), Vec3(0.014f, -0.023f, 0.552f),
                                          Vec3(0.036f, -0.014f, 0.8f), Vec3(0.019f, -0.029f, 0.7f),
                                          Vec3(-0.023f, -0.02f, 0.372f)};
  std::vector<ProbeQuad> quads;
  for (const Vec3& c : free_centres) quads.push_back({ring(c)});
  // Marks where the pinned cases begin: quads 0 to 4 should move, and those from 5 on should not.
  const std::size_t still = quads.size();
  quads.push_back({ring(hub)});                                    // pinned at the hub
  quads.push_back({ring(w._saddles[0] + Vec3(0.005f, 0.004f, 0))});  // within 0.009 of a dock
  quads.push_back({ring(w._saddles[1] + Vec3(0, 0, -0.0089f))});
  // The same centre as quad 2, which does move, so the zero strength alone must hold it.
  quads.push_back({ring(free_centres[2], 0.0f)});                  // a footing
  const auto node_mesh = probe_mesh(quads);
  auto* probe = t.tree().root()->make_child<MeshInstance>(node_mesh);
  // A sine is at most 1, so the three drift vectors' lengths added together bound any move.
  const float reach = glm::length(Walkers::DRIFT[0]) + glm::length(Walkers::DRIFT[1]) + glm::length(Walkers::DRIFT[2]);
  for (bool flex : {false, true}) {
    SCOPED_TRACE(flex ? "bridge" : "rail");
    auto material = w._shader(kProbe, flex, !flex);
    ASSERT_TRUE(material->shader()->ok()) << material->shader()->error()->message;
    // Transposing turns the three WAVE vectors into rows, so one product with a centre gives the
    // three dot products the processor's sum takes. DRIFT goes in as it is, since its product with
    // the three sines is already the weighted sum of its vectors.
    ASSERT_EQ(material->try_set_parameter("waves", Walkers::WAVE.transposed()), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("drift", Walkers::DRIFT), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("phase", w._phase), Error::Ok);
    ASSERT_EQ(material->try_set_parameter("saddles", Walkers::_saddle_parameter(w._saddles)), Error::Ok);
    probe->set_material_override(material);
    const Image img = draw_linear();
    ASSERT_FALSE(img.is_empty());
    for (std::size_t k = 0; k < still; ++k) {
      SCOPED_TRACE(k);
      const Vec3 c = free_centres[k];
      // The quads stand metres away from these centres, so a match also shows that the move
      // depends on the ring channel and not on the vertex's own position.
      const Vec3 want = w._displaced(c) - c;
      const Vec3 got = moved(img, k);
      EXPECT_NEAR(got.x, want.x, 1e-6);
      EXPECT_NEAR(got.y, want.y, 1e-6);
      EXPECT_NEAR(got.z, want.z, 1e-6);
      EXPECT_LE(glm::length(got), reach + 1e-6f);
    }
    // Keeps the comparison from passing with both twins at rest.
    EXPECT_GT(glm::length(moved(img, 0)), 2e-4f) << "a free ring moves";
    for (std::size_t k = still; k < quads.size(); ++k) {
      SCOPED_TRACE(k);
      // A 32-bit float near 0.5 steps by about 6e-8, so after the half offset this bound leaves
      // room for little more than rounding.
      EXPECT_LT(glm::length(moved(img, k)), 1e-7f) << "a pinned ring stays";
    }
  }
}

TEST_F(WalkerShadersRender, ACoiledCoilStalkSagsBetweenEndsThatStay) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  look_flat(Vec3(0, 0, 5), 8.0f);
  // Slices of the unit shaft at its socket end, its middle, a quarter and
  // its cargo end.
  const std::vector<float> zs = {-0.5f, 0.0f, -0.25f, 0.5f};
  std::vector<ProbeQuad> quads;
  for (float z : zs) quads.push_back({Vec4(0.0f), z});
  auto* stalk = t.tree().root()->make_child<MeshInstance>(probe_mesh(quads));
  auto material = walkers()->_shader(kProbe, false, false, true);
  ASSERT_TRUE(material->shader()->ok()) << material->shader()->error()->message;
  stalk->set_material_override(material);
  const double kPi = 3.14159265358979323846;
  for (float clock : {0.0f, 2.0f, 17.3f}) {
    SCOPED_TRACE(clock);
    ASSERT_EQ(material->try_set_parameter("clock_s", clock), Error::Ok);
    const Image img = draw_linear();
    ASSERT_FALSE(img.is_empty());
    // At the ends sin(pi u) is zero, so they must stay put at every clock; otherwise the stalk
    // would part from its socket or its cargo.
    EXPECT_LT(glm::length(moved(img, 0)), 1e-7f);
    EXPECT_LT(glm::length(moved(img, 3)), 1e-7f);
    for (std::size_t k : {std::size_t(1), std::size_t(2)}) {
      // The sag of the first instance of a round shaft, as the stalk's formula has it.
      const double u = zs[k] + 0.5, e = std::sin(kPi * u);
      const double ax = 5.5 * u - 1.8 * clock, ay = 6.1 * u + 1.3 * clock;
      const Vec3 got = moved(img, k);
      EXPECT_NEAR(got.x, e * e * (0.059 + 0.032 * std::sin(ax)), 1e-6);
      EXPECT_NEAR(got.y, e * e * 0.045 * std::sin(ay), 1e-6);
      EXPECT_NEAR(got.z, 0.0, 1e-7);
    }
  }
}

// A square about the origin facing +z, with uv running from 0 to 1. The vertex colour's alpha is
// passed on as given, because the walkers' materials read it as a signal of their own.
MeshInstance* tinted_quad(test::ShowcaseTree& t, const Color& colour, float size) {
  MeshBuilder st;
  st.begin(PrimitiveType::Triangles);
  st.set_normal(Vec3(0, 0, 1));
  st.set_tangent(Vec4(1, 0, 0, 1));
  st.set_color(colour);
  const float h = size / 2;
  for (const Vec2& d : {Vec2(-h, -h), Vec2(h, -h), Vec2(h, h), Vec2(-h, h)}) {
    st.set_uv(Vec2(0.5f) + d / size);
    st.add_vertex(Vec3(d, 0.0f));
  }
  for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) st.add_index(i);
  return t.tree().root()->make_child<MeshInstance>(st.commit());
}

TEST_F(WalkerShadersRender, CalciumLightComesOnlyWithAGain) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(16, 16), Color(0, 0, 0), 60));
  darken();
  look_flat(Vec3(0, 0, 0.6f), 0.4f);
  // A working-lane patch about the nucleus centre, where the rings run.
  auto* patch = tinted_quad(t, Color(0.6f, 0.3f, 0.2f, 0.5f), 0.4f);
  // The view is 0.4 high, the same as the patch, so the patch fills the picture.
  patch->set_position(Vec3(0, 0, 0.131f));
  auto rail = walkers()->_enamel(0.22f, false, true);
  // The patch reaches 0.2 from the axis, so soles at (5, 5, 5) are too far off to mark it.
  ASSERT_EQ(rail->try_set_parameter("sole_a", Vec3(5, 5, 5)), Error::Ok);
  ASSERT_EQ(rail->try_set_parameter("sole_b", Vec3(5, 5, 5)), Error::Ok);
  patch->set_material_override(rail);
  const Image plain = draw_linear();
  // The clock moves but the gain stays 0. The picture must equal the first one exactly, so a
  // running clock alone changes nothing.
  ASSERT_EQ(rail->try_set_parameter("calcium_clock_gain", Vec2(3.7f, 0.0f)), Error::Ok);
  const Image no_gain = draw_linear();
  // The clock is kept at 3.7, so any difference from the picture before comes from the gain.
  ASSERT_EQ(rail->try_set_parameter("calcium_clock_gain", Vec2(3.7f, 1.0f)), Error::Ok);
  const Image lit = draw_linear();
  int brighter = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(no_gain.get_pixel(x, y), plain.get_pixel(x, y)) << x << "," << y;
      const Color a = plain.get_pixel(x, y), b = lit.get_pixel(x, y);
      // Calcium may add light but never take it away; the small allowance is for rounding.
      EXPECT_GE(b.r + b.g + b.b, a.r + a.g + a.b - 1e-6f);
      if (b.r + b.g + b.b > a.r + a.g + a.b + 1e-3f) ++brighter;
    }
  EXPECT_GT(brighter, 8) << "the rings show with gain 1";
}

TEST_F(WalkerShadersRender, ADockingBeadGlowsByItsAlpha) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  darken();
  look_flat(Vec3(0, 0, 1), 0.5f);
  const Color colour(0.2f, 0.4f, 0.1f, 0.0f);
  // Alpha 0 is the glowing end. No lamp is made here, so what the pixel shows is the material's
  // own light.
  auto* bead = tinted_quad(t, colour, 2.0f);
  const float gain = 0.14f;
  bead->set_material_override(walkers()->_enamel(gain));
  const Image img = draw_linear();
  ASSERT_FALSE(img.is_empty());
  const Color c = img.get_pixel(4, 4);
  // Gain and glow add up before they scale the colour: 0.14 + 1.18 = 1.32, so the pixel should
  // read about (0.264, 0.528, 0.132).
  EXPECT_NEAR(c.r, (gain + 1.18f) * colour.r, 1e-5f);
  EXPECT_NEAR(c.g, (gain + 1.18f) * colour.g, 1e-5f);
  EXPECT_NEAR(c.b, (gain + 1.18f) * colour.b, 1e-5f);
}

TEST_F(WalkerShadersRender, HeadsTurnVioletOnDyneinHubsAndTheTipWarmsByItsAlpha) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  darken();
  look_flat(Vec3(0, 0, 1), 0.5f);
  const std::string package = t.tree().paths().package_dir();
  const auto light = [&](const std::shared_ptr<ShaderMaterial>& material, const Color& colour) {
    auto* patch = tinted_quad(t, colour, 2.0f);
    patch->set_material_override(material);
    const Image img = draw_linear();
    // The patches share one place, so the last one is hidden before the next is drawn; otherwise
    // the two would overlap in the later picture.
    patch->set_visible(false);
    return img.is_empty() ? Color() : img.get_pixel(4, 4);
  };
  const auto head = Walkers::_head_material(package);
  // Both heads use the same material and differ in vertex colour alone, so that colour is what
  // must choose the hue.
  const Color kinesin = light(head, Color(0.9f, 0.5f, 0.2f, 1.0f));
  const Color dynein = light(head, Color(0.3f, 0.2f, 0.8f, 1.0f));
  ASSERT_GT(kinesin.r, 0.0f);
  EXPECT_LT(kinesin.b, 0.2f * kinesin.r) << "kinesin heads are orange";
  EXPECT_GT(dynein.b, 0.6f * dynein.r) << "dynein hubs are violet";
  EXPECT_GT(dynein.b, 2.0f * dynein.g);
  const auto tip = Walkers::_tip_material(package);
  // White in both cases, with only alpha going from 0 to 1. Red must more than double while blue
  // falls, which a plain brightening could not do.
  const Color cold = light(tip, Color(1, 1, 1, 0.0f)), warm = light(tip, Color(1, 1, 1, 1.0f));
  EXPECT_GT(warm.r, 2.0f * cold.r);
  EXPECT_LT(warm.b, cold.b);
}

}  // namespace
}  // namespace orv::shell
