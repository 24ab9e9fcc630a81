// The built-ins a spatial shader's fragment and light code reads and
// writes, and the view's lights, shadows, probe, fog and display curve.
in vec3 orv_v_vertex;
in vec3 orv_v_normal;
in vec3 orv_v_tangent;
in vec3 orv_v_binormal;
in vec2 orv_v_uv;
in vec2 orv_v_uv2;
in vec4 orv_v_color;
layout(location = 0) out vec4 orv_frag;
uniform int orv_light_count;
uniform vec4 orv_light_color[ORV_MAX_LIGHTS];
uniform vec4 orv_light_position[ORV_MAX_LIGHTS];
uniform vec4 orv_light_direction[ORV_MAX_LIGHTS];
uniform vec4 orv_light_params[ORV_MAX_LIGHTS];
uniform vec4 orv_light_area_right[ORV_MAX_LIGHTS];
uniform vec4 orv_light_area_up[ORV_MAX_LIGHTS];
uniform mat4 orv_shadow_matrix[ORV_MAX_LIGHTS];
uniform vec4 orv_shadow_params[ORV_MAX_LIGHTS];
uniform vec4 orv_shadow_texel[ORV_MAX_LIGHTS];
uniform sampler2DArrayShadow orv_shadow_maps;
uniform vec4 orv_light_projector[ORV_MAX_LIGHTS];
uniform sampler2DArray orv_projectors;
uniform samplerCube orv_reflection;
uniform vec4 orv_probe;           // intensity, box projection, on, mip levels
uniform vec4 orv_probe_position;  // world, w = blend distance
uniform vec3 orv_probe_min;
uniform vec3 orv_probe_max;
uniform vec4 orv_probe_ambient;   // the probe's own ambient light when w > 0.5
uniform bool orv_opaque_pass;
uniform bool orv_depth_prepass;
vec3 VERTEX;
vec3 VIEW;
vec3 NORMAL;
vec3 TANGENT;
vec3 BINORMAL;
vec2 UV;
vec2 UV2;
vec4 COLOR;
vec2 SCREEN_UV;
vec3 ALBEDO;
float ALPHA;
float ALPHA_SCISSOR_THRESHOLD;
float ALPHA_HASH_SCALE;
float ALPHA_ANTIALIASING_EDGE;
vec2 ALPHA_TEXTURE_COORDINATE;
vec3 EMISSION;
float METALLIC;
float SPECULAR;
float ROUGHNESS;
float RIM;
float RIM_TINT;
float CLEARCOAT;
float CLEARCOAT_ROUGHNESS;
float ANISOTROPY;
vec2 ANISOTROPY_FLOW;
float SSS_STRENGTH;
vec4 SSS_TRANSMITTANCE_COLOR;
float SSS_TRANSMITTANCE_DEPTH;
float SSS_TRANSMITTANCE_BOOST;
vec3 BACKLIGHT;
float AO;
float AO_LIGHT_AFFECT;
vec3 NORMAL_MAP;
float NORMAL_MAP_DEPTH;
vec3 BENT_NORMAL_MAP;
vec4 FOG;
vec4 RADIANCE;
vec4 IRRADIANCE;
float DEPTH;
vec3 LIGHT_VERTEX;
vec3 LIGHT;
vec3 LIGHT_COLOR;
bool LIGHT_IS_DIRECTIONAL;
float ATTENUATION;
float SPECULAR_AMOUNT;
vec3 DIFFUSE_LIGHT;
vec3 SPECULAR_LIGHT;
// The built-ins from what the vertex stage handed on, and their defaults,
// before the user's fragment code.
void orv_fragment_inputs(float side) {
  VERTEX = orv_v_vertex;
  VIEW = orv_orthogonal ? vec3(0.0, 0.0, 1.0) : normalize(-orv_v_vertex);
  NORMAL = normalize(orv_v_normal) * side;
  TANGENT = orv_v_tangent;
  BINORMAL = orv_v_binormal;
  UV = orv_v_uv;
  UV2 = orv_v_uv2;
  COLOR = orv_v_color;
  SCREEN_UV = gl_FragCoord.xy / orv_viewport.xy;
  ALBEDO = vec3(1.0);
  ALPHA = 1.0;
  ALPHA_SCISSOR_THRESHOLD = 0.5;
  ALPHA_HASH_SCALE = 1.0;
  ALPHA_ANTIALIASING_EDGE = 0.0;
  ALPHA_TEXTURE_COORDINATE = vec2(0.0);
  EMISSION = vec3(0.0);
  METALLIC = 0.0;
  SPECULAR = 0.5;
  ROUGHNESS = 1.0;
  RIM = 0.0;
  RIM_TINT = 0.5;
  CLEARCOAT = 0.0;
  CLEARCOAT_ROUGHNESS = 0.5;
  ANISOTROPY = 0.0;
  ANISOTROPY_FLOW = vec2(1.0, 0.0);
  SSS_STRENGTH = 0.0;
  SSS_TRANSMITTANCE_COLOR = vec4(0.0);
  SSS_TRANSMITTANCE_DEPTH = 0.1;
  SSS_TRANSMITTANCE_BOOST = 0.0;
  BACKLIGHT = vec3(0.0);
  AO = 1.0;
  AO_LIGHT_AFFECT = 0.0;
  NORMAL_MAP = vec3(0.5, 0.5, 1.0);
  NORMAL_MAP_DEPTH = 1.0;
  BENT_NORMAL_MAP = vec3(0.5, 0.5, 1.0);
  FOG = vec4(0.0);
  RADIANCE = vec4(0.0);
  IRRADIANCE = vec4(0.0);
  DEPTH = gl_FragCoord.z;
  LIGHT_VERTEX = orv_v_vertex;
  DIFFUSE_LIGHT = vec3(0.0);
  SPECULAR_LIGHT = vec3(0.0);
}

// The normal the code's normal map gives, in the surface's tangent frame
// (turned over with it on a back face).
void orv_apply_normal_map(float side) {
  vec3 orv_nm = NORMAL_MAP * 2.0 - 1.0;
  orv_nm.xy *= NORMAL_MAP_DEPTH;
  orv_nm.z = sqrt(max(1.0 - dot(orv_nm.xy, orv_nm.xy), 0.0));
  NORMAL = normalize(TANGENT * side * orv_nm.x + BINORMAL * side * orv_nm.y + NORMAL * orv_nm.z);
}
