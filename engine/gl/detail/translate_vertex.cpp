// The vertex stage of a spatial shader: the built-ins from the mesh and the
// draw, the user's vertex code, then the transform into view space (unless
// the code does it) and what the fragment stage receives.

#include "engine/gl/detail/glsl_snippets.h"
#include "engine/gl/detail/translation.h"

namespace orv::gl::detail {

std::string Translation::spatial_vertex(const SpatialPlan& plan) const {
  Out v;
  const bool rigid = deform_ == VertexDeform::Rigid && !plan.caster;
  v.wrapper(stage_head() + plan.defines + (rigid ? "#define ORV_RIGID\n" : ""));
  v.wrapper(glsl::vertex_inputs);
  v.wrapper(glsl::common_uniforms);
  if (!rigid) {
    v.wrapper(skinning_glsl());
    v.wrapper(glsl::blend_shapes);
  }
  v.wrapper(constants_block(user_names_));
  v.wrapper(glsl::spatial_vertex_globals);
  emit_user(v, true, plan.vertex_fns, plan.vertex_subst);
  std::string vm = main_line(1) + "void main() {\n  orv_vertex_inputs();\n";
  if (plan.world_coords) {
    vm += "  VERTEX = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;\n  NORMAL = MODEL_NORMAL_MATRIX * NORMAL;\n";
    vm += "  TANGENT = mat3(MODEL_MATRIX) * TANGENT;\n  BINORMAL = mat3(MODEL_MATRIX) * BINORMAL;\n";
  }
  if (plan.has_vertex) vm += "  vertex();\n";
  if (!plan.skip_transform) {
    if (plan.world_coords) {
      vm += "  VERTEX = (orv_view * vec4(VERTEX, 1.0)).xyz;\n  NORMAL = mat3(orv_view) * NORMAL;\n";
      vm += "  TANGENT = mat3(orv_view) * TANGENT;\n  BINORMAL = mat3(orv_view) * BINORMAL;\n";
    } else {
      vm += "  VERTEX = (MODELVIEW_MATRIX * vec4(VERTEX, 1.0)).xyz;\n  NORMAL = MODELVIEW_NORMAL_MATRIX * NORMAL;\n";
      vm += "  TANGENT = mat3(MODELVIEW_MATRIX) * TANGENT;\n  BINORMAL = mat3(MODELVIEW_MATRIX) * BINORMAL;\n";
    }
  }
  vm += "  orv_vertex_outputs();\n";
  for (const Item& it : items_)
    if (it.kind == Item::Varying) vm += "  orv_vary_" + glsl_name(it.name) + " = " + glsl_name(it.name) + ";\n";
  vm += plan.writes_position ? "  gl_Position = POSITION;\n" : "  gl_Position = PROJECTION_MATRIX * vec4(VERTEX, 1.0);\n";
  vm += "}\n";
  v.wrapper(vm);
  return std::move(v.text);
}

}  // namespace orv::gl::detail
