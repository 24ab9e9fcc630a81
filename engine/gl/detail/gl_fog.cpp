/*
 * Draws a camera's fog volumes over the finished scene, each as a box whose program reads copies
 * of the scene's colour and depth. For each visible volume, choose picks a program and its values,
 * set_fog_lights packs the lights, and the box is drawn through the pass's state cache. On an HDR
 * target the volumes blend over the scene; otherwise each one rewrites its pixels from a fresh
 * copy, so the volumes' order in the list matters in both cases.
 */
#include "engine/gl/detail/gl_fog.h"

#include <cmath>
#include <optional>

#include "engine/gl/detail/gl_light_values.h"
#include "engine/render/fog_material.h"

namespace orv::gl {

namespace {

// The fog material's look in the fog dialect: its values are the uniforms.
const char* kFogMaterialCode = R"(shader_type fog;
uniform float density = 1.0;
uniform vec3 albedo = vec3(1.0);
uniform vec3 emission = vec3(0.0);
uniform float height_falloff = 0.0;
uniform float edge_fade = 0.1;
void fog() {
  DENSITY = density * clamp(exp2(-height_falloff * (WORLD_POSITION.y - OBJECT_POSITION.y)), 0.0, 1.0);
  if (edge_fade > 0.0) DENSITY *= clamp(-SDF / edge_fade, 0.0, 1.0);
  ALBEDO = albedo;
  EMISSION = emission;
}
)";

// The basis columns become the first three matrix columns with w 0, and the origin the fourth with
// w 1, so directions ignore the translation and points take it.
glm::mat4 to_mat4(const Transform3D& t) {
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = Vec4(t.basis[c], 0.0f);
  m[3] = Vec4(t.origin, 1.0f);
  return m;
}

// What choose settled on. With shader_material set, values stays empty and the parameters are read
// from that material; with it null, values holds them.
struct FogProgram {
  Program* program = nullptr;
  const ShaderMaterial* shader_material = nullptr;
  ShaderParams values;  // the fog material's
};

// Why the volume's material cannot draw it, or none.
std::optional<DrawFailure> choose(const Material* m, ProgramCache& programs, FogProgram& out) {
  if (const auto* fm = dynamic_cast<const FogMaterial*>(m)) {
    out.program = programs.builtin(kFogMaterialCode);
    // The keys must match the uniform names in kFogMaterialCode, since they are looked up by name.
    // With a height_falloff of 1, a point 2 units above the volume's origin gets exp2(-2), a
    // quarter of the density; below the origin the clamp holds it at the full value.
    out.values["density"] = fm->density;
    out.values["albedo"] = linear_rgb(fm->albedo);
    out.values["emission"] = linear_rgb(fm->emission);
    out.values["height_falloff"] = fm->height_falloff;
    out.values["edge_fade"] = fm->edge_fade;
  } else if (const auto* shm = dynamic_cast<const ShaderMaterial*>(m)) {
    if (!shm->shader()) return DrawFailure::NoShader;
    if (shm->shader()->mode() != ShaderMode::Fog) return DrawFailure::UnknownMaterial;
    out.program = programs.user(*shm->shader(), shm->shader());
    out.shader_material = shm;
  } else {
    return DrawFailure::UnknownMaterial;
  }
  // The program is set in out even when it did not build, so callers must go by the returned
  // failure and not by the pointer.
  if (!out.program->ok) return DrawFailure::ShaderNotBuilt;
  return std::nullopt;
}

// The light reaching the volume: the ambient and directional light as one
// colour, the others one by one, each times its fog energy.
void set_fog_lights(Program& p, const DrawList& list, const DrawFogVolume& v, const Vec3& ambient, GlState& state) {
  Vec3 even = ambient;
  Vec4 color[kMaxLightsPerDraw], position[kMaxLightsPerDraw], direction[kMaxLightsPerDraw], params[kMaxLightsPerDraw];
  // Counts the slots filled, not the lights visited: with a directional light second of three, the
  // other two land in slots 0 and 1. The arrays hold kMaxLightsPerDraw entries, so the volume's
  // light_count must not exceed that.
  int n = 0;
  for (int i = 0; i < v.light_count; ++i) {
    const DrawLight& l = list.lights[v.lights[std::size_t(i)]];
    if (l.kind == LightKind::Directional) {
      even += l.radiance * l.fog_energy;
      continue;
    }
    color[n] = Vec4(l.radiance * l.fog_energy, 0.0f);
    position[n] = Vec4(l.position, light_kind_number(l.kind));
    direction[n] = Vec4(l.direction, l.range);
    // The cone angle goes over as a cosine, so 60 degrees is sent as 0.5.
    params[n] = Vec4(l.attenuation, std::cos(l.spot_angle * kPiF / 180.0f), l.spot_attenuation, 0.0f);
    ++n;
  }
  glUniform3f(p.named(p.id, "orv_fog_light", state), even.x, even.y, even.z);
  glUniform1i(p.named(p.id, "orv_fog_light_count", state), n);
  // The count has already been set to 0 by now, which replaces the count left in the program by an
  // earlier volume.
  if (n == 0) return;
  glUniform4fv(p.named(p.id, "orv_fog_light_color", state), n, &color[0].x);
  glUniform4fv(p.named(p.id, "orv_fog_light_position", state), n, &position[0].x);
  glUniform4fv(p.named(p.id, "orv_fog_light_direction", state), n, &direction[0].x);
  glUniform4fv(p.named(p.id, "orv_fog_light_params", state), n, &params[0].x);
}

}  // namespace

