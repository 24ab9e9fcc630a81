shader_type spatial;

// Slate under a leaking roof: darker and glossier where it is wet, with
// splash rings under each leak timed by the room clock.
uniform sampler2D albedo_map : source_color, hint_default_white;
uniform sampler2D normal_map : hint_normal;
uniform sampler2D roughness_map : hint_default_white;
uniform sampler2D ao_map : hint_default_white;
uniform vec4 roughness_channel = vec4(0.0, 1.0, 0.0, 0.0);
uniform float tile_meters = 2.0;
uniform vec4 tint : source_color = vec4(1.0);
uniform vec2 roof_leaks[2];
uniform float wetness = 0.8;
uniform float normal_strength = 1.0;
uniform float splash_strength = 1.0;
uniform float time_override = 0.0;
// Darkening under what stands on the floor, and the slate's frame in it.
uniform sampler2D floor_contact : hint_default_white;
uniform mat4 mesh_to_floor = mat4(1.0);

void fragment() {
  vec2 uv = UV / tile_meters;
  vec3 base = texture(albedo_map, uv).rgb * tint.rgb;
  float rough = dot(texture(roughness_map, uv), roughness_channel);
  float ring = 0.0;
  for (int i = 0; i < 2; i++) {
    float d = distance(UV, roof_leaks[i]);
    ring += splash_strength * smoothstep(0.03, 0.0, abs(fract(time_override * 0.8) * 0.3 - d)) * step(d, 0.3);
  }
  ALBEDO = base * mix(1.0, 0.55, wetness);
  ROUGHNESS = clamp(mix(rough, 0.08, wetness) - 0.05 * ring, 0.02, 1.0);
  AO = texture(ao_map, uv).r * texture(floor_contact, UV).r;
  NORMAL_MAP = texture(normal_map, uv).rgb;
  NORMAL_MAP_DEPTH = normal_strength;
}
