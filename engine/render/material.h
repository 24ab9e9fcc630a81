#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/duplicate.h"
#include "engine/core/error.h"
#include "engine/math/color.h"
#include "engine/render/resource.h"
#include "engine/render/shader.h"
#include "engine/render/shader_value.h"
#include "engine/render/texture.h"

namespace orv {

inline constexpr int kRenderPriorityMin = -128;
inline constexpr int kRenderPriorityMax = 127;

// How a stencil test compares a surface's reference with the value the
// view's stencil holds at a pixel (reference OP value).
enum class StencilCompare { Always, Never, Less, LessOrEqual, Greater, GreaterOrEqual, Equal, NotEqual };

// What a surface does with the view's stencil: 8 bits a pixel, 0 where
// nothing wrote since the view was cleared. It is drawn only where
// `compare` holds; where it is drawn, the pixel's value becomes `reference`
// when `write`. A mask is made by a surface drawn first (a low render
// priority) that writes, and later surfaces that test against it.
struct StencilState {
  StencilCompare compare = StencilCompare::Always;
  bool write = false;
  int reference = 1;  // 0..255
  // False: the surface writes no colour, only stencil (and depth, when its
  // material writes depth): a mask that shows nothing itself.
  bool color_write = true;

  bool operator==(const StencilState&) const = default;
  // Whether the stencil takes part at all.
  bool used() const { return write || compare != StencilCompare::Always; }
};

// How a surface looks. Transparent materials are drawn after opaque ones,
// ordered by render priority (higher later, so on top) and then by depth.
// A material may name a next pass: drawn again over the same geometry.
class Material : public Resource, public DeepCopyable {
 public:
  int render_priority() const { return render_priority_; }
  // Clamped to -128..127.
  void set_render_priority(int priority);

  // The surface's stencil test and write (none at first); a copy takes it.
  StencilState stencil;

  const std::shared_ptr<Material>& next_pass() const { return next_pass_; }
  // InvalidParameter when the chain would lead back to this material (a
  // backend walking it would never end).
  Error set_next_pass(std::shared_ptr<Material> next);

  // A new material with every setting of this one, its resource name and
  // render priority included; textures, the shader and the next pass are
  // shared with it, not copied. Changing either afterwards leaves the other.
  virtual std::shared_ptr<Material> duplicate() const = 0;
  // For a deep duplicate: the same with the next pass from `copies`.
  std::shared_ptr<Object> deep_copy(DuplicateContext& copies) const override;

 protected:
  void copy_base_to(Material& other) const;

 private:
  int render_priority_ = 0;
  std::shared_ptr<Material> next_pass_;
};

enum class ShadingMode { Unshaded, PerPixel, PerVertex };
enum class Transparency { Disabled, Alpha, AlphaScissor, AlphaHash, AlphaDepthPrePass };
enum class BillboardMode { Disabled, Enabled, FixedY };
// How the emission texture combines with the emission colour.
enum class EmissionOperator { Add, Multiply };
enum class TextureFilter { Nearest, Linear, NearestMipmap, LinearMipmap, LinearMipmapAnisotropic };
enum class TextureChannel { Red, Green, Blue, Alpha, Grayscale };
// The weights a shader dots a texel with to read that channel (Grayscale
// averages the colour).
Vec4 texture_channel_mask(TextureChannel c);

// The fields of the built-in material, apart so that a copy takes them all.
struct StandardMaterialFields {
  Color albedo_color{1, 1, 1, 1};
  std::shared_ptr<Texture> albedo_texture;
  ShadingMode shading = ShadingMode::PerPixel;
  Transparency transparency = Transparency::Disabled;
  float alpha_scissor_threshold = 0.5f;
  float alpha_hash_scale = 1.0f;  // the hash dither's cells, in pixels across (below 1: 1)
  BlendMode blend = BlendMode::Mix;
  CullMode cull = CullMode::Back;
  DepthDraw depth_draw = DepthDraw::OpaqueOnly;
  bool no_depth_test = false;
  bool disable_fog = false;
  bool disable_receive_shadows = false;
  bool vertex_color_use_as_albedo = false;
  // Vertex colours are sRGB and converted to linear light before use; false
  // takes them as linear already.
  bool vertex_color_is_srgb = false;
  BillboardMode billboard = BillboardMode::Disabled;
  // A billboard keeps its node's scale; false draws it at the mesh's size.
  bool billboard_keep_scale = false;
  // LinearMipmapAnisotropic filters as sharply as the renderer's anisotropy level allows.
  TextureFilter texture_filter = TextureFilter::LinearMipmap;
  bool texture_repeat = true;
  Vec3 uv1_scale{1.0f};
  Vec3 uv1_offset{0.0f};
  // Textures projected along the three axes of the object (or the world)
  // instead of the uvs; uv1_scale and uv1_offset then apply per metre.
  bool uv1_triplanar = false;
  bool uv1_world_triplanar = false;
  float uv1_triplanar_sharpness = 1.0f;

