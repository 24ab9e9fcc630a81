// The code-rain figure's contract toward the guide: what it accepts as an
// avatar, its seated library, its face weights and the shared look angles.
#include "shell/showcase/waterfall/figure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/waterfall/loom.h"
#include "tests/shell/showcase/waterfall/figure_scene.h"

namespace orv::shell {
namespace {

constexpr float kDeg = float(kPi / 180.0);

using test::FigureScene;

TEST(WaterfallFigure, AnAvatarNeedsItsClipsAHeadAndAtMost64Bones) {
  struct Case {
    const char* what;
    test::HumanoidBody humanoid;
    bool ok;
  };
  // The broken variants rely on the fixture's order: talking_04 is its last clip and bone 5 is its
  // head.
  test::HumanoidBody no_talk = test::figure_avatar();
  no_talk.clips.pop_back();
  test::HumanoidBody no_head = test::figure_avatar();
  no_head.bones[5].name = "Skull";
  test::HumanoidBody crowded = test::figure_avatar();
  // Twenty more bones under bone 0 bring the figure's avatar to the 69 named in the table, over
  // the limit of 64.
  for (int i = 0; i < 20; ++i) crowded.bones.push_back({"Extra" + std::to_string(i), 0, {0, 0.01f, 0}});
  for (const Case& c : {Case{"the figure's avatar", test::figure_avatar(), true}, Case{"no talking_04", no_talk, false},
                        Case{"no Head", no_head, false}, Case{"69 bones", crowded, false}}) {
    FigureScene s;
    EXPECT_EQ(s.build(c.humanoid), c.ok) << c.what;
  }
}

TEST(WaterfallFigure, ItIsScaledDressedAndSitsOnlyWithASeatedLibrary) {
  FigureScene s;
  const std::string lib = test::write_model(s.t.home(), "seated.glb", test::humanoid_gltf(test::seated_library(0.5)));
  test::HumanoidBody humanoid = test::figure_avatar();
  ASSERT_TRUE(s.build(humanoid, "", lib));
  EXPECT_TRUE(s.figure->has_seated_clips);
  // The library's contact height is scaled along with the model: 0.5 x 0.878 = 0.439.
  EXPECT_NEAR(s.figure->seat_contact_y, 0.5f * 0.878f, 1e-6f);
  auto* mesh = s.figure->find_descendant_of_type<MeshInstance>();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->material_override(), s.face);  // "Head_Mesh" wears the guide's material
  EXPECT_NEAR(mesh->parent_3d()->global_basis().get_scale().x, 0.878f, 1e-5f);
  ASSERT_TRUE(s.figure->loom && s.figure->loom->ink());
  EXPECT_EQ(value_as_int(s.figure->loom->ink()->get_parameter("shell_count")), 0);
  s.figure->set_seated(true);
  EXPECT_TRUE(s.figure->seated);
  const Skeleton3D& rig = *s.figure->rig;
  // Seated, the stream leaves from the tip of the left index finger as it is posed, taken to world
  // space through the skeleton; standing, it leaves from a fixed point.
  const Vec3 tip = rig.global_transform() * rig.bone_global_pose(rig.find_bone("LeftHandIndex3")).origin;
  EXPECT_TRUE(is_equal_approx(s.figure->stream_origin(), tip, 1e-5f));
  s.figure->set_seated(false);
  EXPECT_TRUE(is_equal_approx(s.figure->stream_origin(), Vec3(0.0f, 0.82f, 0.12f), 1e-5f));

