// Fun Mode's wave: the timeline's mapping to the wave state, the heading,
// the six rain curtains and the void dome as built, the dome and curtain
// programs with the portal include, and the table letters.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/matrix_wave.h"
#include "tests/support/refused_writes.h"
#include "tests/support/tree_fixture.h"

namespace orv::shell {
namespace {

namespace mw = matrix_wave;

// The fixture is built only to ask for the path. The string is returned by value, so it outlives
// the tree.
std::string package_dir() {
  test::TempTree t;
  return t.tree().paths().package_dir();
}

TEST(MatrixWavePhase, TheTimelineMapsToRadiusAndBlackout) {
  struct Case {
    float timeline, radius, blackout_radius, strength;
  };
  // The expected radius is 10 x (1 - (1 - t)^1.35). The blackout edge trails it by 0.08, and the
  // strength rises linearly to 1 at t 0.14, which makes 0.07 exactly half.
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f},
      // The blackout is already half on while the wave has barely started.
      {0.07f, 10.0f * (1.0f - std::pow(0.93f, 1.35f)), 10.0f * (1.0f - std::pow(0.93f, 1.35f)) - 0.08f, 0.5f},
      {0.14f, 10.0f * (1.0f - std::pow(0.86f, 1.35f)), 10.0f * (1.0f - std::pow(0.86f, 1.35f)) - 0.08f, 1.0f},
      {1.0f, 10.0f, 9.92f, 1.0f},
      // Outside 0..1 the timeline is held at its ends.
      {1.4f, 10.0f, 9.92f, 1.0f},
      {-0.2f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const mw::WaveState s = mw::phase(c.timeline);
    EXPECT_NEAR(s.wave_radius, c.radius, 1e-4f) << c.timeline;
    EXPECT_NEAR(s.blackout_radius, c.blackout_radius, 1e-4f) << c.timeline;
    EXPECT_NEAR(s.blackout_strength, c.strength, 1e-5f) << c.timeline;
  }
  EXPECT_NEAR(mw::phase(0.07f).wave_radius, 0.93f, 0.005f);
  // The blackout edge never goes negative just after the start.
  EXPECT_EQ(mw::phase(0.005f).blackout_radius, 0.0f);
}

TEST(MatrixWavePhase, TableLettersShowOnlyWhileTheRadiusIsStrictlyInside) {
  EXPECT_FALSE(mw::table_letters_shown(0.0f));
  EXPECT_TRUE(mw::table_letters_shown(0.01f));
  EXPECT_TRUE(mw::table_letters_shown(8.49f));
  // Both limits are excluded: radius 0 and radius 8.5 already hide the letters.
  EXPECT_FALSE(mw::table_letters_shown(8.5f));
  EXPECT_FALSE(mw::table_letters_shown(10.0f));
  // The radius passes 8.5 at timeline 0.755.
  EXPECT_TRUE(mw::table_letters_shown(mw::phase(0.75f).wave_radius));
  // The radius is about 8.46 at timeline 0.75 and 8.54 at 0.76, one on each side of the limit.
  EXPECT_FALSE(mw::table_letters_shown(mw::phase(0.76f).wave_radius));
}

TEST(MatrixWavePhase, TheZipperRisesLateInTheTimeline) {
  // The reveal runs over the timeline from 0.62 to 0.94, so 0.78 is its middle and gives 0.5.
  // Earlier values are held at 0.
  EXPECT_NEAR(mw::zipper_reveal(0.62f), 0.0f, 1e-6f);
  EXPECT_EQ(mw::zipper_reveal(0.3f), 0.0f);
  EXPECT_NEAR(mw::zipper_reveal(0.78f), 0.5f, 1e-5f);
  EXPECT_NEAR(mw::zipper_reveal(0.94f), 1.0f, 1e-6f);
}

TEST(MatrixWaveHeading, TheGazeOnTheFloorOrTheRightAxisWhenLookingUpOrDown) {
  // Looking along -z (no turn): heading (0, -1).
  Vec2 h = mw::heading(Basis());
  // The heading is a floor direction: its x is the world x, and its y is the world z.
  EXPECT_NEAR(h.x, 0.0f, 1e-6f);
  EXPECT_NEAR(h.y, -1.0f, 1e-6f);
  // Turned 90 degrees left (looking along -x), and pitched down 30 degrees.
  const Basis left = Basis::from_axis_angle(Vec3(0, 1, 0), kPiF * 0.5f);
  const Basis pitched = left * Basis::from_axis_angle(Vec3(1, 0, 0), -kPiF / 6.0f);
  // Pitched down 30 degrees, the gaze keeps only about 0.87 of its length on the floor. The result
  // is still a unit vector, so the projection must be normalised.
  h = mw::heading(pitched);
  EXPECT_NEAR(h.x, -1.0f, 1e-5f);
  EXPECT_NEAR(h.y, 0.0f, 1e-5f);
  // Straight down while turned left: the right axis (0, 0, -1) gives (-1, 0).
  const Basis down = left * Basis::from_axis_angle(Vec3(1, 0, 0), -kPiF * 0.5f);
  // A gaze straight down leaves nothing on the floor to normalise. Pitching does not move the
  // right axis, so (x, z) of that axis becomes (z, -x): (0, -1) gives (-1, 0), the same heading as
  // before looking down.
  h = mw::heading(down);
  EXPECT_NEAR(h.x, -1.0f, 1e-4f);
  EXPECT_NEAR(h.y, 0.0f, 1e-4f);
  EXPECT_NEAR(glm::length(h), 1.0f, 1e-5f);
}

TEST(MatrixWaveCurtains, SixCurtainsWithTheirNamesSpansAndLayers) {
  const auto c = mw::curtains();
  const char* names[] = {"PerimeterRain1", "PerimeterRain2", "PerimeterRain3",
                         "PerimeterRain4", "OverheadRain1",  "OverheadRain2"};
  const float layers[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f, 0.12f, 0.24f};
  // These are 2 pi times the radius, written out as numbers: 18.85 belongs to a radius of 3. A
  // change to RAIN_RADII therefore has to be made here as well.
  const float circumferences[] = {18.85f, 30.16f, 47.75f, 75.40f, 9.74f, 14.77f};
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].name, names[i]);
    // The order is part of the contract: indices 0 to 3 are the perimeter and 4 and 5 are
    // overhead, and the heights below depend on the same split.
    EXPECT_EQ(c[i].overhead, i >= 4);
    EXPECT_EQ(c[i].radius, mw::RAIN_RADII[i]);
    EXPECT_FLOAT_EQ(c[i].layer, layers[i]);
    EXPECT_NEAR(c[i].circumference, circumferences[i], 0.01f);
    EXPECT_EQ(c[i].bottom, i >= 4 ? 1.65f : -0.5f);
    EXPECT_EQ(c[i].top, i >= 4 ? 15.0f : 16.0f);
  }
}

