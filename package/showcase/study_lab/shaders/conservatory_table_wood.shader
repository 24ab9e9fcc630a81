shader_type spatial;

// The bench's oak: the joinery's own picture under the oak maps, worn where
// the wear map says, darkened by the contact print (red: props' contact
// shade, green: the spirit jars' coloured shadows) and warmed by the lamp.
uniform sampler2D joinery : source_color, hint_default_white;
uniform sampler2D timber : source_color, hint_default_white;
uniform sampler2D grain : hint_normal;
uniform sampler2D arm : hint_default_white;
uniform mat4 mesh_to_wear;
uniform sampler2D wear : hint_default_white;
uniform sampler2D contact : hint_default_white;
uniform vec2 lamp_foot = vec2(0.0);
uniform bool has_lamp = false;
uniform mat4 mesh_to_bench;
uniform float time_override = 0.0;

varying vec3 bench_pos;
varying vec3 wear_pos;

void vertex() {
  bench_pos = (mesh_to_bench * vec4(VERTEX, 1.0)).xyz;
  wear_pos = (mesh_to_wear * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  vec2 print_uv = (bench_pos.xz - vec2(-1.12, -0.65)) / vec2(2.24, 1.3);
  vec3 shade = texture(contact, print_uv).rgb;
  float worn = texture(wear, wear_pos.xz * 0.5 + 0.5).r;
  vec3 oak = texture(joinery, UV).rgb * texture(timber, UV).rgb;
  vec3 spirit = mix(vec3(0.55, 0.62, 0.42), vec3(1.0), shade.g);
  float warm = has_lamp ? exp(-length(bench_pos.xz - lamp_foot) * 3.0) : 0.0;
  ALBEDO = oak * shade.r * spirit * mix(0.9, 1.05, worn) * (1.0 + 0.08 * warm);
  vec3 orm = texture(arm, UV).rgb;
  AO = orm.r;
  ROUGHNESS = clamp(orm.g * (1.0 - 0.2 * worn), 0.1, 1.0);
  NORMAL_MAP = texture(grain, UV).rgb;
}