  FigureScene plain;
  ASSERT_TRUE(plain.build(humanoid));
  EXPECT_FALSE(plain.figure->has_seated_clips);
  // Without seated clips the request is ignored and the figure goes on standing.
  plain.figure->set_seated(true);
  EXPECT_FALSE(plain.figure->seated);
}

TEST(WaterfallFigure, OutsideItsTrackOrWithoutOneTheJawTakesTheFallback) {
  FigureScene s;
  const std::string track = test::touch(fs::join(s.t.home(), "track.json"),
                                        R"({"fps": 10, "channels": ["jawOpen", "mouthSmileLeft"], "frames": [[0.2, 0.4], [0.4, 0.6]]})");
  ASSERT_TRUE(s.build(test::figure_avatar(), track));
  ASSERT_TRUE(s.figure->default_track());
  // 0.05 s is midway between the two frames, so the jaw is 0.3 and the smile 0.5. The fallback of
  // 0.7 is passed as well and must not show while the track covers the time.
  s.figure->tick(0.0, 0.05, nullptr, 0.0f, Vec3(0), 0.7f, true, true);
  EXPECT_NEAR(s.figure->face_weights().at("jawOpen"), 0.3f, 1e-6f);
  EXPECT_NEAR(s.figure->face_weights().at("mouthSmileLeft"), 0.5f, 1e-6f);
  // Past the end, live: every shape 0 and the jaw at the fallback.
  s.figure->tick(0.1, 0.3, nullptr, 0.0f, Vec3(0), 0.7f, true, true);
  EXPECT_NEAR(s.figure->face_weights().at("jawOpen"), 0.7f, 1e-6f);
  EXPECT_EQ(s.figure->face_weights().at("mouthSmileLeft"), 0.0f);
  auto* mesh = s.figure->find_descendant_of_type<MeshInstance>();
  // The jaw shape opens by the standing gain, at most 0.94.
  EXPECT_NEAR(mesh->blend_shape_value(mesh->find_blend_shape_by_name("jawOpen")), std::min(0.94f, 1.55f * 0.7f), 1e-6f);
  // Uniforms of the travel.
  s.figure->melt = 0.3f;
  s.figure->tick(0.2, -1.0, nullptr, 0.5f, Vec3(0), 0.0f, false, true);
  // Dissolve starts at a travel of 0.04 and takes 0.85 more to finish: (0.5 - 0.04) / 0.85, about
  // 0.54. The melt of 0.3 has no part in it.
  EXPECT_NEAR(*value_as_float(s.face->get_parameter("dissolve")), 0.46f / 0.85f, 1e-6f);
  EXPECT_NEAR(*value_as_float(s.face->get_parameter("melt")), 0.3f, 1e-6f);
  EXPECT_NEAR(*value_as_float(s.face->get_parameter("handoff")), 0.0f, 1e-6f);  // standing
  // reset restores the default track and clears melt, glance and nod.
  ArkitTrack line;
  line.fps = 30.0;
  // Replaces the current track only; the default loaded by build() is kept aside, which is what
  // lets reset() bring back its 10 frames a second.
  s.figure->set_arkit_track(line);
  EXPECT_EQ(s.figure->current_track()->fps, 30.0);
  s.figure->glance_toward(Vec3(1, 1, 1));
  s.figure->trigger_nod(4.0f);
  EXPECT_FLOAT_EQ(s.figure->nod_strength(), 1.5f);
  s.figure->reset();
  EXPECT_EQ(s.figure->melt, 0.0f);
  EXPECT_FALSE(s.figure->glancing());
  EXPECT_FALSE(s.figure->nodding());
  ASSERT_TRUE(s.figure->current_track());
  EXPECT_EQ(s.figure->current_track()->fps, 10.0);
}

TEST(WaterfallFigure, LookAnglesClampTo55DegreesOfYawAndPlus25Minus24OfPitch) {
  struct Case {
    Vec3 direction;
    float yaw_deg, pitch_deg;
  };
  // Positive pitch looks down. (-1, 0, -1) lies at -135 degrees and clamps to -55. The last row
  // stays inside the limits: atan(0.2) is 11.31 degrees, and 0.1 of height over a level distance
  // of 1.02 gives -5.6.
  for (const Case& c : {Case{Vec3(0, 0, 1), 0, 0}, Case{Vec3(1, 0, 0), 55, 0}, Case{Vec3(-1, 0, -1), -55, 0},
                        Case{Vec3(0, 10, 1), 0, -25}, Case{Vec3(0, -10, 1), 0, 24}, Case{Vec3(0.2f, 0.1f, 1), 11.31f, -5.6f}}) {
    const Vec2 a = WaterfallFigure::look_angles(c.direction);
    EXPECT_NEAR(a.x, c.yaw_deg * kDeg, 1e-3f);
    EXPECT_NEAR(a.y, c.pitch_deg * kDeg, 1e-3f);
  }
}


TEST(WaterfallFigure, ABuildThatFailsLeavesNothingUnderTheFigure) {
  struct Case {
    const char* what;
    test::HumanoidBody avatar;
    bool ok;
  };
  test::HumanoidBody bare = test::code_rain_avatar();
  // With neither bones nor clips the file still holds an avatar, but there is nothing to pose.
  bare.bones.clear();
  bare.clips.clear();
  test::HumanoidBody crowded = test::code_rain_avatar();
  while (crowded.bones.size() < 65) crowded.bones.push_back({"Extra" + std::to_string(crowded.bones.size()), 0, {0, 0.01f, 0}});
  test::HumanoidBody no_player = test::code_rain_avatar();
  // Without clips the avatar brings no animation player, a different refusal from a player that
  // lacks only talking_04.
  no_player.clips.clear();
  test::HumanoidBody no_talk = test::code_rain_avatar();
  no_talk.clips.pop_back();
  test::HumanoidBody no_head = test::code_rain_avatar();
  no_head.bones[5].name = "Skull";
  // Filled to exactly 64 bones, the largest rig accepted; `crowded` has one more and is refused.
  test::HumanoidBody full64 = test::code_rain_avatar();
  while (full64.bones.size() < 64) full64.bones.push_back({"Extra" + std::to_string(full64.bones.size()), 0, {0, 0.01f, 0}});
  for (const Case& c : {Case{"0 bones", bare, false}, Case{"65 bones", crowded, false}, Case{"no player", no_player, false},
                        Case{"no talking_04", no_talk, false}, Case{"no Head", no_head, false},
                        Case{"64 bones", full64, true}, Case{"the full avatar", test::code_rain_avatar(), true}}) {
    FigureScene s;
    EXPECT_EQ(s.build(c.avatar), c.ok) << c.what;
    // A refused build must take away whatever it had already added, so the figure has no children
    // and no loom; a successful one has both.
    EXPECT_EQ(s.figure->child_count() > 0, c.ok) << c.what;
    EXPECT_EQ(s.figure->loom != nullptr, c.ok) << c.what;
  }
}

TEST(WaterfallFigure, EveryPieceWearsTheMaterialOfItsPart) {
  struct Case {
    const char* mesh;
    int part;
    const char* shader;  // "" for the guide's own material
    int priority;
  };
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  const WaterfallFigure& f = *s.figure;
  // Finds a piece by its exact name, or gives null, so each use asserts the result before reading
  // through it.
  auto piece = [&f](const std::string& name) -> MeshInstance* {
    for (MeshInstance* m : f.pieces())
      if (m->name() == name) return m;
    return nullptr;
  };
  // The expected shader is read from the guide's own material, so "core" rows must share that very
  // shader object, not merely an equal one.
  const std::shared_ptr<Shader> core = s.face->shader();
  // Watch_Mesh shares part 1 with the outfit. The two "lids" pieces must have a shader other than
  // the core one, and the pieces around the eyes carry the highest priorities, 2 to 4.
  for (const Case& c : {Case{"Head_Mesh", 0, "", 1}, Case{"avaturn_look_0", 1, "core", 0}, Case{"avaturn_hair_0", 2, "core", 0},
                        Case{"avaturn_hair_1", 2, "core", 0}, Case{"Body_Mesh", 3, "core", 0}, Case{"Eye_Mesh", 4, "core", 2},
                        Case{"Eyelash_Mesh", 5, "lids", 4}, Case{"Teeth_Mesh", 6, "core", 0}, Case{"Tongue_Mesh", 7, "core", 0},
                        Case{"avaturn_shoes_0", 8, "core", 0}, Case{"EyeAO_Mesh", 9, "lids", 3}, Case{"Watch_Mesh", 1, "core", 0}}) {
    MeshInstance* m = piece(c.mesh);
    ASSERT_TRUE(m) << c.mesh;
    auto mat = std::dynamic_pointer_cast<ShaderMaterial>(m->material_override());
    ASSERT_TRUE(mat) << c.mesh;
    // The head wears the very material object the guide passed in, so what the guide sets on it
    // reaches the head directly. The empty string has to be tested first, since the last branch
    // would take it for a lids piece.
    if (std::string(c.shader).empty()) EXPECT_EQ(mat, s.face) << c.mesh;
    else if (std::string(c.shader) == "core") EXPECT_EQ(mat->shader(), core) << c.mesh;
    else EXPECT_NE(mat->shader(), core) << c.mesh;
    EXPECT_EQ(value_as_int(mat->get_parameter("part")), c.part) << c.mesh;
    EXPECT_EQ(mat->render_priority(), c.priority) << c.mesh;
    EXPECT_TRUE(value_as_texture(mat->get_parameter("glyph_sheet"))) << c.mesh;
    EXPECT_FLOAT_EQ(m->extra_cull_margin(), 1.0f) << c.mesh;
    EXPECT_EQ(m->cast_shadow(), ShadowCasting::Off) << c.mesh;
    EXPECT_TRUE(m->is_visible()) << c.mesh;
    // The materials list is how per-tick uniforms are checked elsewhere, so a material left out of
    // it would go unnoticed there.
    EXPECT_NE(std::find(f.materials().begin(), f.materials().end(), mat), f.materials().end()) << c.mesh;
    // Only the hair's imported material had a picture.
    EXPECT_EQ(value_as_texture(mat->get_parameter("pigment")) != nullptr, c.part == 2) << c.mesh;
  }
  for (const char* shades : {"MatrixShades_Lens", "MatrixShades_Frame"}) {
    ASSERT_TRUE(piece(shades));
    // The shades stay among the pieces but are hidden and keep their own material.
    EXPECT_FALSE(piece(shades)->is_visible()) << shades;
    EXPECT_EQ(piece(shades)->material_override(), nullptr) << shades;
  }
  // As many as the table has rows; the hidden shades add none.
  EXPECT_EQ(f.materials().size(), 12u);
  EXPECT_TRUE(value_as_texture(f.loom->ink()->get_parameter("glyph_sheet")));
  // The order matters: left foot first, then right.
  EXPECT_EQ(f.feet, (std::vector<int>{f.rig->find_bone("LeftFoot"), f.rig->find_bone("RightFoot")}));
}

TEST(WaterfallFigure, TheOutfitsClothCoordinatesWrapTheLegsAndSpanTheChest) {
  struct Case {
    Vec3 p;
    Vec2 uv;
  };
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  MeshInstance* outfit = nullptr;
  for (MeshInstance* m : s.figure->pieces())
    if (m->name() == "avaturn_look_0") outfit = m;
  ASSERT_TRUE(outfit);
  const SurfaceArrays& a = outfit->mesh()->surface(0)->arrays;
  // The second coordinates are indexed by vertex together with the positions, so the loops below
  // need equal lengths.
  ASSERT_EQ(a.uv2s.size(), a.positions.size());
  // Recomputed: around = leg + 0.104 atan2(x - leg, max(0.018, z + 0.044)),
  // blended into x + 0.21 z from 0.85 to 1.11 m.
  const float low_leg = 0.095f + 0.104f * std::atan2(0.2f - 0.095f, 0.1f + 0.044f);
  // The second coordinate is simply the height. A point on the centre line stays at 0, the two
  // legs mirror each other, and at 1.4 m, above the blend, only the chest formula counts: 0.22 +
  // 0.21 x 0.1 = 0.241.
  for (const Case& c : {Case{{0.0f, 0.8f, 0.12f}, {0.0f, 0.8f}}, Case{{0.2f, 0.1f, 0.1f}, {low_leg, 0.1f}},
                        Case{{-0.2f, 0.1f, 0.1f}, {-low_leg, 0.1f}}, Case{{0.22f, 1.4f, 0.1f}, {0.22f + 0.021f, 1.4f}}}) {
    bool found = false;
    for (std::size_t i = 0; i < a.positions.size(); ++i) {
      // Vertices are found by position, so the test does not depend on their order in the mesh,
      // and every vertex sharing that position is checked.
      if (!is_equal_approx(a.positions[i], c.p, 1e-5f)) continue;
      found = true;
      EXPECT_NEAR(a.uv2s[i].x, c.uv.x, 1e-5f) << c.p.x << "," << c.p.y;
      EXPECT_NEAR(a.uv2s[i].y, c.uv.y, 1e-5f) << c.p.x << "," << c.p.y;
    }
    EXPECT_TRUE(found) << c.p.x << "," << c.p.y;
  }
}

TEST(WaterfallFigure, TheSeatContactComesFromTheLibraryAndSeatingNeedsItsClips) {
  struct Case {
    const char* what;
    std::optional<double> contact;
    float seat_contact_y;
    float seated_height;
  };
  // A library without metadata falls back to 0.38632 m but can still be sat with, so the negative
  // contact counts as having a value. With no library the same height is reported, yet the figure
  // neither sits nor moves.
  for (const Case& c : {Case{"no library", std::nullopt, 0.38632f, 0.0f}, Case{"no metadata", -1.0, 0.38632f, -0.38632f},
                        Case{"0.5 m", 0.5, 0.439f, -0.439f}}) {
    FigureScene s;
    ASSERT_TRUE(s.build_code_rain(c.contact)) << c.what;
    EXPECT_NEAR(s.figure->seat_contact_y, c.seat_contact_y, 1e-5f) << c.what;
    s.figure->set_seated(true);
    EXPECT_EQ(s.figure->seated, c.contact.has_value()) << c.what;
    // Sitting lowers the model by the contact height, which brings the point that touches the seat
    // level with the figure's origin.
    EXPECT_NEAR(s.figure->model()->position().y, c.seated_height, 1e-5f) << c.what;
    s.figure->set_seated(false);
    EXPECT_EQ(s.figure->model()->position().y, 0.0f) << c.what;
  }
}

TEST(WaterfallFigure, GatheringGroundingAndDissolveFollowTheClockAndTheTravel) {
  struct Case {
    double t;
    float melt, travel;
    float gathered, grounding, dissolve;
  };
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  // Grounding rises while `gathered` goes from 0.55 to 0.96 and falls again while the fade goes
  // from 0.18 to 0.6. `gathered` itself is the clock times 24 / 22, held at 1 from 22 / 24 s,
  // about 0.917 s.
  auto ground = [](double t, double fade) {
    const double g = std::clamp(t * 24.0 / 22.0, 0.0, 1.0);
    return float(smoothstep(0.55, 0.96, g) * (1.0 - smoothstep(0.18, 0.6, fade)));
  };
  // The times sit at the edges: 0.504 s gathers to 0.5498, just short of 0.55, so grounding is
  // still 0, and 0.88 s gives 0.96, where it reaches 1. Melt and travel both fade the grounding,
  // but only travel dissolves: 0.04 gives 0 and 0.89 gives 0.85 / 0.85 = 1.
  for (const Case& c : {Case{0.3, 0, 0, 0.3f * 24 / 22, 0, 0}, Case{0.504, 0, 0, 0.5498f, 0, 0},
                        Case{0.7, 0, 0, 0.7f * 24 / 22, ground(0.7, 0), 0}, Case{0.88, 0, 0, 0.96f, 1, 0},
                        Case{22.0 / 24.0, 0, 0, 1, 1, 0}, Case{5.0, 0, 0.04f, 1, 1, 0},
                        Case{5.0, 0.18f, 0, 1, 1, 0}, Case{5.0, 0, 0.3f, 1, ground(5, 0.3), 0.26f / 0.85f},
                        Case{5.0, 0.6f, 0, 1, 0, 0}, Case{5.0, 0, 0.89f, 1, 0, 1}}) {
    // One figure serves all the rows, and their clock values do not always rise, so each starts
    // from a reset. Melt is set afterwards because reset() clears it.
    s.figure->reset();
    s.figure->melt = c.melt;
    s.figure->tick(c.t, -1.0, nullptr, c.travel, Vec3(0.0f), 0.0f, false, true);
    for (const auto& m : s.figure->materials()) {
      EXPECT_NEAR(*value_as_float(m->get_parameter("gathered")), c.gathered, 1e-4f) << c.t;
      EXPECT_NEAR(*value_as_float(m->get_parameter("dissolve")), c.dissolve, 1e-5f) << c.travel;
      EXPECT_NEAR(*value_as_float(m->get_parameter("effect_time")), float(c.t), 1e-5f);
    }
    EXPECT_NEAR(s.figure->grounding, c.grounding, 1e-4f) << c.t << " " << c.melt << " " << c.travel;
    EXPECT_NEAR(*value_as_float(s.figure->loom->ink()->get_parameter("gathered")), c.gathered, 1e-4f) << c.t;
  }
}

TEST(WaterfallFigure, ItsFramesFollowTheBodyAndTheSeat) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain(0.5));
  s.body->set_position(Vec3(2.0f, 0.45f, -1.0f));
  // A quarter turn about y takes the body's +z to the world's +x and its +x to the world's -z; the
  // directions expected below all follow from this.
  s.body->set_rotation(Vec3(0.0f, float(kPi / 2.0), 0.0f));
  s.figure->set_seated(true);
  s.figure->tick(1.0, -1.0, nullptr, 0.25f, Vec3(0.0f), 0.0f, false, true);
  const ShaderMaterial& m = *s.figure->materials().front();
  // The key light turns with the figure: (-0.28, 0.44, 0.86) seen from a body facing +x.
  const Vec3 key = normalized(Vec3(0.86f, 0.44f, 0.28f));
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(m.get_parameter("key_world")), key, 1e-5f));
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(s.figure->loom->ink()->get_parameter("key_world")), key, 1e-5f));
  // Seated, the handoff follows the travel; a standing figure keeps it at 0 whatever the travel.
  EXPECT_NEAR(*value_as_float(m.get_parameter("handoff")), 0.25f, 1e-6f);
  // The stance frame's origin lies seat_contact_y + 0.4 m below the seat top.
  const glm::mat4 to_stance = *value_as_mat4(m.get_parameter("world_to_stance"));
  // The seated model lies 0.439 m below the body and the stance origin 0.4 m below that, at a
  // height of 0.45 - 0.839 = -0.389.
  const glm::vec4 floor = to_stance * glm::vec4(2.0f, 0.45f - 0.439f - 0.4f, -1.0f, 1.0f);
  EXPECT_TRUE(is_equal_approx(Vec3(floor), Vec3(0.0f), 1e-5f));
  // One metre further along the world's +x, the way the body faces, has to be one metre along +z
  // in the stance frame.
  const glm::vec4 ahead = to_stance * glm::vec4(3.0f, 0.45f - 0.839f, -1.0f, 1.0f);
  EXPECT_TRUE(is_equal_approx(Vec3(ahead), Vec3(0.0f, 0.0f, 1.0f), 1e-5f));
  // The head's present pose maps to its rest frame.
  const Skeleton3D& rig = *s.figure->rig;
  const Transform3D head = rig.global_transform() * rig.bone_global_pose(s.figure->_head);
  const glm::mat4 rest_head = *value_as_mat4(m.get_parameter("world_to_rest_head"));
  // A point 0.1 m up the posed head goes to the same point on the head at rest, so whatever is
  // laid out in the rest frame stays fixed to the head as it moves.
  const Vec3 at = Vec3(rest_head * glm::vec4(head * Vec3(0.0f, 0.1f, 0.0f), 1.0f));
  EXPECT_TRUE(is_equal_approx(at, rig.bone_global_rest(s.figure->_head) * Vec3(0.0f, 0.1f, 0.0f), 1e-4f));
  // The loom's wind and ground.
  const ShaderMaterial& ink = *s.figure->loom->ink();
  // The figure's left is its own +x reversed by the shader's convention, which after the quarter
  // turn is the world's +z, while its depth is the way it faces, +x.
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("wind_left")), Vec3(0.0f, 0.0f, 1.0f), 1e-5f));
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("wind_depth")), Vec3(1.0f, 0.0f, 0.0f), 1e-5f));
  // The loom stands 0.05 m below the lowered model, at 0.45 - 0.439 - 0.05 = -0.039.
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(ink.get_parameter("loom_origin")), Vec3(2.0f, 0.45f - 0.439f - 0.05f, -1.0f), 1e-5f));
}

