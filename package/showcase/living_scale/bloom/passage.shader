shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled;

// The passage between the atom and the bloom: every strip placed and bent
// from its instance index along one of the shared routes.
uniform bool particles = false;
uniform int routes = 416;
uniform float trip = 0.0;
uniform vec3 focus = vec3(0.0);
uniform vec3 light_center = vec3(0.0, 0.0, -0.5);

varying float along;

void vertex() {
  float route = float(INSTANCE_ID % max(routes, 1));
  float angle = route * 2.39996323;
  float s = UV.y;
  along = s;
  vec3 a = focus;
  vec3 b = light_center;
  float bow = 0.08 * sin(3.1415927 * s);
  vec3 side = vec3(cos(angle), sin(angle), 0.0) * bow;
  float head = particles ? fract(float(INSTANCE_ID) * 0.618034 + trip) : s;
  vec3 p = mix(a, b, head) + side;
  VERTEX = p + vec3(VERTEX.x, 0.0, 0.0) * (particles ? 0.0015 : 0.0006);
}

void fragment() {
  float fade = sin(3.1415927 * clamp(trip, 0.0, 1.0));
  ALBEDO = mix(vec3(0.3, 0.8, 1.0), vec3(1.0, 0.85, 0.6), along) * fade;
}
