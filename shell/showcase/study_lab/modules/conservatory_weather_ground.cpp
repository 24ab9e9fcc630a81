// The garden's ground: its height field, the walks, root mounds, the
// woodland floor mesh, the stone walk and the north terrace's flagstones.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/core/node.h"
#include "engine/math/rng.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/render/mesh_builder.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_weather_v4.h"

namespace orv::shell {

namespace {

using W = ConservatoryWeatherV4;

// x is linear in t, so (x - 4.32) / 5.7 recovers t; _garden_height and _on_garden_walk repeat
// those two numbers and must change with them. x runs from the terrace edge at 4.32 to 10.02.
Vec2 east_walk(float t) { return Vec2(4.32f + 5.7f * t, W::_east_walk_z(t)); }

// Inverse of _north_walk along z. The clamp pins points before or beyond the walk to its nearer
// end, so callers then measure against that end.
float north_walk_fraction(float z) { return std::clamp((W::WALK_START - z) / W::WALK_LENGTH, 0.0f, 1.0f); }

// Trailing slashes go first, since for "a/b/" the last slash would otherwise give "a/b" as the
// parent instead of "a".
std::string exterior_dir(WeatherRoom& room) {
  std::string dir = room.asset_dir();
  while (!dir.empty() && dir.back() == '/') {
    dir.pop_back();
  }
  const auto slash = dir.find_last_of('/');
  const std::string parent = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
  return parent + "/conservatory_v6/exterior";
}

// The garden takes ownership and the returned pointer is borrowed. The mesh may be null:
// _garden_floor passes null when the floor surface can't be built.
MeshInstance* add_ground_mesh(Node3D& garden, const char* name, std::shared_ptr<Mesh> mesh) {
  auto node = std::make_unique<MeshInstance>(std::move(mesh), name);
  node->set_cast_shadow(ShadowCasting::Off);
  node->set_gi_mode(GiMode::Disabled);
  return garden.add_child(std::move(node));
}

}  // namespace

std::shared_ptr<Texture2D> WeatherRoom::map(const std::string& dir, const std::string& file) {
  return texture(asset_dir() + "/" + dir + "/" + file);
}

// The Vec2's y holds garden z, which falls linearly with t so that north_walk_fraction can invert
// it. x goes from 0 through 1.82 at t = 0.5 to 7.27 at t = 1. _north_terrace writes out the
// derivative of x by hand, so a new curve must be repeated there.
Vec2 ConservatoryWeatherV4::_north_walk(float t) {
  return Vec2(7.27f * t * t - 0.21f * std::sin(2.0f * kPiF * t), WALK_START - WALK_LENGTH * t);
}

float ConservatoryWeatherV4::_east_walk_z(float t) { return -0.29f - 0.84f * t + 0.61f * std::sin(1.7f * kPiF * t); }

// Blends the rolling woodland with the north walk's even grade; p is (x, z). The fixed height of
// the terrace ring relies on the -0.16 base used here.
float ConservatoryWeatherV4::_garden_height(const Vec2& p) {
  const float u = std::clamp((p.x - 4.32f) / 5.7f, 0.0f, 1.0f);
  const float walk_margin = glm::length(p - east_walk(u)) - 0.66f;
  const Vec2 outside = glm::max(glm::abs(p) - Vec2(4.32f, 5.13f), Vec2(0.0f));
  const float terrace_margin = glm::length(outside);
  // Taking the smaller margin keeps the woodland surface level within 0.75 of either the terrace
  // or the east walk, and full relief needs 8 from both.
  const float rise = smoothstepf(0.75f, 8.0f, std::min(walk_margin, terrace_margin));
  const float wooded = -0.16f + rise * (0.84f + 0.93f * std::sin(0.33f * p.x + 0.12f * p.y) * std::cos(0.25f * p.y) +
                                        0.2f * std::sin(0.71f * p.x - 0.63f * p.y));
  const float v = north_walk_fraction(p.y);
  const float lane = glm::length(p - _north_walk(v));
  // The lane climbs from -0.16 to 0.37 by v = 0.86, then stays level. Within 0.82 of its centre
  // line this grade replaces the woodland relief, and past 2.8 it has no effect.
  const float grade = -0.16f + 0.53f * smoothstepf(0.02f, 0.86f, v);
  return lerpf(grade, wooded, smoothstepf(0.82f, 2.8f, lane));
}

// A dome that falls to 0 about 1.80 away in x or 1.46 in z. Squaring s makes the slope vanish at
// the rim, so there is no crease, and the clamp must come before the square or distant points
// would rise again. At dx = 1, dz = 0, s is 0.69 and a 0.15 bank adds 0.071.
float ConservatoryWeatherV4::_root_mound(const Vec2& p, const RootBank& bank) {
  const float dx = p.x - bank.x;
  const float dz = p.y - bank.z;
  const float s = std::max(0.0f, 1.0f - 0.31f * dx * dx - 0.47f * dz * dz);
  return bank.h * s * s;
}

// Overlapping mounds take the highest, not the sum, so close trees don't stack into a hill. With
// no banks this is plain _garden_height.
float ConservatoryWeatherV4::_soil_height(const Vec2& p, const Banks& banks) {
  float highest = 0.0f;
  bool any = false;
  for (const RootBank& bank : banks) {
    const float m = _root_mound(p, bank);
    highest = any ? std::max(highest, m) : m;
    any = true;
  }
  return _garden_height(p) + highest;
}

// The strips are wider than the stone laid in them, for example 1.24 against 0.94 on the south
// path. The north test measures along x, not square to the walk: at v = 1 the flags' 0.62 half
// width spans about 1.10 in x because the walk slants, still inside the 1.55 allowed.
bool ConservatoryWeatherV4::_on_garden_walk(const Vec2& p) {
  const float north_end = WALK_START - WALK_LENGTH - 0.78f;
  if (p.y > north_end && p.y < -3.85f) {
    const float v = north_walk_fraction(p.y);
    if (std::abs(p.x - _north_walk(v).x) < 1.18f + 0.37f * v) {
      return true;
    }
  }
  if (p.y > 3.8f && p.y < 7.7f && std::abs(p.x) < 1.24f) {
    return true;
  }
  if (p.x >= 4.25f && p.x <= 10.3f) {
    const float t = (p.x - 4.32f) / 5.7f;
    if (std::abs(p.y - _east_walk_z(t)) < 0.92f) {
      return true;
    }
  }
  return false;
}

// Builds a 133 x 133 vertex grid centred on the origin, reaching 47.52 each way. It needs nothing
// but the banks, so the arrays can be made ahead and handed to _garden_floor. Between vertices the
// mesh is flat, so things placed by _soil_height can sit slightly off it.
std::optional<SurfaceArrays> ConservatoryWeatherV4::_woodland_floor_arrays(const Banks& banks) {
  constexpr int kCells = 132;
  constexpr int kSide = kCells + 1;
  constexpr float kCell = 0.72f;

  // Mounds only touch a 7 x 7 window around each bank's nearest vertex.
  std::vector<float> mound(static_cast<std::size_t>(kSide * kSide), 0.0f);
  for (const RootBank& bank : banks) {
    const int ci = static_cast<int>(std::lround(bank.x / kCell)) + kCells / 2;
    const int cj = static_cast<int>(std::lround(bank.z / kCell)) + kCells / 2;
    // A vertex outside the window is at least 2.52 away along one axis, past a mound's 1.80 reach.
    // Wider mounds in _root_mound would need a wider window. The bounds clip it at the grid's
    // edge.
    for (int j = std::max(0, cj - 3); j <= std::min(kCells, cj + 3); ++j) {
      for (int i = std::max(0, ci - 3); i <= std::min(kCells, ci + 3); ++i) {
        const Vec2 at((i - kCells / 2) * kCell, (j - kCells / 2) * kCell);
        float& stored = mound[static_cast<std::size_t>(j * kSide + i)];
        stored = std::max(stored, _root_mound(at, bank));
      }
    }
  }

  MeshBuilder floor;
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      const Vec2 at((i - kCells / 2) * kCell, (j - kCells / 2) * kCell);
      const float m = mound[static_cast<std::size_t>(j * kSide + i)];
      const float tone = lerpf(0.95f, 0.35f, smoothstepf(0.008f, 0.25f, m));
      floor.set_color(Color(tone, tone, tone, 1.0f));
      floor.set_uv(at / 1.7f);
      floor.add_vertex(Vec3(at.x, _garden_height(at) + m, at.y));
    }
  }
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      const auto k = static_cast<std::uint32_t>(j * kSide + i);
      // Two triangles share the edge from k + 1 to k + kSide. The winding matches _stone_face,
      // where cross(c - a, b - a) points up; reversing it would turn the floor face down.
      for (std::uint32_t index : {k, k + 1, k + kSide, k + 1, k + kSide + 1, k + kSide}) {
        floor.add_index(index);
      }
    }
  }
  (void)floor.generate_normals();
  (void)floor.generate_tangents();
  SurfaceArrays arrays;
  if (floor.commit_to_arrays(arrays) != Error::Ok) {
    return std::nullopt;
  }
  return arrays;
}

