// A fog volume's shader: the inside of its box, once per pixel it covers:
// the pixel's view ray is marched through the volume from where it enters
// (or the eye) to where it leaves or meets the scene's depth, running fog()
// at each step. The light the fog adds goes out premultiplied, and alpha is
// how much of what lies behind the fog it hides.

#include "engine/gl/detail/gl_light_values.h"
#include "engine/gl/detail/glsl_snippets.h"
#include "engine/gl/detail/translation.h"

namespace orv::gl::detail {

// Steps along each ray through a volume.
constexpr int kFogSteps = 32;

void Translation::build_fog(TranslatedShader& t) {
  const auto fns = reachable({"fog"});
  t.reads_time = mentions(fns, "TIME");
  Substitutions s = common_substitutions();
  s["PROJECTION_MATRIX"] = "orv_projection";
  s["MODEL_MATRIX"] = "orv_model";
  s = without_user_names(s);
  const std::string head = stage_head();
  Out v;
  v.wrapper(head);
  v.wrapper(glsl::common_uniforms);
  v.wrapper(glsl::fog_volume_vertex);
  t.vertex = std::move(v.text);

  Out f;
  f.wrapper(head);
  f.wrapper(glsl::common_uniforms);
  f.wrapper(constants_block(user_names_));
  f.wrapper("#define ORV_FOG_LIGHTS " + std::to_string(kMaxLightsPerDraw) + "\n");
  f.wrapper(std::string(kLocalLightGlsl) + glsl::fog_volume_globals);
  emit_user(f, false, fns, s);
  f.wrapper(main_line(2) + glsl::tonemap + glsl::output);
  std::string m = "void main() {\n";
  m += "  vec3 cam = orv_inv_view[3].xyz;\n  vec3 fwd = normalize(-orv_inv_view[2].xyz);\n";
  // An orthogonal view's rays run parallel, from the camera's plane.
  m += "  vec3 dir = orv_orthogonal ? fwd : normalize(orv_v_world - cam);\n";
  m += "  vec3 origin = orv_orthogonal ? orv_v_world - fwd * dot(orv_v_world - cam, fwd) : cam;\n";
  // In the volume's space; t stays in world metres along the ray.
  m += "  vec3 lo = (orv_fog_inv_model * vec4(origin, 1.0)).xyz;\n";
  m += "  vec3 ld = (orv_fog_inv_model * vec4(dir, 0.0)).xyz;\n";
  m += "  vec3 h = orv_fog_size * 0.5;\n";
  m += "  vec3 safe = vec3(abs(ld.x) < 1e-6 ? 1e-6 : ld.x, abs(ld.y) < 1e-6 ? 1e-6 : ld.y, abs(ld.z) < 1e-6 ? 1e-6 : ld.z);\n";
  m += "  vec3 ta = (-h - lo) / safe, tb = (h - lo) / safe;\n";
  m += "  vec3 tlo = min(ta, tb), thi = max(ta, tb);\n";
  m += "  float t0 = max(max(tlo.x, tlo.y), max(tlo.z, 0.0));\n";
  m += "  float t1 = min(min(thi.x, thi.y), thi.z);\n";
  // The scene's depth here, as metres along the ray.
  m += "  float z = texelFetch(orv_scene_depth, ivec2(gl_FragCoord.xy), 0).r * 2.0 - 1.0;\n";
  m += "  float vz = orv_orthogonal ? (z - orv_projection[3][2]) / orv_projection[2][2]\n"
       "                          : -orv_projection[3][2] / (z + orv_projection[2][2]);\n";
  m += "  t1 = min(t1, -vz / max(dot(dir, fwd), 1e-4));\n";
  m += "  if (t1 <= t0) discard;\n";
  m += "  OBJECT_POSITION = orv_model[3].xyz;\n  SIZE = orv_fog_size;\n";
  m += "  float dt = (t1 - t0) / " + std::to_string(kFogSteps) + ".0;\n";
  m += "  float trans = 1.0;\n  vec3 added = vec3(0.0);\n";
  m += "  for (int k = 0; k < " + std::to_string(kFogSteps) + "; ++k) {\n";
  m += "    float at = t0 + (float(k) + 0.5) * dt;\n    vec3 lp = lo + ld * at;\n";
  m += "    if (orv_fog_shape == 1) {\n"
       "      float e = length(lp / max(h, vec3(1e-4)));\n"
       "      if (e > 1.0) continue;\n"
       "      SDF = (e - 1.0) * min(h.x, min(h.y, h.z));\n"
       "    } else {\n"
       "      vec3 q = abs(lp) - h;\n"
       "      SDF = length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0);\n"
       "    }\n";
  m += "    vec3 wp = origin + dir * at;\n";
  m += "    WORLD_POSITION = wp;\n    UVW = lp / max(orv_fog_size, vec3(1e-4)) + 0.5;\n";
  m += "    DENSITY = 1.0;\n    ALBEDO = vec3(1.0);\n    EMISSION = vec3(0.0);\n";
  if (function_names_.count("fog")) m += "    fog();\n";
  // Light scattered toward the eye and given off, over the step, dimmed by
  // the fog already passed.
  m += "    float sigma = max(DENSITY, 0.0);\n    float keep = exp(-sigma * dt);\n";
  m += "    vec3 source = sigma > 0.0 ? ALBEDO * orv_fog_light_at(wp) * sigma : vec3(0.0);\n";
  m += "    source += max(EMISSION, vec3(0.0));\n";
  m += "    added += trans * source * (sigma > 1e-5 ? (1.0 - keep) / sigma : dt);\n";
  m += "    trans *= keep;\n  }\n";
  m += "  float a = 1.0 - trans;\n";
  m += "  if (orv_tonemap.w > 0.5) {\n    orv_frag = vec4(added, a);\n    return;\n  }\n";
  // A display target holds encoded light under a linear curve: decoded,
  // fogged and encoded again, it is written whole.
  m += "  vec4 seen = texelFetch(orv_scene_color, ivec2(gl_FragCoord.xy), 0);\n";
  m += "  vec3 lin = mix(seen.rgb / 12.92, pow((seen.rgb + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), seen.rgb));\n";
  m += "  lin /= max(orv_tonemap.y, 1e-6);\n";
  m += "  orv_frag = vec4(orv_output(lin * trans + added), seen.a + (1.0 - seen.a) * a);\n}\n";
  f.wrapper(m);
  t.fragment = std::move(f.text);
  t.writes_alpha = true;
  t.unshaded = true;
}

}  // namespace orv::gl::detail
