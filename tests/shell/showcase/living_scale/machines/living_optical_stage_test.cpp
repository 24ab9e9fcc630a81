// The flight's opening optics: three lathed layers with their materials,
// the frame windows that raise and hide them, and their shaders drawn for
// real through EGL together with the flight's shared include files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/file_io.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/machines/darkfield_optical_stage.h"
#include "shell/showcase/living_scale/uniform_broadcast.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

using Stage = DarkfieldOpticalStage;

// Reads a float parameter from the node's override material. The override must be a ShaderMaterial
// and the parameter must hold a float, since `std::get` throws on another type.
float param(MeshInstance* node, const char* name) {
  const auto m = std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  return std::get<float>(m->get_parameter(name));
}

// The tree is declared before the stage because members initialise in that order and the stage is
// made as a child of the tree's root. The constructor then builds the layers, so a test can
// animate at once.
struct Built {
  test::ShowcaseTree t;
  Stage* stage = t.tree().root()->make_child<Stage>();
  Built() { stage->build(); }
};

TEST(OpticalStage, ThreeLatheLayersInTheirOrder) {
  Built b;
  ASSERT_EQ(b.stage->child_count(), 3);
  struct Layer {
    MeshInstance* node;
    const char* name;
    int priority, rows, sectors, triangles;
  };
  // Triangles: two per quad, but one per sector on a ring at the axis.
  for (const Layer& l : {Layer{b.stage->housing(), "BrassObjectiveHousing", 10, 13, 96, 12 * 96 * 2},
                         Layer{b.stage->coverslip(), "WetCoverslipMeniscus", 12, 19, 96, 18 * 96 * 2 - 96},
                         Layer{b.stage->condenser_floor(), "DarkfieldCondenserFloor", -22, 13, 32, 12 * 32 * 2 - 32}}) {
    SCOPED_TRACE(l.name);
    ASSERT_NE(l.node, nullptr);
    EXPECT_EQ(l.node->name(), l.name);
    EXPECT_EQ(l.node->cast_shadow(), ShadowCasting::Off);
    const auto material = std::dynamic_pointer_cast<ShaderMaterial>(l.node->material_override());
    ASSERT_TRUE(material);
    EXPECT_EQ(material->render_priority(), l.priority);
    ASSERT_TRUE(material->shader()->ok()) << material->shader()->error()->message;
    const SurfaceArrays& a = l.node->mesh()->surface(0)->arrays;
    // Each row holds one vertex more than there are sectors, for the seam: the housing has 13 x 97
    // = 1261.
    EXPECT_EQ(a.vertex_count(), l.rows * (l.sectors + 1));
    // Thirteen rows bound 12 bands, so the housing has 12 x 96 x 2 = 2304 triangles. The
    // coverslip's 18 bands would give 3456, less the 96 lost at the axis: 3360.
    EXPECT_EQ(l.node->mesh()->triangle_count(), l.triangles);
    // The seam column repeats the first direction with u = 1.
    EXPECT_TRUE(is_equal_approx(a.positions[static_cast<std::size_t>(l.sectors)], a.positions[0], 1e-5f));
    // The position is shared with column 0 but u is not, which is why the seam needs its own
    // vertices. Along the profile, v runs from 0 on the first row to 1 on the last.
    EXPECT_EQ(a.uvs[static_cast<std::size_t>(l.sectors)], Vec2(1, 0));
    EXPECT_EQ(a.uvs.back(), Vec2(1, 1));
    for (std::size_t t = 0; t < a.indices.size(); t += 3) {
      const Vec3 &p = a.positions[a.indices[t]], &q = a.positions[a.indices[t + 1]], &r = a.positions[a.indices[t + 2]];
      // The operands are swapped from the usual order, so this vector points toward the side from
      // which the triangle looks clockwise. The dot product below then requires that side to be
      // the one the normals face.
      const Vec3 face = glm::cross(r - p, q - p);
      ASSERT_GT(glm::length(face), 1e-7f) << t / 3;  // nothing degenerate, the apex ring included
      // The sum is left unnormalised because only the sign of the dot product matters.
      const Vec3 n = a.normals[a.indices[t]] + a.normals[a.indices[t + 1]] + a.normals[a.indices[t + 2]];
      ASSERT_GT(glm::dot(face, n), 0.0f) << t / 3;
    }
  }
  // The bore's first rows rise at one radius: their normals face the axis;
  // the shoulder runs outward at one height: its normals face up.
  const SurfaceArrays& h = b.stage->housing()->mesh()->surface(0)->arrays;
  EXPECT_TRUE(is_equal_approx(h.normals[0], Vec3(-1, 0, 0)));
  // Row 12 is the last of the 13 and column 24 of 96 is a quarter turn, so this samples the far
  // end of the profile away from the seam.
  EXPECT_TRUE(is_equal_approx(h.normals[12 * 97 + 24], Vec3(0, 0, 1)));
  const SurfaceArrays& c = b.stage->coverslip()->mesh()->surface(0)->arrays;
  // The first row sits on the axis as the apex. The last vertex is the rim's seam column, back at
  // the +x direction after a full turn, hence the small tolerance on its y.
  EXPECT_TRUE(is_equal_approx(c.positions[0], Vec3(0, 0, 1.92f)));
  EXPECT_TRUE(is_equal_approx(c.positions.back(), Vec3(1.33f, 0, 2.08f), 1e-6f));
}

