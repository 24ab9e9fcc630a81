// Avatar files: the humanoid bone-map extension in both its versions gives a
// humanoid skeleton with the standard bone names and expression clips.
#include <gtest/gtest.h>

#include <functional>

#include "engine/assets/gltf_importer.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "scripts/sample_assets/rigged_gltf.h"

using namespace orv;
using orv::test::GltfFixture;

namespace {

// A missing track only records a failure here, since EXPECT_GE lets the function go on. The -1
// returned then matches neither value the callers expect (1.0 and 0.5), and it keeps a negative
// index away from track_key_value. std::get throws if the key holds something other than a float.
float first_key(const Animation& clip, const std::string& path) {
  const int track = clip.find_track(path, TrackType::BlendShape);
  EXPECT_GE(track, 0) << path;
  return track < 0 ? -1.0f : std::get<float>(clip.track_key_value(track, 0));
}

}  // namespace

TEST(GltfAvatar, BothVersionsGiveTheHumanoidBoneNamesAndTheExpressionClips) {
  // Both versions must pass the same checks. An ASSERT that fails leaves the whole test, so a
  // fatal failure for version 0 means version 1 is not run.
  for (int version : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    ModelAsset asset;
    std::string why;
    ASSERT_EQ(import_gltf(orv::test::avatar_model(version).glb(), asset, &why), Error::Ok) << why;
    ASSERT_TRUE(asset.avatar);
    EXPECT_EQ(asset.avatar->version, version);
    ASSERT_TRUE(asset.avatar->bone("LeftEye"));
    // The lookup goes by the humanoid name, while source keeps the name the node has in the file.
    EXPECT_EQ(asset.avatar->bone("LeftEye")->source, "J_Adj_L_FaceEye");

    auto model = asset.instance();
    auto* skeleton = model->find_descendant_of_type<Skeleton3D>();
    ASSERT_TRUE(skeleton);
    for (const char* bone : {"Hips", "Spine", "Chest", "Head", "LeftEye", "LeftUpperArm"})
      EXPECT_GE(skeleton->find_bone(bone), 0) << bone;
    EXPECT_EQ(skeleton->bone_parent(skeleton->find_bone("LeftEye")), skeleton->find_bone("Head"))
        << "an eye that no vertex follows is still a bone";
    EXPECT_GE(skeleton->find_bone("Head2"), 0) << "a hair bone called Head gives the name up";
    // Two bones compete for the name Head. The avatar's map has to hold the index of the one that
    // kept it, not of the one now called Head2.
    EXPECT_EQ(asset.avatar->bone("Head")->bone, skeleton->find_bone("Head"));

    // Both face +z: the eye in front, the left arm at +x.
    EXPECT_GT(skeleton->bone_global_rest(skeleton->find_bone("LeftEye")).origin.z, 0.05f);
    EXPECT_GT(skeleton->bone_global_rest(skeleton->find_bone("LeftUpperArm")).origin.x, 0.15f);

    auto* player = model->get_node_as<AnimationPlayer>("AnimationPlayer");
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->has_animation("aa"));
    ASSERT_TRUE(player->has_animation("happy"));
    EXPECT_TRUE(player->has_animation("Wink")) << "a custom expression keeps its own name";
    // One path serves three purposes below: it finds the node, it forms the track path once ":A"
    // or ":Joy" is added, and it is the mesh path stored in the expression's bind.
    const std::string face = "Root/Skeleton3D/Face";
    ASSERT_TRUE(model->get_node_as<MeshInstance>(face));
    EXPECT_FLOAT_EQ(first_key(*player->animation("aa"), face + ":A"), 1.0f);
    // The two clips open at different values, 1.0 and 0.5, so an importer that wrote full weight
    // into both would fail here.
    EXPECT_FLOAT_EQ(first_key(*player->animation("happy"), face + ":Joy"), 0.5f);
    const HumanoidAvatar::Expression* happy = asset.avatar->expression("happy");
    ASSERT_TRUE(happy);
    // Fatal, because the next two lines index binds[0].
    ASSERT_EQ(happy->binds.size(), 1u);
    EXPECT_EQ(happy->binds[0].mesh, face);
    // The bind names its shape by index, whereas the clip's track names it by the shape's name.
    EXPECT_EQ(happy->binds[0].shape, 1);
  }
}

TEST(GltfAvatar, ABoneMapNamingNodesOrShapesTheFileLacksIsRefused) {
  struct Case {
    const char* name;
    int version;
    // Receives the document's "extensions" record and spoils one value in it. The version must
    // match the key the edit uses, "VRM" for 0 and "VRMC_vrm" for 1.
    std::function<void(Record&)> breaks;
  };
  const std::vector<Case> cases{
      {"older: a bone past the nodes", 0, [](Record& e) { e["VRM"]["humanoid"]["humanBones"][0]["node"] = 50; }},
      {"older: one bone twice", 0, [](Record& e) { e["VRM"]["humanoid"]["humanBones"][1]["node"] = 1; }},
      {"older: a bind past the shapes", 0,
       [](Record& e) { e["VRM"]["blendShapeMaster"]["blendShapeGroups"][0]["binds"][0]["index"] = 7; }},
      {"older: a bind past the meshes", 0,
       [](Record& e) { e["VRM"]["blendShapeMaster"]["blendShapeGroups"][0]["binds"][0]["mesh"] = 3; }},
      {"newer: a bone past the nodes", 1, [](Record& e) { e["VRMC_vrm"]["humanoid"]["humanBones"]["head"]["node"] = 50; }},
      {"newer: a bind on a node without a mesh", 1,
       [](Record& e) { e["VRMC_vrm"]["expressions"]["preset"]["aa"]["morphTargetBinds"][0]["node"] = 2; }},
      {"newer: a negative node", 1, [](Record& e) { e["VRMC_vrm"]["humanoid"]["humanBones"]["hips"]["node"] = -1; }},
  };
  for (const Case& c : cases) {
    GltfFixture g = orv::test::avatar_model(c.version);
    // The edit has to come before glb(), which writes the document out as bytes.
    c.breaks(g.doc["extensions"]);
    ModelAsset asset;
    std::string why;
    EXPECT_EQ(import_gltf(g.glb(), asset, &why), Error::ParseError) << c.name;
    // Looking for the word "avatar" ties the refusal to the bone map, so a file turned down for
    // some unrelated reason does not pass.
    EXPECT_NE(why.find("avatar"), std::string::npos) << c.name << ": " << why;
  }
}
