shader_type spatial;
// The sprite clouds about the interlude duplex's placed sites: the mesh is
// a cloud of sprites (all four corners of each at one unit direction, the
// corner in UV); each instance is a site (its local position in Å the
// instance's origin, custom = its type), placed by `frames` like the sites.
render_mode unshaded, blend_add, cull_disabled, depth_draw_never, skip_vertex_transform;

uniform sampler2D frames : filter_nearest, repeat_disable;
uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float resolve = 0.0;
uniform float dissolve = 0.0;
uniform float oxygen = 0.0;

varying vec2 corner;
varying float hero;
varying float depth_fade;

void vertex() {
  corner = UV;
  vec4 type = INSTANCE_CUSTOM;
  int row = int(max(type.x, 0.0));
  hero = abs(mod(floor(type.z + 0.5), 8.0) - 4.0) < 0.5 ? 1.0 : 0.0;
  vec4 x = texelFetch(frames, ivec2(0, row), 0);
  vec4 y = texelFetch(frames, ivec2(1, row), 0);
  vec4 z = texelFetch(frames, ivec2(2, row), 0);
  vec4 o = texelFetch(frames, ivec2(3, row), 0);
  mat3 node = mat3(MODEL_MATRIX);
  vec3 local = inverse(node) * (MODEL_MATRIX[3].xyz - origin);
  vec3 centre = o.xyz + mat3(x.xyz, y.xyz, z.xyz) * (local * o.w);
  // The sprites breathe about their site: wider round the hero as it opens.
  float spread = type.y * mix(1.6, mix(2.4, 5.5, oxygen), hero) * (1.0 + 0.08 * sin(seconds * 1.3 + VERTEX.x * 7.0));
  vec3 world = origin + node * (centre + VERTEX * spread);
  vec3 view = (VIEW_MATRIX * vec4(world, 1.0)).xyz;
  float size = type.y * mix(0.55, 0.35, hero) * length(node[0]);
  depth_fade = smoothstep(0.0, 0.05, -view.z);
  VERTEX = view + vec3(corner * size, 0.0);
}

void fragment() {
  float fall = 1.0 - smoothstep(0.0, 1.0, length(corner));
  vec3 mist = mix(COLOR.rgb, vec3(0.45, 0.72, 1.0), 0.5 * hero);
  ALBEDO = mix(mist, vec3(1.0, 0.42, 0.30), oxygen * hero);
  ALPHA = fall * 0.18 * resolve * (1.0 - dissolve * (1.0 - hero)) * depth_fade;
}
