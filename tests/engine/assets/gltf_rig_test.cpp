// glTF skins, morph targets and animations: rigged models written by the
// test, instanced into a tree and posed.
#include <gtest/gtest.h>

#include <functional>

#include "engine/assets/gltf_importer.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"
#include "scripts/sample_assets/rigged_gltf.h"

using namespace orv;
using orv::test::add_floats;
using orv::test::add_ubytes;
using orv::test::RiggedArm;

namespace {

// Imports a model and hangs an instance of it in a live tree, so that tests can pose it and step
// the tree. The tree owns the nodes; model only points into it and is valid as long as this
// object.
struct Imported {
  SceneTree tree{std::make_unique<ManualClock>()};
  ModelAsset asset;
  Node3D* model = nullptr;

  // The ASSERT macros cannot be used in a constructor, so a failed import is recorded and
  // construction goes on with the asset as it is.
  explicit Imported(const std::string& bytes, const GltfImportOptions& options = {}) {
    std::string why;
    EXPECT_EQ(import_gltf(bytes, asset, &why, options), Error::Ok) << why;
    model = tree.root()->add_child(asset.instance());
  }
  template <class T>
  T* at(const std::string& path) const {
    // Paths start at the model's own root, so they read the same as the track paths in the
    // imported clips.
    return model->get_node_as<T>(path);
  }
};

// Takes degrees and converts them, as from_axis_angle wants radians: 90 becomes about 1.5708.
Quat about_z(float degrees) { return Quat::from_axis_angle(Vec3(0, 0, 1), degrees * kPiF / 180.0f); }

}  // namespace

TEST(GltfRig, ASkinBecomesASkeletonWithItsMeshBelowAndPosingTheElbowMovesTheVertices) {
  RiggedArm arm;
  for (const std::string& bytes : {arm.g.glb(), arm.g.gltf()}) {
    Imported m(bytes);
    auto* skeleton = m.at<Skeleton3D>("Armature/Skeleton3D");
    ASSERT_TRUE(skeleton);
    ASSERT_EQ(skeleton->bone_count(), 2);
    const int upper = skeleton->find_bone("Upper"), lower = skeleton->find_bone("Lower");
    EXPECT_EQ(skeleton->bone_parent(lower), upper);
    // A rest is relative to the parent bone, so this places the elbow 1 along x from the upper
    // bone.
    EXPECT_TRUE(is_equal_approx(skeleton->bone_rest(lower).origin, Vec3(1, 0, 0), 1e-6f));
    auto* mesh = m.at<MeshInstance>("Armature/Skeleton3D/ArmMesh");
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->skin());
    ASSERT_EQ(mesh->skin()->bind_count(), 2);
    // A bind carries the bone both by index and by name, and the two must agree.
    EXPECT_EQ(mesh->skin()->bind(1)->bone, lower);
    EXPECT_EQ(mesh->skin()->bind(1)->name, "Lower");
    EXPECT_EQ(mesh->skeleton(), skeleton);
    EXPECT_FALSE(m.model->find_descendant("ArmMesh")->find_child("ArmMesh")) << "no leftover node in its old place";
    // The bounds cover the arm at rest: its three vertices lie on the x axis between 0.5 and 2.
    EXPECT_TRUE(m.asset.bounds.is_equal_approx(Aabb(Vec3(0.5f, 0, 0), Vec3(1.5f, 0, 0)), 1e-5f));

    // The elbow sits at (1, 0, 0). Vertex 0 at (2, 0, 0) follows the lower bone fully and swings
    // to (1, 1, 0). Vertex 1 at (1.5, 0, 0) would swing to (1, 0.5, 0), and half of that plus half
    // of its rest place gives (1.25, 0.25, 0). Vertex 2 belongs to the upper bone and stays.
    skeleton->set_bone_pose_rotation(lower, about_z(90));
    m.tree.step(16);
    // Read after the step, so the new pose goes through a tree update before the vertices are
    // compared.
    const DeformedVertices d = mesh->deformed_surface(0);
    EXPECT_TRUE(is_equal_approx(d.positions[0], Vec3(1, 1, 0), 1e-5f)) << "where the bind matrices put it";
    EXPECT_TRUE(is_equal_approx(d.positions[1], Vec3(1.25f, 0.25f, 0), 1e-5f)) << "50/50 lands halfway";
    EXPECT_TRUE(is_equal_approx(d.positions[2], Vec3(0.5f, 0, 0), 1e-5f));
  }
}