TEST(WaterfallFigure, LiveClipsCrossfadeByStateAndJumpAfterAGap) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  AnimationPlayer& player = *s.figure->player();
  auto tick = [&](double t, bool speaking) { s.figure->tick(t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, speaking, true); };
  tick(3.3, false);  // the first step jumps into the idle clip at the clock
  EXPECT_EQ(player.current_animation(), "standing_idle");
  EXPECT_FALSE(player.is_blending());
  // The fixture's clips run for 2 s, so a clock of 3.3 s falls at 1.3 s in the loop.
  EXPECT_NEAR(player.current_animation_position(), std::fmod(3.3, 2.0), 1e-6);
  tick(3.4, true);
  EXPECT_EQ(player.current_animation(), "talking_01");
  // The fade into talking takes 0.42 s and counts from the tick before the change: 0.1 s in at 3.4
  // and 0.3 s in at 3.6. By 3.85 it has had 0.45 s and is over.
  EXPECT_NEAR(player.blend_weight("talking_01"), 0.1 / 0.42, 1e-4);
  tick(3.6, true);
  EXPECT_NEAR(player.blend_weight("talking_01"), 0.3 / 0.42, 1e-4);
  tick(3.85, true);  // a step of 0.25 s still plays on
  EXPECT_FALSE(player.is_blending());
  tick(3.95, false);
  EXPECT_EQ(player.current_animation(), "standing_idle");
  // Going back to idle is slower, 0.58 s, so the same 0.1 s gives a smaller weight than it does
  // into talking.
  EXPECT_NEAR(player.blend_weight("standing_idle"), 0.1 / 0.58, 1e-4);
  // More than 0.25 s later the step jumps: no crossfade, straight to the clock.
  tick(4.21, true);
  EXPECT_EQ(player.current_animation(), "talking_01");
  EXPECT_FALSE(player.is_blending());
  EXPECT_NEAR(player.current_animation_position(), std::fmod(4.21, 2.0), 1e-6);
  tick(4.1, true);  // backwards jumps too
  EXPECT_NEAR(player.current_animation_position(), std::fmod(4.1, 2.0), 1e-6);
}

