#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orv {
class Mesh;
class Skin;
}  // namespace orv

namespace orv::shell {

// The per-vertex inputs the glyph skin shader reads, baked once per arm
// mesh from its bind pose (arms laid along X, |x| the distance from the
// body's mid-plane):
// - colour blue: how much the vertex moves with the finger joints, alpha:
//   how much it is finger pad (red and green kept);
// - custom 0 (3 floats): the unit normal, (0, 1, 0) for a degenerate one;
//   custom 1 (2 floats): the surface's own texture UV;
// - UV: (|x|, z); UV2: (y - 1.38, the shoulder fade over 0.2 .. 0.38 m of |x|).
// Everything else is kept; blend shapes are dropped.
inline constexpr float SHOULDER_FADE_START_X = 0.2f;
inline constexpr float SHOULDER_FADE_END_X = 0.38f;

struct ArmBake {
  std::shared_ptr<Mesh> mesh;  // null when the model cannot be baked
  std::string why;             // "surface 0: no vertex colours", "" on success
};

// Finger and pad weights of a bind by its bone name's ending.
[[nodiscard]] float finger_weight(std::string_view bone);
[[nodiscard]] float pad_weight(std::string_view bone);

// Fails on a surface that is not a skinned triangle list with normals,
// vertex colours and UVs, or on a skin whose binds lack names.
[[nodiscard]] ArmBake bake_arm_attributes(const Mesh& source, const Skin& skin);

}  // namespace orv::shell