void ConservatoryWeatherV4::_garden_floor(WeatherRoom& room, Node3D& garden, const Banks& banks,
                                          std::optional<SurfaceArrays> woodland_floor) {
  const std::string dir = exterior_dir(room);

  auto litter = std::make_shared<StandardMaterial>();
  litter->albedo_color = Color::from_rgba8(0x6d, 0x75, 0x6e);
  litter->albedo_texture = room.texture(dir + "/leaf_litter.jpg");
  litter->vertex_color_use_as_albedo = true;
  litter->normal_texture = room.texture(dir + "/leaf_litter_normal.jpg");
  litter->normal_enabled = litter->normal_texture != nullptr;
  litter->normal_scale = 0.65f;
  litter->roughness_texture = room.texture(dir + "/leaf_litter_arm.jpg");
  litter->roughness_texture_channel = TextureChannel::Green;
  litter->roughness = 0.81f;
  litter->specular = 0.23f;

  // Arrays passed in must come from the same banks, because the east walk below is laid on
  // _soil_height with the banks given here.
  if (!woodland_floor) {
    woodland_floor = _woodland_floor_arrays(banks);
  }
  std::shared_ptr<Mesh> floor;
  if (woodland_floor) {
    floor = std::make_shared<Mesh>();
    if (floor->try_add_surface(PrimitiveType::Triangles, std::move(*woodland_floor), litter) != Error::Ok) {
      floor = nullptr;
    }
  }
  add_ground_mesh(garden, "WoodlandFloor", std::move(floor));

  // The wet stone: terrace ring, south path and the curving east walk.
  std::shared_ptr<StandardMaterial> stone = room.pbr("exterior_stone", Color::from_rgba8(0x9b, 0xa6, 0x96), 1.15f);
  if (stone) {
    stone->normal_scale = 0.72f;
    stone->roughness = 0.48f;
    stone->specular = 0.32f;
  }
  MeshBuilder walk;
  auto vertex = [&](const Vec3& p) {
    walk.set_uv(Vec2(p.x, p.z) / 2.0f);
    walk.add_vertex(p);
  };
  auto triangle = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    vertex(a);
    vertex(b);
    vertex(c);
  };
  const Vec2 corners[4] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}};
  for (int side = 0; side < 4; ++side) {
    const Vec2 a = corners[side];
    const Vec2 b = corners[(side + 1) % 4];
    // -0.142 is the level ground's -0.16 plus the 0.018 lift on_path uses, which holds the stone
    // clear of the floor mesh.
    auto ring = [](const Vec2& c, const Vec2& scale) { return Vec3(c.x * scale.x, -0.142f, c.y * scale.y); };
    const Vec2 inner(3.04f, 3.85f), outer(4.32f, 5.13f);
    triangle(ring(a, inner), ring(b, inner), ring(a, outer));
    triangle(ring(b, inner), ring(b, outer), ring(a, outer));
  }
  auto on_path = [](float x, float z) { return Vec3(x, _garden_height(Vec2(x, z)) + 0.018f, z); };
  triangle(on_path(-0.94f, 5.13f), on_path(0.94f, 5.13f), on_path(-0.94f, 7.3f));
  triangle(on_path(0.94f, 5.13f), on_path(0.94f, 7.3f), on_path(-0.94f, 7.3f));
  auto on_walk = [&](const Vec2& p) { return Vec3(p.x, _soil_height(p, banks) + 0.023f, p.y); };
  Vec3 p0 = on_walk(Vec2(4.32f, -0.94f)), p1 = on_walk(Vec2(4.32f, 0.36f));
  for (int i = 1; i <= 26; ++i) {
    const float t = static_cast<float>(i) / 26.0f;
    const Vec2 centre = east_walk(t);
    // The walk's direction is (5.7, dz/dt), turned a quarter to (-dz/dt, 5.7). The second
    // component stays positive, so the strip's two edges never swap sides.
    const Vec2 n = glm::normalize(Vec2(0.84f - 0.61f * 1.7f * kPiF * std::cos(1.7f * kPiF * t), 5.7f));
    const float w = lerpf(0.65f, 0.48f, t);
    const Vec3 q0 = on_walk(centre - n * w), q1 = on_walk(centre + n * w);
    triangle(p0, q0, p1);
    triangle(p1, q0, q1);
    p0 = q0;
    p1 = q1;
  }
  (void)walk.generate_normals();
  (void)walk.generate_tangents();
  walk.set_material(stone);
  add_ground_mesh(garden, "WetGardenWalk", walk.commit());
}