TEST(MatrixWaveBuild, TheCurtainGroupStandsAtTheCentreWithOneMaterialEach) {
  test::TempTree t;
  std::shared_ptr<Shader> shader;
  ASSERT_TRUE(ok(Shader::load(t.tree().paths().package_dir(), std::string(mw::CURTAIN_SHADER) + ".shader", shader)));
  ASSERT_TRUE(shader && shader->ok());
  // The parent stands outside any tree, since building needs only a node to hang the group on. It
  // owns the group and frees it at the end of the test.
  Node3D parent;
  std::vector<std::shared_ptr<ShaderMaterial>> backdrops;
  const Vec3 centre(0.4f, -0.2f, 1.5f);
  Node3D* group = mw::build_curtains(parent, shader, nullptr, centre, backdrops);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->name(), "MatrixRainCurtains");
  EXPECT_FALSE(group->is_visible());
  EXPECT_EQ(group->position(), centre);
  ASSERT_EQ(group->child_count(), 6);
  ASSERT_EQ(backdrops.size(), 6u);
  const auto c = mw::curtains();
  for (int i = 0; i < 6; ++i) {
    auto* curtain = dynamic_cast<MeshInstance*>(group->child(i));
    ASSERT_NE(curtain, nullptr);
    EXPECT_EQ(curtain->name(), c[std::size_t(i)].name);
    EXPECT_EQ(curtain->cast_shadow(), ShadowCasting::Off);
    // The cylinder is centred on its own origin, so it is raised to the middle of its span: a
    // perimeter curtain from -0.5 to 16 stands at 7.75.
    EXPECT_NEAR(curtain->position().y, (c[std::size_t(i)].bottom + c[std::size_t(i)].top) * 0.5f, 1e-5f);
    // The open cylinder: its box spans the radius and the height, nothing more.
    const Aabb box = curtain->mesh()->aabb();
    EXPECT_NEAR(box.size.y, c[std::size_t(i)].top - c[std::size_t(i)].bottom, 1e-4f);
    EXPECT_NEAR(box.size.x, 2.0f * c[std::size_t(i)].radius, 1e-3f);
    const auto& m = backdrops[std::size_t(i)];
    // Entry i of backdrops is the material worn by child i, so a value written through the list
    // reaches the matching curtain.
    EXPECT_EQ(curtain->active_material(0), m);
    EXPECT_EQ(m->render_priority(), kRenderPriorityMin + mw::CURTAIN_ORDER);
    // The node's height is relative to the group, but the program receives heights with the
    // centre's y added. With the centre at -0.2, a perimeter curtain gets bottom -0.7, top 15.8
    // and floor -0.2.
    EXPECT_EQ(value_as_float(m->get_parameter("bottom_y")), centre.y + c[std::size_t(i)].bottom);
    EXPECT_EQ(value_as_float(m->get_parameter("top_y")), centre.y + c[std::size_t(i)].top);
    EXPECT_EQ(value_as_float(m->get_parameter("floor_y")), centre.y);
    EXPECT_EQ(value_as_float(m->get_parameter("layer")), c[std::size_t(i)].layer);
    EXPECT_EQ(value_as_float(m->get_parameter("circumference")), c[std::size_t(i)].circumference);
  }
}