TEST(GltfRig, ACommonAncestorThatIsNoJointBecomesTheSkeletonAndBonesCarryTheirOtherChildren) {
  RiggedArm arm;
  // A second root joint beside "Upper" makes "Armature" the joints' common
  // ancestor; a hat hangs from the lower bone.
  const int pos = add_floats(arm.g, {0, 0, 0, 0.1f, 0, 0, 0, 0.1f, 0}, "VEC3", 3);
  const int hat_mesh = arm.g.add_mesh(pos, -1);
  const int hat = arm.g.add_node(Record{{"name", "Hat"}, {"mesh", hat_mesh}, {"translation", {0, 0.5f, 0}}});
  const int other = arm.g.add_node(Record{{"name", "Other"}, {"translation", {0, -1, 0}}});
  // Node 2 is the lower bone and node 0 the armature. The hat becomes a child of a joint without
  // being a joint itself.
  arm.g.doc["nodes"][2]["children"] = Record::array({hat});
  arm.g.doc["nodes"][0]["children"].push_back(other);
  arm.g.doc["nodes"][0]["translation"] = {0, 0, 5};
  // The skin's joints are now upper, lower and other, in that order. The inverse binds written
  // below have to follow the same order.
  arm.g.doc["skins"][0]["joints"].push_back(other);
  arm.g.doc["accessors"][3]["count"] = 3;  // three inverse binds now
  arm.g.doc["bufferViews"][3]["byteLength"] = 48 * 4;
  // Three matrices of 16 floats make 48 floats, or 192 bytes. The third moves by (0, 1, 0), which
  // undoes the new joint's own place at (0, -1, 0). The temporary array lives only until the end
  // of this statement, so its bytes have to be added within it.
  arm.g.doc["accessors"][3]["bufferView"] =
      arm.g.add_view(orv::test::translations({{0, 0, 0}, {-1, 0, 0}, {0, 1, 0}}).data(), 48 * 4);
  Imported m(arm.g.glb());
  auto* skeleton = m.at<Skeleton3D>("Armature");
  ASSERT_TRUE(skeleton) << "the ancestor itself is the skeleton";
  EXPECT_TRUE(is_equal_approx(skeleton->position(), Vec3(0, 0, 5), 1e-6f));
  EXPECT_EQ(skeleton->bone_count(), 3);
  // Upper and Other both hang directly below the skeleton, so neither has a parent bone.
  EXPECT_EQ(skeleton->parentless_bones().size(), 2u);
  // Bones are not nodes, so a child that is no joint needs a holder node that follows the bone. It
  // takes the bone's name, which puts the hat at Armature/Lower/Hat.
  auto* holder = m.at<BoneAttachment3D>("Armature/Lower");
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->bone_name(), "Lower");
  ASSERT_TRUE(m.at<MeshInstance>("Armature/Lower/Hat"));
  // At rest the hat is at (1, 0.5, 0) in the skeleton: 1 along the upper bone and 0.5 above the
  // lower one. A quarter turn about z takes that to (-0.5, 1, 0), and the armature's own offset
  // adds 5 in z.
  skeleton->set_bone_pose_rotation(skeleton->find_bone("Upper"), about_z(90));
  m.tree.step(16);
  // The hat rides on the lower bone, which the turn of the upper one lifted.
  EXPECT_TRUE(is_equal_approx(m.at<Node3D>("Armature/Lower/Hat")->global_position(), Vec3(-0.5f, 1, 5), 1e-5f));
}

