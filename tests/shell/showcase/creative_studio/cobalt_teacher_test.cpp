// The alabaster teacher: the stone figure when no model loads, the fitting
// and dressing of a rigged model, its lights, and its tick.
#include "shell/showcase/creative_studio/cobalt_teacher.h"

#include <gtest/gtest.h>

#include "engine/audio/sound_player.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/kit/portal_gate.h"
#include "tests/shell/showcase/guide_fixture.h"

namespace orv::shell {
namespace {

using Dress = CobaltTeacher::Dress;
using Key = CobaltTeacher::MaterialKey;
using test::HumanoidBody;

// The members initialise in the order they are declared, so the tree has to come first: the gate,
// cell, teacher and voice are all created inside it. The tree owns these nodes and the raw
// pointers only borrow them, which keeps them valid for as long as the scene lives. A test calls
// model() or sets the environment itself, then calls build(); a scene that does neither ends up
// with the stone figure.
struct TeacherScene {
  test::ShowcaseTree t;
  PortalGate* gate = t.tree().root()->add_child(std::make_unique<PortalGate>());
  Node3D* cell = t.tree().root()->make_child<Node3D>("Cell");
  CobaltTeacher* teacher = t.tree().root()->add_child(std::make_unique<CobaltTeacher>());
  SoundPlayer3D* voice = teacher->make_child<SoundPlayer3D>("TeachingVoice");
  const Vec3 target{-0.6f, 1.0f, 0.8f};

  TeacherScene() {
    cell->set_position(Vec3(-0.6f, 0.95f, 0.7f));
    voice->set_position(Vec3(0.0f, CobaltTeacher::HEIGHT - 0.07f, 0.0f));
  }
  // The file is written below the test's home folder and its path goes into the environment
  // variable, so this has to run before build() for the model to be considered. The name matters
  // when maps lie beside the model, because their file names start with the same stem.
  void model(const HumanoidBody& humanoid, const std::string& name = "muse.glb") {
    t.tree().os().set_env("ORVANE_ALABASTER_MODEL", test::write_model(t.home(), name, test::humanoid_gltf(humanoid)));
  }
  void build() { teacher->build(gate, cell, voice, target); }
};

// The height counts only when no surfaces are given. Otherwise the caller's vertices decide how
// tall the body is, so muse(1.8f, body) is 1.8 m tall only if body itself spans 1.8 m in y.
HumanoidBody muse(float height, std::vector<HumanoidBody::Surface> surfaces = {}) {
  HumanoidBody s;
  s.bones = test::standard_bones();
  s.surfaces = surfaces.empty() ? test::body_surfaces(height) : std::move(surfaces);
  return s;
}

// No model is named here, so build() must fall back to the stone figure and still provide a
// fingertip and materials.
TEST(CobaltTeacher, WithoutAModelTheStoneFigureStandsAndPoints) {
  TeacherScene s;
  s.build();
  ASSERT_TRUE(s.teacher->stone_figure());
  EXPECT_EQ(s.teacher->actor->name(), "StoneFigure");
  // The fingertip sits 0.365 m from the elbow toward the target.
  const Vec3 elbow(-0.22f, 1.02f, 0.11f);
  // The target lies (-0.38, -0.02, 0.69) from the elbow, a distance of about 0.788 m. The unit
  // direction is therefore about (-0.482, -0.025, 0.876), and the fingertip lands near (-0.396,
  // 1.011, 0.430).
  const Vec3 d = normalized(s.target - elbow);
  EXPECT_TRUE(is_equal_approx(s.teacher->fingertip->position(), elbow + d * 0.365f, 1e-5f));
  EXPECT_EQ(s.teacher->fingertip->name(), "RightIndexTip");
  // One material per shader, plain, each registered once with the gate.
  const auto& materials = s.teacher->materials();
  ASSERT_EQ(materials.size(), 3u);
  EXPECT_EQ(s.gate->registered_count(), 3);
  for (Dress dress : {Dress::Stone, Dress::Hair, Dress::Silk}) {
    // The lookup uses the whole key, so a material that wrongly claimed masks, baked maps or a
    // mouth interior would not be found, even if its dress were right.
    const auto it = materials.find(Key{dress, false, false, 0});
    ASSERT_NE(it, materials.end());
    EXPECT_EQ(value_as_bool(it->second->get_parameter("portal_clip")), true);
    EXPECT_EQ(value_as_bool(it->second->get_parameter("use_baked_maps")), false);
  }
  EXPECT_EQ(materials.at(Key{Dress::Stone, false, false, 0})->resource_name(), "alabaster_stone");
  EXPECT_EQ(materials.at(Key{Dress::Silk, false, false, 0})->resource_name(), "gossamer_silk");
  // The stone shader sees the cell and the fingertip.
  const auto stone = materials.at(Key{Dress::Stone, false, false, 0});
  // The shader parameters hold world positions, so they are compared with global positions rather
  // than with the nodes' local ones.
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(stone->get_parameter("cell_world_pos")), s.cell->global_position()));
  EXPECT_TRUE(is_equal_approx(*value_as_vec3(stone->get_parameter("fingertip_world_pos")),
                              s.teacher->fingertip->global_position()));
}