// Runs the same choice as the draw, so that the program is requested from the cache ahead of it. A
// failure is dropped here because draw_fog_volumes makes the choice again and reports it against
// the volume.
void make_fog_program(const Material* material, ProgramCache& programs) {
  FogProgram chosen;
  (void)choose(material, programs, chosen);
}

void draw_fog_volumes(const DrawList& list, const FrameUniforms& f, Target& target, PassContext& ctx, DrawStats& stats,
                      std::vector<ObjectId>& drawn) {
  // Looks for a visible volume first, so that a camera that sees none pays for no screen copy and
  // changes no state.
  bool any = false;
  for (const DrawFogVolume& v : list.fog_volumes) any = any || (v.layers & f.camera_layers) != 0;
  if (!any) return;
  GlState& state = ctx.state;
  copy_screen(target, state);
  // Depth is left to the program, which gets the scene's depth as a texture. With the test on, the
  // box's far side would be rejected wherever the scene stands in front of it, and the fog before
  // that surface would be lost.
  state.enable(GL_DEPTH_TEST, false);
  state.depth_mask(false);
  if (target.hdr) {
    // Premultiplied: the fog's light, over what it leaves of the scene.
    state.enable(GL_BLEND, true);
    state.blend_equation(GL_FUNC_ADD);
    // Fog light 0.1 with alpha 0.25 over a scene value of 0.8 gives 0.1 + 0.8 * 0.75 = 0.7.
    state.blend_func(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    // The program fogs the copy itself and writes the pixel whole.
    state.enable(GL_BLEND, false);
  }
  // The box's far side: each pixel once, with the eye inside the box or not.
  state.enable(GL_CULL_FACE, true);
  state.cull_face(GL_FRONT);
  state.bind_vertex_array(ctx.geometry.empty_vao);
  bool first = true;
  for (const DrawFogVolume& v : list.fog_volumes) {
    if (!(v.layers & f.camera_layers)) continue;
    FogProgram chosen;
    if (const std::optional<DrawFailure> failed = choose(v.material, ctx.programs, chosen)) {
      ctx.failures.report(*failed, v.source, failed_resource(*failed, v.material));
      continue;
    }
    // Without blending, each volume reads what the ones before it left.
    if (!target.hdr && !first) copy_screen(target, state);
    // Cleared only once a volume has a usable program, so failed volumes ahead of the first drawn
    // one cause no extra copy.
    first = false;
    Program& p = *chosen.program;
    state.use_program(p.id);
    ctx.frame.bind(f, ctx.state);
    const glm::mat4 model = to_mat4(v.transform);
    const glm::mat4 inv_model = glm::inverse(model);
    glUniformMatrix4fv(p.model, 1, GL_FALSE, &model[0][0]);
    glUniformMatrix4fv(p.named(p.id, "orv_fog_inv_model", state), 1, GL_FALSE, &inv_model[0][0]);
    glUniform3f(p.named(p.id, "orv_fog_size", state), v.size.x, v.size.y, v.size.z);
    glUniform1i(p.named(p.id, "orv_fog_shape", state), v.shape == FogShape::Ellipsoid ? 1 : 0);
    set_fog_lights(p, list, v, f.ambient, state);
    // A shader material answers for its own parameters, and the built-in look answers from
    // chosen.values. Global uniforms come from the pass, and a name found nowhere or a uniform of
    // another scope yields an empty ShaderValue.
    const ValueLookup lookup = [&chosen, &ctx](const ShaderUniform& u) -> ShaderValue {
      const ShaderParams* from = nullptr;
      if (u.scope == UniformScope::Material && chosen.shader_material)
        return chosen.shader_material->get_parameter(u.name);
      if (u.scope == UniformScope::Material) from = &chosen.values;
      else if (u.scope == UniformScope::Global) from = &ctx.globals;
      if (!from) return ShaderValue();
      auto it = from->find(u.name);
      return it == from->end() ? ShaderValue() : it->second;
    };
    set_declared_uniforms(p, lookup, SamplerSources{ctx.res, ctx.targets, list.view.viewport, &target, 1, state});
    // The scene's depth after the declared samplers' units.
    state.bind_texture(p.units, GL_TEXTURE_2D, target.copy_depth);
    // Sampler 0 unbinds any sampler object, so the texture's own filtering and wrapping apply.
    state.bind_sampler(p.units, 0);
    glUniform1i(p.named(p.id, "orv_scene_depth", state), p.units);
    state.bind_texture(p.units + 1, GL_TEXTURE_2D, target.copy_color);
    state.bind_sampler(p.units + 1, 0);
    glUniform1i(p.named(p.id, "orv_scene_color", state), p.units + 1);
    // A mirroring transform turns the box's winding over.
    state.front_face(v.transform.basis.determinant() < 0.0f ? GL_CW : GL_CCW);
    // Six faces of two triangles make 36 vertices, drawn with the empty vertex array bound above.
    glDrawArrays(GL_TRIANGLES, 0, 36);
    state.draw_queued();
    ++stats.draw_calls;
    // Reached only by volumes that were drawn; the list is appended to, not cleared here.
    drawn.push_back(v.source);
  }
  // Vertex array, blending and winding are put back, but the depth test and depth writes stay off
  // and front faces stay culled, so later draws must set those through the state cache.
  state.bind_vertex_array(0);
  state.enable(GL_BLEND, false);
  state.front_face(GL_CW);
}

}  // namespace orv::gl