TEST(WaterfallFigure, TheGustHoldsThePoseTimeWithin17HundredthsOfTheMelt) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  double t = 0.0;
  for (; t < 1.0; t += 0.01) s.figure->tick(t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, true);
  // The loop adds 0.01 once more after its last tick, so the last clock value the figure saw is t
  // - 0.01; without melt the pose time equals it.
  EXPECT_NEAR(s.figure->pose_time(), t - 0.01, 1e-9);
  const double t0 = t;
  s.figure->melt = 0.2f;
  double last = 0.0;
  for (; t < t0 + 3.0; t += 0.01) {
    s.figure->tick(t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, true);
    // While melting, the pose time still moves forward but may gain no more than 0.17 s on t0,
    // however long the gust lasts.
    ASSERT_LE(s.figure->pose_time(), t0 + 0.17);
    ASSERT_GE(s.figure->pose_time(), last);
    last = s.figure->pose_time();
  }
  // Three seconds are enough for it to come to rest at the limit, so this also rules out a pose
  // that froze too early.
  EXPECT_NEAR(last, t0 + 0.17, 1e-6);
  // Melt back at 0 ends the gust.
  s.figure->melt = 0.0f;
  s.figure->tick(t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, true);
  // The pose time returns to the clock in a single tick, with nothing left over from the time it
  // was held back.
  EXPECT_EQ(s.figure->pose_time(), t);
}