TEST(MatrixWaveBuild, TheProgramsTakeEveryInputTheModeWritesByName) {
  const std::string root = package_dir();
  std::shared_ptr<Shader> dome = mw::dome_shader(root);
  ASSERT_NE(dome, nullptr);
  std::shared_ptr<Shader> curtain;
  ASSERT_TRUE(ok(Shader::load(root, std::string(mw::CURTAIN_SHADER) + ".shader", curtain)));
  ASSERT_TRUE(curtain && curtain->ok());
  const char* shared[] = {"blackout",   "table_wave",   "wave_origin", "wave_heading",    "wave_radius",
                          "rip_impacts", "rip_profiles", "rip_count",  "world_to_portal", "portal_open"};
  // Both programs must know the shared names, because the wave, the rips and the portal have to
  // look the same on dome and curtains. A name missing from one would leave that surface at its
  // default.
  for (const char* name : shared) {
    EXPECT_NE(dome->find_uniform(name), nullptr) << name;
    EXPECT_NE(curtain->find_uniform(name), nullptr) << name;
  }
  for (const char* name : {"glyph_sheet", "floor_y", "bottom_y", "top_y", "layer", "circumference", "guide_focus",
                           "seam_focus"})
    EXPECT_NE(curtain->find_uniform(name), nullptr) << name;
  // The array has room for the 16 rips that MatrixRips keeps at most; a different size on either
  // side would no longer match.
  EXPECT_EQ(dome->find_uniform("rip_impacts")->array_size, 16);
  EXPECT_TRUE(dome->has_render_mode("unshaded"));
  EXPECT_TRUE(dome->has_render_mode("blend_mix"));
  EXPECT_TRUE(dome->has_render_mode("depth_draw_never"));
  EXPECT_TRUE(dome->has_render_mode("cull_back"));
  // This function comes from the portal include, so finding it shows that the include was spliced
  // in and parsed.
  EXPECT_TRUE(dome->has_function("through_studio_portal"));
  // The program as written lacks the include; only the spliced one has it,
  // just ahead of the fragment stage.
  EXPECT_EQ(mw::dome_program().find("#include"), std::string::npos);
}

