// Where the guide and the teacher look for their models, the bone matcher
// that finds humanoid bones under several rigging tools' names, and the
// acceptance and fitting of a rigged model as the guide's seated body.
#include "shell/showcase/guide_models.h"

#include <gtest/gtest.h>

#include "engine/render/material.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/guide_body.h"
#include "shell/showcase/guide_rig.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::shell {
namespace {

using test::HumanoidBone;
using test::HumanoidBody;

TEST(GuideBoneMatcher, FindsBonesUnderEveryNamingItKnows) {
  // One bone name as a rigging tool writes it, and the aliases under which the matcher should find
  // it.
  struct Case {
    const char* bone;
    std::vector<std::string> aliases;
  };
  // The cases cover a tool prefix, letter case, spaces, and names that share no word with the
  // alias. In "finger2-1.R" the first digit is the finger, the second the segment and the letter
  // the side, which makes it righthandindex1.
  for (const Case& c : {Case{"mixamorig:LeftUpLeg", {"leftupleg"}}, Case{"upperleg01.L", {"leftupleg"}},
                        Case{"finger2-1.R", {"righthandindex1"}}, Case{"J_Bip_C_Hips", {"hips"}},
                        Case{"special06.L", {"headtopend"}}, Case{"root", {"pelvis", "hips"}},
                        Case{"Left Hand Index 4", {"lefthandindex4"}}, Case{"mixamorig:Spine2", {"spine2"}}}) {
    // Each case gets a fresh skeleton whose first bone is a decoy. The expected index 1 therefore
    // differs both from a default of 0 and from the -1 of a failed search.
    Skeleton3D sk;
    (void)sk.add_bone("Unrelated");
    (void)sk.add_bone(c.bone);
    EXPECT_EQ(GuideModels::rig_bone(sk, c.aliases), 1) << c.bone;
  }
}

TEST(GuideBoneMatcher, OnlyFingerSegmentsOneToThreeHaveAMakeHumanName) {
  struct Case {
    const char* alias;
    const char* name;
  };
  // Fingers count from the thumb as 1 to the pinky as 5, followed by the segment and the side
  // letter: righthandpinky3 becomes finger53r. The alias may be in mixed case, as LeftHandThumb2
  // gives finger12l. A finger without a segment, or with segment 4, yields no name.
  for (const Case& c : {Case{"lefthandindex4", ""}, Case{"righthandpinky3", "finger53r"},
                        Case{"LeftHandThumb2", "finger12l"}, Case{"righthandmiddle", ""}, Case{"leftfoot", "footl"},
                        Case{"rightarm", "upperarm01r"}, Case{"neck", "neck02"}, Case{"head", ""}})
    EXPECT_EQ(GuideModels::makehuman_name(c.alias), c.name) << c.alias;
  // So lefthandindex4 matches only a bone that normalises to it.
  Skeleton3D sk;
  (void)sk.add_bone("finger24.L");
  // The skeleton holds a bone that looks like index segment 4 in the other naming, and it must not
  // be taken.
  EXPECT_EQ(GuideModels::rig_bone(sk, {"lefthandindex4"}), -1);
  (void)sk.add_bone("LeftHandIndex4");
  // The result is 1 because finger24.L still occupies index 0.
  EXPECT_EQ(GuideModels::rig_bone(sk, {"lefthandindex4"}), 1);
}

TEST(GuideBoneMatcher, AliasesAreTriedInOrderAndBonesInIndexOrder) {
  Skeleton3D sk;
  (void)sk.add_bone("Pelvis");
  (void)sk.add_bone("Hips");
  // The order of the aliases outranks the order of the bones: "hips" is tried first and wins at
  // index 1, although Pelvis sits before it at index 0. Swapping the aliases swaps the answer.
  EXPECT_EQ(GuideModels::rig_bone(sk, {"hips", "pelvis"}), 1);
  EXPECT_EQ(GuideModels::rig_bone(sk, {"pelvis", "hips"}), 0);
  EXPECT_EQ(GuideModels::rig_bone(sk, {"jaw"}), -1);
  // Normalising drops the tool's prefix, removes separators and lowers the case, so the next line
  // turns Left-Hand.Thumb_1 into lefthandthumb1.
  EXPECT_EQ(GuideModels::normalise_bone("J_Bip_C_UpperChest"), "upperchest");
  EXPECT_EQ(GuideModels::normalise_bone("mixamorig:Left-Hand.Thumb_1"), "lefthandthumb1");
}

TEST(GuideModelSearch, CandidatesComeInTheirOrderUnderTheHomeFolder) {
  test::ShowcaseTree t;
  const std::string r = t.root();
  EXPECT_EQ(r, fs::join(t.home(), "orvane-reality/.work/ad-assets"));
  // The blanks and the newline around the path are deliberate: the lists below must hold it
  // trimmed.
  t.tree().os().set_env("ORVANE_VERITH_MODEL", "  /models/mine.glb \n");
  // This test writes none of the model files, so the lists name candidates whether or not they
  // exist. Checking that a file can be used is left to whoever walks the list.
  const std::vector<std::string> teacher = GuideModels::model_paths(t.tree());
  const std::vector<std::string> expected_teacher = {
      "/models/mine.glb", fs::join(r, "verith_alabaster_muse.glb"), fs::join(r, "verith_female_base_cc0.glb"),
      fs::join(r, "wrenna_mixamo.glb"), fs::join(r, "verith_solvey.glb"), t.user("verith.glb")};
  EXPECT_EQ(teacher, expected_teacher);
  // The guide and the teacher share the same files but rank them differently: the alabaster muse
  // leads the folder files for the teacher and comes last among them for the guide.
  const std::vector<std::string> guide = GuideModels::seated_model_paths(t.tree());
  const std::vector<std::string> expected_guide = {
      "/models/mine.glb", fs::join(r, "verith_female_base_cc0.glb"), fs::join(r, "wrenna_mixamo.glb"),
      fs::join(r, "verith_solvey.glb"), fs::join(r, "verith_alabaster_muse.glb"), t.user("verith.glb")};
  EXPECT_EQ(guide, expected_guide);
  // Without a home folder nothing is looked for beside the working folder.
  t.tree().os().set_env("HOME", std::nullopt);
  // The variable has to go as well, or its path would still head the list.
  t.tree().os().set_env("ORVANE_VERITH_MODEL", std::nullopt);
  const std::vector<std::string> homeless = GuideModels::seated_model_paths(t.tree());
  // The list keeps its six places without a home folder, and the user copy stays last.
  EXPECT_EQ(homeless, (std::vector<std::string>{"", "", "", "", "", t.user("verith.glb")}));
}

// The avatar's sources rank as the variable, the user copy, the matrix folder, then the lab. The
// test adds them from the lowest rank upward and asks again after each change, so the steps build
// on one another and cannot be reordered.
TEST(GuideModelSearch, TheFiguresFilesFollowVariableProductionLabAndUserCopies) {
  test::ShowcaseTree t;
  const std::string m = t.matrix(), l = t.lab();
  // Nothing exists: the lab locations, as the fallbacks are taken existing or not.
  GuideModels::WaterfallAssets a = GuideModels::waterfall_assets(t.tree());
  EXPECT_EQ(a.avatar, fs::join(l, "assets/avaturn_mocap_matrix.glb"));
  EXPECT_EQ(a.face_track, fs::join(l, "arkit/showcase_voice_arkit.json"));
  EXPECT_EQ(a.seated_library, fs::join(l, "assets/avaturn_seated_motion.glb"));
  EXPECT_EQ(a.showcase_voice, fs::join(l, "audio/showcase_voice.ogg"));

  // Only the avatar and the face track are put here, and both move from the lab to this folder.
  test::touch(fs::join(m, "avaturn_mocap_matrix.glb"));
  test::touch(fs::join(m, "showcase_voice_arkit.json"));
  a = GuideModels::waterfall_assets(t.tree());
  EXPECT_EQ(a.avatar, fs::join(m, "avaturn_mocap_matrix.glb"));
  EXPECT_EQ(a.face_track, fs::join(m, "showcase_voice_arkit.json"));

  // A face track copy alone is never used with an avatar from the folders.
  test::touch(t.user("showcase_voice_arkit.json"));
  a = GuideModels::waterfall_assets(t.tree());
  EXPECT_EQ(a.face_track, fs::join(m, "showcase_voice_arkit.json"));
  // The avatar copy wins when the variable is unset, and brings the track copy.
  test::touch(t.user("avaturn_mocap_matrix.glb"));
  test::touch(t.user("showcase_voice.ogg"));
  a = GuideModels::waterfall_assets(t.tree());
  EXPECT_EQ(a.avatar, t.user("avaturn_mocap_matrix.glb"));
  // This flag records that the avatar came from the user folder, which is the condition for taking
  // the face track from there too.
  EXPECT_TRUE(a.avatar_copy);
  EXPECT_EQ(a.face_track, t.user("showcase_voice_arkit.json"));
  EXPECT_EQ(a.showcase_voice, t.user("showcase_voice.ogg"));

  // A set variable is taken as it is, even naming a missing file, and keeps the copies out.
  t.tree().os().set_env("ORVANE_MATRIX_AVATAR", "/nowhere/avatar.glb");
  t.tree().os().set_env("ORVANE_CONTENDER_VOICE", "");
  a = GuideModels::waterfall_assets(t.tree());
  EXPECT_EQ(a.avatar, "/nowhere/avatar.glb");
  EXPECT_FALSE(a.avatar_copy);
  // The user's track copy still exists but is passed over, because the avatar no longer comes from
  // the user folder. The voice copy does not depend on the avatar and stays chosen.
  EXPECT_EQ(a.face_track, fs::join(m, "showcase_voice_arkit.json"));
  EXPECT_EQ(a.showcase_voice, t.user("showcase_voice.ogg"));  // empty counts as unset
}

// A chain: hips at 1 m, the head `torso` above them, and, when asked, a
// crown and a toe at the given heights above the model's origin.
HumanoidBody chain(float torso, std::optional<float> crown, std::optional<float> toe, bool hips = true) {
  HumanoidBody s;
  s.bones = {{hips ? "Hips" : "Waist", -1, {0, 1.0f, 0}}, {"Head", 0, {0, torso, 0}}};
  if (crown) s.bones.push_back({"HeadTop_End", 1, {0, *crown - 1.0f - torso, 0}});
  if (toe) s.bones.push_back({"LeftToeBase", 0, {0.1f, *toe - 1.0f, 0.1f}});
  s.surfaces = test::body_surfaces(1.7f);
  return s;
}

// A tree with an unmoved guide and body, so positions in the body's space are also the guide's.
// The node pointers belong to the tree in t and live as long as it does.
struct RigScene {
  test::ShowcaseTree t;
  Node3D* guide = nullptr;
  Node3D* body = nullptr;
  std::shared_ptr<ShaderMaterial> hologram = std::make_shared<ShaderMaterial>();
  RigScene() {
    guide = t.tree().root()->make_child<Node3D>("VerithHologram");
    body = guide->make_child<Node3D>("Body");
  }
  // Writes the humanoid as a real model file and loads it back, so the whole path from file to
  // fitted rig is tested. An empty result means that the model was rejected. Tests that load
  // several models into one scene give them separate names.
  std::optional<GuideRig> load(const HumanoidBody& humanoid, const std::string& name = "model.glb") {
    return GuideRig::load(test::write_model(t.home(), name, test::humanoid_gltf(humanoid)), *guide, *body, hologram);
  }
};

TEST(GuideRigFit, ScalesToTheFiguresHeightOrTorsoAndSeatsTheHips) {
  struct Case {
    const char* what;
    HumanoidBody humanoid;
    float factor;
  };
  // With both toe and crown the height decides: 1.6 / 1.8 = 0.889. If either is missing the torso
  // decides: 0.342 / 0.5 = 0.684 and 0.342 / 0.2 = 1.71. Torsos of 0.3 and 0.43 count as plausible
  // and keep their size, where the plain ratio would give 1.14 and 0.795.
  const Case cases[] = {
      {"1.8 m from toe to crown", chain(0.5f, 1.85f, 0.05f), 0.889f},
      {"no crown, a 0.5 m torso", chain(0.5f, std::nullopt, 0.05f), 0.684f},
      {"no toe, a 0.3 m torso", chain(0.3f, 1.7f, std::nullopt), 1.0f},
      {"a torso of 0.43 m", chain(0.43f, std::nullopt, std::nullopt), 1.0f},
      {"a torso of 0.2 m", chain(0.2f, std::nullopt, std::nullopt), 1.71f},
  };
  for (const Case& c : cases) {
    // A new scene for each case, so that no earlier model remains under the body.
    RigScene s;
    const std::optional<GuideRig> rig = s.load(c.humanoid);
    ASSERT_TRUE(rig) << c.what;
    EXPECT_NEAR(rig->fit_scale, c.factor, 0.0005f) << c.what;
    // The factor must not only be recorded in the rig but also be applied to the model node.
    EXPECT_NEAR(rig->model->scale().x, c.factor, 0.0005f) << c.what;
    // The hips sit on the body's axis 0.19 m above the seat top (before the
    // seated pose bends anything below them).
    const int hips = GuideModels::rig_bone(*rig->rig, {"hips"});
    // Measured after fitting, so scaling alone cannot pass: at 0.889 the hips, built at 1 m, would
    // stand at 0.889 m, and the model has to come down by another 0.699 m.
    const Vec3 at = rig_frames::bone_position(*rig->rig, hips, *s.body);
    EXPECT_NEAR(at.x, 0.0f, 1e-4f) << c.what;
    EXPECT_NEAR(at.y, 0.19f, 1e-4f) << c.what;
    EXPECT_NEAR(at.z, 0.0f, 1e-4f) << c.what;
  }
}

TEST(GuideRigFit, AModelWithoutHipsOrPelvisIsRejectedEvenWithAHead) {
  RigScene s;
  EXPECT_FALSE(s.load(chain(0.4f, std::nullopt, std::nullopt, false)));
  HumanoidBody pelvis = chain(0.4f, std::nullopt, std::nullopt, false);
  // Only the name changes from the rejected chain, which shows that the name was the reason for
  // rejecting it. The tool prefix is no obstacle.
  pelvis.bones[0].name = "mixamorig:Pelvis";
  // The only load in this test that succeeds, and so the source of the single child counted below.
  EXPECT_TRUE(s.load(pelvis, "pelvis.glb"));
  HumanoidBody headless = chain(0.4f, std::nullopt, std::nullopt);
  // The hips are present here, but a head is required too.
  headless.bones[1].name = "Skull";
  EXPECT_FALSE(s.load(headless, "headless.glb"));
  // Rejected models leave nothing behind under the body.
  EXPECT_EQ(s.body->child_count(), 1);
  // A file that does not exist gives an empty result, just like a rejected model.
  EXPECT_FALSE(GuideRig::load(fs::join(s.t.home(), "missing.glb"), *s.guide, *s.body, s.hologram));
}

TEST(GuideRigFit, MeshesTakeTheHologramAndMouthShapesOnlyWithoutAJaw) {
  HumanoidBody humanoid;
  humanoid.bones = test::standard_bones();
  humanoid.surfaces = test::body_surfaces(1.7f);
  // Ten shapes go in and eight are used. Five spellings of an open mouth are taken, and three eye
  // shapes. The smile is no mouth opening, and eyeblink_left is left out because of its
  // underscore, while the capital in EyeLookInRight does no harm.
  humanoid.shapes = {"JawOpen", "jaw_open", "A", "aa", "Fcl_MTH_A", "mouthSmile", "eyeBlinkLeft", "EyeLookInRight",
                 "eyeLookUpLeft", "eyeblink_left"};
  // The clip is there so that the loaded model has an animation player at all, which is checked
  // further down.
  humanoid.clips = {{"idle", "Head", 1.0f, 0.3f}};
  RigScene s;
  std::optional<GuideRig> rig = s.load(humanoid);
  ASSERT_TRUE(rig);
  EXPECT_EQ(rig->jaw_bone, -1);
  ASSERT_EQ(rig->mouth_shapes.size(), 5u);
  ASSERT_EQ(rig->eye_shapes.size(), 3u);
  // The eye shapes keep the order in which the model lists them, each split into a channel and a
  // side.
  EXPECT_EQ(rig->eye_shapes[0].channel, EyeChannel::Blink);
  EXPECT_TRUE(rig->eye_shapes[0].left);
  EXPECT_EQ(rig->eye_shapes[1].channel, EyeChannel::In);
  EXPECT_FALSE(rig->eye_shapes[1].left);
  EXPECT_EQ(rig->eye_shapes[2].channel, EyeChannel::Up);
  auto* mesh = rig->model->find_descendant_of_type<MeshInstance>();
  ASSERT_TRUE(mesh);
  // The surfaces hold the same material object, not copies, so one uniform set on the hologram
  // reaches the whole model.
  for (int i = 0; i < mesh->surface_count(); ++i) EXPECT_EQ(mesh->active_material(i), s.hologram);
  EXPECT_EQ(mesh->cast_shadow(), ShadowCasting::Off);
  // The margin widens the bounds used for culling, because posed limbs can reach outside the
  // bounds of the mesh at rest.
  EXPECT_FLOAT_EQ(mesh->extra_cull_margin(), 1.6f);
  // Its animation player is switched off: the guide poses the model itself.
  auto* player = rig->model->find_descendant_of_type<AnimationPlayer>();
  ASSERT_TRUE(player);
  EXPECT_FALSE(player->is_active());
  EXPECT_GE(rig->neck_bone, 0);
  EXPECT_GE(rig->chest_bone, 0);
  EXPECT_EQ(rig->idle_bones.size(), 4u);  // both upper arms and hands

  HumanoidBody jawed = humanoid;
  // Appended last so that the indices of the standard bones, which parents refer to, do not shift.
  // The 5 is an index into that list.
  jawed.bones.push_back({"Jaw", 5, {0, 0.02f, 0.05f}});
  RigScene j;
  std::optional<GuideRig> with_jaw = j.load(jawed);
  ASSERT_TRUE(with_jaw);
  EXPECT_GE(with_jaw->jaw_bone, 0);
  // A jaw bone takes over the mouth: the same shapes that gave five entries above now give none,
  // so the two never open it together.
  EXPECT_TRUE(with_jaw->mouth_shapes.empty());
}

TEST(GuideRigFit, TheSeatedPoseBringsTheThighsForwardAndTheShinsDown) {
  HumanoidBody humanoid;
  humanoid.bones = test::standard_bones();
  humanoid.surfaces = test::body_surfaces(1.7f);
  RigScene s;
  std::optional<GuideRig> rig = s.load(humanoid);
  ASSERT_TRUE(rig);
  // Reads joint positions after the seated pose, in the guide's space, where +x is the left side
  // and +z is forward.
  const auto at = [&](const char* name) {
    return rig_frames::bone_position(*rig->rig, rig->rig->find_bone(name), *s.guide);
  };
  for (const char* side : {"Left", "Right"}) {
    const std::string w(side);
    // Comparing normalised directions from joint to joint leaves limb length and fit scale out of
    // the check.
    const Vec3 thigh = normalized(at((w + "Leg").c_str()) - at((w + "UpLeg").c_str()));
    // The thigh points forward, about 7 degrees above level and slightly outward. The x sign flips
    // for the right side, so the pose is mirrored.
    EXPECT_TRUE(is_equal_approx(thigh, normalized(Vec3(w == "Left" ? 0.12f : -0.12f, 0.122f, 1.0f)), 1e-3f)) << side;
    const Vec3 shin = normalized(at((w + "Foot").c_str()) - at((w + "Leg").c_str()));
    // The shin drops almost straight, with the foot about 9 degrees forward of the knee.
    EXPECT_TRUE(is_equal_approx(shin, normalized(Vec3(w == "Left" ? 0.03f : -0.03f, -1.0f, 0.158f)), 1e-3f)) << side;
    const Vec3 upper = normalized(at((w + "ForeArm").c_str()) - at((w + "Arm").c_str()));
    // The upper arm hangs down, some 15 degrees out from the body and slightly back.
    EXPECT_TRUE(is_equal_approx(upper, normalized(Vec3(w == "Left" ? 0.27f : -0.27f, -1.0f, -0.05f)), 1e-3f)) << side;
  }
  // The spine leans: the head moved forward of the hips.
  EXPECT_GT(at("Head").z, at("Hips").z + 0.01f);
}

TEST(GuideBodyChoice, AVariableNamingAMissingFileMovesToTheNextCandidate) {
  test::ShowcaseTree t;
  t.tree().os().set_env("ORVANE_VERITH_MODEL", fs::join(t.home(), "gone.glb"));
  HumanoidBody humanoid;
  humanoid.bones = test::standard_bones();
  humanoid.surfaces = test::body_surfaces(1.7f);
  // A broken first folder candidate is skipped too.
  test::touch(fs::join(t.root(), GuideModels::SEATED_MODEL), "not a model");
  // The third candidate in the guide's order is the first one that can be loaded: the variable's
  // file is missing and the one after it is not a model.
  test::write_model(t.root(), GuideModels::MIXAMO_FALLBACK, test::humanoid_gltf(humanoid));
  Node3D* guide = t.tree().root()->make_child<Node3D>("VerithHologram");
  Node3D* body = guide->make_child<Node3D>("Body");
  GuideBody chosen;
  chosen.choose(t.tree(), *guide, *body);
  EXPECT_EQ(chosen.kind(), GuideBody::Kind::Rigged);
  ASSERT_TRUE(chosen.rig());
  // The model node carries its file's name, which proves which candidate was chosen.
  EXPECT_EQ(chosen.rig()->model->name(), GuideModels::MIXAMO_FALLBACK);
  EXPECT_EQ(chosen.waterfall(), nullptr);
  ASSERT_TRUE(chosen.hologram()->shader());
  EXPECT_NE(chosen.hologram()->shader()->find_uniform("world_to_seat"), nullptr);  // the code-avatar shader
}

TEST(GuideBodyChoice, WithNoModelAnywhereTheProceduralBodyStands) {
  test::ShowcaseTree t;
  // A set variable is taken even when its file is missing, so the search for an avatar ends here
  // and no code-rain figure can be built.
  t.tree().os().set_env("ORVANE_MATRIX_AVATAR", fs::join(t.home(), "none.glb"));
  Node3D* guide = t.tree().root()->make_child<Node3D>("VerithHologram");
  Node3D* body = guide->make_child<Node3D>("Body");
  GuideBody chosen;
  chosen.choose(t.tree(), *guide, *body);
  EXPECT_EQ(chosen.kind(), GuideBody::Kind::Procedural);
  // The kind alone would not show that the fallback was built; the child count below confirms that
  // its parts hang under the body.
  EXPECT_TRUE(chosen.fallback().built());
  EXPECT_EQ(chosen.rig(), nullptr);
  EXPECT_GT(body->child_count(), 10);
}

}  // namespace
}  // namespace orv::shell
