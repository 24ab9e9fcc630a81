// Skinning in the vertex stage: a posed arm draws where its bind matrices
// put it, the same pixels as vertices deformed on the CPU, for built-in
// materials, user shaders and shadows alike.
#include <memory>
#include <string>

#include "engine/render/environment.h"
#include "engine/render/skin.h"
#include "engine/scene/light.h"
#include "engine/scene/skeleton3d.h"
#include "engine/scene/world_environment.h"
#include "engine/gl/shader_translator.h"
#include "tests/engine/gl/gl_fixture.h"

using namespace orv;
using orv::test::GlScene;
using orv::test::near_rgba;
using orv::test::Rgba8;
using orv::test::rgba8;
using orv::test::weigh_to_bone;

namespace {

// A two-bone arm along +x ("Upper" at the origin, "Lower" 1 m out) and a
// 0.2 m wide strip from x = 0 to 2 bound to it at rest: the upper half on
// the upper bone, the elbow half and half, the lower half on the lower bone.
struct ArmScene {
  GlScene s{Vec2i(96, 96)};
  Skeleton3D* skeleton = nullptr;
  MeshInstance* arm = nullptr;
  Camera* camera = nullptr;
  int upper = -1, lower = -1;

  ArmScene() {
    if (!s.gl) return;
    camera = s.camera(Vec3(1.0f, 0.5f, 3.0f), Vec3(1.0f, 0.5f, 0.0f));
    skeleton = s.root()->make_child<Skeleton3D>("Skeleton3D");
    upper = skeleton->add_bone("Upper");
    lower = skeleton->add_bone("Lower");
    EXPECT_EQ(skeleton->set_bone_parent(lower, upper), Error::Ok);
    skeleton->set_bone_rest(lower, Transform3D::from_origin(Vec3(1, 0, 0)));
    skeleton->reset_bone_poses();
    arm = skeleton->make_child<MeshInstance>(strip(), "Arm");
    auto skin = std::make_shared<Skin>();
    skin->add_bind(upper, "Upper", skeleton->bone_global_rest(upper).affine_inverse());
    skin->add_bind(lower, "Lower", skeleton->bone_global_rest(lower).affine_inverse());
    arm->set_skin(skin);
    auto m = GlScene::unshaded(Color(1, 0, 0));
    m->cull = CullMode::Disabled;
    arm->set_material_override(m);
  }

  static std::shared_ptr<Mesh> strip() {
    SurfaceArrays a;
    for (int i = 0; i <= 4; ++i) {
      const float x = 0.5f * float(i);
      for (float y : {-0.1f, 0.1f}) {
        a.positions.push_back(Vec3(x, y, 0));
        a.normals.push_back(Vec3(0, 0, 1));
        if (i < 2) a.bones.insert(a.bones.end(), {0, 0, 0, 0}), a.weights.insert(a.weights.end(), {1, 0, 0, 0});
        else if (i == 2) a.bones.insert(a.bones.end(), {0, 1, 0, 0}), a.weights.insert(a.weights.end(), {0.5f, 0.5f, 0, 0});
        else a.bones.insert(a.bones.end(), {1, 0, 0, 0}), a.weights.insert(a.weights.end(), {1, 0, 0, 0});
      }
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
      const std::uint32_t b = 2 * i;
      a.indices.insert(a.indices.end(), {b, b + 1, b + 2, b + 1, b + 3, b + 2});
    }
    auto mesh = std::make_shared<Mesh>();
    EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
    return mesh;
  }

  void bend(float degrees) {
    skeleton->set_bone_pose_rotation(lower, Quat::from_axis_angle(Vec3(0, 0, 1), degrees * kPiF / 180.0f));
    s.tree.step(16);  // the modifier pass puts the final pose there
  }
  // Where a point of the rest mesh that rides on one bind is drawn now:
  // that bind's joint pose times inverse bind, then the node's transform.
  Vec3 carried(int bind, const Vec3& rest) const {
    return arm->global_transform() * (arm->skin_transforms().at(std::size_t(bind)) * rest);
  }
  Rgba8 at(const Image& img, const Vec3& world) const {
    const Vec2 px = camera->unproject_position(world);
    return rgba8(img, int(px.x), int(px.y));
  }
  Image render(bool gpu) {
    s.gl->set_gpu_skinning(gpu);
    return s.render();
  }
};

// Pixels whose channels differ by more than 2 of 255.
int differing_pixels(const Image& a, const Image& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (!near_rgba(rgba8(a, x, y), rgba8(b, x, y))) ++n;
  return n;
}

const Rgba8 kRed{255, 0, 0, 255};

}  // namespace