TEST(GltfRig, EightInfluencesFoldIntoTheStrongestFourAndAppOwnAttributesBecomeCustomChannels) {
  RiggedArm arm;
  // Four joints for each of the three vertices. Only the first vertex gets extra weight; the zeros
  // leave the other two as they were.
  const int joints1 = add_ubytes(arm.g, {0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC4", 4);
  // Vertex 0: 1.0 on Lower, then 0.2 / 0.1 more on Upper and Lower: the
  // strongest four of eight, summed per bone and scaled to one.
  const int weights1 = add_floats(arm.g, {0.2f, 0.1f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC4", 4);
  const int arm_weight = add_floats(arm.g, {1, 0.5f, 0}, "SCALAR", 1);
  arm.primitive()["attributes"]["JOINTS_1"] = joints1;
  arm.primitive()["attributes"]["WEIGHTS_1"] = weights1;
  arm.primitive()["attributes"]["_ARM_WEIGHT"] = arm_weight;
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import_gltf(arm.g.glb(), asset, &why), Error::Ok) << why;
  const SurfaceArrays& a = asset.meshes[0]->surface(0)->arrays;
  // The strongest bone comes first, so Lower (1) stands before Upper (0). The last two zeros are
  // unused slots and do not name Upper again.
  EXPECT_EQ(std::vector<std::uint32_t>(a.bones.begin(), a.bones.begin() + 4), (std::vector<std::uint32_t>{1, 0, 0, 0}));
  // Lower appears in both sets and sums to 1.0 + 0.1 = 1.1, while Upper has 0.2. Dividing by the
  // total of 1.3 gives about 0.846 and 0.154, which add up to one again.
  EXPECT_NEAR(a.weights[0], 1.1f / 1.3f, 1e-6f);
  EXPECT_NEAR(a.weights[1], 0.2f / 1.3f, 1e-6f);
  EXPECT_EQ(a.custom[0].name, "_ARM_WEIGHT");
  EXPECT_EQ(a.custom[0].components, 1);
  EXPECT_EQ(a.custom[0].data, (std::vector<float>{1, 0.5f, 0}));
}

TEST(GltfRig, BrokenSkinsAndAnimationsAreRefusedWithAReason) {
  struct Case {
    const char* name;
    // Works on the whole arm, because many cases need new accessors or the arm's primitive as well
    // as the document.
    std::function<void(RiggedArm&)> breaks;
  };
  // The cases rely on the fixture's numbering: accessor 3 holds the inverse binds, node 2 is the
  // lower bone and node 3 carries the mesh with its skin.
  const std::vector<Case> cases{
      {"a joint out of range", [](RiggedArm& a) { a.g.doc["skins"][0]["joints"] = {1, 99}; }},
      {"a joint named twice", [](RiggedArm& a) { a.g.doc["skins"][0]["joints"] = {1, 1}; }},
      {"inverse bind matrices of the wrong count", [](RiggedArm& a) { a.g.doc["accessors"][3]["count"] = 1; }},
      {"inverse binds that are not matrices", [](RiggedArm& a) { a.g.doc["accessors"][3]["type"] = "VEC4"; }},
      {"a vertex naming a joint past its skin",
       [](RiggedArm& a) { a.primitive()["attributes"]["JOINTS_0"] = add_ubytes(a.g, {5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "VEC4", 4); }},
      {"joints without weights", [](RiggedArm& a) { a.primitive()["attributes"].erase("WEIGHTS_0"); }},
      {"float joints", [](RiggedArm& a) {
         // Twelve zeros are the right amount for three vertices, so only the component type is
         // wrong.
         a.primitive()["attributes"]["JOINTS_0"] = add_floats(a.g, std::vector<float>(12, 0.0f), "VEC4", 4);
       }},
      {"a node naming no skin", [](RiggedArm& a) { a.g.doc["nodes"][3]["skin"] = 4; }},
      {"animation times that go back",
       [](RiggedArm& a) {
         // The third time, 0.5, lies before the second. The three values match the three times,
         // which leaves the order as the only fault.
         const int t = add_floats(a.g, {0, 1, 0.5f}, "SCALAR", 1);
         const int v = add_floats(a.g, {0, 0, 0, 1, 0, 0, 2, 0, 0}, "VEC3", 3);
         a.g.doc["animations"] = Record::array({Record{{"samplers", {{{"input", t}, {"output", v}}}},
                                                       {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "translation"}}}}}}}});
       }},
      {"animation values that do not match the times",
       [](RiggedArm& a) {
         // Two times against three values, with the times themselves in order.
         const int t = add_floats(a.g, {0, 1}, "SCALAR", 1);
         const int v = add_floats(a.g, {0, 0, 0, 1, 0, 0, 2, 0, 0}, "VEC3", 3);
         a.g.doc["animations"] = Record::array({Record{{"samplers", {{{"input", t}, {"output", v}}}},
                                                       {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "translation"}}}}}}}});
       }},
      {"a rotation of zero length",
       [](RiggedArm& a) {
         // Four zeros cannot be scaled to unit length, so they describe no rotation.
         const int t = add_floats(a.g, {0}, "SCALAR", 1);
         const int v = add_floats(a.g, {0, 0, 0, 0}, "VEC4", 4);
         a.g.doc["animations"] = Record::array({Record{{"samplers", {{{"input", t}, {"output", v}}}},
                                                       {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}}}}}});
       }},
      {"weights for a mesh without morph targets",
       [](RiggedArm& a) {
         // One accessor serves as both times and weights. The counts agree, so the refusal has to
         // come from the mesh having no morph targets.
         const int t = add_floats(a.g, {0}, "SCALAR", 1);
         a.g.doc["animations"] = Record::array({Record{{"samplers", {{{"input", t}, {"output", t}}}},
                                                       {"channels", {{{"sampler", 0}, {"target", {{"node", 3}, {"path", "weights"}}}}}}}});
       }},
      {"a hierarchy thousands of levels deep",
       [](RiggedArm& a) {
         int below = -1;
         // The chain is built from the bottom up: each new node takes the previous one as its
         // child, and below ends as the topmost of 5000. A walk that recursed once per level
         // without a limit could exhaust the stack.
         for (int i = 0; i < 5000; ++i) {
           Record n{{"name", "Link"}};
           if (below >= 0) n["children"] = {below};
           below = a.g.add_node(n);
         }
         // The chain must be a root of the scene beside the armature, so that a walk from the
         // scene's roots meets it.
         a.g.set_scene({0, below});
       }},
      {"morph targets of the wrong count",
       [](RiggedArm& a) {
         // One offset for a mesh of three vertices.
         a.primitive()["targets"] = Record::array({Record{{"POSITION", add_floats(a.g, {0, 0, 0}, "VEC3", 3)}}});
       }},
  };
  for (const Case& c : cases) {
    RiggedArm arm;
    c.breaks(arm);
    ModelAsset asset;
    std::string why;
    EXPECT_EQ(import_gltf(arm.g.glb(), asset, &why), Error::ParseError) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    // A refused file leaves no skeletons in the asset.
    EXPECT_TRUE(asset.skeletons.empty()) << c.name;
  }
}

