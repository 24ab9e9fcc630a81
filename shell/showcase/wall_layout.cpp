/*
 * Turns an op's tile records into checked WallTile values and computes where each card sits, where
 * it launches from and when it blooms. The usual path is read_tiles, then phone_layout and
 * place_tiles, then slot_point, whose result feeds slot_pose, launch_pose and bloom_delay. The
 * functions keep no state, so equal input gives equal output. CardPose splits a transform into
 * parts that motions can blend and joins them again.
 */
#include "shell/showcase/wall_layout.h"

#include <algorithm>
#include <cmath>

#include "engine/math/basis.h"
#include "engine/math/quat.h"
#include "engine/math/scalar.h"

namespace orv::shell::wall {

// Order matters: 0 to 3 run along the top, 4 to 7 are the left flank and 8 to 11 the right, upper
// pair before lower. Tiles of TILE_SIZE just meet the TV opening: 0.785 - 0.15 gives its side edge
// at 0.635, and 0.5 - 0.21 its top edge at 0.29.
const std::array<Vec2, 12> TV_SURROUND_SLOTS = {
    Vec2(-0.504f, 0.5f),   Vec2(-0.168f, 0.5f),   Vec2(0.168f, 0.5f),   Vec2(0.504f, 0.5f),
    Vec2(-1.121f, 0.06f),  Vec2(-0.785f, 0.06f),  Vec2(-1.121f, -0.388f), Vec2(-0.785f, -0.388f),
    Vec2(0.785f, 0.06f),   Vec2(1.121f, 0.06f),   Vec2(0.785f, -0.388f),  Vec2(1.121f, -0.388f),
};

const std::array<Vec2, 12> PHONE_SLOTS = {
    Vec2(-0.462f, 0.617f), Vec2(-0.154f, 0.617f), Vec2(0.154f, 0.617f),  Vec2(0.462f, 0.617f),
    Vec2(-1.133f, 0.335f), Vec2(-0.825f, 0.335f), Vec2(-1.133f, -0.283f), Vec2(-0.825f, -0.283f),
    Vec2(0.825f, 0.335f),  Vec2(1.133f, 0.335f),  Vec2(0.825f, -0.283f),  Vec2(1.133f, -0.283f),
};

namespace {

float deg(float d) { return static_cast<float>(deg_to_rad(d)); }
// Zero stays zero, so a centred point gets no sideways shift or turn.
float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

// Yaw about the vertical applied outermost, then the pitch about x.
Quat yaw_pitch(float yaw, float pitch) {
  return Quat::from_axis_angle(Vec3(0, 1, 0), yaw) * Quat::from_axis_angle(Vec3(1, 0, 0), pitch);
}

std::string text_form(const Record& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return rec::dump(v);
}

}  // namespace

// One bad element rejects the whole list, and a failed read carries no tiles. A third element
// without a text title gives "tiles[2].title: not a text". An empty title is accepted.
WallTilesRead read_tiles(const Record& tiles) {
  WallTilesRead out;
  if (!tiles.is_array() || tiles.empty()) {
    out.error = "tiles: not a non-empty list";
    return out;
  }
  if (tiles.size() > MAX_TILES) {
    out.error = "tiles: more than " + std::to_string(MAX_TILES);
    return out;
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Record& t = tiles[i];
    const std::string where = "tiles[" + std::to_string(i) + "]";
    if (!t.is_object() || !rec::is_string(t, "title")) {
      out.error = where + (t.is_object() ? ".title: not a text" : ": not a record");
      out.tiles.clear();
      return out;
    }
    WallTile tile;
    tile.title = rec::get_string(t, "title");
    tile.image = rec::get_string(t, "image");
    if (const Record* v = rec::find(t, "v")) tile.version = text_form(*v);
    tile.opens_sites = rec::get_string(t, "sitesAction") == "open";
    out.tiles.push_back(std::move(tile));
  }
  return out;
}

bool phone_layout(const std::vector<WallTile>& tiles) {
  if (tiles.size() != 12) return false;
  return std::all_of(tiles.begin(), tiles.end(), [](const WallTile& t) { return t.version.starts_with("phone3-"); });
}

// Only the slots are exchanged; the result stays in tile order. A hero at index 2 of 12 takes slot
// 5 and tile 5 takes slot 2. With four tiles there is no tile 5, so the hero still goes to slot 5
// and its own slot stays empty.
std::vector<TilePlace> place_tiles(const std::vector<WallTile>& tiles) {
  std::vector<TilePlace> out(tiles.size());
  int hero = -1;
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i].opens_sites) {
      hero = static_cast<int>(i);
      break;
    }
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    out[i].slot = static_cast<int>(i);
    out[i].caption = tiles[i].title;
  }
  if (hero >= 0) {
    out[hero].slot = HERO_SLOT;
    out[hero].caption = "Mail";
    if (static_cast<std::size_t>(HERO_SLOT) < tiles.size() && hero != HERO_SLOT) out[HERO_SLOT].slot = hero;
  }
  return out;
}

