shader_type spatial;
// The interlude duplex's sites: each unit quad is an atom impostor placed
// by the frame of its nucleotide's row in `frames` (axes, origin, size)
// from its local position in Å (the instance's origin); link sites stand
// between consecutive nucleotides by their tag. custom = (row, radius,
// kind + 8 (template row + 1), tag).
render_mode unshaded, cull_disabled, skip_vertex_transform;

uniform sampler2D frames : filter_nearest, repeat_disable;
uniform sampler2D contacts : filter_nearest, repeat_disable;
uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float exposure = 1.0;
uniform float resolve = 0.0;
uniform float hush = 0.0;
uniform float isolate = 0.0;
uniform float open_atom = 0.0;

varying vec2 corner;
varying float kind;
varying float crowding;
varying float shown;

vec3 placed(int row, vec3 local) {
  vec4 x = texelFetch(frames, ivec2(0, row), 0);
  vec4 y = texelFetch(frames, ivec2(1, row), 0);
  vec4 z = texelFetch(frames, ivec2(2, row), 0);
  vec4 o = texelFetch(frames, ivec2(3, row), 0);
  return o.xyz + mat3(x.xyz, y.xyz, z.xyz) * (local * o.w);
}

void vertex() {
  corner = UV * 2.0 - 1.0;
  vec4 type = INSTANCE_CUSTOM;
  int row = int(max(type.x, 0.0));
  float code = floor(type.z + 0.5);
  kind = mod(code, 8.0);
  mat3 node = mat3(MODEL_MATRIX);
  vec3 local = inverse(node) * (MODEL_MATRIX[3].xyz - origin);
  vec3 centre = placed(row, local);
  if (kind > 4.5) {
    // A link site: along the backbone from this nucleotide to the next.
    centre = mix(centre, placed(row + 1, local), type.w + 1.0 / 12.0);
  }
  // Crowded atoms (a near neighbour in the template) read a little darker.
  int template_row = int(code / 8.0) - 1;
  crowding = template_row >= 0 ? smoothstep(2.2, 1.2, length(texelFetch(contacts, ivec2(0, template_row), 0).xyz)) : 0.0;
  shown = texelFetch(frames, ivec2(3, row), 0).w;
  float radius = type.y * (kind > 3.5 && kind < 4.5 ? mix(1.0, 1.6, open_atom) : 1.0);
  vec3 world = origin + node * centre;
  vec3 view = (VIEW_MATRIX * vec4(world, 1.0)).xyz;
  float scale = length(node[0]);
  VERTEX = view + vec3(corner * radius * scale * max(shown, 0.0), 0.0);
}

void fragment() {
  float r2 = dot(corner, corner);
  if (r2 > 1.0 || shown <= 0.0) {
    discard;
  }
  float nz = sqrt(1.0 - r2);
  float light = 0.45 + 0.55 * clamp(dot(vec3(corner.x, -corner.y, nz), normalize(vec3(-0.4, 0.6, 0.7))), 0.0, 1.0);
  float flicker = 0.97 + 0.03 * sin(2.0 * seconds);
  float hero = kind > 3.5 && kind < 4.5 ? 1.0 : 0.0;
  float keep = mix(1.0, hero, isolate);
  ALBEDO = COLOR.rgb * light * exposure * mix(1.0, 0.5, hush * (1.0 - hero)) * mix(0.85, 1.0, resolve) *
           mix(1.0, 0.85, crowding) * mix(1.0, 1.4, hero * open_atom) * flicker * mix(0.25, 1.0, keep);
}
