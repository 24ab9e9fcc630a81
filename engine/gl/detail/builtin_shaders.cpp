/*
 * Writes the shader text and uniform values for standard materials and for distance-field text.
 * standard_material_code joins render modes, defines, uniforms and fixed vertex and fragment
 * pieces, while standard_material_variant reduces the fields behind them to a 64-bit key. The two
 * must branch on the same conditions: a field that alters the text but not the key would give two
 * different texts one key. text_code and text_variant pair up in the same way and share the
 * billboard vertex code. standard_material_values fills the uniforms under the names put_uniforms
 * declares.
 */
#include "engine/gl/detail/builtin_shaders.h"

#include <vector>

#include "engine/gl/detail/gl_light_values.h"

namespace orv::gl {

namespace {

const char* filter_hint(TextureFilter f) {
  switch (f) {
    case TextureFilter::Nearest:
      return "filter_nearest";
    case TextureFilter::Linear:
      return "filter_linear";
    case TextureFilter::NearestMipmap:
      return "filter_nearest_mipmap";
    case TextureFilter::LinearMipmap:
      return "filter_linear_mipmap";
    case TextureFilter::LinearMipmapAnisotropic:
      return "filter_linear_mipmap_anisotropic";
  }
  return "filter_linear_mipmap";
}

// Textures read at the uvs, or with UV1_TRIPLANAR projected along the three
// axes of the object (or of the world with UV1_WORLD_TRIPLANAR), uv1_scale
// and uv1_offset then per metre. Each axis's projection weighs as its share
// of the normal raised to the sharpness: faces that look along an axis show
// that projection alone, slopes a blend.
const char* kTriplanarDeclarations = R"(
#ifdef UV1_TRIPLANAR
uniform float uv1_triplanar_sharpness;
varying vec3 uv1_triplanar_pos;
varying vec3 uv1_triplanar_weights;
#define SAMPLE_UV1(t) (texture(t, uv1_triplanar_pos.xy) * uv1_triplanar_weights.z + \
                       texture(t, uv1_triplanar_pos.zy * vec2(-1.0, 1.0)) * uv1_triplanar_weights.x + \
                       texture(t, uv1_triplanar_pos.xz * vec2(1.0, -1.0)) * uv1_triplanar_weights.y)
#else
#define SAMPLE_UV1(t) texture(t, UV)
#endif
)";

// Goes inside vertex(), ahead of the billboard code. The weights are divided by their sum so that
// brightness holds: a normal of (0.6, 0.8, 0) at sharpness 1 gives about 0.43, 0.57 and 0. The
// floor on the sharpness keeps pow away from a zero base with a zero exponent, which GLSL leaves
// undefined, and the floor on the sum avoids dividing by 0.
const char* kTriplanarVertex = R"(
#ifdef UV1_TRIPLANAR
#ifdef UV1_WORLD_TRIPLANAR
  vec3 tri_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
  vec3 tri_normal = normalize(mat3(MODEL_MATRIX) * NORMAL);
#else
  vec3 tri_pos = VERTEX;
  vec3 tri_normal = NORMAL;
#endif
  // Image rows run down: v grows downward on the side faces.
  uv1_triplanar_pos = tri_pos * uv1_scale * vec3(1.0, -1.0, 1.0) + uv1_offset;
  vec3 w = pow(abs(tri_normal), vec3(max(uv1_triplanar_sharpness, 1e-3)));
  uv1_triplanar_weights = w / max(dot(w, vec3(1.0)), 1e-6);
#endif
)";

// A billboard keeps the node's scale with BILLBOARD_KEEP_SCALE, else it is
// drawn at the mesh's own size.
const char* kBillboardVertex = R"(
#if defined(BILLBOARD) || defined(BILLBOARD_FIXED_Y)
#ifdef BILLBOARD_KEEP_SCALE
  vec3 scale = vec3(length(MODEL_MATRIX[0].xyz), length(MODEL_MATRIX[1].xyz), length(MODEL_MATRIX[2].xyz));
