shader_type spatial;
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, fog_disabled;

// The ball's wake: a ribbon along the recent centres of a ring of 64 points
// (xyz, time stamp in w); row r of the strip (UV.y) follows point r back
// from the newest, and each point fades over `lifetime` seconds.
uniform vec4 path[64];
uniform int head = 0;
uniform int count = 0;
uniform float clock = 0.0;
uniform float lifetime = 0.66;

varying float fade;

void vertex() {
  int row = int(floor(UV.y * 63.0 + 0.5));
  int n = max(count, 1);
  int back = min(row, n - 1);
  int slot = (head - back + 64) % 64;
  vec4 p = path[slot];
  float age = clamp((clock - p.w) / max(lifetime, 0.001), 0.0, 1.0);
  fade = (1.0 - age) * (count > 1 ? 1.0 : 0.0);
  VERTEX = (inverse(MODEL_MATRIX) * vec4(p.xyz, 1.0)).xyz + vec3((UV.x - 0.5) * 0.12 * (1.0 - age), 0.0, 0.0);
}

void fragment() {
  float across = 1.0 - abs(UV.x * 2.0 - 1.0);
  ALBEDO = vec3(0.14, 0.58, 1.0) * across * fade;
  ALPHA = across * fade;
}