// This covers the fixed settings of the three lights, then what a tick changes on them, and last
// what a tick must leave alone while the teacher is hidden. The order matters, since the hidden
// part overwrites the candle's energy.
TEST(CobaltTeacher, ItsLightsStandAsTheTableSaysAndTheCandleFlickers) {
  TeacherScene s;
  s.build();
  auto* back = dynamic_cast<Light*>(s.teacher->find_child("MuseBackCandle"));
  auto* key = dynamic_cast<Light*>(s.teacher->find_child("MuseDeskWarmKey"));
  auto* bounce = dynamic_cast<Light*>(s.teacher->find_child("CellCyanBounce"));
  ASSERT_TRUE(back && key && bounce);
  EXPECT_EQ(back->kind(), Light::Kind::Spot);
  EXPECT_FLOAT_EQ(back->spot_angle, 26.0f);
  EXPECT_FLOAT_EQ(back->range, 1.05f);
  // A light shines along its own negative z axis, so the third basis column is negated before it
  // is compared with the wanted direction.
  EXPECT_TRUE(is_equal_approx(-back->basis()[2], normalized(Vec3(0.22f, -0.01f, 0.48f)), 1e-5f));
  EXPECT_TRUE(key->shadow_enabled);
  EXPECT_FLOAT_EQ(key->size, 0.22f);
  EXPECT_FLOAT_EQ(key->energy, 0.13f);
  EXPECT_FALSE(bounce->shadow_enabled);
  // The lights are confined to the studio layer and add nothing to volumetric fog. A new light
  // that misses either setting would show outside the studio or in its haze.
  for (Light* l : {back, key, bounce}) {
    EXPECT_EQ(l->cull_mask(), CobaltTeacher::STUDIO_LAYER);
    EXPECT_EQ(l->volumetric_fog_energy, 0.0f);
  }
  // Both trackers start on the wrong side of the expected band, so the first tick replaces them.
  // The 2000 ticks of 0.0137 s cover about 27 s of flicker.
  float low = 10.0f, high = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    s.teacher->tick_material(0.0137, s.target, 0.0f);
    low = std::min(low, back->energy);
    high = std::max(high, back->energy);
    // The band is 1.15 plus or minus 3 percent: 1.15 * 0.03 = 0.0345, which gives 1.1155 to
    // 1.1845. The small margin only absorbs float rounding.
    ASSERT_GE(back->energy, 1.1155f - 1e-5f);
    ASSERT_LE(back->energy, 1.1845f + 1e-5f);
  }
  // Staying inside the band is not enough, as a steady light would do that too. The flicker must
  // also come within 0.0095 of each end.
  EXPECT_LT(low, 1.125f);
  EXPECT_GT(high, 1.175f);
  // The cell light follows the cell.
  s.cell->set_position(Vec3(0.3f, 1.1f, 0.5f));
  // The cell was moved after build(), so a position copied once at build time would fail here. The
  // tick has to read the cell again.
  s.teacher->tick_material(0.016, s.target, 0.0f);
  EXPECT_TRUE(is_equal_approx(bounce->global_position(), Vec3(0.3f, 1.1f, 0.5f)));
  // A hidden teacher keeps its clock, lights and pose.
  back->energy = 3.0f;
  const double clock = s.teacher->time();
  s.teacher->hide();
  s.teacher->tick_material(1.0, s.target, 0.0f);
  EXPECT_EQ(s.teacher->time(), clock);
  EXPECT_EQ(back->energy, 3.0f);
}

