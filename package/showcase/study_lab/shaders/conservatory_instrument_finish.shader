shader_type spatial;

// Every finish of a brass instrument on one surface: the finish slot and the
// turned flag come in the second texture coordinates, wear in the red vertex
// colour. Worn edges and crests shine through to the bare metal; turned
// pieces carry fine circular lathe lines along their first coordinate.
varying float slot;
varying float turned;
varying float wear;
varying vec2 surface_uv;

void vertex() {
  slot = UV2.x;
  turned = UV2.y;
  wear = COLOR.r;
  surface_uv = UV;
}

vec3 finish_colour(float s) {
  if (s < 0.5) return vec3(0.035, 0.03, 0.028);   // enamel
  if (s < 1.5) return vec3(0.78, 0.58, 0.28);     // brass
  if (s < 2.5) return vec3(0.55, 0.38, 0.2);      // bronze
  if (s < 3.5) return vec3(0.12, 0.16, 0.26);     // blue steel
  if (s < 4.5) return vec3(0.015, 0.015, 0.015);  // black
  if (s < 5.5) return vec3(0.92, 0.93, 0.95);     // silver
  if (s < 6.5) return vec3(0.06, 0.045, 0.03);    // incised
  if (s < 7.5) return vec3(0.35, 0.5, 0.2);       // botanical
  if (s < 8.5) return vec3(0.7, 0.8, 0.85);       // optical
  return vec3(0.4, 0.38, 0.34);                   // spring steel
}

void fragment() {
  vec3 base = finish_colour(slot);
  bool painted = slot < 0.5 || (slot > 3.5 && slot < 4.5);
  float metal = painted ? 0.0 : 1.0;
  if (slot > 5.5 && slot < 8.5) metal = 0.0;
  // Worn paint shows the brass beneath it.
  vec3 worn = painted ? vec3(0.62, 0.46, 0.24) : base * 1.2;
  float rub = smoothstep(0.45, 0.95, wear);
  float lines = turned * 0.06 * sin(surface_uv.y * 9000.0);
  ALBEDO = mix(base, worn, rub) * (1.0 + lines);
  METALLIC = mix(metal, 1.0, rub);
  ROUGHNESS = mix(painted ? 0.35 : 0.3, 0.18, rub);
}