TEST(MatrixWaveBuild, TheRoomRainTakesEveryInputOfTheMode) {
  std::shared_ptr<Shader> room;
  ASSERT_TRUE(ok(Shader::load(package_dir(), "showcase/matrix_room.shader", room)));
  ASSERT_TRUE(room && room->ok());
  // Each input with the type of the value the mode writes there: a uniform
  // of another type refuses the write, and the rain then draws its default.
  struct Input {
    const char* name;
    ShaderType type;
    int array_size;
  };
  // An array size of 0 marks a plain uniform; only the two rip lists are arrays, with 16 entries
  // each.
  const Input inputs[] = {
      {"wave_origin", ShaderType::Vec3, 0},          {"wave_radius", ShaderType::Float, 0},
      {"blackout_radius", ShaderType::Float, 0},     {"blackout_strength", ShaderType::Float, 0},
      {"glyph_sheet", ShaderType::Sampler2D, 0},     {"wave_heading", ShaderType::Vec2, 0},
      {"floor_y", ShaderType::Float, 0},             {"ceiling_cut_y", ShaderType::Float, 0},
      {"katakana_sheet", ShaderType::Sampler2D, 0},  {"use_katakana", ShaderType::Float, 0},
      {"rain_exposure", ShaderType::Float, 0},       {"world_to_table", ShaderType::Mat4, 0},
      {"table_half_extents", ShaderType::Vec3, 0},   {"table_focus_enabled", ShaderType::Float, 0},
      {"fitted_lounge", ShaderType::Bool, 0},        {"world_to_lounge", ShaderType::Mat4, 0},
      {"table_wave", ShaderType::Bool, 0},           {"wave_table", ShaderType::Vec3, 0},
      {"wave_oval", ShaderType::Vec3, 0},            {"seat_light_position", ShaderType::Vec3, 0},
      {"seat_light_energy", ShaderType::Float, 0},   {"foot_left", ShaderType::Vec4, 0},
      {"foot_right", ShaderType::Vec3, 0},           {"ball_center", ShaderType::Vec4, 0},
      {"guide_focus", ShaderType::Vec4, 0},          {"seam_focus", ShaderType::Vec4, 0},
      {"rip_style", ShaderType::Int, 0},             {"rip_impacts", ShaderType::Vec4, 16},
      {"rip_profiles", ShaderType::Vec4, 16},        {"rip_count", ShaderType::Int, 0},
      {"world_to_portal", ShaderType::Mat4, 0},      {"portal_open", ShaderType::Float, 0},
  };
  for (const Input& in : inputs) {
    const ShaderUniform* u = room->find_uniform(in.name);
    // The assertion stops the test on a missing name, since the lines after it read through the
    // pointer.
    ASSERT_NE(u, nullptr) << in.name;
    EXPECT_EQ(u->type, in.type) << in.name << " is " << shader_type_name(u->type);
    EXPECT_EQ(u->array_size, in.array_size) << in.name;
    EXPECT_EQ(u->scope, UniformScope::Material) << in.name;
  }
  // The left foot as the mode writes it: (x, figure height, z, presence).
  auto m = std::make_shared<ShaderMaterial>(room);
  // The two feet differ in type: the left takes a Vec4 because its fourth value carries the
  // presence, and the right takes a Vec3. Writing both the same way would have one of them
  // refused.
  EXPECT_TRUE(ok(m->try_set_parameter("foot_left", Vec4(0.3f, 0.0f, -1.2f, 1.0f))));
  EXPECT_TRUE(ok(m->try_set_parameter("foot_right", Vec3(0.5f, 0.0f, -1.2f))));
  EXPECT_TRUE(room->has_function("through_studio_portal"));
}