TEST(CobaltTeacher, AModelIsFittedToItsHeightWithTheBoundsBottomCentreOnTheOrigin) {
  TeacherScene s;
  // 1.8 m tall, off centre by (0.4, 0.1, -0.3).
  std::vector<HumanoidBody::Surface> body = {
      {"alabaster_body", {{0.2f, 0.1f, -0.4f}, {0.6f, 0.1f, -0.2f}, {0.4f, 1.9f, -0.3f}}, false}};
  // The bounds run from 0.2 to 0.6 in x, 0.1 to 1.9 in y and -0.4 to -0.2 in z. The fit must undo
  // the offset as well as the size: the bottom centre (0.4, 0.1, -0.3) has to end up on the
  // teacher's origin.
  s.model(muse(1.8f, body));
  s.build();
  ASSERT_FALSE(s.teacher->stone_figure());
  EXPECT_NEAR(s.teacher->fit(), 1.65f / 1.8f, 1e-5f);
  EXPECT_NEAR(s.teacher->fit(), 0.9167f, 1e-4f);
  EXPECT_NEAR(s.teacher->actor->scale().y, 0.9167f, 1e-4f);
  auto* mesh = s.teacher->actor->find_descendant_of_type<MeshInstance>();
  ASSERT_TRUE(mesh);
  // The mesh's bounds go out to world space and back through the inverse of the teacher's
  // transform. This measures the model in the teacher's own space, with the scale and offset of
  // every node in between included.
  const Aabb box = mesh->mesh()->aabb().transformed(s.teacher->global_transform().affine_inverse() *
                                                    mesh->global_transform());
  EXPECT_NEAR(box.position.y, 0.0f, 1e-4f);
  EXPECT_NEAR(box.size.y, 1.65f, 1e-4f);
  // An Aabb stores its lowest corner and its size, so the centre on an axis is the corner plus
  // half the size. In y the corner itself must be 0, because the feet stand on the ground.
  EXPECT_NEAR(box.position.x + box.size.x / 2, 0.0f, 1e-4f);
  EXPECT_NEAR(box.position.z + box.size.z / 2, 0.0f, 1e-4f);
}

// Each of the first three candidates fails in a different way, so the search must get past a load
// failure, a rig failure and a size failure before it reaches the fourth. The two environment
// variables come before the two folder models.
TEST(CobaltTeacher, CandidatesThatCannotServeFallThroughToTheNext) {
  TeacherScene s;
  // A missing file, a rig without a right index finger and a model without
  // height, then a good one among the folders.
  HumanoidBody fingerless = muse(1.7f);
  fingerless.bones = test::without_bones(fingerless.bones, "RightHandIndex");
  // All three vertices have y = 1, so the bounds have zero height and no finite scale could bring
  // the model to the teacher's height.
  HumanoidBody flat = muse(1.7f, {{"Body", {{0, 1, 0}, {1, 1, 0}, {0, 1, 1}}, false}});
  s.t.tree().os().set_env("ORVANE_ALABASTER_MODEL", fs::join(s.t.home(), "gone.glb"));
  s.t.tree().os().set_env("ORVANE_VERITH_MODEL", test::write_model(s.t.home(), "fingerless.glb",
                                                                   test::humanoid_gltf(fingerless)));
  test::write_model(s.t.root(), GuideModels::MODEL, test::humanoid_gltf(flat));
  test::write_model(s.t.root(), GuideModels::SEATED_MODEL, test::humanoid_gltf(muse(1.7f)));
  s.build();
  ASSERT_FALSE(s.teacher->stone_figure());
  EXPECT_EQ(s.teacher->actor->name(), GuideModels::SEATED_MODEL);
  int models = 0;
  // A child counts once whether it is a skeleton itself or has one somewhere below it. A candidate
  // that was loaded, rejected and left in the tree would raise the count above 1.
  for (Node* c : s.teacher->children()) models += dynamic_cast<Skeleton3D*>(c) || c->find_descendant_of_type<Skeleton3D>();
  EXPECT_EQ(models, 1);  // the rejected ones were freed
}

