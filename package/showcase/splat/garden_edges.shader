shader_type spatial;
render_mode unshaded, cull_disabled;

// The garden's edges. Every quad of the spray mesh sits at one point (its
// six vertices share it) and is spread here by its corner UV into a small
// leaf facing the eye. Sprays take their tint from the photo at a spot their
// instance's two random numbers pick; turf strips (custom w holding their
// depth instead of 1) sample the photo's lower band. `bloom` (0.5..1) grows
// the leaves from nothing to their full size.
uniform sampler2D photo : source_color, hint_default_white, filter_linear_mipmap;
uniform float bloom = 0.5;

varying vec2 photo_uv;
varying vec2 corner;

void vertex() {
  corner = UV - vec2(0.5);
  float grow = clamp((bloom - 0.5) * 2.0, 0.0, 1.0);
  float leaf = 0.045 * grow * (0.6 + 0.8 * UV2.x);
  vec3 right = normalize(INV_VIEW_MATRIX[0].xyz);
  vec3 up = normalize(INV_VIEW_MATRIX[1].xyz);
  bool turf = abs(INSTANCE_CUSTOM.w - 1.0) > 0.0001;
  photo_uv = turf ? vec2(0.2 + 0.6 * UV2.x, 0.85 + 0.1 * UV2.y)
                  : fract(INSTANCE_CUSTOM.xy + 0.15 * UV2);
  VERTEX += (mat3(inverse(MODEL_MATRIX)) * (right * corner.x + up * corner.y)) * leaf;
}

void fragment() {
  if (dot(corner, corner) > 0.25) discard;
  vec3 tint = texture(photo, photo_uv).rgb;
  ALBEDO = mix(tint, tint * vec3(0.7, 1.0, 0.6), 0.35);
}