void ConservatoryWeatherV4::_stone_face(SurfaceArrays& paving, const Vec3& a, const Vec3& b, const Vec3& c,
                                        float tone) {
  const Vec3 n = glm::normalize(glm::cross(c - a, b - a));
  // On upright faces the top and bottom share x and z, so height is mixed into the second
  // coordinate to keep them apart in the texture.
  const float lift = std::abs(n.y) < 0.25f ? 1.0f : 0.0f;
  for (const Vec3& p : {a, b, c}) {
    paving.positions.push_back(p);
    paving.normals.push_back(n);
    paving.colors.push_back(Color(tone, tone, tone, 1.0f));
    paving.uvs.push_back(Vec2(p.x, p.z + p.y * lift) * 0.75f);
  }
}

// Makes a slab with a top fanned from the middle, a narrow chamfer and a skirt 0.18 deep, without
// an underside. Corners must be convex, distinct and counterclockwise seen from above, with one
// height per corner. Four corners become eight outline points and 40 triangles.
void ConservatoryWeatherV4::_flag(SurfaceArrays& paving, const std::vector<Vec2>& corners,
                                  const std::vector<float>& heights, float tone) {
  const std::size_t n = corners.size();
  std::vector<Vec3> outline;
  for (std::size_t i = 0; i < n; ++i) {
    const Vec2 c = corners[i];
    const Vec2 prev = corners[(i + n - 1) % n];
    const Vec2 next = corners[(i + 1) % n];
    const Vec2 to_prev = c + glm::normalize(prev - c) * 0.024f;
    const Vec2 to_next = c + glm::normalize(next - c) * 0.024f;
    outline.emplace_back(to_prev.x, heights[i], to_prev.y);
    outline.emplace_back(to_next.x, heights[i], to_next.y);
  }
  Vec3 m(0.0f);
  for (const Vec3& p : outline) {
    m += p;
  }
  m /= static_cast<float>(outline.size());
  for (std::size_t e = 0; e < outline.size(); ++e) {
    const Vec3 a = outline[e];
    const Vec3 b = outline[(e + 1) % outline.size()];
    const Vec3 at = a + glm::normalize(m - a) * 0.011f;
    const Vec3 bt = b + glm::normalize(m - b) * 0.011f;
    const Vec3 as = a - Vec3(0, 0.009f, 0), bs = b - Vec3(0, 0.009f, 0);
    const Vec3 af = a - Vec3(0, 0.18f, 0), bf = b - Vec3(0, 0.18f, 0);
    _stone_face(paving, m, bt, at, tone);
    _stone_face(paving, at, bt, as, 0.89f * tone);
    _stone_face(paving, bt, bs, as, 0.89f * tone);
    _stone_face(paving, as, bs, af, 0.7f * tone);
    _stone_face(paving, bs, bf, af, 0.7f * tone);
  }
}