TEST(CobaltTeacher, SurfacesAreDressedByTheirLabelsAndShareMaterialsByKey) {
  TeacherScene s;
  // The surfaces share one triangle, so only the label and the flag can make their materials
  // differ. It is 1.7 m tall, which gives the model a height to fit.
  const std::vector<std::array<float, 3>> tri = {{-0.2f, 0.0f, 0.0f}, {0.2f, 0.0f, 0.0f}, {0.0f, 1.7f, 0.0f}};
  // The labels mix upper and lower case on purpose, as matching must ignore it:
  // ALABASTERMOUTH_inner still has to be taken for the mouth. A label that names neither hair nor
  // drapery, such as marble_plinth, falls back to stone.
  s.model(muse(1.7f, {{"AlabasterStone_Body", tri, true},
                      {"stone_arm", tri, false},
                      {"Hair_Carved", tri, true},
                      {"Peplos_Drape", tri, false},
                      {"ALABASTERMOUTH_inner", tri, true},
                      {"alabasterface", tri, false},
                      {"marble_plinth", tri, false}}));
  s.build();
  auto* mesh = s.teacher->actor->find_descendant_of_type<MeshInstance>();
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->surface_count(), 7);
  // This looks a key up backwards, comparing material pointers rather than contents. It therefore
  // also proves that the surface carries one of the teacher's own shared materials. A miss records
  // a failure and returns a default key, so the remaining surfaces are still checked.
  const auto key_of = [&](int surface) {
    for (const auto& [key, m] : s.teacher->materials())
      if (m == mesh->surface_override_material(surface)) return key;
    ADD_FAILURE() << "surface " << surface << " has no teacher material";
    return Key{};
  };
  struct Case {
    int surface;
    Key key;
  };
  // The surface numbers follow the order of the labels above. The masks field repeats the flag
  // each surface was given, and only the mouth surface has a mouth interior of 1.
  for (const Case& c : {Case{0, {Dress::Stone, true, false, 0}}, Case{1, {Dress::Stone, false, false, 0}},
                        Case{2, {Dress::Hair, true, false, 0}}, Case{3, {Dress::Silk, false, false, 0}},
                        Case{4, {Dress::Stone, true, false, 1}}, Case{5, {Dress::Stone, false, false, 0}},
                        Case{6, {Dress::Stone, false, false, 0}}}) {
    const Key k = key_of(c.surface);
    EXPECT_EQ(k.dress, c.key.dress) << c.surface;
    EXPECT_EQ(k.masks, c.key.masks) << c.surface;
    EXPECT_EQ(k.baked, c.key.baked) << c.surface;
    EXPECT_EQ(k.mouth_interior, c.key.mouth_interior) << c.surface;
  }
  // Surfaces 1, 5 and 6 share one key: one material, registered once.
  EXPECT_EQ(mesh->surface_override_material(1), mesh->surface_override_material(5));
  EXPECT_EQ(mesh->surface_override_material(1), mesh->surface_override_material(6));
  // Seven surfaces give five keys: 0, 2, 3 and 4 have one each, while 1, 5 and 6 share the fifth.
  EXPECT_EQ(s.teacher->materials().size(), 5u);
  EXPECT_EQ(s.gate->registered_count(), 5);
  EXPECT_EQ(mesh->cast_shadow(), ShadowCasting::On);
  EXPECT_FLOAT_EQ(mesh->extra_cull_margin(), CobaltTeacher::HEIGHT);
  EXPECT_TRUE(s.teacher->baked_maps().empty());
}

// The channels are written in list order, so a count of 3 leaves out the masks map. A failed save
// ends only this helper and not the calling test, which goes on with the failure recorded.
void write_maps(const std::string& stem, int count) {
  const char* channels[] = {"normal", "ao", "thickness", "masks"};
  for (int i = 0; i < count; ++i) {
    Image img(4, 4, ImageFormat::RGBA8);
    img.fill(Color(0.5f, 0.5f, 1.0f));
    ASSERT_EQ(img.save_png(stem + "_" + channels[i] + ".png"), Error::Ok);
  }
}

