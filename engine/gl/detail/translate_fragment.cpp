// The fragment stage of a spatial shader: the built-ins, the user's
// fragment code, its cut-outs, then the lighting model, fog and the output
// encoding. A shadow caster's stage stops after the cut-outs.

#include "engine/gl/detail/glsl_snippets.h"
#include "engine/gl/detail/translation.h"

namespace orv::gl::detail {

std::string Translation::spatial_fragment(const SpatialPlan& plan, TranslatedShader& t) const {
  Out f;
  f.wrapper(stage_head() + plan.defines);
  f.wrapper(glsl::common_uniforms);
  f.wrapper(constants_block(user_names_));
  f.wrapper(glsl::spatial_fragment_globals);
  emit_user(f, false, plan.fragment_fns, plan.fragment_subst);
  f.wrapper(main_line(2));
  for (const char* piece : {glsl::lighting, glsl::shadows, glsl::probe, glsl::light_loop, glsl::fog, glsl::alpha_hash,
                            glsl::tonemap, glsl::output})
    f.wrapper(piece);
  std::string fm = "void main() {\n  float orv_side = gl_FrontFacing ? 1.0 : -1.0;\n  orv_fragment_inputs(orv_side);\n";
  for (const Item& it : items_)
    if (it.kind == Item::Varying) fm += "  " + glsl_name(it.name) + " = orv_vary_" + glsl_name(it.name) + ";\n";
  // A caster runs the fragment code only when it can remove fragments.
  const bool prepass_alpha = t.writes_alpha && shader_.has_render_mode("depth_prepass_alpha");
  const bool cuts = mentions(plan.fragment_only, "discard") || t.alpha_scissor || t.alpha_hash || t.writes_depth ||
                    prepass_alpha;
  // What reaches gl_Position: anything the vertex code does with the
  // position or the matrices that carry it (a read counts: telling it from
  // a write is not worth the risk), and a transform the wrapper skips.
  bool moves = plan.skip_transform;
  if (plan.has_vertex)
    for (const char* word : {"VERTEX", "POSITION", "MODEL_MATRIX", "MODELVIEW_MATRIX", "PROJECTION_MATRIX"})
      moves = moves || mentions(plan.vertex_fns, word);
  t.shapes_shadow = cuts || moves;
  if (plan.has_fragment && (!plan.caster || cuts)) fm += "  fragment();\n";
  if (t.writes_alpha) fm += "  if (orv_depth_prepass && ALPHA < 0.99) discard;\n";
  if (t.alpha_scissor) fm += "  if (ALPHA < ALPHA_SCISSOR_THRESHOLD) discard;\n  ALPHA = 1.0;\n";
  // The scale is the side of the hash's cells in pixels: larger, coarser dither.
  else if (t.alpha_hash)
    fm += "  if (ALPHA < orv_hash(floor(gl_FragCoord.xy / max(ALPHA_HASH_SCALE, 1.0)))) discard;\n  ALPHA = 1.0;\n";
  if (plan.caster) {
    // Only the cut-out shapes a shadow: what the depth pre-pass draws of a
    // transparent surface, or what a scissor or hash keeps.
    if (prepass_alpha && !t.alpha_scissor && !t.alpha_hash) fm += "  if (ALPHA < 0.99) discard;\n";
    fm += "  orv_frag = vec4(0.0);\n";
    if (t.writes_depth) fm += "  gl_FragDepth = DEPTH;\n";
    fm += "}\n";
    f.wrapper(fm);
    return std::move(f.text);
  }
  if (plan.normal_map) fm += "  orv_apply_normal_map(orv_side);\n";
  fm += t.unshaded ? "  vec3 orv_color = ALBEDO;\n" : "  vec3 orv_color = orv_lit_color();\n";
  if (!shader_.has_render_mode("fog_disabled")) {
    fm += "  orv_color = orv_apply_fog(orv_color);\n";
    if (plan.user_fog) fm += "  orv_color = mix(orv_color, FOG.rgb, FOG.a);\n";
  }
  fm += "  orv_color = orv_output(orv_color);\n";
  // A holdout leaves the view's transparent background where it covers.
  if (t.holdout) fm += "  orv_frag = vec4(0.0);\n";
  else fm += "  orv_frag = vec4(orv_color, orv_opaque_pass ? 1.0 : ALPHA);\n";
  if (t.writes_depth) fm += "  gl_FragDepth = DEPTH;\n";
  fm += "}\n";
  f.wrapper(fm);
  return std::move(f.text);
}

}  // namespace orv::gl::detail
