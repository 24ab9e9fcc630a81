#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"

namespace orv::shell {

// One app of the apps wall, read once from an element of the op's "tiles".
struct WallTile {
  std::string title;
  // The hub path of its picture ("" when none).
  std::string image;
  // The text form of "v" ("" when absent); part of the picture's cache key.
  std::string version;
  // "sitesAction" is "open".
  bool opens_sites = false;
};

// The tiles of an op, or the first element that is not a tile ("where: why").
struct WallTilesRead {
  std::vector<WallTile> tiles;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The wall's layout and motion numbers in the wall's own frame: x to the
// wearer's right, y up, z out of the wall toward the wearer, metres. The TV
// opening is centred at TV_CENTER with half size TV_HALF.
namespace wall {

inline constexpr float TV_CENTER_X = 0.0f;
inline constexpr float TV_CENTER_Y = -0.154f;
inline constexpr float TV_HALF_X = 0.635f;
inline constexpr float TV_HALF_Y = 0.444f;
inline constexpr float WALL_CLEARANCE = 0.03f;

inline constexpr Vec2 TILE_SIZE{0.3f, 0.42f};
inline constexpr Vec2 GAP{0.036f, 0.036f};
inline constexpr Vec2 PHONE_PIXELS{1170.0f, 2532.0f};
inline constexpr Vec2 PHONE_SIZE{0.273f, 0.273f * 2532.0f / 1170.0f};
inline constexpr int HERO_SLOT = 5;
inline constexpr float BAR_Y = -0.673f;
inline constexpr float ARC_RADIUS = 8.2f;
inline constexpr float TOP_ROW_PITCH_DEG = 2.8f;
inline constexpr float LAUNCH_SCALE = 0.62f;
inline constexpr float LAUNCH_Z_RECESS = -0.18f;
inline constexpr float HOVER_LIFT = 0.025f;
inline constexpr double HOVER_ON = 0.065;
inline constexpr double HOVER_OFF = 0.095;
inline constexpr double HOVER_RANGE_TIME = 0.125;
inline constexpr float HALO_PAD = 0.016f;
inline constexpr float PHONE_HALO_PAD = 0.032f;
inline constexpr float PILL_HALO_PAD = 0.01f;
inline constexpr const char* TARGET_PREFIX = "shell:orvane-wall/";
// The largest "tiles" an op may carry.
inline constexpr std::size_t MAX_TILES = 48;

inline constexpr double BLOOM_TIME = 0.56;
inline constexpr double PULL_TIME = 0.46;
inline constexpr double RETURN_TIME = 0.86 * PULL_TIME;
inline constexpr double CLOSE_TIME = 0.3;
inline constexpr float INSPECT_DISTANCE = 0.82f;
inline constexpr float PHONE_INSPECT_DISTANCE = 0.9f;
inline constexpr float INSPECT_SCALE = 1.45f;
inline constexpr float PHONE_INSPECT_SCALE = 0.35f / 0.273f;
inline constexpr float RECEDE_Z = -0.22f;
inline constexpr float PHONE_RECEDE_Z = -0.045f;
inline constexpr float RECEDE_SCALE = 0.95f;
inline constexpr float RECEDE_ALPHA = 0.26f;

// Slots 0 to 11 around the TV opening, in the tile and the phone layout.
extern const std::array<Vec2, 12> TV_SURROUND_SLOTS;
extern const std::array<Vec2, 12> PHONE_SLOTS;

// The tiles of an op: every element a record with a text "title", at most
// MAX_TILES of them.
[[nodiscard]] WallTilesRead read_tiles(const Record& tiles);

// Exactly twelve tiles, every version beginning "phone3-".
bool phone_layout(const std::vector<WallTile>& tiles);

// Where tile i sits and what it reads.
struct TilePlace {
  int slot = 0;
  std::string caption;
};
// The hero (the first tile that opens the 3D sites) goes to HERO_SLOT
// captioned "Mail"; the tile of that slot's index takes the hero's slot.
std::vector<TilePlace> place_tiles(const std::vector<WallTile>& tiles);

// The settled point of slot i in the tile layout (slots from 12 on extend
// the flank columns outward two at a time, left pair, then right pair).
Vec2 slot_position(int i);
// The settled point of slot i in a layout.
Vec2 slot_point(int i, bool phone);
// The settled pose of a slot point on the wall's gentle curve.
Transform3D slot_pose(Vec2 point);
// The pose a tile blooms from and folds back to (scaled by LAUNCH_SCALE).
Transform3D launch_pose(Vec2 point, const Transform3D& slot, bool phone, bool ad);

// Seconds a tile at that point waits before its bloom.
double bloom_delay(Vec2 point, bool phone);
// The tile layout's bloom curve: 0 at u <= 0, exactly 1 at u >= 1, with a
// small overshoot between.
double spring_curve(double u);

// A pose's rotation and uniform scale apart, for the motions.
struct CardPose {
  Quat rotation;
  float scale = 1.0f;
  Vec3 position{0.0f};
  static CardPose of(const Transform3D& t);
  Transform3D transform() const;
};

}  // namespace wall
}  // namespace orv::shell