TEST(GlSkinning, ATwoBoneArmBentNinetyDegreesDrawsWhereItsBindMatricesSay) {
  ArmScene t;
  ASSERT_NE(t.s.gl, nullptr) << "EGL (Mesa) must be available";
  ASSERT_TRUE(t.s.gl->skins_on_gpu()) << "the backend skins by default";
  const Rgba8 clear = rgba8(t.s.main()->clear_color());
  const Vec3 forearm(1.75f, 0, 0);  // on the lower bone only
  const Vec3 upper_arm(0.5f, 0, 0);

  const Image rest = t.render(true);
  EXPECT_TRUE(near_rgba(t.at(rest, forearm), kRed));
  EXPECT_TRUE(near_rgba(t.at(rest, upper_arm), kRed));
  EXPECT_TRUE(near_rgba(t.at(rest, Vec3(1.0f, 0.75f, 0)), clear));

  t.bend(90.0f);
  const Vec3 raised = t.carried(1, forearm);
  EXPECT_TRUE(is_equal_approx(raised, Vec3(1.0f, 0.75f, 0), 1e-5f)) << "the forearm turns up about the elbow";
  const Image bent = t.render(true);
  EXPECT_TRUE(near_rgba(t.at(bent, raised), kRed));
  EXPECT_TRUE(near_rgba(t.at(bent, forearm), clear)) << "nothing is left where the forearm was";
  EXPECT_TRUE(near_rgba(t.at(bent, upper_arm), kRed)) << "the upper arm stays";

  // The vertices deformed on the CPU cover the very same pixels, the
  // half-and-half elbow included.
  const Image cpu = t.render(false);
  EXPECT_TRUE(near_rgba(t.at(cpu, raised), kRed));
  EXPECT_EQ(differing_pixels(bent, cpu), 0);
  EXPECT_GT(differing_pixels(rest, cpu), 0) << "both differ from the rest pose";
}

// A user shader's vertex code sees the posed vertex and the vertex's bone
// indices and weights.
TEST(GlSkinning, UserShadersSkinAndReadTheBoneChannels) {
  ArmScene t;
  ASSERT_NE(t.s.gl, nullptr);
  auto shader = Shader::from_code(
      "shader_type spatial;\nrender_mode unshaded, cull_disabled;\nvarying vec3 bone_colour;\n"
      "void vertex() { bone_colour = vec3(BONE_WEIGHTS.x, float(BONE_INDICES.x), 0.0); }\n"
      "void fragment() { ALBEDO = bone_colour; }\n");
  t.arm->set_material_override(std::make_shared<ShaderMaterial>(shader));
  t.bend(90.0f);
  const Image img = t.render(true);
  EXPECT_TRUE(near_rgba(t.at(img, Vec3(0.25f, 0, 0)), {255, 0, 0, 255})) << "bone 0, weight 1";
  EXPECT_TRUE(near_rgba(t.at(img, t.carried(1, Vec3(1.85f, 0, 0))), {255, 255, 0, 255})) << "bone 1, weight 1";
  EXPECT_TRUE(near_rgba(t.at(img, Vec3(1.85f, 0, 0)), rgba8(t.s.main()->clear_color())));
}

// Rigid meshes draw with a program that leaves skinning out: a rigid copy
// of the strip under the arm's very material, nearer the camera so that it
// is drawn first, keeps its rest shape while the arm beside it bends.
TEST(GlSkinning, ARigidMeshOfTheSameMaterialStaysAtRestWhileTheSkinnedOneBends) {
  for (const bool user_shader : {false, true}) {
    SCOPED_TRACE(user_shader ? "a user shader" : "a standard material");
    ArmScene t;
    ASSERT_NE(t.s.gl, nullptr);
    if (user_shader)
      t.arm->set_material_override(std::make_shared<ShaderMaterial>(Shader::from_code(
          "shader_type spatial;\nrender_mode unshaded, cull_disabled;\nvoid fragment() { ALBEDO = vec3(1, 0, 0); }\n")));
    auto* rigid = t.s.root()->make_child<MeshInstance>(ArmScene::strip(), "Rigid");
    rigid->set_material_override(t.arm->material_override());
    rigid->set_position(Vec3(0.0f, -0.5f, 0.5f));
    t.bend(90.0f);
    const Image img = t.render(true);
    const Rgba8 clear = rgba8(t.s.main()->clear_color());
    EXPECT_TRUE(near_rgba(t.at(img, t.carried(1, Vec3(1.75f, 0, 0))), kRed)) << "the arm's forearm is raised";
    EXPECT_TRUE(near_rgba(t.at(img, Vec3(1.75f, 0, 0)), clear));
    EXPECT_TRUE(near_rgba(t.at(img, rigid->global_transform().xform(Vec3(1.75f, 0, 0))), kRed))
        << "the copy's forearm lies where its mesh has it";
  }
}