#else
  vec3 scale = vec3(1.0);
#endif
#endif
#ifdef BILLBOARD
  // Faces the camera.
  MODELVIEW_MATRIX = VIEW_MATRIX * mat4(INV_VIEW_MATRIX[0] * scale.x, INV_VIEW_MATRIX[1] * scale.y,
                                        INV_VIEW_MATRIX[2] * scale.z, MODEL_MATRIX[3]);
  MODELVIEW_NORMAL_MATRIX = mat3(MODELVIEW_MATRIX);
#endif
#ifdef BILLBOARD_FIXED_Y
  // Turns about the node's own up axis only.
  vec3 up_dir = normalize(MODEL_MATRIX[1].xyz);
  vec3 back = INV_VIEW_MATRIX[2].xyz;
  back = back - up_dir * dot(back, up_dir);
  back = length(back) > 1e-5 ? normalize(back) : vec3(0.0, 0.0, 1.0);
  vec3 right = cross(up_dir, back);
  MODELVIEW_MATRIX = VIEW_MATRIX * mat4(vec4(right * scale.x, 0.0), vec4(up_dir * scale.y, 0.0),
                                        vec4(back * scale.z, 0.0), MODEL_MATRIX[3]);
  MODELVIEW_NORMAL_MATRIX = mat3(MODELVIEW_MATRIX);
#endif
)";

}  // namespace

namespace {

// Packs small fields one after another into a key.
struct VariantKey {
  std::uint64_t bits = 0;
  int used = 0;
  // Cuts the value to its width, then shifts it above what is there: 1 in 1 bit, 0 in 1 bit and 5
  // in 3 bits give 21. A value too big for its width loses its high bits and could match another's
  // key, so a width must grow with its enum, and the widths together must stay within 64.
  void put(std::uint64_t value, int width) {
    bits |= (value & ((std::uint64_t(1) << width) - 1)) << used;
    used += width;
  }
};

}  // namespace

// Takes 33 bits, 0 to 32. A new field that changes the text needs a put here, under the same
// condition as its define; past 40 bits the key would run into the range text_variant uses.
std::uint64_t standard_material_variant(const StandardMaterialFields& m) {
  VariantKey k;
  // Features that need lighting count only when lit, since put_modes_and_defines leaves them out
  // of an unshaded text: turning on rim there changes neither key nor text.
  const bool lit = m.shading != ShadingMode::Unshaded;
  k.put(lit, 1);
  k.put(lit && m.disable_receive_shadows, 1);
  k.put(m.albedo_texture != nullptr, 1);
  k.put(m.vertex_color_use_as_albedo, 1);
  k.put(m.vertex_color_is_srgb, 1);
  // The text tells the two alpha modes apart only by the define they share.
  const Transparency t = m.transparency == Transparency::AlphaDepthPrePass ? Transparency::Alpha : m.transparency;
  k.put(std::uint64_t(t), 4);
  k.put(std::uint64_t(m.billboard), 3);
  k.put(lit && m.metallic_texture, 1);
  k.put(lit && m.roughness_texture, 1);
  k.put(lit && m.emission_enabled, 1);
  // A texture counts only with its feature on; one left set while emission is off would otherwise
  // split equal texts over several keys.
  k.put(lit && m.emission_enabled && m.emission_texture, 1);
  k.put(lit && m.normal_enabled && m.normal_texture, 1);
  k.put(lit && m.rim_enabled, 1);
  k.put(lit && m.clearcoat_enabled, 1);
  k.put(lit && m.backlight_enabled, 1);
  // Counted even without any texture: the hints are written into the text inside the #ifdef
  // blocks, so the texts differ although the compiled code may not.
  k.put(std::uint64_t(m.texture_filter), 4);
  k.put(m.texture_repeat, 1);
  k.put(m.disable_fog, 1);
  // The operator matters only with a texture to combine; any operator but Add takes the
  // multiplying path.
  k.put(lit && m.emission_enabled && m.emission_texture && m.emission_operator == EmissionOperator::Add, 1);
  k.put(m.billboard != BillboardMode::Disabled && m.billboard_keep_scale, 1);
  k.put(m.uv1_triplanar, 1);
  k.put(m.uv1_triplanar && m.uv1_world_triplanar, 1);
  k.put(lit && m.subsurface_scattering_enabled, 1);
  k.put(lit && m.clearcoat_enabled && m.clearcoat_texture, 1);
  k.put(lit && m.ao_enabled && m.ao_texture, 1);
  return k.bits;
}