// The three cases change one condition at a time: a cooked label with all four maps, the same
// label with one map short, and four maps beside a model whose label does not mark it as cooked.
// Only the first may use them, and a partial set must count as none.
TEST(CobaltTeacher, SidecarMapsComeOnlyForACookedModelAndOnlyAllFour) {
  struct Case {
    const char* label;
    int maps;
    bool baked;
  };
  for (const Case& c : {Case{"AlabasterStone_Body", 4, true}, Case{"AlabasterStone_Body", 3, false},
                        Case{"plain_marble", 4, false}}) {
    TeacherScene s;
    s.model(muse(1.7f, {{c.label, {{-0.2f, 0, 0}, {0.2f, 0, 0}, {0, 1.7f, 0}}, false},
                        {"alabasterface", {{-0.1f, 1.5f, 0}, {0.1f, 1.5f, 0}, {0, 1.7f, 0}}, false}}),
            "cooked.glb");
    // The stem matches cooked.glb, so the files become cooked_normal.png and so on. They must
    // exist before build(), which is when the maps are looked for.
    write_maps(fs::join(s.t.home(), "cooked"), c.maps);
    s.build();
    ASSERT_FALSE(s.teacher->stone_figure()) << c.label;
    EXPECT_EQ(s.teacher->baked_maps().size(), c.baked ? 4u : 0u) << c.label << " " << c.maps;
    auto* mesh = s.teacher->actor->find_descendant_of_type<MeshInstance>();
    auto body = std::dynamic_pointer_cast<ShaderMaterial>(mesh->surface_override_material(0));
    auto face = std::dynamic_pointer_cast<ShaderMaterial>(mesh->surface_override_material(1));
    ASSERT_TRUE(body && face);
    EXPECT_EQ(value_as_bool(body->get_parameter("use_baked_maps")), c.baked);
    EXPECT_EQ(value_as_bool(face->get_parameter("use_baked_maps")), false);  // never on the head
    if (c.baked) {
      auto normal = std::dynamic_pointer_cast<Texture2D>(value_as_texture(body->get_parameter("normal_tex")));
      ASSERT_TRUE(normal);
      // The maps are seen at many distances, so the loaded image must carry mipmaps, which the 4 x
      // 4 files written above do not contain.
      EXPECT_TRUE(normal->image().has_mipmaps());
      EXPECT_TRUE(value_as_texture(body->get_parameter("masks_tex")));
    }
  }
}

TEST(CobaltTeacher, WithOnlyTheDistalIndexJointTheTipIsExtrapolated) {
  TeacherScene s;
  HumanoidBody humanoid = muse(1.7f);
  // Without the fourth index joint no bone marks the fingertip, so its place has to be worked out
  // from the two joints before it.
  humanoid.bones = test::without_bones(humanoid.bones, "RightHandIndex4");
  s.model(humanoid);
  s.build();
  ASSERT_FALSE(s.teacher->stone_figure());
  const Skeleton3D* rig = s.teacher->pose().rig();
  ASSERT_TRUE(rig);
  // bone_global_pose is relative to the skeleton, so the rig's own transform is applied to reach
  // world space, where the fingertip and the target are given.
  const auto world = [&](const char* name) {
    return rig->global_transform() * rig->bone_global_pose(rig->find_bone(name)).origin;
  };
  // The index finger is not curled, so the tip lies on the finger's line,
  // 0.72 of the middle phalanx (0.03 m before fitting) beyond the distal joint.
  const Vec3 d2 = world("RightHandIndex2"), d3 = world("RightHandIndex3");
  // Before fitting the extension is 0.72 * 0.03 = 0.0216 m. It is scaled by the fit because the
  // joints are measured on the fitted model, while 0.03 m is a length in the source file.
  const Vec3 expected = d3 + normalized(d3 - d2) * (0.72f * 0.03f * s.teacher->fit());
  EXPECT_TRUE(is_equal_approx(s.teacher->fingertip->global_position(), expected, 1e-4f));
  // The pointing arm aims the hand at the target.
  const Vec3 wrist = world("RightHand");
  // A cosine of 0.95 allows the line from wrist to distal joint to stray about 18 degrees from the
  // target.
  EXPECT_GT(dot(normalized(d3 - wrist), normalized(s.target - wrist)), 0.95f);
}

