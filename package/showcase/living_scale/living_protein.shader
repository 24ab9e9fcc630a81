shader_type spatial;
render_mode blend_mix, cull_back;

// A protein surface: its tone, darkened into the cavities the mesh carries
// in UV.x, with a soft rim. The hinge (pivot in nanometres, axis) is where
// the flight's machines bend a domain; it is read by their own variants.
uniform vec3 hinge_nm;
uniform vec3 hinge_axis = vec3(0.0, 1.0, 0.0);
uniform vec4 tone : source_color = vec4(0.8, 0.8, 0.8, 1.0);
uniform float tint_weight = 0.0;
uniform bool receptor = false;
uniform bool crowd = false;
// The membrane's dressing: towers at the channel, lipids, receptors of the
// forest and the throat, and the gel weld of items seated on the film (one
// row of `welded_gel` per instance: its cos and its sin triple).
uniform bool portal_pillar = false;
uniform bool velvet_receptor = false;
uniform bool lipid = false;
uniform bool ocean = false;
uniform float local_emission = 0.0;
uniform bool gel_attached = false;
uniform sampler2D welded_gel;
uniform vec3 gel_clock_cos = vec3(1.0);
uniform vec3 gel_clock_sin = vec3(0.0);
// An ATP synthase stator: its membrane ring (below the mesh's middle)
// turns with the rotor, by the angle in the instance's first custom float.
uniform bool synthase = false;
// The gallery's machines: the barrel (axis, centre, length, in mesh units)
// and the kind (1 proteasome, 2 TRiC); the first custom float of an
// instance is its cycle phase.
uniform vec3 gallery_axis = vec3(0.0, 1.0, 0.0);
uniform vec3 gallery_center = vec3(0.0);
uniform float gallery_span = 0.0;
uniform int gallery_kind = 0;
// The crowd's shared tremble: lane L's displacement in row 2L and its turn
// in row 2L + 1, read at `motion_sample_hz` ticks a second of the crowd's
// own 20-second clock; the lane is the instance's first custom float.
uniform sampler2D brownian_motion : filter_nearest;
uniform float motion_sample_hz = 360.0;
uniform bool motion_contains_thermal_bands = false;
uniform float thermal_fps = 24.0;
uniform float thermal_diameter_nm = 1.0;
uniform float specimen_time = 0.0;
#ifdef TAPESTRY_REVEAL
uniform vec4 species_edge : source_color = vec4(1.0);
#endif

varying float cavity;
varying float barrel_glow;

void vertex() {
  cavity = clamp(UV.x, 0.0, 1.0);
  if (synthase) {
    float turn = INSTANCE_CUSTOM.x * smoothstep(0.0, -1.0, VERTEX.y);
    mat2 spin = mat2(vec2(cos(turn), -sin(turn)), vec2(sin(turn), cos(turn)));
    VERTEX.xz = spin * VERTEX.xz;
    NORMAL.xz = spin * NORMAL.xz;
  }
  barrel_glow = 0.0;
  if (gallery_kind > 0) {
    // A faint band runs down the barrel once a cycle, at the copy's phase.
    float along = dot(VERTEX - gallery_center, gallery_axis) / max(gallery_span, 1e-6);
    float cycle = fract(INSTANCE_CUSTOM.x + along);
    barrel_glow = 0.12 * smoothstep(0.0, 0.2, cycle) * (1.0 - smoothstep(0.2, 0.5, cycle));
  }
  if (crowd) {
    int lane = int(floor(INSTANCE_CUSTOM.r * 63.0));
    int tick = int(mod(specimen_time * motion_sample_hz, 7200.0));
    vec3 shift = texelFetch(brownian_motion, ivec2(tick, 2 * lane), 0).xyz;
    // A shift of one unit moves the protein by a tenth of its own diameter.
    VERTEX += shift * 0.1 * (motion_contains_thermal_bands ? 1.0 : 0.5);
  }
  if (gel_attached) {
    vec3 c = texelFetch(welded_gel, ivec2(0, INSTANCE_ID), 0).rgb;
    vec3 s = texelFetch(welded_gel, ivec2(1, INSTANCE_ID), 0).rgb;
    float rise = dot(c, gel_clock_cos) + dot(s, gel_clock_sin);
    VERTEX += (inverse(mat3(MODEL_MATRIX)) * normalize(MODEL_MATRIX[3].xyz + vec3(1e-6))) * rise;
  }
}

void fragment() {
  vec3 view = normalize(-VERTEX);
  float rim = pow(1.0 - clamp(abs(dot(NORMAL, view)), 0.0, 1.0), 2.0);
  float shade = mix(1.0, 0.45, cavity * (receptor ? max(tint_weight, 0.5) : 1.0));
  vec3 base = tone.rgb * shade;
  ALBEDO = crowd ? base * 0.85 : base;
#ifdef TAPESTRY_REVEAL
  ALBEDO = mix(ALBEDO, species_edge.rgb, rim);
#endif
  ROUGHNESS = 0.6;
  METALLIC = 0.0;
  float glow = 0.15 + (velvet_receptor ? 0.2 : 0.0) + (portal_pillar ? 0.1 : 0.0);
  EMISSION = tone.rgb * (rim * glow + local_emission) * (ocean ? 0.8 : 1.0) * (lipid ? 0.9 : 1.0) + tone.rgb * barrel_glow;
}