  float metallic = 0.0f;
  float specular = 0.5f;
  float roughness = 1.0f;
  std::shared_ptr<Texture> metallic_texture;
  TextureChannel metallic_texture_channel = TextureChannel::Red;
  std::shared_ptr<Texture> roughness_texture;
  TextureChannel roughness_texture_channel = TextureChannel::Red;

  bool emission_enabled = false;
  Color emission{0, 0, 0, 1};
  float emission_energy = 1.0f;  // the energy multiplier
  EmissionOperator emission_operator = EmissionOperator::Add;
  std::shared_ptr<Texture> emission_texture;

  bool normal_enabled = false;
  float normal_scale = 1.0f;  // the normal map's strength
  std::shared_ptr<Texture> normal_texture;

  // Ambient occlusion: how much of the ambient light (the view's, or a
  // probe's, and the sheen it gives where no probe reflects) reaches a
  // texel, read from one channel of `ao_texture` (0 none of it, 1 all).
  // Lamps are left alone: their own shadows occlude them. The strength
  // blends from no occlusion (0) to the texture's full value (1). Drawn only
  // when enabled and with a texture.
  bool ao_enabled = false;
  float ao_strength = 1.0f;
  std::shared_ptr<Texture> ao_texture;
  TextureChannel ao_texture_channel = TextureChannel::Red;

  bool rim_enabled = false;
  float rim = 1.0f;
  float rim_tint = 0.5f;

  bool clearcoat_enabled = false;
  float clearcoat = 1.0f;
  float clearcoat_roughness = 0.5f;
  // Red scales the clearcoat, green its roughness, per texel (null: neither).
  std::shared_ptr<Texture> clearcoat_texture;

  bool backlight_enabled = false;
  Color backlight{0, 0, 0, 1};

  bool subsurface_scattering_enabled = false;
  float subsurface_scattering_strength = 0.0f;  // 0..1

  bool operator==(const StandardMaterialFields&) const = default;
};

// The built-in lit (or unshaded) material. Plain fields, read by the backend
// at every draw.
class StandardMaterial final : public Material, public StandardMaterialFields {
 public:
  bool is_transparent() const { return transparency != Transparency::Disabled || blend != BlendMode::Mix; }

  std::shared_ptr<Material> duplicate() const override;
};

// A material drawn by a shader of the surface dialect, with the material
// uniforms the shader declares set by name.
class ShaderMaterial final : public Material {
 public:
  ShaderMaterial() = default;
  explicit ShaderMaterial(std::shared_ptr<Shader> shader) : shader_(std::move(shader)) {}

  const std::shared_ptr<Shader>& shader() const { return shader_; }
  // Values already set stay (a patched copy of the shader usually declares
  // the same uniforms and more); those the new shader lacks are kept but unused.
  void set_shader(std::shared_ptr<Shader> shader);

  // Ok when the shader declares a material uniform of that name and the
  // value fits its type. Otherwise InvalidParameter with a warning line and
  // nothing is stored: no shader, an undeclared name, an instance or global
  // uniform (those are set elsewhere), a value of the wrong kind. An unset
  // value (std::monostate) goes back to the shader's default.
  Error try_set_parameter(std::string_view name, ShaderValue value);
  // The same for a caller with nothing better to do on a refusal than the
  // warning line already gives: it returns nothing, so that a discarded
  // Error elsewhere still stands out.
  void set_parameter(std::string_view name, ShaderValue value) { static_cast<void>(try_set_parameter(name, std::move(value))); }
  // The value set, else the declared default (unset when there is none).
  ShaderValue get_parameter(std::string_view name) const;
  bool has_parameter_value(std::string_view name) const;
  // Everything set, by name.
  const std::map<std::string, ShaderValue, std::less<>>& parameters() const { return params_; }

  std::shared_ptr<Material> duplicate() const override;

 private:
  std::shared_ptr<Shader> shader_;
  std::map<std::string, ShaderValue, std::less<>> params_;
};

}  // namespace orv