TEST(WaterfallFigure, TheFixedTimelineCrossfadesIntoTheSecondTalkAt362Seconds) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  AnimationPlayer& player = *s.figure->player();
  auto tick = [&](double t) { s.figure->tick(t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, false); };
  tick(4.0);
  // talking_01 at 1.33 + 3.62 = 4.95 s (mod its 2 s), then 0.38 s into the
  // 0.64 s fade toward talking_04, which started 1.29 s in.
  EXPECT_EQ(player.current_animation(), "talking_04");
  // 4.0 - 3.62 = 0.38 s since the second talk began at 1.29, so it stands at 1.67 s. The two
  // weights add up to 1: about 0.594 for talking_04 and 0.406 for talking_01.
  EXPECT_NEAR(player.current_animation_position(), 1.29 + 0.38, 1e-5);
  EXPECT_NEAR(player.blend_weight("talking_04"), 0.38 / 0.64, 1e-4);
  EXPECT_NEAR(player.blend_weight("talking_01"), 1.0 - 0.38 / 0.64, 1e-4);
  tick(4.1);
  EXPECT_NEAR(player.current_animation_position(), 1.29 + 0.48, 1e-5);
  // A smaller clock jumps back into the first talk.
  tick(3.0);
  // 3.0 s is before 3.62, so only the first talk may play, at 4.33 mod 2 = 0.33 s, with nothing
  // left of the fade.
  EXPECT_EQ(player.current_animation(), "talking_01");
  EXPECT_FALSE(player.is_blending());
  EXPECT_NEAR(player.current_animation_position(), std::fmod(1.33 + 3.0, 2.0), 1e-5);
}