TEST(GltfRig, MorphTargetsBecomeNamedBlendShapesWithTheFilesWeights) {
  RiggedArm arm;
  // Raises all three vertices by 1 in y.
  const int lift = add_floats(arm.g, {0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3);
  // A sparse target: zeros but for vertex 2.
  const int idx_view = arm.g.add_view(std::vector<std::uint8_t>{2, 0, 0, 0}.data(), 4);
  const std::vector<float> push{0, 0, 3};
  const int val_view = arm.g.add_view(push.data(), 12);
  // The accessor names no buffer view of its own, so its values start as zeros and the sparse part
  // overwrites one of them. The index is a single unsigned byte (5121), here 2.
  arm.g.doc["accessors"].push_back(Record{{"componentType", 5126}, {"count", 3}, {"type", "VEC3"},
                                          {"sparse", {{"count", 1},
                                                      {"indices", {{"bufferView", idx_view}, {"componentType", 5121}}},
                                                      {"values", {{"bufferView", val_view}}}}}});
  const int sparse = int(arm.g.doc["accessors"].size()) - 1;
  arm.primitive()["targets"] = Record::array({Record{{"POSITION", lift}}, Record{{"POSITION", sparse}}});
  // glTF has no field of its own for the names of morph targets; exporters put them in the mesh's
  // extras by convention.
  arm.g.doc["meshes"][0]["extras"] = Record{{"targetNames", {"lift", "push"}}};
  arm.g.doc["meshes"][0]["weights"] = {0.25, 0};
  Imported m(arm.g.glb());
  auto* mesh = m.at<MeshInstance>("Armature/Skeleton3D/ArmMesh");
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->mesh()->blend_shape_names(), (std::vector<std::string>{"lift", "push"}));
  // Must be read before the weights are set below, which replace the default.
  EXPECT_FLOAT_EQ(mesh->blend_shape_value(0), 0.25f) << "the mesh's default weight";
  // With both weights at 1 the offsets add up. Vertex 2 goes from (0.5, 0, 0) to (0.5, 1, 3),
  // while vertex 0 is lifted but not pushed and ends at (2, 1, 0).
  ASSERT_EQ(mesh->set_blend_shape_value("lift", 1.0f), Error::Ok);
  ASSERT_EQ(mesh->set_blend_shape_value("push", 1.0f), Error::Ok);
  m.tree.step(16);
  const DeformedVertices d = mesh->deformed_surface(0);
  EXPECT_TRUE(is_equal_approx(d.positions[0], Vec3(2, 1, 0), 1e-5f));
  EXPECT_TRUE(is_equal_approx(d.positions[2], Vec3(0.5f, 1, 3), 1e-5f));
}