// Three fields and a marker take 9 bits, the marker at bit 8; shifted by 40 they fill bits 40 to
// 48. Standard keys end at bit 32, so the marker at bit 48 is never set in one.
std::uint64_t text_variant(BillboardMode billboard, bool shaded, TextureFilter filter) {
  VariantKey k;
  k.put(std::uint64_t(billboard), 3);
  k.put(shaded, 1);
  k.put(std::uint64_t(filter), 4);
  k.put(1, 1);  // after every standard material bit: text keys stand apart
  return k.bits << 40;
}

namespace {

// The material's render modes, then a define for each feature it uses.
void put_modes_and_defines(const StandardMaterialFields& m, std::string& c) {
  // Collected first because the modes share one statement: unshaded without fog gives "render_mode
  // unshaded, fog_disabled;", and with no modes nothing is written.
  std::vector<const char*> modes;
  if (m.shading == ShadingMode::Unshaded) modes.push_back("unshaded");
  else if (m.disable_receive_shadows) modes.push_back("shadows_disabled");
  if (m.disable_fog) modes.push_back("fog_disabled");
  for (std::size_t i = 0; i < modes.size(); ++i) c += std::string(i ? ", " : "render_mode ") + modes[i];
  if (!modes.empty()) c += ";\n";
  auto define = [&c](const char* name) { c += std::string("#define ") + name + "\n"; };
  if (m.albedo_texture) define("ALBEDO_TEXTURE");
  if (m.vertex_color_use_as_albedo) define("VERTEX_COLOR");
  if (m.vertex_color_is_srgb) define("VERTEX_COLOR_SRGB");
  // At most one alpha define is written, so the fragment code sets ALPHA once; with Disabled it
  // does not write ALPHA at all.
  switch (m.transparency) {
    case Transparency::Disabled:
      break;
    case Transparency::Alpha:
    case Transparency::AlphaDepthPrePass:
      define("USE_ALPHA");
      break;
    case Transparency::AlphaScissor:
      define("USE_ALPHA_SCISSOR");
      break;
    case Transparency::AlphaHash:
      define("USE_ALPHA_HASH");
      break;
  }
  if (m.billboard == BillboardMode::Enabled) define("BILLBOARD");
  if (m.billboard == BillboardMode::FixedY) define("BILLBOARD_FIXED_Y");
  if (m.billboard != BillboardMode::Disabled && m.billboard_keep_scale) define("BILLBOARD_KEEP_SCALE");
  if (m.uv1_triplanar) define("UV1_TRIPLANAR");
  if (m.uv1_triplanar && m.uv1_world_triplanar) define("UV1_WORLD_TRIPLANAR");
  // The same gate as lit in standard_material_variant; a feature moved across it has to move in
  // both.
  if (m.shading != ShadingMode::Unshaded) {
    if (m.metallic_texture) define("METALLIC_TEXTURE");
    if (m.roughness_texture) define("ROUGHNESS_TEXTURE");
    if (m.emission_enabled) define("USE_EMISSION");
    if (m.emission_enabled && m.emission_texture) define("EMISSION_TEXTURE");
    // Needs the texture too: the fragment code tests this define first and then samples
    // emission_texture, which is declared only under EMISSION_TEXTURE.
    if (m.emission_enabled && m.emission_texture && m.emission_operator == EmissionOperator::Add)
      define("EMISSION_OP_ADD");
    if (m.normal_enabled && m.normal_texture) define("USE_NORMAL_MAP");
    if (m.ao_enabled && m.ao_texture) define("USE_AO_MAP");
    if (m.rim_enabled) define("USE_RIM");
    if (m.clearcoat_enabled) define("USE_CLEARCOAT");
    if (m.clearcoat_enabled && m.clearcoat_texture) define("CLEARCOAT_TEXTURE");
    if (m.backlight_enabled) define("USE_BACKLIGHT");
    if (m.subsurface_scattering_enabled) define("USE_SUBSURFACE");
  }
}

// Its uniforms, those of the features it leaves out inside their #ifdef.
void put_uniforms(const StandardMaterialFields& m, std::string& c) {
  const std::string sampler_hints =
      std::string(filter_hint(m.texture_filter)) + (m.texture_repeat ? ", repeat_enable" : ", repeat_disable");
  c += "uniform vec4 albedo_color;\n";
  c += "uniform vec3 uv1_scale;\nuniform vec3 uv1_offset;\n";
  // Defines SAMPLE_UV1, through which the fragment code reads the textures, so the choice of
  // triplanar projection is made here once.
  c += kTriplanarDeclarations;
  c += "#ifdef ALBEDO_TEXTURE\nuniform sampler2D albedo_texture : source_color, " + sampler_hints + ";\n#endif\n";
  c += "uniform float alpha_scissor_threshold;\n";
  c += "#ifdef USE_ALPHA_HASH\nuniform float alpha_hash_scale;\n#endif\n";
  c += "uniform float metallic;\nuniform float specular;\nuniform float roughness;\n";
  c += "#ifdef METALLIC_TEXTURE\nuniform sampler2D metallic_texture : hint_default_white, " + sampler_hints +
       ";\nuniform vec4 metallic_channel;\n#endif\n";
  c += "#ifdef ROUGHNESS_TEXTURE\nuniform sampler2D roughness_texture : hint_default_white, " + sampler_hints +
       ";\nuniform vec4 roughness_channel;\n#endif\n";
  c += "#ifdef USE_EMISSION\nuniform vec3 emission_color;\nuniform float emission_energy;\n#endif\n";
  c += "#ifdef EMISSION_TEXTURE\nuniform sampler2D emission_texture : source_color, hint_default_black, " +
       sampler_hints + ";\n#endif\n";
  c += "#ifdef USE_NORMAL_MAP\nuniform sampler2D normal_texture : hint_normal, " + sampler_hints +
       ";\nuniform float normal_scale;\n#endif\n";
  c += "#ifdef USE_AO_MAP\nuniform sampler2D ao_texture : hint_default_white, " + sampler_hints +
       ";\nuniform vec4 ao_channel;\nuniform float ao_strength;\n#endif\n";
  c += "#ifdef USE_RIM\nuniform float rim;\nuniform float rim_tint;\n#endif\n";
  c += "#ifdef USE_CLEARCOAT\nuniform float clearcoat;\nuniform float clearcoat_roughness;\n#endif\n";
  c += "#ifdef CLEARCOAT_TEXTURE\nuniform sampler2D clearcoat_texture : hint_default_white, " + sampler_hints +
       ";\n#endif\n";
  c += "#ifdef USE_BACKLIGHT\nuniform vec3 backlight_color;\n#endif\n";
  c += "#ifdef USE_SUBSURFACE\nuniform float subsurface_strength;\n#endif\n";
}

// The fragment code every standard material shares, its features chosen by
// the defines.
const char* const kStandardFragment = R"(void fragment() {
  vec4 albedo = albedo_color;
#ifdef ALBEDO_TEXTURE
  albedo *= SAMPLE_UV1(albedo_texture);
#endif
#ifdef VERTEX_COLOR
  vec4 vc = COLOR;
#ifdef VERTEX_COLOR_SRGB
  vc.rgb = srgb_to_linear(vc.rgb);
#endif
  albedo *= vc;
#endif
  ALBEDO = albedo.rgb;
#ifdef USE_ALPHA
  ALPHA = albedo.a;
#endif
#ifdef USE_ALPHA_SCISSOR
  ALPHA = albedo.a;
  ALPHA_SCISSOR_THRESHOLD = alpha_scissor_threshold;
#endif
#ifdef USE_ALPHA_HASH
  ALPHA = albedo.a;
  ALPHA_HASH_SCALE = alpha_hash_scale;
#endif
  METALLIC = metallic;
  ROUGHNESS = roughness;
  SPECULAR = specular;
#ifdef METALLIC_TEXTURE
  METALLIC *= dot(SAMPLE_UV1(metallic_texture), metallic_channel);
#endif
#ifdef ROUGHNESS_TEXTURE
  ROUGHNESS *= dot(SAMPLE_UV1(roughness_texture), roughness_channel);
#endif
#ifdef USE_EMISSION
  vec3 emission = emission_color;
#ifdef EMISSION_OP_ADD
  emission += SAMPLE_UV1(emission_texture).rgb;
#elif defined(EMISSION_TEXTURE)
  emission *= SAMPLE_UV1(emission_texture).rgb;
#endif
  EMISSION = emission * emission_energy;
#endif
#ifdef USE_NORMAL_MAP
  NORMAL_MAP = SAMPLE_UV1(normal_texture).rgb;
  NORMAL_MAP_DEPTH = normal_scale;
#endif
#ifdef USE_AO_MAP
  // Only the light from all around: AO_LIGHT_AFFECT stays 0, so lamps keep their full strength.
  AO = mix(1.0, dot(SAMPLE_UV1(ao_texture), ao_channel), ao_strength);
#endif
#ifdef USE_RIM
  RIM = rim;
  RIM_TINT = rim_tint;
#endif
#ifdef USE_CLEARCOAT
  CLEARCOAT = clearcoat;
  CLEARCOAT_ROUGHNESS = clearcoat_roughness;
#ifdef CLEARCOAT_TEXTURE
  vec4 coat = SAMPLE_UV1(clearcoat_texture);
  CLEARCOAT *= coat.r;
  CLEARCOAT_ROUGHNESS *= coat.g;
#endif
#endif
#ifdef USE_BACKLIGHT
  BACKLIGHT = backlight_color;
#endif
#ifdef USE_SUBSURFACE
  SSS_STRENGTH = subsurface_strength;
#endif
}
)";

}  // namespace

