#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/aabb.h"
#include "engine/math/transform.h"

namespace orv {
class MeshInstance;
class MultiMesh;
class Node3D;
class Shader;
class ShaderMaterial;
class Texture;
}  // namespace orv

namespace orv::shell {

// Fun Mode's look around the wearer, as the mode's timeline (0..1) drives
// it: the wave of glyphs spreading over the scanned room, the black dome
// beyond the scan and the six curtains of rain standing around the room
// and hanging overhead. Metres and seconds; the timeline runs from 0 (the
// room as it is) to 1 (the wave at its widest).
namespace matrix_wave {

inline constexpr float MAX_RADIUS = 10.0f;
inline constexpr float VOID_RADIUS = 24.0f;
inline constexpr int RAIN_SEGMENTS = 32;
inline constexpr std::array<float, 6> RAIN_RADII = {3.0f, 4.8f, 7.6f, 12.0f, 1.55f, 2.35f};
inline constexpr float RAIN_PERIMETER_BOTTOM = -0.5f;
inline constexpr float RAIN_PERIMETER_TOP = 16.0f;
inline constexpr float RAIN_OVERHEAD_BOTTOM = 1.65f;
inline constexpr float RAIN_OVERHEAD_TOP = 15.0f;
inline constexpr int TABLE_COLUMNS = 31;
inline constexpr int TABLE_ROWS = 17;
// The table letters show only while the wave radius lies strictly inside
// 0..this.
inline constexpr float TABLE_LETTERS_UNTIL = 8.5f;
inline constexpr const char* CURTAIN_SHADER = "showcase/matrix_rain_curtain";
inline constexpr const char* PORTAL_INCLUDE = "showcase/matrix_portal";
// Drawing order of the see-through materials above the lowest priority:
// dome, room rain, curtains, lounge and table letters.
inline constexpr int DOME_ORDER = 1;
inline constexpr int ROOM_ORDER = 2;
inline constexpr int CURTAIN_ORDER = 3;
inline constexpr int LETTERS_ORDER = 4;

struct WaveState {
  float wave_radius = 0.0f;
  float blackout_radius = 0.0f;    // trails the wave front by 8 cm
  float blackout_strength = 0.0f;  // full from timeline 0.14 on
};
[[nodiscard]] WaveState phase(float timeline);

// Where the wave runs first: the head's gaze on the floor, (x, z), or,
// looking straight up or down, across its right axis; unit length.
[[nodiscard]] Vec2 heading(const Basis& head);

// How far the zipper has risen, 0..1, while no hand-off holds it.
[[nodiscard]] float zipper_reveal(float timeline);

[[nodiscard]] inline bool table_letters_shown(float wave_radius) {
  return wave_radius > 0.0f && wave_radius < TABLE_LETTERS_UNTIL;
}

// One curtain of rain: an open cylinder around the room's centre.
struct Curtain {
  std::string name;  // "PerimeterRain1".."PerimeterRain4", "OverheadRain1", "OverheadRain2"
  bool overhead = false;
  float radius = 0.0f;
  float bottom = 0.0f;  // above the floor
  float top = 0.0f;
  float layer = 0.0f;   // 0..1, how far back the curtain stands
  float circumference = 0.0f;
};
[[nodiscard]] std::array<Curtain, 6> curtains();

// The dome program with the portal include spliced in just ahead of its
// fragment stage; null when `include_root` lacks the include. Built once
// per run by its owner and shared.
[[nodiscard]] std::shared_ptr<Shader> dome_shader(const std::string& include_root);
// The code of the dome program as written, without the include.
[[nodiscard]] const std::string& dome_program();

// The dome "MatrixVoidDome" under `parent`: an inward-facing sphere of
// VOID_RADIUS, hidden, no shadow, `blackout` 0.
MeshInstance* build_dome(Node3D& parent, std::shared_ptr<Shader> shader);

// The group "MatrixRainCurtains" under `parent`, hidden, at `centre`
// (the room's horizontal position at the floor height), one curtain per
// entry of `curtains()`; each curtain's material is appended to
// `backdrops`.
Node3D* build_curtains(Node3D& parent, const std::shared_ptr<Shader>& shader, const std::shared_ptr<Texture>& glyphs,
                       const Vec3& centre, std::vector<std::shared_ptr<ShaderMaterial>>& backdrops);

// The 31 x 17 table-top cards: identity transforms, custom data
// (u, v, 0, 1) at the centre of each card's cell, column first.
[[nodiscard]] std::shared_ptr<MultiMesh> table_letter_mesh();
// The letters' culling box in the table top's frame: the table box grown
// to hold `above_zipper` (2.3 m over the zipper, same frame), then by
// 0.85 m on every side.
[[nodiscard]] Aabb table_letters_box(const Vec3& half_extents, const Vec3& above_zipper);

}  // namespace matrix_wave

}  // namespace orv::shell