// The body on the first fixed tick, read off the spine that the talking
// clips turn about x, 0.1 rad (talking_01) and 0.15 rad (talking_04) over
// their 2 s: the first talk is put 1.33 s ahead of the clock, so at 3.62 s
// it stands at 4.95 mod 2 = 0.95 s, where the fade into the second begins.
TEST(WaterfallFigure, TheFirstFixedTickPutsTheFirstTalk133SecondsAheadOfTheClock) {
  struct Case {
    const char* name;
    double t;
    double angle;  // the spine's turn about x
  };
  // The share of talking_04 at 4 s, 0.59375.
  const double fade = 0.38 / 0.64;
  // The spine turns evenly through each 2 s clip, so its angle is the clip's full turn times
  // position / 2. At 4 s the mix is 0.40625 x 0.0665 + 0.59375 x 0.12525, about 0.101 rad.
  const Case cases[] = {
      {"at 1 s: talking_01 at 2.33 mod 2", 1.0, 0.1 * 0.33 / 2.0},
      {"at 3.62 s: talking_01 at 0.95, the fade not yet begun", 3.62, 0.1 * 0.95 / 2.0},
      // 0.38 s on both clips: talking_01 at 1.33, talking_04 at 1.29 + 0.38.
      {"at 4 s: 0.38 s into the fade", 4.0, (1.0 - fade) * 0.1 * 1.33 / 2.0 + fade * 0.15 * 1.67 / 2.0},
  };
  for (const Case& c : cases) {
    // A new figure for every row keeps the tick a first tick; a figure already running could reach
    // the same time by another path.
    FigureScene s;
    ASSERT_TRUE(s.build_code_rain()) << c.name;
    s.figure->tick(c.t, -1.0, nullptr, 0.0f, Vec3(0.0f), 0.0f, false, false);
    const int spine = s.figure->rig->find_bone("Spine");
    ASSERT_GE(spine, 0);
    const Quat q = s.figure->rig->bone_pose_rotation(spine);
    // Reading the angle from x and w alone is right only for a turn purely about x, so y and z are
    // checked to be 0 as well.
    EXPECT_NEAR(2.0 * std::atan2(double(q.x), double(q.w)), c.angle, 2e-4) << c.name;
    EXPECT_NEAR(q.y, 0.0f, 1e-5f) << c.name;
    EXPECT_NEAR(q.z, 0.0f, 1e-5f) << c.name;
  }
}

TEST(WaterfallFigure, SeatedTalkRaisesTheGestureAndOnlyTheGivingLineOffersTheHand) {
  struct Case {
    bool giving;
  };
  std::vector<Quat> forearms;
  for (const Case& c : {Case{false}, Case{true}}) {
    FigureScene s;
    ASSERT_TRUE(s.build_code_rain(0.5));
    s.figure->set_seated(true);
    // Chosen before the talk starts: true offers the hand, false gives the plain gesture.
    s.figure->begin_gesture(c.giving);
    const int forearm = s.figure->rig->find_bone("LeftForeArm");
    double t = s.run(0.0, 0.2, 0.01, true, nullptr, [](double) {});
    // Twenty ticks hold only 19 steps that count, as the first one jumps, so the mix is 0.19 /
    // 0.43, about 0.44.
    EXPECT_NEAR(s.figure->gesture_mix(), 0.19 / 0.43, 1e-6) << c.giving;  // the first step jumps
    t = s.run(t, 1.0, 0.01, true, nullptr, [](double) {});
    EXPECT_EQ(s.figure->gesture_mix(), 1.0);
    // The mix stops at 1 while the gesture's own clock runs on: 0.19 s plus another 1.0 s.
    EXPECT_NEAR(s.figure->gesture_time(), 1.19, 1e-6);
    // Sampled at the same clock and with the mix at 1 in both runs, so a difference between the
    // forearms can come only from `giving`.
    forearms.push_back(s.figure->rig->bone_pose_rotation(forearm));
    t = s.run(t, 0.28, 0.01, false, nullptr, [](double) {});
    // Once the talk stops the mix falls over 0.56 s, so 0.28 s later it is half gone.
    EXPECT_NEAR(s.figure->gesture_mix(), 1.0 - 0.28 / 0.56, 1e-6);
    (void)s.run(t, 0.4, 0.01, false, nullptr, [](double) {});
    EXPECT_EQ(s.figure->gesture_mix(), 0.0);
    // With the mix back at 0 the gesture's clock is set back too, so the next talk starts the
    // gesture from its beginning.
    EXPECT_EQ(s.figure->gesture_time(), 0.0);
  }
  EXPECT_FALSE(forearms[0].is_equal_approx(forearms[1]));
}


