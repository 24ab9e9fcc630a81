shader_type spatial;
render_mode unshaded, blend_add, depth_draw_never, cull_disabled, shadows_disabled, fog_disabled, skip_vertex_transform;

// The emblem's stars: every instance carries its point on the unit sphere
// (custom xyz, as 0..1) and a seed (custom w); the whole motion happens
// here. They swirl in as a loose cloud, gather, shrink into the orb as it
// condenses, and drift outward and fall away in the sunset.
uniform float elapsed = 0.0;
uniform float gather : hint_range(0.0, 1.0) = 0.0;
uniform float condense : hint_range(0.0, 1.0) = 0.0;
uniform float sunset : hint_range(0.0, 1.0) = 0.0;
uniform vec3 emblem_up = vec3(0.0, 1.0, 0.0);

varying float star_wave;
varying float star_inside;
varying float star_opacity;

void vertex() {
  vec3 p = INSTANCE_CUSTOM.xyz * 2.0 - 1.0;
  float s = INSTANCE_CUSTOM.w;
  float spin = 0.9 * elapsed + (1.0 - gather) * (2.6 + 2.0 * s);
  float c = cos(spin);
  float sn = sin(spin);
  p = vec3(c * p.x + sn * p.z, p.y, c * p.z - sn * p.x);
  p = vec3(p.x, 0.970296 * p.y + 0.241922 * p.z, 0.970296 * p.z - 0.241922 * p.y);
  float wave = 0.5 + 0.5 * sin(19.0 * elapsed - 7.0 * p.y + 0.6 * s);
  float r = mix(0.058 + (1.0 - gather) * (0.046 + 0.050 * s), mix(0.027, 0.047, s), condense);
  float leave = smoothstep(0.0, 0.65, sunset - mix(0.10, 0.34, p.x * 0.5 + 0.5));
  float rise = mix(-0.023, 0.0, gather) + (1.0 - condense) * (0.009 * wave - 0.004);
  vec3 centre = p * (r + 0.095 * leave) + vec3(0.0, 0.0, 0.018 * condense) +
                emblem_up * (rise - (0.39 + 0.21 * s) * leave * leave);
  float inside = condense * (1.0 - leave);
  float front = smoothstep(-0.8, 0.65, p.z);
  float stardust = s < 0.25 ? mix(0.07, 0.23, front) : 0.0;
  float mote = leave * (1.0 - smoothstep(0.62, 1.0, sunset));
  star_opacity = (mix(mix(0.22, 0.88, front), stardust, condense) * (1.0 - sunset) + 0.62 * mote) *
                 smoothstep(0.0, 0.16, elapsed);
  star_wave = wave;
  star_inside = inside;
  // A billboard: the star's centre in view space, the quad's corners around it.
  vec3 centre_view = (MODELVIEW_MATRIX * vec4(centre, 1.0)).xyz;
  float size = (0.72 + 0.45 * s + 0.32 * wave) * (1.0 - 0.48 * inside);
  VERTEX = centre_view + vec3(VERTEX.xy * size, 0.0);
}

void fragment() {
  float r = length(UV * 2.0 - 1.0);
  float core = exp(-3.8 * r * r) * (1.0 - smoothstep(0.65, 1.0, r));
  vec3 color = mix(mix(vec3(0.05, 0.24, 1.0), vec3(0.74, 0.88, 1.0), star_wave), vec3(0.44, 0.64, 1.0), star_inside);
  ALBEDO = color;
  ALPHA = core * star_opacity;
}