// With no idle clip the look drives the head in full. With one it adds only 0.24 of the turn, so
// the clamped yaw of 0.49 becomes about 0.118 and the roll of -0.045 about -0.011.
TEST(CobaltTeacher, TheHeadTurnsTowardTheTargetWithinItsClamps) {
  struct Case {
    bool idle;
    float share;
  };
  for (const Case& c : {Case{false, 1.0f}, Case{true, 0.24f}}) {
    TeacherScene s;
    HumanoidBody humanoid = muse(1.7f);
    if (c.idle) humanoid.clips = {{"study_idle", "Spine", 2.0f, 0.0001f}};
    s.model(humanoid);
    s.build();
    Skeleton3D* rig = s.teacher->pose().rig();
    ASSERT_TRUE(rig);
    EXPECT_EQ(s.teacher->pose().idle() != nullptr, c.idle);
    const int head = rig->find_bone("Head");
    // Far to the teacher's left, level with its head: yaw held to 0.49.
    const Vec3 side = rig->global_transform() * rig->bone_global_pose(head).origin + Vec3(10.0f, 0.0f, 0.5f);
    // A step of zero seconds leaves the clock where it is, so the head must take the look at once
    // instead of easing towards it.
    s.teacher->tick_material(0.0, side, 0.0f);
    const Quat turned = rig->bone_global_pose(head).basis.get_rotation_quat();
    // The turned rotation has to be read before this line, because putting the base back
    // overwrites it. Both readings then share the same parent pose, and their quotient is the look
    // alone.
    rig->set_bone_pose_rotation(head, *s.teacher->pose().head_base());
    const Quat base = rig->bone_global_pose(head).basis.get_rotation_quat();
    const Vec3 tilt = (turned * base.inverse()).get_euler();
    EXPECT_NEAR(tilt.y, 0.49f * c.share, 2e-3f) << c.idle;
    EXPECT_NEAR(tilt.z, -0.045f * c.share, 2e-3f) << c.idle;
  }
}

TEST(CobaltTeacher, TheLookPitchIsHeldBetweenLookingUp022AndDown034) {
  struct Case {
    float rise;   // metres above the head
    float pitch;  // positive turns the face down
  };
  // The first two targets are 10 m down or up at 2 m ahead, about 1.37 rad, and meet the two
  // different limits. The third is only 0.1 m down, about 0.05 rad, and must pass through
  // unclamped.
  for (const Case& c : {Case{-10.0f, 0.34f}, Case{10.0f, -0.22f}, Case{-0.1f, float(std::atan2(0.1, 2.0))}}) {
    TeacherScene s;
    s.model(muse(1.7f));
    s.build();
    Skeleton3D* rig = s.teacher->pose().rig();
    ASSERT_TRUE(rig);
    const int head = rig->find_bone("Head");
    const Vec3 at = rig->global_transform() * rig->bone_global_pose(head).origin + Vec3(0.0f, c.rise, 2.0f);
    s.teacher->tick_material(0.0, at, 0.0f);
    const Quat turned = rig->bone_global_pose(head).basis.get_rotation_quat();
    rig->set_bone_pose_rotation(head, *s.teacher->pose().head_base());
    const Quat base = rig->bone_global_pose(head).basis.get_rotation_quat();
    const Vec3 tilt = (turned * base.inverse()).get_euler();
    EXPECT_NEAR(tilt.x, c.pitch, 2e-3f) << c.rise;
    EXPECT_NEAR(tilt.y, 0.0f, 2e-3f) << c.rise;
  }
}