// The order matters: the defines have to stand before the #ifdef lines that test them, and
// uniforms and helper functions before the code that uses them.
std::string standard_material_code(const StandardMaterialFields& m) {
  std::string c = "shader_type spatial;\n";
  put_modes_and_defines(m, c);
  put_uniforms(m, c);
  // Both branches are worked out and step picks one per channel, the power curve from 0.04045 up:
  // 0.5 becomes about 0.214. It is written for every material, though only the VERTEX_COLOR_SRGB
  // code calls it.
  c += "vec3 srgb_to_linear(vec3 s) {\n"
       "  return mix(s / 12.92, pow((s + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), s));\n}\n";
  // With triplanar on, SAMPLE_UV1 does not read UV; scale and offset then apply to the position
  // instead.
  c += "void vertex() {\n  UV = UV * uv1_scale.xy + uv1_offset.xy;\n";
  // Reads MODEL_MATRIX and VERTEX, which the billboard code after it leaves as they are, so the
  // projection sticks to the object and does not turn with the camera.
  c += kTriplanarVertex;
  c += kBillboardVertex;
  c += "}\n";
  c += kStandardFragment;
  return c;
}

// Writes the full set whatever the features are, including uniforms whose #ifdef drops them from
// the text, and overwrites entries already in the map without removing others.
void standard_material_values(const StandardMaterialFields& m, std::map<std::string, ShaderValue, std::less<>>& out) {
  // Converted here because the fragment code multiplies it with textures declared source_color and
  // hands the result on without converting.
  Color albedo = m.albedo_color.srgb_to_linear();
  out["albedo_color"] = Vec4(albedo.r, albedo.g, albedo.b, albedo.a);
  out["uv1_scale"] = m.uv1_scale;
  out["uv1_offset"] = m.uv1_offset;
  out["uv1_triplanar_sharpness"] = m.uv1_triplanar_sharpness;
  out["albedo_texture"] = m.albedo_texture;
  out["alpha_scissor_threshold"] = m.alpha_scissor_threshold;
  out["alpha_hash_scale"] = m.alpha_hash_scale;
  out["metallic"] = m.metallic;
  out["specular"] = m.specular;
  out["roughness"] = m.roughness;
  out["metallic_texture"] = m.metallic_texture;
  out["metallic_channel"] = texture_channel_mask(m.metallic_texture_channel);
  out["roughness_texture"] = m.roughness_texture;
  out["roughness_channel"] = texture_channel_mask(m.roughness_texture_channel);
  // The shader multiplies by emission_energy after the texture is added or multiplied in, so the
  // energy scales both.
  out["emission_color"] = linear_rgb(m.emission);
  out["emission_energy"] = m.emission_energy;
  out["emission_texture"] = m.emission_texture;
  out["normal_texture"] = m.normal_texture;
  out["normal_scale"] = m.normal_scale;
  out["ao_texture"] = m.ao_texture;
  out["ao_channel"] = texture_channel_mask(m.ao_texture_channel);
  // Blends from no effect to the full texture: a strength of 0.5 on a sample of 0.4 gives 0.7.
  out["ao_strength"] = m.ao_strength;
  out["rim"] = m.rim;
  out["rim_tint"] = m.rim_tint;
  out["clearcoat"] = m.clearcoat;
  out["clearcoat_roughness"] = m.clearcoat_roughness;
  out["clearcoat_texture"] = m.clearcoat_texture;
  out["backlight_color"] = linear_rgb(m.backlight);
  out["subsurface_strength"] = m.subsurface_scattering_strength;
}

