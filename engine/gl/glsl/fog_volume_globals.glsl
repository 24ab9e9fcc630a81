// The built-ins of a fog shader and what its volume is lit by.
in vec3 orv_v_world;
layout(location = 0) out vec4 orv_frag;
uniform vec3 orv_fog_size;
uniform int orv_fog_shape;  // 0 box, 1 ellipsoid
uniform mat4 orv_fog_inv_model;
uniform sampler2D orv_scene_depth;
// What the opaque pass left, read on a display target (which cannot blend
// in linear light).
uniform sampler2D orv_scene_color;
// The light that reaches the fog from everywhere: ambient and directional.
uniform vec3 orv_fog_light;
// Omni, spot and area lights, world space, as the surfaces' light loop
// takes them (an area light from its centre); no shadows.
uniform int orv_fog_light_count;
uniform vec4 orv_fog_light_color[ORV_FOG_LIGHTS];
uniform vec4 orv_fog_light_position[ORV_FOG_LIGHTS];   // w = kind
uniform vec4 orv_fog_light_direction[ORV_FOG_LIGHTS];  // w = range
uniform vec4 orv_fog_light_params[ORV_FOG_LIGHTS];     // falloff, cos of the cone, cone falloff
vec3 orv_fog_light_at(vec3 p) {
  vec3 sum = orv_fog_light;
  for (int i = 0; i < orv_fog_light_count; ++i) {
    vec4 pos = orv_fog_light_position[i], dir = orv_fog_light_direction[i], par = orv_fog_light_params[i];
    vec3 L;
    sum += orv_fog_light_color[i].rgb * orv_local_light(pos, dir, par, p, L);
  }
  return sum;
}
vec3 WORLD_POSITION;
vec3 OBJECT_POSITION;
vec3 UVW;
vec3 SIZE;
float SDF;
float DENSITY;
vec3 ALBEDO;
vec3 EMISSION;
