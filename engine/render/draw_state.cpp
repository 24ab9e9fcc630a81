/*
 * Turns a material into the fixed state its surfaces are drawn with: culling, blending, depth use
 * and whether they go in the transparent pass. surface_draw_state picks the overload by the
 * material's dynamic type and adds the stencil. A standard material maps field by field, while a
 * shader's state follows from its render modes and the outputs its code reaches.
 */
#include "engine/render/draw_state.h"

namespace orv {

DrawState draw_state_of(const StandardMaterial& m) {
  DrawState s;
  s.cull = m.cull;
  s.blend = m.blend;
  s.transparent = m.is_transparent();
  s.depth_test = !m.no_depth_test;
  switch (m.depth_draw) {
    case DepthDraw::OpaqueOnly:
      // A transparent surface leaves the depth buffer alone unless it has a prepass, else it would
      // hide transparent surfaces drawn after it.
      s.depth_write = !s.transparent || m.transparency == Transparency::AlphaDepthPrePass;
      s.depth_prepass = s.transparent && m.transparency == Transparency::AlphaDepthPrePass;
      break;
    case DepthDraw::Always:
      s.depth_write = true;
      break;
    case DepthDraw::Never:
      s.depth_write = false;
      break;
  }
  return s;
}

namespace {

bool samples_hint(const Shader& shader, std::string_view hint) {
  for (const ShaderUniform& u : shader.uniforms())
    if (is_sampler(u.type) && u.has_hint(hint)) return true;
  return false;
}

}  // namespace

DrawState draw_state_of(const Shader& shader) {
  DrawState s;
  // When several modes of one group are present the last test wins: blend_add with blend_mul ends
  // as Multiply.
  if (shader.has_render_mode("cull_front")) s.cull = CullMode::Front;
  if (shader.has_render_mode("cull_disabled")) s.cull = CullMode::Disabled;
  if (shader.has_render_mode("blend_add")) s.blend = BlendMode::Add;
  if (shader.has_render_mode("blend_sub")) s.blend = BlendMode::Subtract;
  if (shader.has_render_mode("blend_mul")) s.blend = BlendMode::Multiply;
  if (shader.has_render_mode("blend_premul_alpha")) s.blend = BlendMode::PremultipliedAlpha;
  const bool prepass = shader.has_render_mode("depth_prepass_alpha");
  const bool writes_alpha = shader.reaches({"fragment", "light"}, "ALPHA");
  const bool cut_out = shader.reaches({"fragment"}, "ALPHA_SCISSOR_THRESHOLD") || shader.reaches({"fragment"}, "ALPHA_HASH_SCALE");
  s.reads_screen = samples_hint(shader, "hint_screen_texture") || samples_hint(shader, "hint_depth_texture");
  // Reading the screen forces the transparent pass, since the opaque image and depth must be
  // finished first.
  s.transparent = (writes_alpha && !cut_out) || s.blend != BlendMode::Mix || prepass || s.reads_screen ||
                  shader.has_render_mode("shadow_to_opacity");
  s.depth_test = !shader.has_render_mode("depth_test_disabled");
  // A holdout is opaque: it replaces what lies behind it with the
  // background and its depth keeps what comes later from drawing there.
  if (shader.has_render_mode("holdout")) {
    s.transparent = false;
    s.blend = BlendMode::Mix;
    s.depth_write = true;
    // Returning here keeps the depth_draw modes from undoing the depth write, and leaves
    // depth_prepass false.
    return s;
  }
  if (shader.has_render_mode("depth_draw_always")) s.depth_write = true;
  else if (shader.has_render_mode("depth_draw_never")) s.depth_write = false;
  else s.depth_write = !s.transparent || prepass;
  s.depth_prepass = prepass;
  return s;
}

// The result stays empty for a shader material with a null or non-spatial shader.
std::optional<DrawState> surface_draw_state(const Material& material) {
  std::optional<DrawState> s;
  if (const auto* sm = dynamic_cast<const StandardMaterial*>(&material)) s = draw_state_of(*sm);
  else if (const auto* shm = dynamic_cast<const ShaderMaterial*>(&material))
    if (shm->shader() && shm->shader()->mode() == ShaderMode::Spatial) s = draw_state_of(*shm->shader());
  if (s) s->stencil = material.stencil;
  return s;
}

}  // namespace orv