// Every argument that shapes the text is in text_variant's key. Nearest and NearestMipmap have
// separate keys but give the same text, as do the linear filters among themselves.
std::string text_code(BillboardMode billboard, bool shaded, TextureFilter filter) {
  std::string c = "shader_type spatial;\n";
  if (!shaded) c += "render_mode unshaded;\n";
  if (billboard == BillboardMode::Enabled) c += "#define BILLBOARD\n";
  if (billboard == BillboardMode::FixedY) c += "#define BILLBOARD_FIXED_Y\n";
  c += "#define BILLBOARD_KEEP_SCALE\n";  // a label's size is its node's
  // Distance fields want interpolated samples; nearest is kept for those who ask.
  const bool nearest = filter == TextureFilter::Nearest || filter == TextureFilter::NearestMipmap;
  c += std::string("uniform sampler2D glyph_atlas : hint_default_black, ") +
       (nearest ? "filter_nearest" : "filter_linear") + ", repeat_disable;\n";
  c += "uniform vec4 text_color;\nuniform float edge;\n";
  c += "void vertex() {\n";
  c += kBillboardVertex;
  c += "}\n";
  // Samples of 0.2, 0.7 and 0.6 have the median 0.6. Coverage is one half where the field equals
  // the edge and reaches 0 and 1 half a ramp to either side: with an edge of 0.5 and a ramp of
  // 0.1, a field of 0.55 is fully covered. The floor on the ramp avoids dividing by 0 where the
  // field is flat.
  c += R"(void fragment() {
  // The median of a multichannel page's three fields is the glyph's field;
  // a single-channel page reads as grey, whose median is its one value.
  vec3 s = texture(glyph_atlas, UV).rgb;
  float d = max(min(s.r, s.g), min(max(s.r, s.g), s.b));
  // One pixel of screen-space ramp across the edge keeps glyphs smooth at any size.
  float w = max(fwidth(d), 1e-4);
  float coverage = clamp((d - edge) / w + 0.5, 0.0, 1.0);
  ALBEDO = text_color.rgb;
  ALPHA = text_color.a * coverage;
}
)";
  return c;
}

}  // namespace orv::gl