TEST(GltfRig, AnimationsBecomeClipsOnTheImportedPaths) {
  RiggedArm arm;
  auto& g = arm.g;
  const float f = 1.0f / 30.0f;
  // The sine and the cosine of 45 degrees, the half angle in the quaternion for the turn of 90
  // degrees.
  const float s = std::sqrt(0.5f);
  const int times = add_floats(g, {0, f, 2 * f}, "SCALAR", 1);
  // The elbow turns 0, 90 and 180 degrees about z at 30 frames a second.
  const int turns = add_floats(g, {0, 0, 0, 1, 0, 0, s, s, 0, 0, 1, 0}, "VEC4", 4);
  // The armature steps up by 1 m each frame.
  const int steps = add_floats(g, {0, 0, 0, 0, 1, 0, 0, 2, 0}, "VEC3", 3);
  // A cubic spline scale: (in-tangent, value, out-tangent) per key.
  const int cubic_times = add_floats(g, {0, 1}, "SCALAR", 1);
  // Two keys of three vectors each make 18 floats. The values are (1, 1, 1) and (2, 2, 2); the
  // nines are tangents, so an importer that reads the wrong third of a key gives itself away.
  const int cubic = add_floats(g, {9, 9, 9, 1, 1, 1, 9, 9, 9, 9, 9, 9, 2, 2, 2, 9, 9, 9}, "VEC3", 3);
  g.doc["animations"] = Record::array({Record{
      {"name", "reach"},
      {"samplers",
       {{{"input", times}, {"output", turns}},
        {{"input", times}, {"output", steps}, {"interpolation", "STEP"}},
        {{"input", cubic_times}, {"output", cubic}, {"interpolation", "CUBICSPLINE"}}}},
      {"channels",
       {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}},
        {{"sampler", 1}, {"target", {{"node", 0}, {"path", "translation"}}}},
        {{"sampler", 2}, {"target", {{"node", 1}, {"path", "scale"}}}}}}}});
  Imported m(g.glb());
  ASSERT_TRUE(m.asset.animations);
  auto clip = m.asset.animations->animation("reach");
  ASSERT_TRUE(clip);
  // The longest sampler decides: the scale runs to 1 s, while the other two end at 2/30 s.
  EXPECT_NEAR(clip->length(), 1.0, 1e-6);
  // A bone's track is the skeleton's path, a colon and the bone's name. The armature is a plain
  // node, so its track is just the path.
  const int turn = clip->find_track("Armature/Skeleton3D:Lower", TrackType::Rotation3D);
  const int step = clip->find_track("Armature", TrackType::Position3D);
  const int scale = clip->find_track("Armature/Skeleton3D:Upper", TrackType::Scale3D);
  ASSERT_GE(turn, 0);
  ASSERT_GE(step, 0);
  ASSERT_GE(scale, 0);
  EXPECT_EQ(clip->track_interpolation(step), TrackInterpolation::Nearest);
  EXPECT_TRUE(is_equal_approx(std::get<Vec3>(clip->track_key_value(scale, 1)), Vec3(2), 1e-6f)) << "the key's value";
  // The spline keeps its keys but loses its tangents and is played as straight lines between the
  // values.
  EXPECT_EQ(clip->track_interpolation(scale), TrackInterpolation::Linear);

  auto* player = m.at<AnimationPlayer>("AnimationPlayer");
  ASSERT_TRUE(player);
  ASSERT_EQ(player->play("reach"), Error::Ok);
  // In manual mode the clip moves only by the calls to advance, so the times below are exact.
  player->set_callback_mode(AnimationCallbackMode::Manual);
  // Half a frame in, the elbow is midway between 0 and 90 degrees, at 45. The step track still
  // shows its first key.
  player->advance(0.5 * f);
  auto* skeleton = m.at<Skeleton3D>("Armature/Skeleton3D");
  EXPECT_TRUE(skeleton->bone_pose_rotation(skeleton->find_bone("Lower")).same_rotation(about_z(45), 1e-4f));
  EXPECT_NEAR(m.at<Node3D>("Armature")->position().y, 0.0f, 1e-6f) << "a step track holds";
  // Now at 1.5 frames in all: midway between 90 and 180 degrees is 135, and the step track holds
  // its second key, y = 1.
  player->advance(f);
  EXPECT_TRUE(skeleton->bone_pose_rotation(skeleton->find_bone("Lower")).same_rotation(about_z(135), 1e-4f));
  EXPECT_NEAR(m.at<Node3D>("Armature")->position().y, 1.0f, 1e-6f);
}

