shader_type spatial;

// The side table's planks: the model's own joinery over the library's
// brown planks, the grain running along the bench frame so neighbouring
// boards line up.
uniform sampler2D joinery : source_color, hint_default_white;
uniform sampler2D timber : source_color, hint_default_white;
uniform sampler2D grain : hint_normal;
uniform sampler2D arm : hint_default_white;
uniform mat4 world_to_bench = mat4(1.0);
uniform float time_override = 0.0;

varying vec3 bench_pos;

void vertex() {
  bench_pos = (world_to_bench * MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
}

void fragment() {
  vec2 uv = bench_pos.xz * 0.8;
  ALBEDO = texture(timber, uv).rgb * texture(joinery, UV).rgb;
  ROUGHNESS = texture(arm, uv).g;
  AO = texture(arm, uv).r;
  NORMAL_MAP = texture(grain, uv).rgb;
}
