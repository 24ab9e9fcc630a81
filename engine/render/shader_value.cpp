/*
 * Maps shader type names to ShaderType and back, and decides which CPU values a uniform may take.
 * value_fits is the gate: it tests the variant's held alternative against the declared type and
 * array length, without converting anything. The value_as_ readers do the conversions afterwards,
 * returning nullopt (or a null texture) for a form they do not read. All functions are stateless.
 */
#include "engine/render/shader_value.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/render/texture.h"

namespace orv {

namespace {

struct TypeName {
  ShaderType type;
  const char* name;
};

// Both lookups scan this table, so each enumerator needs a row. The size is written out: a row too
// many fails to compile, but a size larger than the rows leaves entries with a null name, which
// the name comparison must not meet.
constexpr std::array<TypeName, 30> kTypes{{
    {ShaderType::Bool, "bool"},
    {ShaderType::BVec2, "bvec2"},
    {ShaderType::BVec3, "bvec3"},
    {ShaderType::BVec4, "bvec4"},
    {ShaderType::Int, "int"},
    {ShaderType::IVec2, "ivec2"},
    {ShaderType::IVec3, "ivec3"},
    {ShaderType::IVec4, "ivec4"},
    {ShaderType::UInt, "uint"},
    {ShaderType::UVec2, "uvec2"},
    {ShaderType::UVec3, "uvec3"},
    {ShaderType::UVec4, "uvec4"},
    {ShaderType::Float, "float"},
    {ShaderType::Vec2, "vec2"},
    {ShaderType::Vec3, "vec3"},
    {ShaderType::Vec4, "vec4"},
    {ShaderType::Mat2, "mat2"},
    {ShaderType::Mat3, "mat3"},
    {ShaderType::Mat4, "mat4"},
    {ShaderType::Sampler2D, "sampler2D"},
    {ShaderType::ISampler2D, "isampler2D"},
    {ShaderType::USampler2D, "usampler2D"},
    {ShaderType::Sampler2DArray, "sampler2DArray"},
    {ShaderType::ISampler2DArray, "isampler2DArray"},
    {ShaderType::USampler2DArray, "usampler2DArray"},
    {ShaderType::Sampler3D, "sampler3D"},
    {ShaderType::ISampler3D, "isampler3D"},
    {ShaderType::USampler3D, "usampler3D"},
    {ShaderType::SamplerCube, "samplerCube"},
    {ShaderType::SamplerCubeArray, "samplerCubeArray"},
}};

template <class T>
bool holds(const ShaderValue& v) {
  return std::holds_alternative<T>(v);
}

// Checks only the texture's kind, so the plain, integer and unsigned samplers of one shape are
// treated alike. A viewport's texture counts as a 2D one.
bool texture_fits(ShaderType type, const std::shared_ptr<Texture>& t) {
  if (!t) return true;  // clears the sampler
  switch (type) {
    case ShaderType::Sampler2D:
    case ShaderType::ISampler2D:
    case ShaderType::USampler2D:
      return t->kind() == TextureKind::Texture2D || t->kind() == TextureKind::Viewport;
    case ShaderType::Sampler2DArray:
    case ShaderType::ISampler2DArray:
    case ShaderType::USampler2DArray:
      return t->kind() == TextureKind::Texture2DArray;
    case ShaderType::Sampler3D:
    case ShaderType::ISampler3D:
    case ShaderType::USampler3D:
      return t->kind() == TextureKind::Texture3D;
    case ShaderType::SamplerCube:
      return t->kind() == TextureKind::Cube;
    default:
      return false;
  }
}

// A shorter list fits, even an empty one; only the element type and the upper bound are tested.
template <class T>
bool array_fits(const ShaderValue& v, int size) {
  const auto* a = std::get_if<std::vector<T>>(&v);
  return a && static_cast<int>(a->size()) <= size;
}

}  // namespace

std::optional<ShaderType> shader_type_from_name(std::string_view name) {
  for (const auto& t : kTypes)
    if (name == t.name) return t.type;
  return std::nullopt;
}

const char* shader_type_name(ShaderType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  return "?";
}

// Relies on the enum's order: Sampler2D is the first sampler and nothing but samplers follows it.
// A new non-sampler type must be declared before it.
bool is_sampler(ShaderType type) { return type >= ShaderType::Sampler2D; }

// Unset values pass before any type is looked at. Arrays are then settled entirely in the first
// switch, so a single value never fits an array uniform, nor a list a single one.
bool value_fits(ShaderType type, int array_size, const ShaderValue& v) {
  if (holds<std::monostate>(v)) return true;
  if (array_size > 0) {
    switch (type) {
      case ShaderType::Float:
        return array_fits<float>(v, array_size);
      case ShaderType::Int:
        return array_fits<std::int32_t>(v, array_size);
      case ShaderType::UInt: {
        if (array_fits<std::uint32_t>(v, array_size)) return true;
        // Literal lists arrive as ints; any that is negative has no uint.
        const auto* a = std::get_if<std::vector<std::int32_t>>(&v);
        // For a uint[4], the int list {1, 2, 3} fits, {1, -2} does not, and five elements are too
        // many whatever their signs.
        return a && static_cast<int>(a->size()) <= array_size &&
               std::all_of(a->begin(), a->end(), [](std::int32_t i) { return i >= 0; });
      }
      case ShaderType::Vec2:
        return array_fits<Vec2>(v, array_size);
      case ShaderType::Vec3:
        return array_fits<Vec3>(v, array_size) || array_fits<Color>(v, array_size);
      case ShaderType::Vec4:
        return array_fits<Vec4>(v, array_size) || array_fits<Color>(v, array_size);
      // Types without a case here, such as bool, matrices and samplers, accept no array value
      // other than unset.
      default:
        return false;
    }
  }
  switch (type) {
    case ShaderType::Bool:
      return holds<bool>(v);
    case ShaderType::Int:
      return holds<std::int32_t>(v);
    case ShaderType::UInt:
      // The holds test must come first, because std::get throws when the variant holds another
      // alternative.
      return holds<std::uint32_t>(v) || (holds<std::int32_t>(v) && std::get<std::int32_t>(v) >= 0);
    case ShaderType::Float:
      return holds<float>(v) || holds<std::int32_t>(v);
    case ShaderType::Vec2:
      return holds<Vec2>(v);
    case ShaderType::Vec3:
      return holds<Vec3>(v) || holds<Color>(v);
    case ShaderType::Vec4:
      return holds<Vec4>(v) || holds<Color>(v);
    case ShaderType::BVec2:
    case ShaderType::IVec2:
    case ShaderType::UVec2:
      // Bool, int and unsigned vectors share the glm integer vectors, and their components are not
      // range-checked, unlike the scalar uint above.
      return holds<glm::ivec2>(v);
    case ShaderType::BVec3:
    case ShaderType::IVec3:
    case ShaderType::UVec3:
      return holds<glm::ivec3>(v);
    case ShaderType::BVec4:
    case ShaderType::IVec4:
    case ShaderType::UVec4:
      return holds<glm::ivec4>(v);
    case ShaderType::Mat2:
      return holds<glm::mat2>(v);
    case ShaderType::Mat3:
      return holds<Basis>(v);
    case ShaderType::Mat4:
      return holds<glm::mat4>(v) || holds<Transform3D>(v);
    default:
      break;
  }
  // Only sampler types get this far, as the other types have returned from the switch.
  if (const auto* t = std::get_if<std::shared_ptr<Texture>>(&v)) return texture_fits(type, *t);
  return false;
}

// Integers beyond 24 bits may round: 16777217 becomes 16777216.
std::optional<float> value_as_float(const ShaderValue& v) {
  if (const auto* f = std::get_if<float>(&v)) return *f;
  if (const auto* i = std::get_if<std::int32_t>(&v)) return static_cast<float>(*i);
  if (const auto* u = std::get_if<std::uint32_t>(&v)) return static_cast<float>(*u);
  return std::nullopt;
}

// A float gives nullopt rather than being truncated.
std::optional<std::int32_t> value_as_int(const ShaderValue& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
  if (const auto* u = std::get_if<std::uint32_t>(&v)) return static_cast<std::int32_t>(*u);
  return std::nullopt;
}

// Numbers are not read as truth values, so an int 1 gives nullopt.
std::optional<bool> value_as_bool(const ShaderValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}

std::optional<Vec2> value_as_vec2(const ShaderValue& v) {
  if (const auto* x = std::get_if<Vec2>(&v)) return *x;
  return std::nullopt;
}

// A Color loses its alpha here; a Vec4 is not accepted.
std::optional<Vec3> value_as_vec3(const ShaderValue& v) {
  if (const auto* x = std::get_if<Vec3>(&v)) return *x;
  if (const auto* c = std::get_if<Color>(&v)) return Vec3(c->r, c->g, c->b);
  return std::nullopt;
}

std::optional<Vec4> value_as_vec4(const ShaderValue& v) {
  if (const auto* x = std::get_if<Vec4>(&v)) return *x;
  if (const auto* c = std::get_if<Color>(&v)) return Vec4(c->r, c->g, c->b, c->a);
  return std::nullopt;
}

// A Vec3 has no alpha, so it becomes opaque: (0.2, 0.4, 0.6) reads as (0.2, 0.4, 0.6, 1).
std::optional<Color> value_as_color(const ShaderValue& v) {
  if (const auto* c = std::get_if<Color>(&v)) return *c;
  if (const auto* x = std::get_if<Vec4>(&v)) return Color(x->x, x->y, x->z, x->w);
  if (const auto* x = std::get_if<Vec3>(&v)) return Color(x->x, x->y, x->z, 1.0f);
  return std::nullopt;
}

// Builds the matrix by columns, as glm stores it. The basis columns get w = 0 and the origin w =
// 1, so translation moves points but not directions: with an identity basis and origin (1, 2, 3),
// the point (0, 0, 0, 1) maps to (1, 2, 3, 1).
std::optional<glm::mat4> value_as_mat4(const ShaderValue& v) {
  if (const auto* m = std::get_if<glm::mat4>(&v)) return *m;
  if (const auto* t = std::get_if<Transform3D>(&v)) {
    glm::mat4 m(1.0f);
    for (int c = 0; c < 3; ++c) m[c] = Vec4(t->basis[c], 0.0f);
    m[3] = Vec4(t->origin, 1.0f);
    return m;
  }
  return std::nullopt;
}

// Null means either that the value is no texture or that it holds a cleared one; callers that must
// tell them apart have to inspect the variant.
std::shared_ptr<Texture> value_as_texture(const ShaderValue& v) {
  if (const auto* t = std::get_if<std::shared_ptr<Texture>>(&v)) return *t;
  return nullptr;
}

// A mat2 shares the count of the four-component vectors. Scalars and samplers fall to the default.
int component_count(ShaderType t) {
  switch (t) {
    case ShaderType::BVec2:
    case ShaderType::IVec2:
    case ShaderType::UVec2:
    case ShaderType::Vec2:
      return 2;
    case ShaderType::BVec3:
    case ShaderType::IVec3:
    case ShaderType::UVec3:
    case ShaderType::Vec3:
      return 3;
    case ShaderType::BVec4:
    case ShaderType::IVec4:
    case ShaderType::UVec4:
    case ShaderType::Vec4:
    case ShaderType::Mat2:
      return 4;
    case ShaderType::Mat3:
      return 9;
    case ShaderType::Mat4:
      return 16;
    default:
      return 1;
  }
}

}  // namespace orv
