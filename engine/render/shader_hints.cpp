/*
 * Turns the hint texts of one uniform declaration into a UniformHints and refuses those that don't
 * fit it. parse_uniform_hints first checks the declaration itself, then splits each text into a
 * name and arguments and hands it to apply_hint, which picks the handler by name. The handlers
 * write into the same UniformHints, so a later hint is compared with what earlier ones chose.
 * Every step reports through an optional string: nullopt means success, a text is the reason for
 * refusal and ends the run.
 */
#include "engine/render/shader_hints.h"

#include <cstdlib>
#include <string_view>

#include "engine/render/detail/shader_lex.h"

namespace orv {

namespace {

using detail::leading_word;
using detail::trim;

bool is_scalar(ShaderType t) { return t == ShaderType::Float || t == ShaderType::Int || t == ShaderType::UInt; }

// Decides which samplers may carry source_color. A sampler type left out of this list is refused
// that hint even when is_sampler accepts it.
bool is_float_sampler(ShaderType t) {
  return t == ShaderType::Sampler2D || t == ShaderType::Sampler2DArray || t == ShaderType::Sampler3D ||
         t == ShaderType::SamplerCube || t == ShaderType::SamplerCubeArray;
}

// A hint split into its name and its arguments: "hint_range(0, 1)".
struct WrittenHint {
  std::string name;
  std::vector<std::string> args;
  // Tells "filter_linear()" from "filter_linear": both have no args, but apply_hint refuses the
  // first.
  bool has_parens = false;
};

std::optional<WrittenHint> split_hint(std::string_view text) {
  WrittenHint h;
  text = trim(text);
  h.name = std::string(leading_word(text));
  std::string_view rest = trim(text.substr(h.name.size()));
  if (h.name.empty()) return std::nullopt;
  if (rest.empty()) return h;
  // What follows the name must be one parenthesised list. A lone "(" fails here too, so the substr
  // below has at least two characters to strip.
  if (rest.front() != '(' || rest.back() != ')') return std::nullopt;
  h.has_parens = true;
  rest = rest.substr(1, rest.size() - 2);
  std::size_t start = 0;
  // `rest` doesn't change in the loop, so the condition only keeps "()" from yielding an empty
  // argument; the exit is the break after the last comma. For "0, 1" the comma is at 1, giving
  // "0", then start is 2 and the remainder gives "1". A trailing comma yields an empty last
  // argument, which number() refuses.
  while (!trim(rest).empty()) {
    std::size_t comma = rest.find(',', start);
    h.args.emplace_back(trim(rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return h;
}

// Accepts a shader literal with an optional f suffix, so "0.5f" reads as 0.5. The whole text must
// be consumed: "1x" stops at the x and gives nullopt, as does a lone "f".
std::optional<double> number(const std::string& text) {
  std::string t = text;
  if (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.pop_back();
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

// A setting that one of several hints chooses: the second different choice
// is a contradiction.
template <typename T>
bool choose(T& field, T value, T none) {
  // A hint that doesn't concern this setting passes `none` and leaves the field alone, which lets
  // apply_sampler_hint run all its settings for any table row. Repeating the same choice is fine.
  if (value == none) return true;
  if (field != none && field != value) return false;
  field = value;
  return true;
}

struct SamplerChoice {
  std::string_view name;
  SamplerFilter filter = SamplerFilter::Default;
  SamplerRepeat repeat = SamplerRepeat::Default;
  SamplerFallback fallback = SamplerFallback::Default;
  ScreenTexture screen = ScreenTexture::None;
  RoughnessChannel roughness = RoughnessChannel::None;
};

// Rows are positional, so they depend on the field order of SamplerChoice. `{}` gives the
// enumerator with value zero, which means "no choice" only while Default or None stays first in
// its enum.
constexpr SamplerChoice kSamplerHints[] = {
    {"filter_nearest", SamplerFilter::Nearest},
    {"filter_linear", SamplerFilter::Linear},
    {"filter_nearest_mipmap", SamplerFilter::NearestMipmap},
    {"filter_linear_mipmap", SamplerFilter::LinearMipmap},
    {"filter_nearest_mipmap_anisotropic", SamplerFilter::NearestMipmapAnisotropic},
    {"filter_linear_mipmap_anisotropic", SamplerFilter::LinearMipmapAnisotropic},
    {"repeat_enable", {}, SamplerRepeat::Enabled},
    {"repeat_disable", {}, SamplerRepeat::Disabled},
    {"hint_default_white", {}, {}, SamplerFallback::White},
    {"hint_default_black", {}, {}, SamplerFallback::Black},
    {"hint_default_transparent", {}, {}, SamplerFallback::Transparent},
    {"hint_normal", {}, {}, SamplerFallback::Normal},
    {"hint_anisotropy", {}, {}, SamplerFallback::Anisotropy},
    {"hint_screen_texture", {}, {}, {}, ScreenTexture::Color},
    {"hint_depth_texture", {}, {}, {}, ScreenTexture::Depth},
    {"hint_normal_roughness_texture", {}, {}, {}, ScreenTexture::NormalRoughness},
    {"hint_roughness_r", {}, {}, {}, {}, RoughnessChannel::Red},
    {"hint_roughness_g", {}, {}, {}, {}, RoughnessChannel::Green},
    {"hint_roughness_b", {}, {}, {}, {}, RoughnessChannel::Blue},
    {"hint_roughness_a", {}, {}, {}, {}, RoughnessChannel::Alpha},
    {"hint_roughness_gray", {}, {}, {}, {}, RoughnessChannel::Gray},
    {"hint_roughness_normal", {}, {}, {}, {}, RoughnessChannel::Normal},
};

std::optional<std::string> apply_sampler_hint(const SamplerChoice& c, const UniformDeclaration& d, UniformHints& out) {
  const std::string name(c.name);
  if (!is_sampler(d.type)) return "'" + name + "' is a hint for samplers";
  if (c.screen != ScreenTexture::None && d.type != ShaderType::Sampler2D)
    return "'" + name + "' needs a sampler2D";
  if (!choose(out.filter, c.filter, SamplerFilter::Default)) return "two filter hints contradict each other";
  if (!choose(out.repeat, c.repeat, SamplerRepeat::Default)) return "two repeat hints contradict each other";
  // hint_normal and hint_anisotropy set the fallback too, so hint_normal together with
  // hint_default_white is refused here.
  if (!choose(out.fallback, c.fallback, SamplerFallback::Default)) return "two default-value hints contradict each other";
  if (!choose(out.screen, c.screen, ScreenTexture::None)) return "two screen texture hints contradict each other";
  if (!choose(out.roughness, c.roughness, RoughnessChannel::None)) return "two roughness channel hints contradict each other";
  return std::nullopt;
}

std::optional<std::string> apply_range(const WrittenHint& h, const UniformDeclaration& d, UniformHints& out) {
  if (!is_scalar(d.type)) return "'hint_range' is a hint for float, int and uint uniforms";
  if (h.args.size() != 2 && h.args.size() != 3) return "'hint_range' takes a minimum, a maximum and an optional step";
  UniformRange r;
  auto lo = number(h.args[0]), hi = number(h.args[1]);
  // An omitted step becomes 0, so "hint_range(0, 1)" and "hint_range(0, 1, 0)" are equal and may
  // both be written on one uniform.
  auto step = h.args.size() == 3 ? number(h.args[2]) : std::optional<double>(0.0);
  if (!lo || !hi || !step) return "'hint_range' takes numbers";
  if (*lo > *hi) return "'hint_range' has its minimum above its maximum";
  if (*step < 0.0) return "'hint_range' has a negative step";
  r.min = *lo, r.max = *hi, r.step = *step;
  if (out.range && *out.range != r) return "two ranges contradict each other";
  out.range = r;
  return std::nullopt;
}

std::optional<std::string> apply_instance_index(const WrittenHint& h, const UniformDeclaration& d, UniformHints& out) {
  if (!d.instance) return "'instance_index' is a hint for instance uniforms";
  auto n = h.args.size() == 1 ? number(h.args[0]) : std::nullopt;
  // Comparing with the value cut to int rejects fractions: 2.5 becomes 2 and differs, while "3.0"
  // passes as 3.
  if (!n || *n != double(int(*n)) || *n < 0 || *n > kMaxInstanceIndex)
    return "'instance_index' takes a whole number from 0 to " + std::to_string(kMaxInstanceIndex);
  out.instance_index = int(*n);
  return std::nullopt;
}

std::optional<std::string> check_declaration(const UniformDeclaration& d) {
  if (d.instance && (is_sampler(d.type) || d.array_size > 0))
    return "an instance uniform holds one plain value (no sampler, no array)";
  if (is_sampler(d.type) && d.has_default) return "a sampler takes no default value";
  // Each element is charged whole vec4 slots, even a float. With the limit of 256, a mat4 array of
  // 64 takes 64 * 4 = 256 and fits; one of 65 takes 260 and is refused.
  if (d.array_size > 0 && d.array_size * uniform_slots(d.type) > kMaxUniformArraySlots)
    return "the array takes " + std::to_string(d.array_size * uniform_slots(d.type)) + " vec4 slots, more than the " +
           std::to_string(kMaxUniformArraySlots) + " a shader stage is sure to have";
  return std::nullopt;
}

std::optional<std::string> apply_hint(const WrittenHint& h, const UniformDeclaration& d, UniformHints& out) {
  if (h.name == "hint_range") return apply_range(h, d, out);
  if (h.name == "instance_index") return apply_instance_index(h, d, out);
  // The two hints with arguments must be handled above this line. Any other name with parentheses
  // stops here, an unknown one included, so it gets this message rather than "unknown hint".
  if (h.has_parens) return "'" + h.name + "' takes no arguments";
  if (h.name == "source_color") {
    const bool colour_vector = d.type == ShaderType::Vec3 || d.type == ShaderType::Vec4;
    if (!colour_vector && !is_float_sampler(d.type)) return "'source_color' is a hint for vec3, vec4 and samplers";
    out.source_color = true;
    return std::nullopt;
  }
  for (const SamplerChoice& c : kSamplerHints)
    if (c.name == h.name) return apply_sampler_hint(c, d, out);
  return "unknown hint '" + h.name + "'";
}

}  // namespace

// A matrix takes one slot per column; everything else counts as one. A new type that needs more
// must get its own case, or the array limit in check_declaration would undercount it.
int uniform_slots(ShaderType type) {
  switch (type) {
    case ShaderType::Mat2:
      return 2;
    case ShaderType::Mat3:
      return 3;
    case ShaderType::Mat4:
      return 4;
    default:
      return 1;
  }
}

std::optional<std::string> parse_uniform_hints(const UniformDeclaration& decl, const std::vector<std::string>& written,
                                               UniformHints& out) {
  // Starting from defaults keeps a reused `out` from contradicting the new hints. After a refusal
  // it may hold the hints read before the faulty one, so its content counts only when nullopt is
  // returned.
  out = UniformHints();
  // Runs even when no hints are written, so array size, instance and default-value rules apply to
  // a bare uniform as well.
  if (auto why = check_declaration(decl)) return why;
  for (const std::string& text : written) {
    auto h = split_hint(text);
    if (!h) return "'" + text + "' is not a hint";
    if (auto why = apply_hint(*h, decl, out)) return why;
  }
  if (out.screen != ScreenTexture::None && decl.instance) return "a screen texture is not an instance uniform";
  return std::nullopt;
}

}  // namespace orv