// A skinned caster's shadow follows its bone on the floor below.
TEST(GlSkinning, ShadowsOfSkinnedCastersFollowThePose) {
  GlScene s{Vec2i(96, 96)};
  ASSERT_NE(s.gl, nullptr);
  auto env = std::make_shared<Environment>();
  env->ambient_source = AmbientSource::Color;
  env->ambient_color = Color(0.15f, 0.15f, 0.15f);
  s.root()->make_child<WorldEnvironment>(env);
  auto floor_material = std::make_shared<StandardMaterial>();
  floor_material->roughness = 1.0f;
  auto* floor = s.root()->make_child<MeshInstance>(primitives::box({.size = Vec3(4.0f, 0.1f, 4.0f)}, floor_material));
  floor->set_position(Vec3(0, -0.05f, 0));
  auto* light = s.root()->make_child<Light>(Light::Kind::Directional, "Light");
  light->look_at_from_position(Vec3(0, 1, 0.01f), Vec3(0.0f));
  light->shadow_enabled = true;
  auto* camera = s.root()->make_child<Camera>("Camera");
  camera->look_at_from_position(Vec3(0, 2.5f, 0), Vec3(0.0f), Vec3(0, 0, -1));
  camera->make_current();

  // A 0.4 m plate at 0.6 m, wholly on one bone, casting without being drawn.
  auto* sk = s.root()->make_child<Skeleton3D>("Skeleton3D");
  const int bone = sk->add_bone("Bone");
  SurfaceArrays plate = primitives::box_arrays({.size = Vec3(0.4f, 0.05f, 0.4f)});
  for (Vec3& p : plate.positions) p.y += 0.6f;
  weigh_to_bone(plate, std::uint32_t(bone));
  auto mesh = std::make_shared<Mesh>();
  ASSERT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, plate), Error::Ok);
  auto* caster = sk->make_child<MeshInstance>(mesh, "Plate");
  auto skin = std::make_shared<Skin>();
  skin->add_bind(bone, "Bone", Transform3D());
  caster->set_skin(skin);
  caster->set_cast_shadow(ShadowCasting::ShadowsOnly);

  auto light_at = [&](const Image& img, const Vec3& world) {
    const Vec2 px = camera->unproject_position(world);
    const Color c = img.get_pixel(int(px.x), int(px.y)).srgb_to_linear();
    return c.r + c.g + c.b;
  };
  const Vec3 under(0, 0, 0), aside(0.8f, 0, 0);
  s.gl->set_gpu_skinning(true);
  const Image rest = s.render();
  EXPECT_LT(light_at(rest, under), 0.5f * light_at(rest, aside));

  sk->set_bone_pose_position(bone, Vec3(0.8f, 0, 0));
  s.tree.step(16);
  for (bool gpu : {true, false}) {
    SCOPED_TRACE(gpu ? "skinned on the GPU" : "deformed on the CPU");
    s.gl->set_gpu_skinning(gpu);
    const Image moved = s.render();
    EXPECT_LT(light_at(moved, aside), 0.5f * light_at(moved, under));
  }

  // A shader material's own caster program skins the same way.
  auto shader = Shader::from_code("shader_type spatial;\nvoid fragment() { ALBEDO = vec3(1.0); }\n");
  ASSERT_TRUE(shader->ok());
  caster->set_material_override(std::make_shared<ShaderMaterial>(shader));
  s.gl->set_gpu_skinning(true);
  const Image own = s.render();
  EXPECT_LT(light_at(own, aside), 0.5f * light_at(own, under));
}

// Every skinned node of a view has its own run of bones in one texture: a
// rig larger than one texture row (avatar rigs run to a hundred bones and
// more) and a one-bone rig drawn beside it each take their own bones.
TEST(GlSkinning, RigsOfManyBonesShareTheViewsBonesWithOthers) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  Camera* camera = s.camera(Vec3(0, 0, 2));
  auto rig = [&](int bones, const Color& colour) {
    auto* sk = s.root()->make_child<Skeleton3D>("Skeleton3D");
    for (int b = 0; b < bones; ++b) sk->add_bone("Bone" + std::to_string(b));
    const std::uint32_t last = std::uint32_t(bones - 1);
    SurfaceArrays a = primitives::quad_arrays({.size = Vec2(0.5f)});
    weigh_to_bone(a, last);
    auto mesh = std::make_shared<Mesh>();
    EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, a), Error::Ok);
    auto* node = sk->make_child<MeshInstance>(mesh, "Quad");
    auto skin = std::make_shared<Skin>();
    for (int b = 0; b < bones; ++b) skin->add_bind(b, "Bone" + std::to_string(b), Transform3D());
    node->set_skin(skin);
    node->set_material_override(GlScene::unshaded(colour));
    return sk;
  };
  const int many = 2 * gl::kBoneTextureWidth / 3;  // its last bone lies on the texture's second row
  Skeleton3D* small = rig(1, Color(0, 1, 0));
  Skeleton3D* large = rig(many, Color(1, 0, 0));
  small->set_bone_pose_position(0, Vec3(-0.5f, 0, 0));
  large->set_bone_pose_position(many - 1, Vec3(0.5f, 0, 0));
  s.tree.step(16);
  const Image img = s.render();
  auto at = [&](const Vec3& world) {
    const Vec2 px = camera->unproject_position(world);
    return rgba8(img, int(px.x), int(px.y));
  };
  EXPECT_TRUE(near_rgba(at(Vec3(-0.5f, 0, 0)), {0, 255, 0, 255}));
  EXPECT_TRUE(near_rgba(at(Vec3(0.5f, 0, 0)), {255, 0, 0, 255}));
  EXPECT_TRUE(near_rgba(at(Vec3(0.0f)), rgba8(s.main()->clear_color())));
}
