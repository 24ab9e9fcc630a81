#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/render/draw_list.h"
#include "engine/render/shader.h"

namespace orv::gl {

// Attribute slots the translated vertex stage reads: mesh channels, then
// what a multimesh carries per instance (divisor 1). A mesh's four custom
// channels are fetched by the vertex's index from a buffer texture instead
// (vertex_inputs.glsl), so every channel fits in one shader with slots of
// GL 3.3's sixteen to spare.
enum AttributeSlot : int {
  kAttribPosition = 0,
  kAttribNormal = 1,
  kAttribTangent = 2,
  kAttribColor = 3,
  kAttribUv = 4,
  kAttribUv2 = 5,
  // Skinning: four (bone << 16 | weight in 1/65535) per vertex, one unsigned
  // integer each.
  kAttribSkin = 6,
  kAttribInstanceRow0 = 7,  // three rows of the instance transform
  kAttribInstanceColor = 10,
  kAttribInstanceCustom = 11,
  kAttribCount = 12,
};


// Bone matrices sit in a float texture of this many RGBA texels a row, three
// texels (the rows of its 3 x 4 matrix) per bone, bone after bone.
inline constexpr int kBoneTextureWidth = 1024;

// GLSL of the vertex stage's skinning, shared by every program that draws
// skinned surfaces: the uniforms orv_bones (the texture), orv_bone_base (the
// draw's first bone) and orv_bone_count (0: not skinned), and
//   bool orv_skin_matrix(uvec4 skin, out mat4 m)
// which blends the vertex's bind matrices (false when no weight holds it).
const char* skinning_glsl();
// GLSL of the vertex stage's blend shapes, shared alike: the buffer textures
// orv_blend_deltas and orv_blend_weights, the uniform ivec3 orv_blend (the
// draw's first weight, its weight count, the surface's vertex count) and
//   void orv_blend_shapes(inout vec3 position, inout vec3 normal)
const char* blend_shapes_glsl();

// A spatial shader's material uniforms (but samplers, and those whose
// default is an expression) are members of one std140 uniform block of this
// name, which the backend binds at kMaterialBlockBinding.
inline constexpr const char* kMaterialBlockName = "orv_material";
inline constexpr unsigned kMaterialBlockBinding = 0;

// Directional lights a sky shader sees as LIGHT0..LIGHT3.
inline constexpr int kSkyLights = 4;

// What a sampler uniform is bound to when no texture is set.
enum class SamplerDefault { White, Black, Transparent, Normal, ScreenColor, ScreenDepth };

struct TranslatedSampler {
  std::string name;       // as declared
  std::string glsl_name;  // in the GLSL
  ShaderType type = ShaderType::Sampler2D;
  int array_size = 0;
  UniformScope scope = UniformScope::Material;
  SamplerDefault fallback = SamplerDefault::White;
  bool srgb = false;      // source_color: decoded from sRGB when sampled
  bool repeat = true;
  bool filter_linear = true;
  bool mipmaps = true;
  bool anisotropic = false;  // takes the view's anisotropy (mipmapped only)
};

// The GLSL 330 core program a surface-dialect shader becomes.
//
// The user's code is carried over as written (the backend's preprocessor has
// already expanded it) inside a wrapper that supplies the built-ins, runs the
// stage functions and, for spatial shaders, the lighting model: Burley
// diffuse, Schlick-GGX specular, directional, omni, spot and area lights,
// their shadow maps (unless render_mode shadows_disabled) and projected
// pictures, ambient light, fog and tone mapping. `#line`
// directives keep the compiler's line numbers those of the shader's files.
// Not every compiler reports the source number of `#line`, so the file is
// folded into the line number: file index (into Shader::files()) times
// kFileLines plus the line; the wrapper's own lines start at kWrapperLine.
struct [[nodiscard]] TranslatedShader {
  static constexpr int kFileLines = 1000000;
  static constexpr int kWrapperLine = 900000000;

  bool ok = false;
  // Why the shader could not be translated (or, after a failed compile,
  // the compiler's words with the place in the shader's files).
  std::string error;
  ShaderMode mode = ShaderMode::Spatial;
  std::string vertex;
  std::string fragment;

  // What the code does, for the draw state.
  bool writes_alpha = false;      // ALPHA is written: drawn in the alpha pass
  bool alpha_scissor = false;     // ALPHA_SCISSOR_THRESHOLD: cut out, stays opaque
  bool alpha_hash = false;        // ALPHA_HASH_SCALE: dithered cut-out, stays opaque
  bool writes_depth = false;
  // Spatial: the code moves vertices or removes fragments, so that the shape
  // of its shadow needs a caster of its own; otherwise it casts the plain
  // shape of its mesh.
  bool shapes_shadow = false;
  bool has_light_function = false;
  bool unshaded = false;
  bool holdout = false;           // render_mode holdout: depth and the transparent background only
  bool uses_screen_texture = false;
  bool uses_depth_texture = false;
  // The code reads TIME: its drawing changes from frame to frame.
  bool reads_time = false;
  // Spatial: the code reads nothing of the node it draws beyond its model
  // matrix in the vertex stage (no INSTANCE_ID, INSTANCE_CUSTOM or node
  // position, no model matrix in the fragment stage), so the backend may
  // draw alike nodes as the instances of one draw.
  bool instancing_safe = false;

  // Every declared uniform's GLSL name (differs when the dialect name is a
  // GLSL reserved word).
  std::map<std::string, std::string, std::less<>> glsl_names;
  // Sampler uniforms in declaration order: texture units are handed out in this order.
  std::vector<TranslatedSampler> samplers;
};

// Which drawing a spatial shader's program serves. A caster runs the
// shader's vertex code and as much of its fragment code as decides which
// fragments exist (discard, alpha scissor and hash, the opaque part a depth
// pre-pass draws), and writes depth only; IN_SHADOW_PASS is true there and
// false in the colour program.
enum class ShaderPass { Color, ShadowCaster };

// The meshes a spatial shader's vertex stage serves: any, skinned and
// blended from the draw's bones and weights when it has some, or rigid ones
// only (no bones, no blend weights), whose stage leaves skinning and
// blending out. The software rasteriser runs a branch on a uniform for
// every vertex whichever way it goes, so a rigid mesh drawn by the first
// would pay for the skinning it never does. Other stages are the same for both.
enum class VertexDeform { Any, Rigid };

// Spatial, sky and fog shaders. A shader that did not parse, or uses
// something GL 3.3 does not have, gives ok = false and the reason.
TranslatedShader translate_shader(const Shader& shader, ShaderPass pass = ShaderPass::Color,
                                  VertexDeform deform = VertexDeform::Any);

// Turns a compiler log of the translated GLSL ("0:12(5): error: ...",
// "ERROR: 0:12: ...") into one naming the shader's file and line.
std::string describe_compile_log(const Shader& shader, const std::string& log);

// GLSL 330 functions of the display curves every shader and the HDR resolve
// share: orv_tonemap_curve(linear, mode, white) and orv_linear_to_srgb(c).
const char* tonemap_glsl();

}  // namespace orv::gl
