shader_type spatial;
render_mode blend_add, unshaded, depth_draw_never, cull_disabled;

// Life in the air, one quad per instance with (seed phase, rate, warmth,
// fall) in its custom values: kind 0 spores drifting in the shaft, kind 1
// drops falling from the eaves, kind 2 vapour off the lamp.
uniform int kind = 0;
uniform vec3 moon_direction = vec3(0.0, 0.3, -1.0);
uniform float time_override = 0.0;

varying vec4 life;

void vertex() {
  life = INSTANCE_CUSTOM;
  float t = fract(life.x + time_override * (0.05 + 0.2 * life.y));
  if (kind == 1) {
    VERTEX.y -= life.w * t * t / max(length(MODEL_MATRIX[1].xyz), 0.0001);
  }
  // Facing the eye, but at the instance's own size: a bare view basis would
  // blow each millimetre mote up to a metre-wide additive quad.
  float width = length(MODEL_MATRIX[0].xyz);
  float height = length(MODEL_MATRIX[1].xyz);
  MODELVIEW_MATRIX = VIEW_MATRIX * mat4(INV_VIEW_MATRIX[0] * width, INV_VIEW_MATRIX[1] * height, INV_VIEW_MATRIX[2], MODEL_MATRIX[3]);
}

void fragment() {
  float round_dot = 1.0 - clamp(length(UV - 0.5) * 2.0, 0.0, 1.0);
  vec3 cool = vec3(0.7, 0.8, 0.95);
  vec3 warm = vec3(1.0, 0.75, 0.5);
  ALBEDO = mix(cool, warm, life.z);
  ALPHA = round_dot * (kind == 2 ? 0.12 : 0.6);
}