// The rig has no idle clip, so the arms take their directions from the pose itself. The test first
// checks the resting shape, then a tick asleep, then full speech and then the return, each stage
// relying on the clock and wakefulness left by the one before.
TEST(CobaltTeacher, ThePointingHandCurlsThreeFingersAndMovesOnlyWhileTheTeacherIsAwake) {
  TeacherScene s;
  s.model(muse(1.7f));
  s.build();
  Skeleton3D* rig = s.teacher->pose().rig();
  ASSERT_TRUE(rig);
  ASSERT_FALSE(s.teacher->pose().idle());
  const auto world = [&](const std::string& name) {
    return rig->global_transform() * rig->bone_global_pose(rig->find_bone(name)).origin;
  };
  const auto along = [&](const std::string& from, const std::string& to) {
    return normalized(world(to) - world(from));
  };
  // The left arm hangs along its table direction.
  EXPECT_GT(dot(along("LeftArm", "LeftForeArm"), normalized(Vec3(0.16f, -1.0f, -0.03f))), 0.9999f);
  EXPECT_GT(dot(along("LeftForeArm", "LeftHand"), normalized(Vec3(-0.06f, -1.0f, 0.18f))), 0.9999f);
  // Middle, ring and little finger curl by 0.26, 0.38 and 0.5 rad about the
  // knuckle line; the index stays straight along the hand.
  const Vec3 index = along("RightHandIndex1", "RightHandIndex2");
  // The index has to be straight before the other fingers are measured, since its direction is the
  // zero from which their curls are read.
  EXPECT_GT(dot(index, along("RightHandIndex2", "RightHandIndex3")), 0.9999f);
  struct Curl {
    const char* finger;
    float angle;
  };
  for (const Curl& c : {Curl{"Middle", 0.26f}, Curl{"Ring", 0.38f}, Curl{"Pinky", 0.5f}}) {
    const Vec3 segment = along(std::string("RightHand") + c.finger + "1", std::string("RightHand") + c.finger + "2");
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN,
    // hence the clamp.
    EXPECT_NEAR(std::acos(std::clamp(dot(segment, index), -1.0f, 1.0f)), c.angle, 2e-3f) << c.finger;
  }

  // Asleep, the forearm and the fingers keep their bases.
  const int fore = rig->find_bone("RightForeArm"), middle = rig->find_bone("RightHandMiddle1");
  const auto& bases = s.teacher->pose().hand_bases();
  s.teacher->tick_material(0.1, s.target, 0.0f);
  EXPECT_TRUE(rig->bone_pose_rotation(fore).is_equal_approx(bases.at("RightForeArm"), 1e-6f));
  EXPECT_TRUE(rig->bone_pose_rotation(middle).is_equal_approx(bases.at("RightHandMiddle1"), 1e-6f));
  // Awake, they move by the talking motion on top of their bases.
  for (int i = 0; i < 10; ++i) s.teacher->tick_material(0.1, s.target, 0.5f);
  // Ten ticks at 1.65 per second would add up to 1.65, so the value has been capped at exactly 1.
  // The formulas below hold only at full wakefulness, where the motion is not scaled down.
  ASSERT_EQ(s.teacher->speech_awake(), 1.0);
  // The clock is read after the last tick, so the expected motion is computed for the same moment
  // as the pose.
  const double t = s.teacher->time();
  const Quat talk = Quat::from_euler(Vec3(float(-0.028 + 0.018 * std::sin(1.05 * t)), float(0.02 * std::sin(0.78 * t)),
                                          float(0.012 * std::cos(0.92 * t))));
  // The talk rotation is multiplied on the right of the base, so it turns the forearm about its
  // own axes. Swapping the factors would turn it about its parent's.
  EXPECT_TRUE(rig->bone_pose_rotation(fore).is_equal_approx(bases.at("RightForeArm") * talk, 1e-5f));
  // The sine swings by 0.065 around -0.035, so the finger's added curl stays between -0.1 and 0.03
  // rad.
  const float curl = float(0.065 * std::sin(1.65 * t - 0.55) - 0.035);
  EXPECT_TRUE(rig->bone_pose_rotation(middle).is_equal_approx(
      bases.at("RightHandMiddle1") * Quat::from_axis_angle(Vec3(1, 0, 0), curl), 1e-5f));
  // Settled again, the motion stops where it started.
  for (int i = 0; i < 20; ++i) s.teacher->tick_material(0.1, s.target, 0.0f);
  EXPECT_EQ(s.teacher->speech_awake(), 0.0);
  EXPECT_TRUE(rig->bone_pose_rotation(fore).is_equal_approx(bases.at("RightForeArm"), 1e-6f));
}