// Expects i from 0 up. Slot 12 gives column 1, upper row, left side: 1.121 + 0.336 puts it at
// (-1.457, 0.06). Slot 13 is below it, 14 and 15 mirror them on the right, and 16 starts column 2.
Vec2 slot_position(int i) {
  if (i < 12) return TV_SURROUND_SLOTS[static_cast<std::size_t>(i)];
  const int extra = i - 12;
  const int column = extra / 4 + 1;
  const int row = extra % 2;
  const Vec2 flank = TV_SURROUND_SLOTS[row == 0 ? 4 : 6];
  const float reach = std::abs(flank.x) + static_cast<float>(column) * (TILE_SIZE.x + GAP.x);
  const float side = extra % 4 < 2 ? -1.0f : 1.0f;
  return Vec2(side * reach, flank.y);
}

Vec2 slot_point(int i, bool phone) {
  return phone && i >= 0 && i < 12 ? PHONE_SLOTS[static_cast<std::size_t>(i)] : slot_position(i);
}

Transform3D slot_pose(Vec2 point) {
  // At x = 1.121 the angle is about 0.137 rad and the card comes forward by about 0.077; the
  // negative yaw turns it toward the middle. Beyond |x| = 1.476 the clamp holds angle and depth
  // constant.
  const float theta = std::clamp(point.x / ARC_RADIUS, -0.18f, 0.18f);
  float z = ARC_RADIUS * (1.0f - std::cos(theta));
  float pitch = 0.0f;
  if (point.y >= 0.35f) {
    z += 0.01f;
    pitch = deg(TOP_ROW_PITCH_DEG);
  }
  return Transform3D(yaw_pitch(-theta, pitch), Vec3(point.x, point.y, z));
}

Transform3D launch_pose(Vec2 point, const Transform3D& slot, bool phone, bool ad) {
  Vec3 p = slot.origin;
  p.z += LAUNCH_Z_RECESS;
  float x = point.x, y = point.y;
  float yaw = 0.0f, pitch = 0.0f;
  const bool top = y >= 0.35f;
  if (top) {
    x *= 0.7f;
    y -= 0.26f;
    pitch = deg(-13.0f);
    yaw = std::clamp(0.18f * point.x, -0.18f, 0.18f);
  } else {
    const float side = sign(point.x);
    x -= 0.34f * side;
    y += 0.24f * (TV_CENTER_Y - y);
    yaw = side * deg(15.0f);
    pitch = deg(point.y < -0.15f ? 5.0f : -5.0f);
  }
  // The phone layout replaces the x, y and depth worked out above, but keeps that yaw and pitch
  // unless ad sets its own.
  if (phone) {
    p.z = ad ? 0.105f : 0.025f;
    if (point.y > 0.35f) {
      x = point.x * (ad ? 0.9f : 0.84f);
      y = point.y - 0.13f;
      if (ad) {
        pitch = deg(-23.0f);
        yaw = sign(point.x) * deg(8.0f);
      }
    } else {
      x = point.x - 0.085f * sign(point.x);
      y = point.y - 0.09f;
      if (ad) yaw = sign(point.x) * deg(29.0f);
    }
  }
  p.x = x;
  p.y = y;
  Transform3D t(yaw_pitch(yaw, pitch), p);
  t.basis = t.basis.scaled_local(Vec3(LAUNCH_SCALE));
  return t;
}

// In the phone layout the top middle pair starts at 0 and the lower outer tiles last, at 0.15 +
// 0.07 + 0.14 = 0.36. In the tile layout the delay grows with distance from the TV opening: slot 1
// waits about 0.02 s, slot 11 about 0.19 s.
double bloom_delay(Vec2 point, bool phone) {
  if (phone) {
    if (point.y > 0.35f) return std::abs(point.x) < 0.3f ? 0.0 : 0.085;
    double d = 0.15;
    if (std::abs(point.x) > 1.0f) d += 0.07;
    if (point.y < 0.0f) d += 0.14;
    return d;
  }
  const double lx = point.x - TV_CENTER_X, ly = point.y - TV_CENTER_Y;
  const double ox = std::max(std::abs(lx) - TV_HALF_X, 0.0), oy = std::max(std::abs(ly) - TV_HALF_Y, 0.0);
  const double radial = std::sqrt(ox * ox + oy * oy);
  const double along = 0.08 * std::max(std::abs(lx) - 0.34, 0.0) + 0.09 * std::max(-ly, 0.0);
  return std::clamp(0.32 * (radial - 0.14) + along, 0.0, 0.36);
}

double spring_curve(double u) {
  if (u <= 0.0) return 0.0;
  if (u >= 1.0) return 1.0;
  auto raw = [](double x) { return 1.0 - std::exp(-5.6 * x) * (std::cos(5.4 * x) + 0.58 * std::sin(5.4 * x)); };
  // raw(1) is slightly below 1, so dividing by it avoids a jump at the end. The curve peaks near
  // 1.04 at about u = 0.53.
  return raw(u) / raw(1.0);
}

CardPose CardPose::of(const Transform3D& t) {
  CardPose p;
  // Only the x scale is kept, so a non-uniform scale would be lost. The basis is orthonormalized
  // before the rotation is read, because a scaled basis is not a pure rotation.
  const Vec3 s = t.basis.get_scale_abs();
  p.scale = s.x;
  p.rotation = t.basis.orthonormalized().get_rotation_quat();
  p.position = t.origin;
  return p;
}

Transform3D CardPose::transform() const {
  Transform3D t(rotation, position);
  t.basis = t.basis.scaled_local(Vec3(scale));
  return t;
}

}  // namespace orv::shell::wall
