// Every channel a vertex and an instance carry reaches one shader at once:
// colour, UV2, the four custom channels, a multimesh's custom numbers, and
// bone indices and weights, beyond the vertex stage's attribute slots.
#include <memory>
#include <string>

#include "engine/render/skin.h"
#include "engine/scene/skeleton3d.h"
#include "tests/engine/gl/gl_fixture.h"

namespace orv {
namespace {

using test::GlScene;
using test::near_rgba;
using test::rgba8;

// The quad checks each channel against the values the mesh was given and
// shows magenta when one is off; else its instance's custom colour, or
// green when drawn skinned.
const char* const kEveryChannel = R"(shader_type spatial;
render_mode unshaded, cull_disabled;
uniform bool skinned = false;
varying vec3 shown;
bool same(vec4 a, vec4 b) { return distance(a, b) < 0.001; }
void vertex() {
  bool good = same(CUSTOM0, vec4(0.25, 0.0, 0.0, 1.0)) && same(CUSTOM1, vec4(0.5, 0.75, 0.0, 1.0)) &&
              same(CUSTOM2, vec4(0.125, 0.375, 0.625, 1.0)) && same(CUSTOM3, vec4(0.9, 0.8, 0.7, 0.6)) &&
              same(vec4(UV2, 0.0, 0.0), vec4(0.2, 0.4, 0.0, 0.0)) && same(COLOR, vec4(0.1, 0.2, 0.3, 1.0));
  if (skinned) good = good && BONE_INDICES.x == 0u && same(BONE_WEIGHTS, vec4(1.0, 0.0, 0.0, 0.0));
  shown = !good ? vec3(1.0, 0.0, 1.0) : skinned ? vec3(0.0, 1.0, 0.0) : INSTANCE_CUSTOM.rgb;
}
void fragment() { ALBEDO = shown; }
)";

// A 0.5 m quad carrying every channel, each custom channel with its own
// number of components, every vertex on bone 0.
std::shared_ptr<Mesh> every_channel_quad() {
  SurfaceArrays a = primitives::quad_arrays({.size = Vec2(0.5f)});
  const std::size_t n = std::size_t(a.vertex_count());
  a.colors.assign(n, Color(0.1f, 0.2f, 0.3f, 1.0f));
  a.uv2s.assign(n, Vec2(0.2f, 0.4f));
  const std::vector<float> values[4] = {{0.25f}, {0.5f, 0.75f}, {0.125f, 0.375f, 0.625f}, {0.9f, 0.8f, 0.7f, 0.6f}};
  for (int c = 0; c < 4; ++c) {
    a.custom[std::size_t(c)].components = c + 1;
    for (std::size_t v = 0; v < n; ++v)
      a.custom[std::size_t(c)].data.insert(a.custom[std::size_t(c)].data.end(), values[c].begin(), values[c].end());
  }
  test::weigh_to_bone(a, 0);
  auto mesh = std::make_shared<Mesh>();
  EXPECT_EQ(mesh->try_add_surface(PrimitiveType::Triangles, std::move(a)), Error::Ok);
  return mesh;
}

TEST(GlVertexChannels, OneShaderReadsColourUv2TheCustomChannelsInstanceCustomAndBonesAtOnce) {
  GlScene s;
  ASSERT_NE(s.gl, nullptr);
  Camera* cam = s.camera(Vec3(0, 0, 2));
  auto shader = Shader::from_code(kEveryChannel);
  ASSERT_TRUE(shader->ok());
  const gl::ShaderBuild build = s.gl->build_shader(*shader);
  ASSERT_TRUE(build.ok) << build.message;
  const std::shared_ptr<Mesh> quad = every_channel_quad();

  // Two instances above, red and blue by their custom numbers.
  auto mm = std::make_shared<MultiMesh>();
  mm->set_use_custom_data(true);
  mm->set_mesh(quad);
  ASSERT_EQ(mm->try_set_instance_count(2), Error::Ok);
  ASSERT_EQ(mm->try_set_instance_transform(0, Transform3D::from_origin(Vec3(-0.5f, 0.5f, 0))), Error::Ok);
  ASSERT_EQ(mm->try_set_instance_transform(1, Transform3D::from_origin(Vec3(0.5f, 0.5f, 0))), Error::Ok);
  ASSERT_EQ(mm->try_set_instance_custom_data(0, Vec4(1, 0, 0, 0)), Error::Ok);
  ASSERT_EQ(mm->try_set_instance_custom_data(1, Vec4(0, 0, 1, 0)), Error::Ok);
  auto* batch = s.root()->make_child<MultiMeshInstance>(mm, "Instances");
  batch->set_material_override(std::make_shared<ShaderMaterial>(shader));

  // The same quad skinned to one bone that stands half a metre below its rest.
  auto* skeleton = s.root()->make_child<Skeleton3D>("Skeleton3D");
  const int bone = skeleton->add_bone("Root");
  skeleton->reset_bone_poses();
  auto* posed = skeleton->make_child<MeshInstance>(quad, "Posed");
  auto skin = std::make_shared<Skin>();
  skin->add_bind(bone, "Root", skeleton->bone_global_rest(bone).affine_inverse());
  posed->set_skin(skin);
  auto skinned = std::make_shared<ShaderMaterial>(shader);
  ASSERT_EQ(skinned->try_set_parameter("skinned", true), Error::Ok);
  posed->set_material_override(skinned);
  skeleton->set_bone_pose_position(bone, Vec3(0, -0.5f, 0));
  s.tree.step(16);  // the pose is applied in the frame's modifier pass

  const Image img = s.render();
  test::keep_artefact(img, "every-vertex-channel.png");
  auto at = [&](const Vec3& p) {
    const Vec2 px = cam->unproject_position(p);
    return rgba8(img, int(px.x), int(px.y));
  };
  EXPECT_TRUE(near_rgba(at(Vec3(-0.5f, 0.5f, 0)), {255, 0, 0, 255})) << "instance 0";
  EXPECT_TRUE(near_rgba(at(Vec3(0.5f, 0.5f, 0)), {0, 0, 255, 255})) << "instance 1";
  EXPECT_TRUE(near_rgba(at(Vec3(0, -0.5f, 0)), {0, 255, 0, 255})) << "where the bone carried the skinned quad";
  EXPECT_FALSE(near_rgba(at(Vec3(0, 0, 0)), {0, 255, 0, 255})) << "where it stood at rest";
}

}  // namespace
}  // namespace orv