// A write the material refuses is counted where a test expects it, and
// fails the test anywhere else (the suite's listener).
TEST(RefusedShaderWrites, AreCountedWhereExpected) {
  std::shared_ptr<Shader> room;
  ASSERT_TRUE(ok(Shader::load(package_dir(), "showcase/matrix_room.shader", room)));
  auto m = std::make_shared<ShaderMaterial>(room);
  {
    // Refusals count as expected only while this object lives, so the block keeps its scope down
    // to the two bad writes.
    test::ExpectRefusedWrites expected;
    EXPECT_FALSE(ok(m->try_set_parameter("no_such_input", 1.0f)));
    // The name exists here but the type is wrong, Vec3 into an integer. The write above fails for
    // the other reason, an unknown name.
    EXPECT_FALSE(ok(m->try_set_parameter("rip_count", Vec3(1.0f))));
    EXPECT_EQ(expected.count(), 2);
  }
  // This stands outside the block, so a refusal here would fail the test. The explicit 32-bit
  // integer matches the Int type of the uniform.
  EXPECT_TRUE(ok(m->try_set_parameter("rip_count", std::int32_t(2))));
  // The matcher is tried on three warnings that begin alike; only the one that says a parameter
  // was not set may count, or other material warnings would be taken for refused writes.
  EXPECT_TRUE(test::is_refused_write(
      "WARNING: ShaderMaterial: parameter \"foot_left\" not set: the value does not fit the uniform's type"));
  EXPECT_FALSE(test::is_refused_write("WARNING: ShaderMaterial: parameter \"foot_left\" was set"));
  EXPECT_FALSE(test::is_refused_write("WARNING: Material: a next pass that leads back to the material itself is refused"));
}

TEST(MatrixWaveBuild, TheDomeIsAnInwardSphereAndNeedsTheInclude) {
  // Without the include next to it the dome program does not build.
  test::TempTree t;
  // The test's own user directory holds no include file, so the result must be null and not a
  // half-built program.
  EXPECT_EQ(mw::dome_shader(t.user_dir()), nullptr);
  std::shared_ptr<Shader> shader = mw::dome_shader(t.tree().paths().package_dir());
  ASSERT_NE(shader, nullptr);
  Node3D parent;
  MeshInstance* dome = mw::build_dome(parent, shader);
  ASSERT_NE(dome, nullptr);
  EXPECT_EQ(dome->name(), "MatrixVoidDome");
  EXPECT_FALSE(dome->is_visible());
  EXPECT_EQ(dome->cast_shadow(), ShadowCasting::Off);
  auto m = std::dynamic_pointer_cast<ShaderMaterial>(dome->active_material(0));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->render_priority(), kRenderPriorityMin + mw::DOME_ORDER);
  // The blackout starts at 0, so the dome darkens nothing until the mode raises it.
  EXPECT_EQ(value_as_float(m->get_parameter("blackout")), 0.0f);
  const Aabb box = dome->mesh()->aabb();
  // 24 sides round the equator, 48 m from pole to pole.
  EXPECT_NEAR(box.size.x, 48.0f, 0.4f);
  // The poles are vertices, so the height is exact to 1 cm. The width goes through a ring of 24
  // flat sides and is given 0.4 m of slack.
  EXPECT_NEAR(box.size.y, 48.0f, 0.01f);
  // Turned inward: every normal points at the centre.
  const SurfaceArrays& a = dome->mesh()->surface(0)->arrays;
  // Every 37th vertex is a sample; the stride is prime, so it does not stay in one column of the
  // sphere.
  for (std::size_t i = 0; i < a.positions.size(); i += 37)
    if (glm::length(a.positions[i]) > 1.0f) {
      EXPECT_LT(glm::dot(a.normals[i], a.positions[i]), 0.0f) << i;
    }
  // The winding is the reverse of an ordinary sphere's, triangle by triangle.
  primitives::SphereShape outward;
  // This ordinary sphere has the same size and divisions as the dome, so triangle i of one can be
  // set against triangle i of the other.
  outward.radius = mw::VOID_RADIUS;
  outward.height = 2.0f * mw::VOID_RADIUS;
  outward.radial_segments = 24;
  outward.rings = 12;
  const SurfaceArrays o = primitives::sphere_arrays(outward);
  ASSERT_EQ(o.indices.size(), a.indices.size());
  int turned = 0;
  for (std::size_t i = 0; i + 2 < a.indices.size(); i += 3) {
    // The cross product of two edges points to one side or the other depending on the order of the
    // corners, so comparing its direction compares the winding.
    auto face = [](const SurfaceArrays& s, std::size_t i) {
      const Vec3 p0 = s.positions[std::size_t(s.indices[i])], p1 = s.positions[std::size_t(s.indices[i + 1])],
                 p2 = s.positions[std::size_t(s.indices[i + 2])];
      return glm::cross(p1 - p0, p2 - p0);
    };
    const Vec3 n = face(a, i), m = face(o, i);
    // Triangles that collapse to a point at a pole have no area and no direction to compare.
    if (glm::length(m) < 1e-4f) continue;
    ASSERT_LT(glm::dot(n, m), 0.0f) << i;
    ++turned;
  }
  // The loop would also pass if it skipped everything, so more than 240 triangles must really have
  // been compared.
  EXPECT_GT(turned, 24 * 10);
}