// Checks both sides of the limits: the housing goes at 78, the floor at 84 and the whole stage at
// 104, each hidden on the limit frame itself.
TEST(OpticalStage, FrameWindowsRaiseAndHideTheLayers) {
  Built b;
  Stage& s = *b.stage;
  const Vec3 eye(0, 0, 4.15f);
  struct Case {
    float frame;
    bool stage, housing, floor;
    float housing_z, presence;
  };
  // At frame 78 the floor's fade from 36 to 84 is 42/48 = 0.875 through, and the eased curve
  // leaves a presence of 0.016. By 77.9 the housing has already made its full rise of 2.85.
  for (const Case& c : {Case{0, true, true, true, 0.0f, 1.0f}, Case{77.9f, true, true, true, 2.85f, 0.0168f},
                        Case{78, true, false, true, 2.85f, 0.016f}, Case{84, true, false, false, 2.85f, 0.0f},
                        Case{103.9f, true, false, false, 2.85f, 0.0f}}) {
    SCOPED_TRACE(c.frame);
    s.animate(c.frame, 1.0f, eye, 1.0f);
    EXPECT_EQ(s.is_visible(), c.stage);
    EXPECT_EQ(s.housing()->is_visible(), c.housing);
    EXPECT_EQ(s.condenser_floor()->is_visible(), c.floor);
    EXPECT_TRUE(s.coverslip()->is_visible());
    EXPECT_NEAR(s.housing()->transform().origin.z, c.housing_z, 1e-4f);
    // Presence is compared only while the floor shows; the cases from 84 on carry a placeholder 0.
    if (c.floor) {
      EXPECT_NEAR(param(s.condenser_floor(), "presence"), 1.0 - Journey::quintic(36, 84, c.frame), 1e-6);
      EXPECT_NEAR(param(s.condenser_floor(), "presence"), c.presence, 1e-3f);
    }
  }
  // Going back to frame 0 after 103.9 must undo the lift and the crossing, so the pose depends on
  // the frame given and not on the frames played before.
  s.animate(0, 0.0f, eye, 1.0f);
  EXPECT_EQ(param(s.coverslip(), "crossing"), 0.0f);
  EXPECT_EQ(s.coverslip()->transform().origin.z, 0.0f);
  // From 104 the stage hides and keeps the last values it had.
  s.animate(100, 3.5f, Vec3(0, 0, 5), 1.0f);
  const float crossing = param(s.coverslip(), "crossing"), fade = param(s.coverslip(), "near_fade");
  const Vec3 raised = s.coverslip()->transform().origin;
  // Clock, eye and magnification all differ from the call at frame 100, so any value still being
  // written while hidden would break one of the comparisons below.
  s.animate(104, 9.0f, Vec3(0, 0, 0.1f), 3.0f);
  EXPECT_FALSE(s.is_visible());
  EXPECT_EQ(param(s.coverslip(), "crossing"), crossing);
  EXPECT_EQ(param(s.coverslip(), "near_fade"), fade);
  EXPECT_EQ(param(s.coverslip(), "clock_s"), 3.5f);
  EXPECT_EQ(s.coverslip()->transform().origin, raised);
  // Scrubbing back shows it again, recomputed.
  s.animate(50, 2.0f, eye, 1.0f);
  EXPECT_TRUE(s.is_visible());
  EXPECT_NEAR(param(s.coverslip(), "crossing"), Journey::quintic(19, 56, 50), 1e-6);
}

