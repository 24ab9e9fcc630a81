shader_type spatial;
// The sprite clouds about the interlude duplex's placed sites.
render_mode unshaded, blend_add, cull_disabled, depth_draw_never;

uniform sampler2D frames : filter_nearest, repeat_disable;
uniform float seconds = 0.0;
uniform vec3 origin = vec3(0.0);
uniform float resolve = 0.0;
uniform float dissolve = 0.0;
uniform float oxygen = 0.0;

varying vec2 corner;

void vertex() {
  vec4 frame = texelFetch(frames, ivec2(0, int(max(INSTANCE_CUSTOM.x, 0.0))), 0);
  VERTEX = VERTEX * max(frame.w, 1.0) + frame.xyz;
  corner = UV * 2.0 - 1.0;
}

void fragment() {
  float fall = 1.0 - smoothstep(0.0, 1.0, length(corner));
  ALBEDO = mix(COLOR.rgb, vec3(1.0, 0.3, 0.2), oxygen);
  ALPHA = fall * (1.0 - resolve) * (1.0 - dissolve) * (0.9 + 0.1 * sin(seconds));
}