TEST(GltfRig, ImportOptionsBakeAtARateAndDropTracksThatNeverChange) {
  RiggedArm arm;
  auto& g = arm.g;
  // The first key lies at 0.5 s and not at 0, which tells a bake that starts at 0 from one that
  // starts at the first key.
  const int times = add_floats(g, {0.5f, 1.0f}, "SCALAR", 1);
  const int moves = add_floats(g, {1, 0, 0, 2, 0, 0}, "VEC3", 3);
  const int still = add_floats(g, {1, 1, 1, 1, 1, 1}, "VEC3", 3);
  g.doc["animations"] = Record::array(
      {Record{{"samplers", {{{"input", times}, {"output", moves}}, {{"input", times}, {"output", still}}}},
              {"channels",
               {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "translation"}}}},
                {{"sampler", 1}, {"target", {{"node", 2}, {"path", "scale"}}}}}}}});
  GltfImportOptions options;
  Imported plain(g.glb(), options);
  auto clip = plain.asset.animations->animation("Animation0");
  ASSERT_TRUE(clip) << "an unnamed animation gets a name";
  // With the default options the scale track stays, although its two keys are equal, and the keys
  // are as many as in the file.
  EXPECT_EQ(clip->track_count(), 2);
  EXPECT_EQ(clip->track_key_count(0), 2);

  // One second at 30 frames has 30 steps and therefore 31 keys, counting both ends.
  options.bake_fps = 30.0;
  options.remove_constant_tracks = true;
  Imported baked(g.glb(), options);
  clip = baked.asset.animations->animation("Animation0");
  // The scale is (1, 1, 1) throughout, so its track is dropped and the translation becomes track
  // 0.
  ASSERT_EQ(clip->track_count(), 1);
  EXPECT_EQ(clip->track_type(0), TrackType::Position3D);
  EXPECT_EQ(clip->track_key_count(0), 31) << "from 0, not from the first key, to 1 s";
  EXPECT_TRUE(is_equal_approx(std::get<Vec3>(clip->track_key_value(0, 0)), Vec3(1, 0, 0), 1e-6f));
  // Key 24 falls at 24 / 30 = 0.8 s, which is 0.6 of the way from 0.5 s to 1 s, so x = 1 + 0.6.
  // Key 0 lies before the first key of the file and holds its value.
  EXPECT_TRUE(is_equal_approx(std::get<Vec3>(clip->track_key_value(0, 24)), Vec3(1.6f, 0, 0), 1e-5f));
}