TEST(CobaltTeacher, TheVoiceWakesTheTeacherAndItSettlesSlowly) {
  TeacherScene s;
  s.model(muse(1.7f));
  s.build();
  for (int i = 0; i < 10; ++i) s.teacher->tick_material(0.1, s.target, 0.5f);
  EXPECT_NEAR(s.teacher->speech_awake(), 1.0, 1e-9);  // 1.65 per second
  s.teacher->tick_material(0.1, s.target, 0.02f);     // 0.02 is not speech
  // One quiet tick of 0.1 s drops the value from 1 to 0.91, a rate of 0.9 per second, a little
  // over half the waking rate.
  EXPECT_NEAR(s.teacher->speech_awake(), 0.91, 1e-9);
  for (int i = 0; i < 20; ++i) s.teacher->tick_material(0.1, s.target, 0.0f);
  EXPECT_EQ(s.teacher->speech_awake(), 0.0);
  // An override frame with more than blinks wakes it too.
  s.teacher->set_arkit_frame({{"jawOpen", 0.3f}});
  // The voice level is 0 here, so only the frame can wake the teacher: 0.2 s * 1.65 = 0.33.
  s.teacher->tick_material(0.2, s.target, 0.0f);
  EXPECT_NEAR(s.teacher->speech_awake(), 0.33, 1e-9);
}

TEST(CobaltTeacher, TheBreathLevelPulsesFrom25msIntoTheClip) {
  struct Case {
    double at;
    float level;
  };
  // Up to and including 0.025 s the level is 0. At 0.2 s it is 0.18 + 0.82 * 0.1730, about 0.322:
  // a floor of 0.18 with a pulse that fills the remaining 0.82.
  for (const Case& c : {Case{-0.5, 0.0f}, Case{0.0, 0.0f}, Case{0.025, 0.0f}, Case{0.2, 0.18f + 0.82f * 0.1730f}}) {
    EXPECT_NEAR(CobaltTeacher::vocal_breath(c.at), c.level, 2e-3f) << c.at;
  }
  // The scan starts at 0.13 s because the level must first climb from 0 at 0.025 s, and the floor
  // of 0.18 does not hold during that climb.
  for (double at = 0.13; at < 3.0; at += 0.01) {
    const float v = CobaltTeacher::vocal_breath(at);
    ASSERT_GE(v, 0.18f - 1e-6f);
    ASSERT_LE(v, 1.0f + 1e-6f);
  }
}

// The lesson is prepared three times on one teacher: with neither file, with the track alone, and
// with both. An earlier call that found nothing must not stop a later one from loading.
TEST(CobaltTeacher, TheMicroscopeLessonBringsItsClipAndThenItsTrack) {
  TeacherScene s;
  s.build();
  // The package's lesson files (a package of the test's own making).
  const std::string package = fs::join(s.t.user_dir(), "package");
  s.t.tree().paths().set_package_dir(package);
  s.teacher->prepare_microscope_lesson();
  EXPECT_FALSE(s.voice->stream());  // no clip: no track either
  test::touch(fs::join(package, "showcase/creative_studio/at_the_lens_arkit.json"),
              R"({"fps": 5, "channels": ["jawOpen"], "frames": [[0.3]]})");
  s.teacher->prepare_microscope_lesson();
  // The track file exists by now, yet it must stay unused while there is no clip for the face to
  // follow.
  EXPECT_FALSE(s.teacher->face().arkit_track());
  test::touch(fs::join(package, "showcase/creative_studio/at_the_lens.ogg"), test::tone_wav(1.5));
  s.teacher->prepare_microscope_lesson();
  ASSERT_TRUE(s.voice->stream());
  EXPECT_NEAR(s.voice->stream()->length(), 1.5, 1e-3);
  ASSERT_TRUE(s.teacher->face().arkit_track());
  EXPECT_EQ(s.teacher->face().arkit_track()->fps, 5.0);
}

}  // namespace
}  // namespace orv::shell
