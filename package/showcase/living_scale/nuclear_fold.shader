shader_type spatial;
render_mode blend_mix, cull_back;

// A lofted knot of the nucleus's folds, lit by its vertex colours and
// lost in the cell's haze like the rest of the macro scenery.
uniform vec4 haze_color : source_color = vec4(0.05, 0.2, 0.33, 1.0);
uniform float haze_clear = 1.0;
uniform float haze_density = 0.0;
uniform float life_time = 0.0;

void fragment() {
  float depth = max(-VERTEX.z - haze_clear, 0.0);
  float keep = exp(-haze_density * depth);
  float pulse = 0.92 + 0.08 * sin(life_time * 1.7);
  ALBEDO = mix(haze_color.rgb, COLOR.rgb * pulse, keep);
  ROUGHNESS = 0.55;
}
