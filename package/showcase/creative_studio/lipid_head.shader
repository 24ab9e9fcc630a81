shader_type spatial;
render_mode blend_mix, cull_back;

// The lipid tier's heads, tails and protein towers. INSTANCE_CUSTOM.z is the
// lip's fold at the instance: as the aperture opens (`portal_opening`) the
// folded rim unrolls back toward the membrane, in tier units.
uniform bool head = true;
uniform bool wave_motion = true;
uniform bool connolly = false;
uniform vec4 scattering : source_color = vec4(0.45, 0.7, 1.0, 1.0);
uniform float tier_fade = 1.0;
uniform float motion_phase = 0.0;
uniform float portal_opening = 0.0;
uniform mat4 tier_to_world;
// The forest's cargo vesicle: its pigmented core, its iridescent beads and
// how much of it is still there as it retreats.
uniform bool cargo_core = false;
uniform vec4 cargo_pigment : source_color = vec4(0.1, 0.15, 0.4, 1.0);
uniform bool iridescent_head = false;
uniform float surface_presence = 1.0;

varying vec4 tint;
varying vec2 grain;

void vertex() {
  float fold = INSTANCE_CUSTOM.z;
  grain = INSTANCE_CUSTOM.xy;
  vec3 wave = wave_motion ? vec3(0.0, 0.0, 0.02 * sin(motion_phase * 2.0 + grain.x * 6.2831)) : vec3(0.0);
  VERTEX += vec3(0.0, 0.0, fold * portal_opening) + wave;
  tint = COLOR;
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  vec3 base = cargo_core ? cargo_pigment.rgb : tint.rgb * (head ? 1.0 : 0.85);
  if (iridescent_head) base += 0.25 * rim * vec3(0.5 + 0.5 * sin(grain.x * 6.2831 + motion_phase), 0.6, 1.0);
  float fade = tier_fade * surface_presence;
  ALBEDO = base * fade;
  EMISSION = (connolly ? scattering.rgb * rim * 0.6 : base * rim * 0.3) * fade;
  ALPHA = fade;
  ROUGHNESS = 0.5;
}
