shader_type spatial;
render_mode unshaded, cull_disabled, depth_draw_never, fog_disabled;

// One card of the apps wall drawn on a quad a margin larger than the card:
// a rounded glass card with its picture, a soft halo in the margin that
// brightens with hover and elevation. style_mode 0 tile, 1 "Move wall" bar,
// 2 pill, 3 move grip, 4 "Open 3D Sites" pill.
uniform vec2 card_size = vec2(0.3, 0.42);
uniform vec2 quad_size = vec2(0.332, 0.452);
uniform float corner_radius = 0.016;
uniform int style_mode = 0;
uniform bool native_phone = false;
uniform float opacity = 0.0;
uniform float elevated = 0.0;
uniform float hover = 0.0;
uniform sampler2D tile_image : hint_default_black, filter_linear_mipmap;
uniform float image_aspect = 1.0;
uniform bool has_image = false;
uniform float bloom = 1.0;
uniform float reveal_side = 0.0;

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - half_size + vec2(r);
  return length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

void fragment() {
  vec2 p = (UV - vec2(0.5)) * quad_size;
  p.y = -p.y;
  float d = rounded_box(p, card_size * 0.5, corner_radius);
  float inside = 1.0 - smoothstep(-0.0015, 0.0, d);
  float margin = max((quad_size.x - card_size.x) * 0.5, 0.001);
  float halo = (1.0 - smoothstep(0.0, margin, d)) * (1.0 - inside) * (0.25 + 0.55 * hover + 0.3 * elevated);
  vec3 glass = style_mode == 0 ? vec3(0.09, 0.1, 0.13) : vec3(0.14, 0.16, 0.22);
  if (style_mode == 4) glass = vec3(0.05, 0.3, 0.9);
  vec2 uv = p / card_size + vec2(0.5);
  uv.y = 1.0 - uv.y;
  vec3 picture = texture(tile_image, uv).rgb;
  float show = has_image ? 1.0 : 0.0;
  float reveal = native_phone ? clamp(bloom * 1.4 - 0.2 + 0.0 * reveal_side, 0.0, 1.0) : 1.0;
  vec3 colour = mix(glass, picture, show * reveal) + vec3(0.06) * hover;
  ALBEDO = mix(vec3(0.05, 0.33, 1.0), colour, inside);
  ALPHA = opacity * max(inside * 0.94, halo) * (image_aspect > 0.0 ? 1.0 : 0.0);
}