TEST(OpticalStage, TheFilmFadesAsTheEyeNearsTheApex) {
  Built b;
  Stage& s = *b.stage;
  // The apex of the mesh at 1.92 plus the coverslip's lift at frame 40, which follows the curve
  // from 13 to 89 up to 2.85. The eye heights below are measured from this point, so the frame
  // here must match the one passed to `animate`.
  const float apex = 1.92f + 2.85f * static_cast<float>(Journey::quintic(13, 89, 40));
  struct Case {
    float height, mag, fade;
  };
  // The fade follows height times magnification: 0.01 x 10 = 0.1 is still 0, while 0.05 x 7.6 =
  // 0.38 is already 1. A negative height, with the eye below the apex, stays at 0.
  for (const Case& c : {Case{0.1f, 1, 0}, Case{0.05f, 1, 0}, Case{-0.3f, 1, 0}, Case{0.01f, 10, 0}, Case{0.38f, 1, 1},
                        Case{1.0f, 1, 1}, Case{0.05f, 7.6f, 1}}) {
    SCOPED_TRACE(testing::Message() << c.height << " x " << c.mag);
    s.animate(40, 0.0f, Vec3(0, 0, apex + c.height), c.mag);
    EXPECT_NEAR(param(s.coverslip(), "near_fade"), c.fade, 1e-4f);
  }
  // 0.24 is midway between the ends at 0.1 and 0.38: (0.24 - 0.1) / 0.28 = 0.5.
  s.animate(40, 0.0f, Vec3(0, 0, apex + 0.24f), 1.0f);
  EXPECT_NEAR(param(s.coverslip(), "near_fade"), 0.5f, 1e-3f);
}