TEST(GltfRig, TheFilesAnimationsKeepTheirOrderBesideTheLibrarysNameOrder) {
  RiggedArm arm;
  auto& g = arm.g;
  const int times = add_floats(g, {0.0f, 1.0f}, "SCALAR", 1);
  const int moves = add_floats(g, {1, 0, 0, 2, 0, 0}, "VEC3", 3);
  Record clips = Record::array();
  // The list holds an empty name and a repeated one. The empty name becomes Animation1 after its
  // position in the file, and the second zeta gets a number so that it does not replace the first.
  for (const char* name : {"zeta", "", "alpha", "zeta"})
    clips.push_back(Record{{"name", name},
                           {"samplers", {{{"input", times}, {"output", moves}}}},
                           {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "translation"}}}}}}});
  g.doc["animations"] = clips;
  Imported m(g.glb());
  ASSERT_TRUE(m.asset.animations);
  EXPECT_EQ(m.asset.animation_names, (std::vector<std::string>{"zeta", "Animation1", "alpha", "zeta2"}));
  // The library sorts by character code, which puts the capital A of Animation1 before the small
  // letters.
  EXPECT_EQ(m.asset.animations->animation_names(), (std::vector<std::string>{"Animation1", "alpha", "zeta", "zeta2"}));
}

TEST(GltfRig, AnAnimationFilesExtrasTravelWithItsLibraryIntoAPlayer) {
  RiggedArm arm;
  auto& g = arm.g;
  const int times = add_floats(g, {0.0f, 1.0f}, "SCALAR", 1);
  const int moves = add_floats(g, {1, 0, 0, 2, 0, 0}, "VEC3", 3);
  g.doc["animations"] = Record::array(
      {Record{{"name", "seated_idle"},
              {"samplers", {{{"input", times}, {"output", moves}}}},
              {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "translation"}}}}}}}});
  // The nested object checks that the record is carried over whole and not only its top-level
  // numbers.
  g.doc["extras"] = Record{{"seat_contact_y", 0.4212}, {"rig", {{"tool", "rigger"}}}};
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import_gltf(g.glb(), asset, &why), Error::Ok) << why;
  ASSERT_TRUE(asset.animations);
  // The extras are attached to the library itself, so they stay with the clips when the library is
  // handed on without the rest of the asset.
  EXPECT_EQ(asset.animations->meta(), g.doc["extras"]);
  AnimationPlayer player;
  ASSERT_EQ(player.add_animation_library("seated", asset.animations), Error::Ok);
  // The player stands in no tree here. Reading the library's data back by its name in the player
  // is enough.
  EXPECT_EQ(player.animation_library("seated")->get_meta("seat_contact_y"), 0.4212);
}