void ConservatoryWeatherV4::_north_terrace(WeatherRoom& room, Node3D& garden, const Banks& banks) {
  std::shared_ptr<ShaderMaterial> walk_shader = room.module_material(kHouseWalkShader);
  if (walk_shader) {
    const std::pair<const char*, const char*> kMaps[] = {
        {"albedo_map", "diffuse.jpg"}, {"normal_map", "nor_gl.jpg"}, {"finish_map", "arm.jpg"}};
    for (const auto& [uniform, file] : kMaps) {
      if (std::shared_ptr<Texture2D> picture = room.map("exterior_stone", file)) {
        walk_shader->set_parameter(uniform, std::static_pointer_cast<Texture>(picture));
      }
    }
    room.animate(walk_shader);
  }
  SurfaceArrays paving;
  // Steps are 0.26 deep on a pitch of 0.248, so neighbours overlap by 0.012. The third sits at
  // -0.115, close to the -0.112 of a flag on ground at -0.16.
  for (int s = 0; s < 3; ++s) {
    const float h = 0.88f + 0.055f * s;
    const float z = -3.79f - 0.248f * s;
    const float y = -0.031f - 0.042f * s;
    _flag(paving, {{-h, z}, {h, z}, {h, z - 0.26f}, {-h, z - 0.26f}}, {y, y, y, y}, 0.74f + 0.048f * s);
  }
  // The fixed seed repeats the same paving; an added or reordered draw changes the flags after it.
  Rng rng(17043);
  std::vector<Vec2> previous;
  for (int r = 0; r <= 20; ++r) {
    const float t = static_cast<float>(r) / 20.0f;
    const Vec2 centre = _north_walk(t);
    // The numerator is dx/dt of _north_walk (14.54 = 2 x 7.27); divided by the run in z, it makes
    // (1, slope) point across the walk.
    const float slope = (14.54f * t - 0.42f * kPiF * std::cos(2.0f * kPiF * t)) / 9.05f;
    const Vec2 k = glm::normalize(Vec2(1.0f, slope));
    const float half = lerpf(0.87f, 0.62f, t);
    const float split = static_cast<float>(rng.randf_range(-0.27, 0.27));
    // The middle joint wanders by up to 0.27, less than the smallest half width of 0.62, so both
    // flags keep some width.
    const std::vector<Vec2> edge = {centre - k * half, centre + k * split, centre + k * half};
    if (!previous.empty()) {
      for (int col = 0; col < 2; ++col) {
        std::vector<Vec2> corners = {previous[col], previous[col + 1], edge[col + 1], edge[col]};
        const Vec2 mean = (corners[0] + corners[1] + corners[2] + corners[3]) * 0.25f;
        std::vector<float> heights;
        // Pulls the flag toward its middle to open joints between neighbours. These are copies, so
        // the points shared through previous and edge stay put, and the height is sampled after
        // the move.
        for (Vec2& c : corners) {
          const float inset = static_cast<float>(rng.randf_range(0.009, 0.021));
          c += glm::normalize(mean - c) * inset;
          heights.push_back(_soil_height(c, banks) + 0.048f);
        }
        _flag(paving, corners, heights, static_cast<float>(rng.randf_range(0.7, 0.93)));
      }
    }
    previous = edge;
  }
  // The builder adds tangents; generate_normals isn't called, so the flat normals from _stone_face
  // are kept.
  MeshBuilder tangents;
  (void)tangents.append_from(paving, PrimitiveType::Triangles, Transform3D());
  (void)tangents.generate_tangents();
  tangents.set_material(walk_shader);
  add_ground_mesh(garden, "NorthSandstoneStepsAndFlags", tangents.commit());
}

}  // namespace orv::shell
