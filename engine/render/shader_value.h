#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/mat2x2.hpp>
#include <glm/mat4x4.hpp>

#include "engine/math/color.h"
#include "engine/math/transform.h"

namespace orv {

class Texture;

// The types a shader uniform can be declared with.
enum class ShaderType {
  Bool, BVec2, BVec3, BVec4,
  Int, IVec2, IVec3, IVec4,
  UInt, UVec2, UVec3, UVec4,
  Float, Vec2, Vec3, Vec4,
  Mat2, Mat3, Mat4,
  Sampler2D, ISampler2D, USampler2D,
  Sampler2DArray, ISampler2DArray, USampler2DArray,
  Sampler3D, ISampler3D, USampler3D,
  SamplerCube, SamplerCubeArray,
};

std::optional<ShaderType> shader_type_from_name(std::string_view name);
const char* shader_type_name(ShaderType type);
bool is_sampler(ShaderType type);
// Scalars in one element: 3 for a vec3, 9 for a mat3, 1 for a sampler.
int component_count(ShaderType type);

// A uniform's value on the CPU side. Colours, bases and transforms are kept
// as given; the backend converts them for upload (a Color to vec3/vec4, a
// Basis to mat3, a Transform3D to mat4). monostate means "not set": the
// shader's default applies. Arrays hold at most the declared element count.
using ShaderValue = std::variant<std::monostate, bool, std::int32_t, std::uint32_t, float, Vec2, Vec3, Vec4,
                                 glm::ivec2, glm::ivec3, glm::ivec4, Color, glm::mat2, Basis, Transform3D, glm::mat4,
                                 std::shared_ptr<Texture>, std::vector<float>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                                 std::vector<Vec2>, std::vector<Vec3>, std::vector<Vec4>, std::vector<Color>>;

// Whether `value` may be given to a uniform of that type (array_size 0: not
// an array). Numbers widen (an int to a float), a Color serves a vec3 or
// vec4, a Basis a mat3, a Transform3D a mat4; a texture must be of the
// sampler's kind; an array must not be longer than declared.
bool value_fits(ShaderType type, int array_size, const ShaderValue& value);

// Readers that accept every form a value of that meaning may have.
std::optional<float> value_as_float(const ShaderValue& v);
std::optional<std::int32_t> value_as_int(const ShaderValue& v);
std::optional<bool> value_as_bool(const ShaderValue& v);
std::optional<Vec2> value_as_vec2(const ShaderValue& v);
std::optional<Vec3> value_as_vec3(const ShaderValue& v);
std::optional<Vec4> value_as_vec4(const ShaderValue& v);
std::optional<Color> value_as_color(const ShaderValue& v);
std::optional<glm::mat4> value_as_mat4(const ShaderValue& v);
std::shared_ptr<Texture> value_as_texture(const ShaderValue& v);

}  // namespace orv