TEST(WaterfallFigure, ItReadsBuffersOnlyFromItsOwnFolderAndRefusesBrokenTracks) {
  struct Case {
    const char* uri;
    bool ok;
  };
  const test::GltfFixture g = test::humanoid_gltf(test::code_rain_avatar());
  for (const Case& c : {Case{"avatar.bin", true}, Case{"../avatar.bin", false}, Case{"/tmp/avatar.bin", false},
                        Case{"file:avatar.bin", false}}) {
    FigureScene s;
    const std::string dir = fs::join(s.t.home(), "models");
    test::touch(fs::join(dir, "avatar.bin"), g.bin);
    // A second good copy one folder up makes "../avatar.bin" point at a file that exists, so the
    // refusal has to come from the path and not from a failed read.
    test::touch(fs::join(s.t.home(), "avatar.bin"), g.bin);
    const std::string path = test::touch(fs::join(dir, "avatar.gltf"), g.gltf(c.uri));
    EXPECT_EQ(s.figure->build(path, "", s.face), c.ok) << c.uri;
  }
  // A track that is not an object, or has a broken field, leaves the default track empty.
  for (const char* text : {"[1, 2]", R"({"fps": -3, "channels": ["jawOpen"], "frames": [[0.5]]})", "not json"}) {
    FigureScene s;
    const std::string track = test::touch(fs::join(s.t.home(), "track.json"), text);
    // A broken track does not fail the build; the figure simply speaks without one, and its jaw
    // takes the fallback, 1.55 x 0.4 = 0.62.
    ASSERT_TRUE(s.build(test::code_rain_avatar(), track)) << text;
    EXPECT_FALSE(s.figure->default_track()) << text;
    s.figure->tick(1.0, 0.1, nullptr, 0.0f, Vec3(0.0f), 0.4f, true, true);
    EXPECT_NEAR(s.figure->voice(), 1.55f * 0.4f, 1e-6f) << text;
  }
}


TEST(WaterfallFigure, OnTheFixedTimelineTheHeadLeansTowardTheViewerAndHoldsItDuringTheGust) {
  FigureScene s;
  ASSERT_TRUE(s.build_code_rain());
  auto* camera = s.t.tree().root()->make_child<Camera>("Camera");
  Skeleton3D& rig = *s.figure->rig;
  const int head = s.figure->_head;
  const Quat rest = rig.bone_rest(head).basis.get_rotation_quat();
  // The head's own turn about y: the rest rotation is taken out first, then the angle is read from
  // the y and w parts.
  auto bias = [&] {
    const Quat turn = rest.inverse() * rig.bone_pose_rotation(head);
    return 2.0f * std::atan2(turn.y, turn.w);
  };
  auto tick = [&](double t) { s.figure->tick(t, -1.0, camera, 0.0f, Vec3(0.0f), 0.0f, false, false); };
  struct Case {
    Vec3 camera;
    float bias;
  };
  // 0.22 of the viewer's bearing in the head's frame, at most 0.16 rad.
  const Vec3 head_at = rig.global_transform() * rig.bone_global_pose(head).origin;
  // atan2(0.3, 2) is about 0.149 rad, and 0.22 of it about 0.033, well inside the limit of 0.16.
  const float bearing = std::atan2(0.3f, 2.0f);
  // At 5 m to the side the bearing is about 1.47 rad, and 0.22 of it, 0.32, is cut to 0.16. A
  // viewer straight behind gets no lean at all, where cutting a bearing of pi would have given
  // 0.16.
  for (const Case& c : {Case{head_at + Vec3(0.3f, 0.0f, 2.0f), 0.22f * bearing}, Case{head_at + Vec3(5.0f, 0.0f, 0.5f), 0.16f},
                        Case{head_at + Vec3(-5.0f, 0.0f, 0.5f), -0.16f}, Case{head_at + Vec3(0.0f, 0.0f, -2.0f), 0.0f}}) {
    camera->set_position(c.camera);
    // The lean must not add up from tick to tick, so three ticks have to leave the same angle as
    // one.
    for (double t : {1.0, 1.02, 1.04}) tick(t);  // one lean, however many ticks
    EXPECT_NEAR(bias(), c.bias, 2e-3f) << c.camera.x << "," << c.camera.z;
    // Drops the lean and goes back to the start, since the next row begins again at 1.0 s.
    s.figure->reset();
  }
  // A gust keeps the lean it began with.
  camera->set_position(head_at + Vec3(5.0f, 0.0f, 0.5f));
  tick(2.0);
  s.figure->melt = 0.3f;
  tick(2.02);
  // The viewer crosses to the other side during the gust. The lean has to stay at +0.16 until melt
  // is 0 again, and then goes over to -0.16.
  camera->set_position(head_at + Vec3(-5.0f, 0.0f, 0.5f));
  tick(2.04);
  EXPECT_NEAR(bias(), 0.16f, 2e-3f);
  s.figure->melt = 0.0f;
  tick(2.06);
  EXPECT_NEAR(bias(), -0.16f, 2e-3f);
}

}  // namespace
}  // namespace orv::shell

