// The garden's planting: the oak avenue and three rings of trees that leave
// a clearing toward the moon, then ferns, rocks and shrubs in the beds.
#include <algorithm>
#include <cmath>

#include "engine/core/node.h"
#include "engine/math/rng.h"
#include "engine/math/scalar_float.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"

namespace orv::shell {

namespace {

using W = ConservatoryWeatherV4;

float U(Rng& rng, double a, double b) { return static_cast<float>(rng.randf_range(a, b)); }
float U01(Rng& rng) { return static_cast<float>(rng.randf()); }

// The yaw about the vertical, then the scale along the garden axes.
Transform3D planting_pose(float yaw, const Vec3& scale, const Vec3& at) {
  return Transform3D(Basis::from_axis_angle(Vec3(0, 1, 0), yaw).scaled(scale), at);
}

// Returns a pointer borrowed from room.models(), or null when the file is absent or its model has
// no parts, so callers need one test.
const ModelParts* model_of(WeatherRoom& room, std::string_view file) {
  auto found = room.models().find(file);
  return found == room.models().end() || found->second.empty() ? nullptr : &found->second;
}

void clear_placeholder_trees(Node3D& room) {
  for (int i = 0; i < room.child_count(); ++i) {
    Node* child = room.child(i);
    if (child->has_meta(W::kPlaceholderTreeKey)) {
      // Hidden first, so a tree isn't seen while it waits to be freed.
      if (auto* visual = dynamic_cast<Node3D*>(child)) {
        visual->set_visible(false);
      }
      child->queue_free();
    }
  }
}

// Whether a tree's posed crown box reaches into the moon's clearing.
bool in_clearing(const Aabb& crown, const Vec2& aperture, const Vec2& c) {
  const Vec3 centre = crown.center();
  const Vec2 q = Vec2(centre.x, centre.z) - aperture;
  const float along = glm::dot(q, c);
  const float across = std::abs(q.x * c.y - q.y * c.x);
  // Half the box's extent measured square to c, so a crown that merely overlaps the corridor's
  // edge counts too.
  const float half_crown = 0.5f * (crown.size.x * std::abs(c.y) + crown.size.z * std::abs(c.x));
  return along > 0.0f && across < half_crown + 0.48f + 0.065f * along;
}

}  // namespace

// Appends a root bank for the trees it keeps, so it has to run before code that reads banks for
// soil heights or planting. Without tree.glb it returns early and leaves the placeholders
// standing; the oak and fir are optional. moon_dir needs a horizontal part, since c is normalized
// from it.
void ConservatoryWeatherV4::_woodland(WeatherRoom& room, Node3D& garden, const Vec3& entry, const Vec3& moon_dir,
                                      Banks& banks) {
  const ModelParts* broadleaf = model_of(room, "tree.glb");
  if (!broadleaf) {
    return;
  }
  clear_placeholder_trees(room.room_node());
  const ModelParts* oak = model_of(room, "veteran_oak.glb");
  const ModelParts* fir = model_of(room, "fir_sapling_medium.glb");
  const Vec2 c = glm::normalize(Vec2(moon_dir.x, moon_dir.z));
  const Vec2 aperture(entry.x, entry.z);
  LodCache lods;

  if (oak) {
    struct Avenue {
      float x, z, yaw, scale;
    };
    constexpr Avenue kAvenue[] = {
        {-4.7f, -8.5f, 1.93f, 0.7f}, {7.82f, -8.82f, -0.8f, 0.61f}, {-3.62f, -13.0f, 3.03f, 0.94f},
        {9.05f, -16.15f, 0.35f, 0.81f}};
    std::vector<Transform3D> avenue;
    for (const Avenue& a : kAvenue) {
      // The bank's middle member is its mound height. These oaks are placed by hand and skip the
      // walk and clearing tests below.
      banks.push_back({a.x, 0.15f, a.z});
      avenue.push_back(planting_pose(a.yaw, Vec3(0.81f, 1.23f, 0.87f) * a.scale,
                                     Vec3(a.x, _garden_height(Vec2(a.x, a.z)) + 0.05f, a.z)));
    }
    _woodland_ring(garden, *oak, avenue, 0, 0, lods);
  }

  struct Band {
    float inner, outer;
    int slots;
  };
  constexpr Band kBands[] = {{6.5f, 10.5f, 13}, {12.0f, 20.0f, 26}, {22.0f, 34.0f, 38}};
  Rng rng(2437);
  for (int b = 0; b < 3; ++b) {
    const Band& band = kBands[b];
    std::vector<Transform3D> broadleaves, veterans, evergreens;
    for (int s = 0; s < band.slots; ++s) {
      // The jitter runs from 0.08 to 0.87 of a slot, so neighbours' angles stay at least 0.21 of a
      // slot apart. The five draws for a tree come before the rejections below, so dropping one
      // tree leaves the later ones where they were.
      const float angle = 2.0f * kPiF * (s + U(rng, 0.08, 0.87)) / band.slots + 0.19f * b;
      const float distance = U(rng, band.inner, band.outer);
      const float height = U(rng, 1.04, 1.95) + 0.2f * b;
      const float width = height * U(rng, 0.8, 1.14);
      const float yaw = U(rng, 0.0, 2.0 * kPiF);
      const Vec2 p = Vec2(std::cos(angle), std::sin(angle)) * distance;

      enum class Kind { Evergreen, Veteran, Broadleaf } kind = Kind::Broadleaf;
      // With all models loaded, two slots in three are evergreen and the rest alternate: in the
      // first band slot 0 is a veteran, 1 and 2 evergreen, 3 broadleaf and 6 a veteran again. A
      // missing model falls through to the next kind.
      if (fir && (s + b) % 3 != 0) {
        kind = Kind::Evergreen;
      } else if (oak && s % 2 == 0) {
        kind = Kind::Veteran;
      }
      Vec2 scale(width, height);  // (horizontal, vertical)
      const ModelParts* model = broadleaf;
      if (kind == Kind::Veteran) {
        scale = Vec2(width * 0.71f, height * 0.68f);
        model = oak;
      } else if (kind == Kind::Evergreen) {
        scale = Vec2(width * 0.74f, height * 0.86f);
        model = fir;
      }
      // Wider trees raise larger mounds, 0.24 for a horizontal scale of 1.2. The mound fades to
      // nothing within 1.7 of LAMP_AT, so the soil there isn't lifted.
      const float mound = (0.15f + 0.075f * scale.x) * smoothstepf(1.7f, 3.4f, glm::length(p - LAMP_AT));
      // Subtracting the scaled bottom of the model's bounds puts its lowest point on the mound,
      // and the further 0.35 sinks it into the soil.
      const Transform3D pose = planting_pose(
          yaw, Vec3(scale.x, scale.y, scale.x),
          Vec3(p.x, _garden_height(p) + mound - model->bounds.position.y * scale.y - 0.35f, p.y));

      if (b == 0 && p.y < -5.0f && p.x > -6.4f && p.x < 7.2f) {
        continue;
      }
      if (_on_garden_walk(p)) {
        continue;
      }
      if (kind == Kind::Broadleaf && p.y < 0.0f) {
        continue;
      }
      if (in_clearing(model->bounds.transformed(pose), aperture, c)) {
        continue;
      }
      // Comes after the rejections, so a dropped slot leaves no mound behind.
      banks.push_back({p.x, mound, p.y});
      (kind == Kind::Broadleaf ? broadleaves : kind == Kind::Veteran ? veterans : evergreens).push_back(pose);
    }
    _woodland_ring(garden, *broadleaf, broadleaves, b, b + 2, lods);
    if (oak) {
      _woodland_ring(garden, *oak, veterans, b, b, lods);
    }
    if (fir) {
      _woodland_ring(garden, *fir, evergreens, b, b, lods);
    }
  }
}

// Gathers poses first and draws them per model at the end. Unlike in _woodland, a rejected spot
// skips its remaining draws, so moving a walk or the lamp rearranges the plants that follow. No
// call here contains two draws, whose order C++ would leave open.
void ConservatoryWeatherV4::_garden_beds(WeatherRoom& room, Node3D& garden, const Banks& banks) {
  std::vector<Transform3D> ferns, stones, outcrops, thickets;
  Rng rng(17523);
  auto side_turn = [](int side) { return Basis::from_axis_angle(Vec3(0, 1, 0), side * kPiF / 2.0f); };
  auto near_lamp = [](const Vec2& p, float keep) { return glm::length(p - LAMP_AT) < keep; };

  // Bed edging: stones with fronds behind them, a gap left for the south path.
  for (int side = 0; side < 4; ++side) {
    const Basis turn = side_turn(side);
    // Sides 0 to 3 face +z, +x, -z and -x. The edge alternates because the terrace reaches 5.13 in
    // z but 4.32 in x.
    const float edge = side % 2 == 0 ? 5.22f : 4.42f;
    for (int i = 0; i < 8; ++i) {
      const float along = (i - 3.5f) * 1.17f + U(rng, -0.25, 0.25);
      if (side == 0 && std::abs(along) < 1.1f) {
        continue;
      }
      Vec3 point = turn * Vec3(along, 0.0f, edge + U(rng, 0.08, 0.66));
      point.y = _garden_height(Vec2(point.x, point.z)) - 0.015f;
      if (_on_garden_walk(Vec2(point.x, point.z))) {
        continue;
      }
      const float size = U(rng, 0.13, 0.27);
      stones.push_back(planting_pose(U01(rng) * 2.0f * kPiF, Vec3(size, 0.68f * size, size), point));
      const int fronds = static_cast<int>(rng.randi_range(2, 4));
      for (int j = 0; j < fronds; ++j) {
        // Fronds step outward from the stone, 0.18 further per plant; the height is replaced by
        // the soil's below.
        Vec3 frond = point + turn * Vec3(U(rng, -0.52, 0.52), 0.035f, 0.21f + 0.18f * j);
        const Vec2 at(frond.x, frond.z);
        if (_on_garden_walk(at)) {
          continue;
        }
        frond.y = _soil_height(at, banks) - 0.025f;
        const float scale = U(rng, 1.15, 2.3);
        ferns.push_back(planting_pose(U01(rng) * 2.0f * kPiF, Vec3(scale), frond));
      }
    }
  }

  // Growth around each root bank.
  for (const RootBank& bank : banks) {
    const float azimuth = U01(rng) * 2.0f * kPiF;
    const Vec2 centre(bank.x, bank.z);
    // Banks within 16 of the origin get 7 tries: 2 rocks, 2 shrubs and 3 ferns. Farther ones get
    // 3, one of each. A spot on a walk or by the lamp is lost, not retried.
    const int items = glm::length(centre) < 16.0f ? 7 : 3;
    for (int j = 0; j < items; ++j) {
      // 2.4 radians is close to the golden angle of 137.5 degrees, so successive plants land well
      // apart around the bank.
      const float a = azimuth + 2.4f * j;
      const Vec2 p = centre + Vec2(std::cos(a), std::sin(a)) * U(rng, 0.4, 1.65);
      if (_on_garden_walk(p) || near_lamp(p, 0.52f)) {
        continue;
      }
      const Vec3 at(p.x, _soil_height(p, banks) - 0.045f, p.y);
      const float spread = U(rng, 0.78, 1.34);
      const float yaw = U01(rng) * 2.0f * kPiF;
      if (j == 0 || j == 3) {
        outcrops.push_back(planting_pose(yaw, Vec3(spread, 0.84f * spread, spread) * 0.5f, at));
      } else if (j == 1 || j == 4) {
        thickets.push_back(planting_pose(yaw, Vec3(1.16f * spread), at));
      } else {
        ferns.push_back(planting_pose(yaw, Vec3(2.25f * spread), at));
      }
    }
  }

  // Shrub groups beyond the beds.
  for (int side = 0; side < 4; ++side) {
    const Basis turn = side_turn(side);
    const float edge = side % 2 == 0 ? 5.4f : 4.6f;
    for (int g = 0; g < 7; ++g) {
      const float across = (g - 3) * 1.71f + U(rng, -0.33, 0.33);
      const float depth = edge + U(rng, 0.7, 3.2);
      const int shrubs = static_cast<int>(rng.randi_range(3, 6));
      for (int k = 0; k < shrubs; ++k) {
        const float dx = U(rng, -0.9, 0.9);
        const float dz = U(rng, -0.64, 0.64);
        const Vec3 point = turn * Vec3(across + dx, 0.0f, depth + dz);
        const Vec2 p(point.x, point.z);
        // The groups leave no gap for the south path, so this test is what keeps shrubs off it.
        if (_on_garden_walk(p) || near_lamp(p, 0.64f)) {
          continue;
        }
        const float size = U(rng, 0.48, 0.97);
        const Vec3 scale(1.12f * size, size * U(rng, 0.62, 0.93), size);
        thickets.push_back(planting_pose(U01(rng) * 2.0f * kPiF, scale, Vec3(p.x, _soil_height(p, banks) - 0.1f, p.y)));
      }
    }
  }

  // Sunflower clusters.
  const Vec2 kCentres[] = {{-2.57f, -6.72f}, {3.14f, -7.31f}, {-3.87f, -10.5f}, {2.15f, -11.4f},
                           {7.6f, -9.27f},   {-6.6f, 8.4f},    {10.7f, 5.3f}};
  for (const Vec2& centre : kCentres) {
    for (int j = 0; j < 9; ++j) {
      // The same turn, with the radius growing as the square root of j to space the plants evenly:
      // 0 for the first, 1.90 for the last. Their poses join thickets and so share the shrub
      // model.
      const Vec2 p = centre + Vec2(std::cos(2.4f * j), std::sin(2.4f * j)) * 0.67f * std::sqrt(static_cast<float>(j));
      if (_on_garden_walk(p) || near_lamp(p, 0.92f)) {
        continue;
      }
      const float size = U(rng, 0.63, 1.08);
      const float yaw = U01(rng) * 2.0f * kPiF;
      thickets.push_back(
          planting_pose(yaw, Vec3(size, 1.27f * size, size), Vec3(p.x, _soil_height(p, banks) - 0.07f, p.y)));
    }
  }

  LodCache lods;
  const std::pair<const char*, const std::vector<Transform3D>*> kFiles[] = {{"fern_02_a.glb", &ferns},
                                                                            {"rock_moss_03.glb", &stones},
                                                                            {"rock_moss_01.glb", &outcrops},
                                                                            {"estate_shrub.glb", &thickets}};
  for (const auto& [file, poses] : kFiles) {
    const ModelParts* model = model_of(room, file);
    if (!model) {
      continue;
    }
    std::vector<Transform3D> near, far;
    for (const Transform3D& pose : *poses) {
      (glm::length(pose.origin) < 14.0f ? near : far).push_back(pose);
    }
    // Poses 14 or more from the origin go to the far set, which is passed a level one higher: 5
    // instead of 4 for rocks.
    const int level = std::string_view(file).starts_with("rock") ? 4 : 1;
    _woodland_ring(garden, *model, near, 0, level, lods);
    _woodland_ring(garden, *model, far, 1, level + 1, lods);
  }
}

}  // namespace orv::shell