TEST(MatrixWaveTable, FiveHundredTwentySevenCardsColumnFirst) {
  const auto cards = mw::table_letter_mesh();
  // The grid is 31 columns by 17 rows, 31 x 17 = 527.
  ASSERT_EQ(cards->instance_count(), 527);
  EXPECT_TRUE(cards->use_custom_data());
  struct Case {
    int index;
    float u, v;
  };
  // The column runs fastest: column = index % 31 and row = index / 31, each sampled at the middle
  // of its cell. Index 31 is thus column 0 of row 1, and 526 = 16 x 31 + 30 is the last cell.
  const Case cases[] = {{0, 0.5f / 31.0f, 0.5f / 17.0f},
                        {30, 30.5f / 31.0f, 0.5f / 17.0f},
                        {31, 0.5f / 31.0f, 1.5f / 17.0f},
                        {526, 30.5f / 31.0f, 16.5f / 17.0f}};
  for (const Case& c : cases) {
    const Vec4 d = cards->instance_custom_data(c.index);
    EXPECT_FLOAT_EQ(d.x, c.u) << c.index;
    EXPECT_FLOAT_EQ(d.y, c.v) << c.index;
    EXPECT_EQ(d.z, 0.0f);
    EXPECT_EQ(d.w, 1.0f);
    // The transforms stay at identity, so the custom data alone tells one card from another.
    EXPECT_TRUE(cards->instance_transform(c.index).is_equal_approx(Transform3D()));
  }
}

TEST(MatrixWaveTable, TheCullingBoxHoldsTheTableAndThePointAboveTheZipper) {
  struct Case {
    Vec3 half, above;
  };
  // The point lies above the table in the first case, inside the table's box in the second, where
  // it stretches nothing, and outside it on x, y and z in the third.
  const Case cases[] = {{Vec3(0.6f, 0.02f, 0.4f), Vec3(0.0f, 2.3f, -0.9f)},
                        {Vec3(0.5f, 0.4f, 0.3f), Vec3(0.1f, 0.2f, 0.1f)},
                        {Vec3(0.3f, 0.02f, 0.3f), Vec3(-2.0f, 2.5f, 1.0f)}};
  for (const Case& c : cases) {
    const Aabb box = mw::table_letters_box(c.half, c.above);
    EXPECT_TRUE(box.has_point(c.above));
    // Exactly 0.85 m beyond the table on every side where the zipper point
    // does not stretch it.
    const Aabb grown = Aabb(-c.half, c.half * 2.0f).expand(c.above);
    // The point is taken in before the box grows, so it too has 0.85 m around it. Growing first
    // would leave a far point right on the edge.
    EXPECT_TRUE(box.is_equal_approx(grown.grow(0.85f)));
    EXPECT_NEAR(box.position.y, std::min(-c.half.y, c.above.y) - 0.85f, 1e-5f);
    // In the first case the box runs from -0.02 - 0.85 = -0.87 up to 2.3 + 0.85 = 3.15.
    EXPECT_NEAR(box.end().y, std::max(c.half.y, c.above.y) + 0.85f, 1e-5f);
  }
}

}  // namespace
}  // namespace orv::shell