namespace orv::shell {
namespace {

// The live figure's breathing and sway turn its spine, its prosody bends
// the upper spine while it speaks, and its listening tilt rolls its head:
// each recomputed from its waves at the pose time. Every tick here comes
// after a gap, so the voice's cadence stands at 1 speaking and 0 silent.
TEST(WaterfallFigure, BreathSwayProsodyAndTheListeningTiltFollowThePoseTime) {
  FigureScene s;
  test::HumanoidBody avatar = test::code_rain_avatar();
  // Clips that leave the spine alone, so its pose is the live turns only.
  for (auto& clip : avatar.clips) clip.bone = "LeftHand";
  ASSERT_TRUE(s.build(avatar));
  Skeleton3D& rig = *s.figure->rig;
  const int spine[3] = {rig.find_bone("Spine"), rig.find_bone("Spine1"), rig.find_bone("Spine2")};
  for (int b : spine) ASSERT_GE(b, 0);
  // A bone's rotation in the figure's frame.
  auto in_figure = [&](int bone) {
    // Taken to the figure's frame because the live turns are made about the figure's axes, not
    // about each bone's own.
    return (rig_frames::skeleton_to(rig, *s.figure) * rig.bone_global_pose(bone)).basis.orthonormalized().get_rotation_quat();
  };
  // The angle between two rotations; the absolute value makes q and -q count as equal, and the min
  // keeps rounding from pushing acos out of its range.
  auto angle = [](const Quat& a, const Quat& b) { return 2.0 * std::acos(std::min(1.0, std::abs(double(a.dot(b))))); };
  auto* camera = s.t.tree().root()->make_child<Camera>("Camera");
  camera->set_position(Vec3(0.0f, 1.6f, 2.0f));
  double t = 0.0;
  for (bool speaking : {false, true})
    for (double p : {1.3, 2.9}) {
      SCOPED_TRACE(testing::Message() << (speaking ? "speaking" : "silent") << " at " << p);
      t = p + (speaking ? 10.0 : 0.0);
      // The mouth's opening the prosody scales by is the one before the step.
      const double voice = s.figure->behaviour().voice_smooth;
      // No camera here: the spine takes part of the turn toward a viewer, which would mix with the
      // breathing and the sway.
      s.figure->tick(t, -1.0, nullptr, 0.0f, Vec3(0.0f), speaking ? 0.3f : 0.0f, speaking, true);
      const double breath = 0.008 * std::sin(kTau * 0.24 * t) + 0.002 * std::sin(kTau * 0.48 * t);
      const double sway = 0.009 * std::sin(0.61 * t) + 0.005 * std::sin(1.07 * t + 1.4);
      const double cadence = speaking ? 1.0 : 0.0;
      EXPECT_EQ(s.figure->behaviour().cadence, cadence);
      // Silent, the cadence of 0 removes this altogether; speaking, the waves are scaled by 0.4
      // plus 1.4 times the voice.
      const double prosody = (0.012 * std::sin(4.3 * t) + 0.008 * std::sin(7.1 * t + 0.6)) * cadence * (0.4 + 1.4 * voice);
      const Quat turned[3] = {in_figure(spine[0]), in_figure(spine[1]), in_figure(spine[2])};
      // The posed rotations are copied out above before this clears them. All three bones are
      // reset before any rest is read, because a parent's turn would otherwise show in its
      // children's.
      for (int b : spine) rig.reset_bone_pose(b);
      const Quat rest[3] = {in_figure(spine[0]), in_figure(spine[1]), in_figure(spine[2])};
      // Each bone turns in the figure's frame on top of its parent's turn.
      const Quat r0 = Quat::from_euler(Vec3(float(0.45 * breath), float(0.55 * sway), float(0.35 * sway)));
      // The first two bones share the sway between them, and their rolls have opposite signs, 0.35
      // and -0.25, so the second takes back most of the first one's tilt.
      const Quat r1 = Quat::from_euler(Vec3(float(0.85 * breath), float(0.65 * sway), float(-0.25 * sway)));
      const Quat r2 = Quat::from_euler(Vec3(float(breath + 0.45 * prosody), 0.0f, 0.0f));
      EXPECT_LT(angle(turned[0], r0 * rest[0]), 2e-4);
      // The product is read from the right: the lower bone's turn comes first and the upper one's
      // follows, both about the figure's axes. With the factors the other way round, the child
      // would turn about axes its parent had already tilted.
      EXPECT_LT(angle(turned[1], r1 * r0 * rest[1]), 2e-4);
      EXPECT_LT(angle(turned[2], r2 * r1 * r0 * rest[2]), 2e-4);
      // The turns are there to be seen: more than the tolerance.
      EXPECT_GT(angle(turned[0], rest[0]), 2e-3);

      // With the viewer there the head's roll is the listening tilt, a third
      // smaller while speaking.
      s.figure->tick(t + 1.0, -1.0, camera, 0.0f, Vec3(0.0f), speaking ? 0.3f : 0.0f, speaking, true);
      const double q = t + 1.0;
      // Speaking leaves 1 - 0.35 = 0.65 of the silent tilt.
      const double listen = (0.032 * std::sin(0.43 * q + 0.5) + 0.015 * std::sin(0.89 * q)) * (1.0 - 0.35 * cadence);
      EXPECT_NEAR(s.figure->behaviour().look_roll, listen, 1e-6);
      // Makes sure the chosen times do not fall where the wave crosses 0, since a roll that was
      // never applied would then pass as well.
      EXPECT_GT(std::abs(listen), 1e-3);
    }
}

}  // namespace
}  // namespace orv::shell
