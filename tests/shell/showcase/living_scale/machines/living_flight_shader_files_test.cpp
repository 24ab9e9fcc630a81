// The flight's shader files that the machines load by name: each loads from
// the package, builds through EGL and declares the parameters its machine
// sets; the vesicle coat variant builds with its define after the type line.
#include <gtest/gtest.h>

#include "engine/render/shader.h"
#include "engine/render/shader_library.h"
#include "tests/shell/showcase/showcase_render.h"

namespace orv::shell {
namespace {

class FlightShaderFiles : public test::ShowcaseRender {};

TEST_F(FlightShaderFiles, EachLoadsBuildsAndDeclaresItsMachinesParameters) {
  ASSERT_NO_FATAL_FAILURE(open_view(Vec2i(8, 8), Color(0, 0, 0), 60));
  struct Case {
    const char* path;
    std::vector<std::pair<const char*, ShaderType>> uniforms;
  };
  const Case cases[] = {
      {"showcase/living_scale/cargo_membrane",
       {{"lipid_domains", ShaderType::Sampler3D}, {"clock_s", ShaderType::Float},
        {"calcium_clock_gain", ShaderType::Vec2}}},
      {"showcase/living_scale/reticulum", {{"ribosome", ShaderType::Bool}}},
      {"showcase/living_scale/messenger",
       {{"role", ShaderType::Int}, {"exit_site", ShaderType::Vec3}, {"waist", ShaderType::Vec2},
        {"carrier", ShaderType::Vec3}}},
      {"showcase/living_scale/carrier",
       {{"gain", ShaderType::Float}, {"coat_stain", ShaderType::Float}, {"neck", ShaderType::Bool},
        {"throat", ShaderType::Vec3}}},
      {"showcase/living_scale/suspension", {{"filament", ShaderType::Bool}}},
      {"showcase/living_scale/soluble", {}},
      {"showcase/living_scale/transcription/polymerase",
       {{"seconds", ShaderType::Float}, {"origin", ShaderType::Vec3}, {"exposure", ShaderType::Float},
        {"advance", ShaderType::Float}, {"cutaway", ShaderType::Float}}},
      {"showcase/living_scale/transcription/sites",
       {{"frames", ShaderType::Sampler2D}, {"contacts", ShaderType::Sampler2D}, {"seconds", ShaderType::Float},
        {"origin", ShaderType::Vec3}, {"exposure", ShaderType::Float}, {"resolve", ShaderType::Float},
        {"hush", ShaderType::Float}, {"isolate", ShaderType::Float}, {"open_atom", ShaderType::Float}}},
      {"showcase/living_scale/transcription/density",
       {{"frames", ShaderType::Sampler2D}, {"seconds", ShaderType::Float}, {"origin", ShaderType::Vec3},
        {"resolve", ShaderType::Float}, {"dissolve", ShaderType::Float}, {"oxygen", ShaderType::Float}}},
      {"showcase/living_scale/transcription/chromatin",
       {{"seconds", ShaderType::Float}, {"origin", ShaderType::Vec3}, {"metres", ShaderType::Float},
        {"exposure", ShaderType::Float}, {"group", ShaderType::Int}}},
      {"showcase/living_scale/transcription/proteins",
       {{"seconds", ShaderType::Float}, {"origin", ShaderType::Vec3}, {"metres", ShaderType::Float},
        {"exposure", ShaderType::Float}, {"group", ShaderType::Int}}},
      {"showcase/living_scale/transcription/scatter",
       {{"seconds", ShaderType::Float}, {"origin", ShaderType::Vec3}, {"metres", ShaderType::Float},
        {"exposure", ShaderType::Float}, {"focus", ShaderType::Float}}},
      {"showcase/living_scale/transcription/solutes",
       {{"seconds", ShaderType::Float}, {"origin", ShaderType::Vec3}, {"metres", ShaderType::Float},
        {"exposure", ShaderType::Float}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto shader = ShaderLibrary::of(t.tree()).load(c.path);
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(shader->ok()) << shader->error()->message;
    const gl::ShaderBuild built = gl->build_shader(*shader);
    EXPECT_TRUE(built.ok) << built.message;
    for (const auto& [name, type] : c.uniforms) {
      const auto* u = shader->find_uniform(name);
      ASSERT_NE(u, nullptr) << name;
      EXPECT_EQ(u->type, type) << name;
    }
  }
  const auto membrane = ShaderLibrary::of(t.tree()).load("showcase/living_scale/cargo_membrane");
  ASSERT_NE(membrane, nullptr);
  const auto coat = membrane->with_define("CARGO_COAT");
  ASSERT_TRUE(coat->ok()) << coat->error()->message;
  EXPECT_EQ(coat->code().rfind("shader_type spatial;\n#define CARGO_COAT\n", 0), 0u);
  EXPECT_TRUE(gl->build_shader(*coat).ok);
  EXPECT_FALSE(coat->has_render_mode("blend_mix")) << "the coat is opaque";
  EXPECT_TRUE(membrane->has_render_mode("blend_mix")) << "the skin is translucent";
}

}  // namespace
}  // namespace orv::shell