TEST(OpticalStage, TheBroadcastFindsItsMaterialsUnderTheIncludesNames) {
  Built b;
  UniformBroadcast broadcast;
  broadcast.collect(*b.t.tree().root());
  const auto material = [](MeshInstance* node) {
    return std::dynamic_pointer_cast<ShaderMaterial>(node->material_override());
  };
  // True only if the name has a list and the material stands in it exactly once; a missing list
  // counts as not listed, which the floor's checks rely on.
  const auto listed = [&](const char* name, MeshInstance* node) {
    const auto* list = broadcast.list(name);
    return list && std::count(list->begin(), list->end(), material(node)) == 1;
  };
  for (const char* name : {"cell_scale", "haze_color", "haze_clear", "haze_density", "life_time"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(listed(name, b.stage->housing()));
    EXPECT_TRUE(listed(name, b.stage->coverslip()));
    EXPECT_FALSE(listed(name, b.stage->condenser_floor()));  // the floor includes nothing
  }
  EXPECT_TRUE(listed("near_fade", b.stage->coverslip()));
  EXPECT_TRUE(listed("presence", b.stage->condenser_floor()));
  broadcast.publish("life_time", 4.0f);
  // Reads the value back from the material itself, so the lists are shown to hold the stage's own
  // materials.
  EXPECT_EQ(std::get<float>(material(b.stage->housing())->get_parameter("life_time")), 4.0f);
}

class OpticalStageRender : public test::ShowcaseRender {};

TEST_F(OpticalStageRender, IncludesAndStageShadersBuildThroughEgl) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  const std::string package = t.tree().paths().package_dir();
  for (const char* code : {Stage::BRASS, Stage::GLASS, Stage::CONDENSER}) {
    // The package directory is passed along so that the `#include` lines in the code can be
    // resolved.
    const auto shader = Shader::from_code(code, package);
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
  }
  // All four include files at once, each function called in both stages it can be.
  const auto all = Shader::from_code(R"(shader_type spatial;
#define LIVING_BIOLOGICAL_FINISH
#include "showcase/living_scale/living_atmosphere"
#include "showcase/living_scale/crimson_tubulin"
#include "showcase/living_scale/living_membrane"
#include "showcase/living_scale/living_cryoem_surface"
#include "showcase/living_scale/living_atmosphere"
varying vec3 rest;
void vertex() {
  rest = VERTEX + bio_hash33(VERTEX) * 0.0 + vec3(bio_noised(VERTEX).x * 0.0);
}
void fragment() {
  vec3 n = relief_normal(VERTEX, NORMAL, bio_fbm2(rest).x, 0.01);
  float cavity = living_relief(rest, VERTEX, 0.1, 0.8, n);
  vec2 lobes = bio_globular_relief(rest, 40.0, VERTEX, cell_scale, 0.5, n);
  TubulinSurface tub = crimson_tubulin(UV, rest, TANGENT, BINORMAL, COLOR.r, COLOR.g, n);
  ALBEDO = bio_cavity_albedo(tub.color, cavity) + bio_thin_film(0.7, 400.0, 0.5) * lobes.x;
  BACKLIGHT = living_backlight(cavity, 0.4) + bio_sss_backlight(ALBEDO, vec3(1.0, 0.5, 0.3), cavity, 0.3) +
              tubulin_sheen(tub.color, tub.cleft, n, normalize(-VERTEX));
  ROUGHNESS = 0.5 + 0.1 * bio_filtered_grain(rest) + 0.1 * tub.dome + 0.1 * lobes.y +
              0.1 * bio_density_shell(n, VERTEX, 2.0) + 0.01 * (bio_flow_rotation() * rest).x;
  FOG = mix(living_fog(length(VERTEX)), cytoplasm_fog(length(VERTEX)), living_transmission(length(VERTEX)) * life_time);
  EMISSION = haze_color * haze_clear * haze_density + vec3(living_membrane_rim(n, VERTEX, 2.0));
}
)",
                                     package);
  ASSERT_TRUE(all->ok()) << all->error()->message;
  const gl::ShaderBuild built = gl->build_shader(*all);
  EXPECT_TRUE(built.ok) << built.message;
  // The includes declare the broadcast names once however often they come in.
  std::vector<std::string> names;
  // Names are gathered from the parsed shader. The source above brings in `living_atmosphere`
  // twice, so a second declaration of a uniform would be counted as 2 here.
  for (const auto& u : all->uniforms()) names.push_back(u.name);
  for (const char* name : {"cell_scale", "haze_color", "haze_clear", "haze_density", "life_time"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
}

TEST_F(OpticalStageRender, TheFloorLiesUnderTheHousing) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(64, 64), Color(0, 0, 0), 70));
  camera->look_at_from_position(Vec3(0, 0, 10), Vec3(0), Vec3(0, 1, 0));
  camera->make_current();
  auto* stage = t.tree().root()->make_child<Stage>();
  stage->build();
  const std::string dir = ORVANE_TEST_OUTPUT_DIR;
  ASSERT_EQ(fs::make_dirs(dir), Error::Ok);
  // These two pictures are saved for looking at, with no check on their pixels. Frame over 24
  // gives the clock in seconds, so frame 60 is drawn at 2.5.
  for (float frame : {0.0f, 60.0f}) {
    stage->animate(frame, frame / 24, Vec3(0, 0, 10), 1.0f);
    const Image img = draw();
    ASSERT_EQ(img.save_png(fs::join(dir, frame == 0 ? "optical_stage_0.png" : "optical_stage_60.png")), Error::Ok);
  }
  // Frame 20: the housing is low enough to show its shoulder over the floor.
  // The coverslip, drawn over both, stays out of the comparison.
  stage->animate(20, 1.0f, Vec3(0, 0, 10), 1.0f);
  // The layers are switched by hand only after the last `animate`, which sets the visibility of
  // the housing and the floor from the frame. The three draws that follow share one pose, so their
  // pixels can be compared one for one.
  stage->coverslip()->set_visible(false);
  const Image both = draw();
  stage->condenser_floor()->set_visible(false);
  const Image housing_only = draw();
  stage->condenser_floor()->set_visible(true);
  stage->housing()->set_visible(false);
  const Image floor_only = draw();
  int shoulder = 0, floor_seen = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Color h = housing_only.get_pixel(x, y), f = floor_only.get_pixel(x, y), c = both.get_pixel(x, y);
      // The view clears to black, so any light at all means that the layer drew there.
      if (f.r + f.g + f.b > 0.0f) ++floor_seen;
      // Where the opaque housing covers the floor, the floor shows nowhere.
      if (h.r + h.g + h.b > 0.0f && f.r + f.g + f.b > 0.0f) {
        ++shoulder;
        // The tolerance is one and a half steps of an 8-bit channel: rounding passes, a floor
        // showing through does not.
        ASSERT_TRUE(c.is_equal_approx(h, 1.5f / 255)) << x << "," << y;
      }
    }
  // Keeps the comparison above from passing on an empty overlap.
  EXPECT_GT(shoulder, 50);
  // The floor must also be seen where the housing does not reach.
  EXPECT_GT(floor_seen, shoulder);
}

}  // namespace
}  // namespace orv::shell
