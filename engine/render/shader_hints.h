#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/render/shader_value.h"

namespace orv {

// How a sampler uniform filters; Default leaves it to the renderer's setting.
enum class SamplerFilter {
  Default,
  Nearest,
  Linear,
  NearestMipmap,
  LinearMipmap,
  NearestMipmapAnisotropic,
  LinearMipmapAnisotropic,
};
enum class SamplerRepeat { Default, Enabled, Disabled };
// What a sampler reads while no texture is bound to it.
enum class SamplerFallback { Default, White, Black, Transparent, Normal, Anisotropy };
// Samplers the renderer binds itself instead of the material: what the
// opaque pass left on screen (colour, depth, normal and roughness).
enum class ScreenTexture { None, Color, Depth, NormalRoughness };
// The texture channel a roughness map is read from (hint_roughness_*).
enum class RoughnessChannel { None, Red, Green, Blue, Alpha, Gray, Normal };

struct UniformRange {
  double min = 0.0;
  double max = 1.0;
  double step = 0.0;  // 0: no step given
  bool operator==(const UniformRange&) const = default;
};

// The hints after a uniform's ":", read into what they mean. `source_color`
// marks a colour written in sRGB (a vec3/vec4 value or a colour texture),
// which the renderer converts to linear light.
struct UniformHints {
  bool source_color = false;
  SamplerFilter filter = SamplerFilter::Default;
  SamplerRepeat repeat = SamplerRepeat::Default;
  SamplerFallback fallback = SamplerFallback::Default;
  ScreenTexture screen = ScreenTexture::None;
  RoughnessChannel roughness = RoughnessChannel::None;
  std::optional<UniformRange> range;
  std::optional<int> instance_index;  // instance uniforms: the slot asked for

  bool operator==(const UniformHints&) const = default;
};

inline constexpr int kMaxInstanceIndex = 15;
// Vec4 slots one uniform array may take: the least a GL 3.3 stage offers
// for its default uniforms (1024 components), so a shader within it links
// everywhere. 192 vec4s of a bone table fit.
inline constexpr int kMaxUniformArraySlots = 256;
// Vec4 slots one element of the type takes (a mat4 four, a float one).
int uniform_slots(ShaderType type);

struct UniformDeclaration {
  ShaderType type = ShaderType::Float;
  int array_size = 0;
  bool instance = false;  // an `instance uniform`
  bool has_default = false;
};

// Reads the hints as written ("hint_range(0, 1)", "filter_linear") and checks
// them and the declaration they belong to: a hint must suit the type (filters
// and fallbacks only on samplers, colours on vec3/vec4 and samplers, ranges on
// scalars), two hints may not choose different values of one setting, an
// instance uniform holds one plain value, a sampler has no default, an array
// stays within kMaxUniformArraySlots. The first fault is the reason returned.
std::optional<std::string> parse_uniform_hints(const UniformDeclaration& decl, const std::vector<std::string>& written,
                                               UniformHints& out);

}  // namespace orv
