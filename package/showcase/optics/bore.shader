shader_type spatial;
render_mode cull_back, shadows_disabled;

// The ocular train's turned sleeve: brass or bronze by the finish slot in
// UV2.x, the wear in the red of the vertex colour rubbing the patina off.
void fragment() {
  float wear = clamp(COLOR.r, 0.0, 1.0);
  vec3 brass = vec3(0.78, 0.57, 0.28);
  vec3 bronze = vec3(0.55, 0.36, 0.2);
  vec3 metal = UV2.x > 1.5 ? bronze : brass;
  vec3 patina = metal * vec3(0.45, 0.42, 0.36);
  ALBEDO = mix(patina, metal, wear);
  METALLIC = 1.0;
  ROUGHNESS = mix(0.55, 0.22, wear);
}
