#include "engine/gl/detail/gl_prewarm.h"

#include <string>

#include "engine/gl/detail/gl_uniforms.h"

namespace orv::gl {

namespace {

// A 4 x 4 colour image with depth to draw into.
struct Scratch {
  GlState& state;
  GLuint fbo = 0, color = 0, depth = 0;

  explicit Scratch(GlState& s) : state(s) {
    glGenTextures(1, &color);
    state.edit_texture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    state.edit_texture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 4, 4);
    glGenFramebuffers(1, &fbo);
    state.bind_framebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    state.viewport(0, 0, 4, 4);
  }
  ~Scratch() {
    state.bind_framebuffer(GL_FRAMEBUFFER, 0);
    state.delete_framebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    state.delete_textures(1, &color);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

std::string name_of(const Shader& shader) { return shader.path().empty() ? "(code)" : shader.path(); }

// The fixed units a program samples beside its declared samplers.
void bind_own_units(const Program& p, const PrewarmContext& ctx) {
  if (p.shadow_unit >= 0) {
    ctx.state.bind_texture(p.shadow_unit, GL_TEXTURE_2D_ARRAY, ctx.shadow_maps);
    ctx.state.bind_sampler(p.shadow_unit, 0);
  }
  if (p.radiance_unit >= 0) {
    const GpuTexture cube = ctx.res.fallback(SamplerDefault::Black, ShaderType::SamplerCube);
    ctx.state.bind_texture(p.radiance_unit, GL_TEXTURE_CUBE_MAP, cube.name);
  }
}

// One triangle with the program's defaults; the GL errors it raised.
int draw_once(Program& p, PrewarmContext& ctx) {
  while (glGetError() != GL_NO_ERROR) {
  }
  ctx.state.use_program(p.id);
  ctx.frame.bind(FrameUniforms{}, ctx.state);
  bind_own_units(p, ctx);
  set_declared_uniforms(p, [](const ShaderUniform&) { return ShaderValue(); },
                        SamplerSources{ctx.res, ctx.targets, kNoObject, nullptr, 1, ctx.state});
  ctx.state.bind_vertex_array(ctx.empty_vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  ctx.state.bind_vertex_array(0);
  int errors = 0;
  for (int guard = 0; glGetError() != GL_NO_ERROR && guard < 64; ++guard) ++errors;
  return errors;
}

}  // namespace

PrewarmResult prewarm_shaders(const std::vector<std::shared_ptr<Shader>>& shaders, PrewarmContext& ctx) {
  PrewarmResult r;
  Scratch scratch(ctx.state);
  ctx.state.enable(GL_BLEND, false);
  ctx.state.enable(GL_CULL_FACE, false);
  ctx.state.enable(GL_DEPTH_TEST, true);
  ctx.state.depth_mask(true);
  ctx.programs.set_building_ahead(true);
  for (const auto& shader : shaders) {
    if (!shader) continue;
    // Rigid meshes are what most draws of a spatial shader show; a skinned
    // one builds its own program when first drawn.
    Program* p = ctx.programs.user(*shader, shader, VertexDeform::Rigid);
    if (!p->ok) {
      r.failures.push_back({name_of(*shader), p->message});
      continue;
    }
    if (const int errors = draw_once(*p, ctx); errors > 0) {
      r.failures.push_back({name_of(*shader), std::to_string(errors) + " GL errors while drawing it"});
      continue;
    }
    // A spatial shader whose code shapes its shadow draws it with a program
    // of its own; the others cast with the plain caster.
    if (shader->mode() == ShaderMode::Spatial) {
      Program* caster = ctx.programs.caster(*shader, shader);
      if (caster->plain_shadow) {
        ++r.drawn;
        continue;
      }
      if (!caster->ok) {
        r.failures.push_back({name_of(*shader), "shadow caster: " + caster->message});
        continue;
      }
      if (const int errors = draw_once(*caster, ctx); errors > 0) {
        r.failures.push_back({name_of(*shader), std::to_string(errors) + " GL errors while drawing its shadow caster"});
        continue;
      }
    }
    ++r.drawn;
  }
  ctx.programs.set_building_ahead(false);
  ctx.state.use_program(0);
  glFinish();  // the driver finishes its work on the programs here, not in the first frame
  return r;
}

}  // namespace orv::gl
