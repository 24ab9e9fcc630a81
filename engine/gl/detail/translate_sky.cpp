// A sky shader: one triangle over the screen at the far depth, whose
// fragment stage runs the user's sky() toward each pixel's direction, with
// the sky's lights, the fog over it and the display curve.

#include "engine/gl/detail/glsl_snippets.h"
#include "engine/gl/detail/translation.h"

namespace orv::gl::detail {

void Translation::build_sky(TranslatedShader& t) {
  const auto fns = reachable({"sky"});
  t.reads_time = mentions(fns, "TIME");
  Substitutions s = common_substitutions();
  s["POSITION"] = "orv_inv_view[3].xyz";
  s["PROJECTION_MATRIX"] = "orv_projection";
  s["FRAGCOORD"] = "gl_FragCoord";
  s["AT_CUBEMAP_PASS"] = "false";
  s["AT_HALF_RES_PASS"] = "false";
  s["AT_QUARTER_RES_PASS"] = "false";
  s["RADIANCE"] = "orv_radiance";
  for (int i = 0; i < kSkyLights; ++i) {
    const std::string n = "LIGHT" + std::to_string(i) + "_";
    const std::string at = "[" + std::to_string(i) + "]";
    s[n + "DIRECTION"] = "orv_sky_light_direction" + at + ".xyz";
    s[n + "SIZE"] = "orv_sky_light_direction" + at + ".w";
    s[n + "COLOR"] = "orv_sky_light_color" + at + ".rgb";
    s[n + "ENERGY"] = "orv_sky_light_color" + at + ".a";
    s[n + "ENABLED"] = "(orv_sky_light_color" + at + ".a > 0.0)";
  }
  s = without_user_names(s);

  const std::string head = stage_head();
  t.vertex = head + glsl::fullscreen_vertex;

  Out f;
  f.wrapper(head);
  f.wrapper(glsl::common_uniforms);
  f.wrapper(constants_block(user_names_));
  f.wrapper("in vec2 orv_ndc;\nlayout(location = 0) out vec4 orv_frag;\n"
            "uniform vec4 orv_sky_light_direction[" + std::to_string(kSkyLights) + "];\n"
            "uniform vec4 orv_sky_light_color[" + std::to_string(kSkyLights) + "];\n"
            "uniform mat3 orv_sky_rotation;\nuniform float orv_background_energy;\n"
            "uniform samplerCube orv_radiance;\n"
            "vec3 COLOR;\nfloat ALPHA;\nvec3 EYEDIR;\nvec2 SKY_COORDS;\nvec2 SCREEN_UV;\nvec4 HALF_RES_COLOR;\n"
            "vec4 QUARTER_RES_COLOR;\nvec4 FOG;\n");
  emit_user(f, false, fns, s);
  // The sky needs only the tone mapping and encoding helpers; the light
  // loop's globals do not exist here.
  f.wrapper(main_line(2) + glsl::tonemap + glsl::output);
  std::string m = "void main() {\n";
  m += "  vec4 p = orv_inv_projection * vec4(orv_ndc, 1.0, 1.0);\n";
  m += "  vec3 dir = orv_orthogonal ? vec3(0.0, 0.0, -1.0) : normalize(p.xyz / p.w);\n";
  m += "  EYEDIR = normalize(orv_sky_rotation * (mat3(orv_inv_view) * dir));\n";
  m += "  SKY_COORDS = vec2(atan(EYEDIR.x, -EYEDIR.z) / 6.28318530718 + 0.5, acos(clamp(EYEDIR.y, -1.0, 1.0)) / "
       "3.14159265359);\n";
  m += "  SCREEN_UV = orv_ndc * 0.5 + 0.5;\n  COLOR = vec3(0.0);\n  ALPHA = 1.0;\n";
  m += "  HALF_RES_COLOR = vec4(0.0);\n  QUARTER_RES_COLOR = vec4(0.0);\n  FOG = vec4(0.0);\n";
  if (function_names_.count("sky")) m += "  sky();\n";
  // Fog lies over the sky as far as its sky affect says.
  m += "  vec3 orv_sky = COLOR * orv_background_energy;\n";
  m += "  if (orv_fog_color.a > 0.5) orv_sky = mix(orv_sky, orv_fog_color.rgb, clamp(orv_fog_params2.w, 0.0, 1.0));\n";
  m += "  vec3 c = orv_output(orv_sky);\n";
  m += "  orv_frag = vec4(c, 1.0);\n}\n";
  f.wrapper(m);
  t.fragment = std::move(f.text);
  t.unshaded = true;
}

}  // namespace orv::gl::detail
