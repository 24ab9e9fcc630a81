// The study's architecture: floor, ceiling and walls, the arched leaded
// window, the oak panelling, the rafters with their posts, and the entry
// wall with the carved doorway around the portal door.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/math/color_codes.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/kit/portal_gate.h"

namespace orv::shell {

namespace {

// Adds a child that the parent owns and returns a borrowed pointer. Callers build in the child's
// own frame, so one set of coordinates can serve several walls: only the position and the yaw
// change.
Node3D* group(Node3D& parent, const char* name, const Vec3& at, float yaw) {
  auto* node = parent.add_child(std::make_unique<Node3D>(name), true);
  node->set_position(at);
  node->set_rotation(Vec3(0.0f, yaw, 0.0f));
  return node;
}

// Null passes through unnamed, so a builder's result can be wrapped directly. Code that goes on to
// use the node tests it first where a null is expected, as build_window does for the sky and the
// pane.
template <class T>
T* named(T* node, const char* name) {
  if (node) node->set_name(name);
  return node;
}

}  // namespace

// The entries are shared pointers handed to many meshes at once. Setting a parameter on one entry
// changes each piece already built from it, which is why build_entry duplicates before it sets
// anything.
struct StudyFurnishings::Palette {
  std::shared_ptr<ShaderMaterial> floor, plaster, oak, joists, ceiling, trim, iron, stone, cut_stone;
};

// Fills the palette first, because the builders called below only read it. Walls and slabs come
// next, then the window wall, the panelling, the rafters and the entry. Dimensions are read from
// dimensions_ and pieces hang under room_, so both must be set before the call.
void StudyFurnishings::build_architecture() {
  Palette p;
  p.floor = room_surface("old_wood_floor", color_from_rgb24(0x78563c), Vec2(4.3f, 6.4f), false);
  weather(*p.floor, {{"wear_strength", 0.55f}, {"roughness_floor", 0.42f}});
  p.plaster = room_surface("plaster_grey_04", color_from_rgb24(0x8c7256), Vec2(4.0f, 2.2f), false);
  weather(*p.plaster, {{"wear_strength", 0.78f}, {"normal_strength", 0.88f}, {"ao_strength", 0.78f}, {"limewash", true}});
  p.oak = room_surface("dark_wooden_planks", color_from_rgb24(0x65442b), Vec2(4.5f, 1.3f), false);
  weather(*p.oak, {{"wear_strength", 0.62f}, {"roughness_floor", 0.56f}});
  p.joists = room_surface("brown_planks_03", color_from_rgb24(0x745239), Vec2(1.2f, 3.3f), false);
  weather(*p.joists, {{"wear_strength", 0.64f}, {"roughness_floor", 0.5f}});
  // The presence of the diffuse file decides. Without it the ceiling falls back to the texture set
  // the joists use, and the last argument turns false along with it.
  const bool own_ceiling = fs::exists(fs::join(assets_, "textures/brown_planks_09/diffuse.jpg"));
  p.ceiling = room_surface(own_ceiling ? "brown_planks_09" : "brown_planks_03", color_from_rgb24(0x523926), Vec2(3.6f, 4.4f), own_ceiling);
  weather(*p.ceiling, {{"wear_strength", 0.75f}, {"roughness_floor", 0.58f}});
  p.trim = surface(color_from_rgb24(0x513623), 0.66f);
  weather(*p.trim, {{"wear_strength", 0.7f}});
  p.iron = surface(color_from_rgb24(0x3b3028), 0.67f, 0.65f);
  p.stone = surface(color_from_rgb24(0x8a7963), 0.9f);
  weather(*p.stone, {{"wear_strength", 0.74f}, {"limewash", true}});
  p.cut_stone = surface(color_from_rgb24(0xa18b6d), 0.86f);
  weather(*p.cut_stone, {{"wear_strength", 0.6f}, {"limewash", true}});

  const float W = dimensions_.x, H = dimensions_.y, D = dimensions_.z;
  Node3D& room = *room_;
  // Slab centres are offset by half their thickness so the inner faces land on the room's limits:
  // the floor's top is at -0.045 + 0.045 = 0 and the ceiling's underside is at H. The walls are
  // centred on their planes instead, so they reach 0.05 to 0.055 m into the room.
  named(static_box(room, Vec3(W, 0.09f, D), Vec3(0, -0.045f, D / 2), p.floor), "FloorSlab");
  named(static_box(room, Vec3(W, 0.11f, D), Vec3(0, H + 0.055f, D / 2), p.ceiling), "CeilingSlab");
  named(static_box(room, Vec3(W, H, 0.11f), Vec3(0, H / 2, D), p.plaster), "BackWall");
  named(static_box(room, Vec3(0.1f, H, D), Vec3(W / 2, H / 2, D / 2), p.plaster), "SideWall");
  build_window(p);
  // Width of the panelling on each side of the door. With W = 5.62 it is 2.81 - 0.82 = 1.99,
  // centred at x = 1.815 either way, which leaves 1.64 m free for the carved doorway.
  const float h = W / 2 - 0.82f;
  // The yaw turns the panel's local +z into the room: a quarter turn faces +x from this wall, the
  // negative one faces -x, and a half turn faces -z from the back. At 0.06 m from the wall plane
  // the backing's rear sinks slightly into the plaster, so no gap shows.
  wainscot(Vec3(-(W / 2 - 0.06f), 0, D / 2), D, kPiF / 2, p, true);
  wainscot(Vec3(W / 2 - 0.06f, 0, D / 2), D, -kPiF / 2, p, true);
  wainscot(Vec3(0, 0, D - 0.06f), W, kPiF, p, true);
  // No backing here, because the oak facade from build_entry already stands behind these two
  // panels.
  wainscot(Vec3(-(0.82f + h / 2), 0, 0.015f), h, 0.0f, p, false);
  wainscot(Vec3(0.82f + h / 2, 0, 0.015f), h, 0.0f, p, false);
  build_rafters(p);
  build_entry(p);
}

// Four boxes leave a rectangular hole, z 2.12 to 3.18 and y 1.27 to 2.41, and the spandrels then
// round off its upper corners. The same figures recur in the outlines, the reveals and the bars,
// so moving the window means changing them together, along with the 2.65 in build_rafters.
void StudyFurnishings::build_window(const Palette& p) {
  const float W = dimensions_.x, H = dimensions_.y, D = dimensions_.z;
  Node3D& room = *room_;
  // The wall at -x, round the window's opening (centre z 2.65, sill 1.27, crown 2.41).
  named(static_box(room, Vec3(0.1f, 1.27f, D), Vec3(-W / 2, 0.635f, D / 2), p.plaster), "WindowWall");
  named(static_box(room, Vec3(0.1f, H - 2.41f, D), Vec3(-W / 2, (2.41f + H) / 2, D / 2), p.plaster), "WindowWall");
  named(static_box(room, Vec3(0.1f, 1.14f, 2.12f), Vec3(-W / 2, 1.84f, 1.06f), p.plaster), "WindowWall");
  named(static_box(room, Vec3(0.1f, 1.14f, D - 3.18f), Vec3(-W / 2, 1.84f, (3.18f + D) / 2), p.plaster), "WindowWall");

  // In this frame local z points into the room and local x runs along the wall toward the room's
  // -z. The wall's inner face is at local z = 0.05.
  Node3D& w = *group(room, "DutchLeadedWindow", Vec3(-W / 2, 0, 2.65f), kPiF / 2);
  for (int s : {-1, 1}) {
    std::vector<Vec2> spandrel{Vec2(0, 2.41f), Vec2(0.53f * s, 2.41f)};
    // Walks the ellipse from the spring at (0.53, 2.06) up to 82.5 degrees, about (0.07, 2.41). It
    // stops before i = 12, which would repeat the outline's first point at the crown.
    for (int i = 0; i < 12; ++i) {
      const float a = kPiF / 2 * float(i) / 12;
      spandrel.push_back(Vec2(0.53f * s * std::cos(a), 2.06f + 0.35f * std::sin(a)));
    }
    named(prism(w, spandrel, 0.1f, 0.0f, p.plaster), "Spandrel");
  }
  std::vector<Vec2> aperture{Vec2(-0.53f, 1.27f), Vec2(0.53f, 1.27f)};
  // Starts above the second sill corner and ends above the first, so the outline closes without
  // crossing itself.
  for (int i = 0; i <= 24; ++i) {
    const float a = kPiF * float(i) / 24;
    aperture.push_back(Vec2(0.53f * std::cos(a), 2.06f + 0.35f * std::sin(a)));
  }
  auto sky = surface(color_from_rgb24(0x7289b1), 0.9f, 0.0f, Vec4(0.32f, 0.48f, 0.72f, 0.75f));
  set(*sky, "window_sky", true);
  if (MeshInstance* n = named(prism(w, aperture, 0.0f, -0.049f, sky), "WindowSky")) {
    // The sheet covers the whole opening, so casting shadows would block light that comes from
    // outside.
    n->set_cast_shadow(ShadowCasting::Off);
    n->set_gi_mode(GiMode::Disabled);
  }
  auto pane = glass_material({{"surface_color", color_from_rgb24(0xb2c6d9)}, {"window_glass", true}, {"opacity", 0.24f}, {"roughness", 0.28f}});
  if (MeshInstance* n = named(prism(w, aperture, 0.0f, 0.117f, pane), "WindowPane")) {
    n->set_cast_shadow(ShadowCasting::Off);
    n->set_gi_mode(GiMode::Disabled);
  }
  for (int s : {-1, 1}) {
    MeshInstance* reveal = named(static_box(w, Vec3(0.073f, 0.79f, 0.18f), Vec3(0.555f * s, 1.665f, 0.082f), p.joists), "Reveal");
    // About 13 degrees, mirrored by the sign, so the opening widens toward the room.
    reveal->set_rotation(Vec3(0.0f, 0.23f * s, 0.0f));
    named(static_box(w, Vec3(0.035f, 0.83f, 0.042f), Vec3(0.591f * s, 1.665f, 0.167f), p.trim), "RevealTrim");
  }
  // Twelve pieces of 15 degrees make the half ellipse. The arch's inner radii, 0.518 by 0.338, are
  // 12 mm under the opening's 0.53 by 0.35, so the wood covers the cut edge.
  for (int i = 0; i < 12; ++i) {
    const float a = kPiF * float(i) / 12, b = kPiF * float(i + 1) / 12;
    named(arch_segment(w, a, b, 2.06f, Vec2(0.518f, 0.338f), Vec2(0.595f, 0.412f), 0.164f, 0.088f, p.joists), "WindowArch");
    named(arch_segment(w, a, b, 2.06f, Vec2(0.568f, 0.385f), Vec2(0.611f, 0.43f), 0.047f, 0.17f, p.trim), "WindowMoulding");
  }
  named(timber(w, Vec3(-0.64f, 1.246f, 0.11f), Vec3(0.64f, 1.246f, 0.11f), Vec2(0.285f, 0.07f), p.joists), "WindowSill");
  named(static_box(w, Vec3(1.18f, 0.037f, 0.15f), Vec3(0, 1.194f, 0.092f), p.trim), "SillBoard");
  // The lead cames meet the arch where the head's ellipse crosses them.
  const float came_top = 2.06f + 0.35f * std::sqrt(std::max(0.0001f, 1.0f - (0.178f / 0.53f) * (0.178f / 0.53f)));
  // The bars split the 1.06 m opening into three nearly equal lights of about 0.35 m. Their top
  // works out at about 2.39, 2 cm below the crown.
  for (float x : {-0.178f, 0.178f})
    named(static_box(w, Vec3(0.027f, came_top - 1.27f, 0.042f), Vec3(x, (1.27f + came_top) / 2, 0.14f), p.iron), "IronMullion");
  // Both heights lie below the spring line at 2.06, where the opening still has its full width.
  // The bars run 6.5 mm past it on each side.
  for (float y : {1.63f, 2.02f})
    named(static_box(w, Vec3(1.073f, 0.026f, 0.043f), Vec3(0, y, 0.14f), p.iron), "IronTransom");
}

// The given point is the middle of the wall at floor level. Rails stretch with the span, while the
// stiles keep a fixed spacing and are centred.
void StudyFurnishings::wainscot(const Vec3& at, float span, float yaw, const Palette& p, bool backing) {
  Node3D& n = *group(*room_, "RecessedWainscoting", at, yaw);
  if (backing) named(static_box(n, Vec3(span, 1.04f, 0.036f), Vec3(0, 0.52f, 0), p.oak), "Backing");
  named(static_box(n, Vec3(span, 0.13f, 0.087f), Vec3(0, 0.065f, 0.032f), p.trim), "Skirting");
  named(static_box(n, Vec3(span, 0.027f, 0.067f), Vec3(0, 0.146f, 0.023f), p.oak), "SkirtingBead");
  named(static_box(n, Vec3(span, 0.079f, 0.088f), Vec3(0, 1.075f, 0.032f), p.trim), "TopRail");
  named(static_box(n, Vec3(span, 0.019f, 0.101f), Vec3(0, 1.114f, 0.039f), p.oak), "Cap");
  // A span of 5.4 gives floor(5.316 / 0.62) = 8, so nine stiles from x = -2.48 to 2.48; a span of
  // 1.99 gives four. The 0.084 keeps the outer stiles within the rails, and the clamp leaves one
  // central stile on a very short wall.
  const int count = std::max(0, int(std::floor((span - 0.084f) / 0.62f)));
  for (int i = 0; i <= count; ++i) {
    const float x = (float(i) - float(count) / 2) * 0.62f;
    named(static_box(n, Vec3(0.044f, 0.96f, 0.043f), Vec3(x, 0.57f, 0.036f), p.trim), "Stile");
    named(static_box(n, Vec3(0.016f, 0.93f, 0.013f), Vec3(x, 0.58f, 0.066f), p.oak), "StileBead");
  }
}

void StudyFurnishings::build_rafters(const Palette& p) {
  const float W = dimensions_.x, H = dimensions_.y, D = dimensions_.z;
  Node3D& room = *room_;
  named(timber(room, Vec3(0, H - 0.13f, 0.07f), Vec3(0, H - 0.13f, D - 0.07f), Vec2(0.17f, 0.18f), p.joists), "RidgeTimber");
  for (int i = 0; i < 5; ++i) {
    // For D = 5.4 the rafters stand at z = 0.756, 1.728, 2.7, 3.672 and 4.644. Only the third
    // falls in the window's range, so it loses its post, brace and ironwork on that side but still
    // spans the room.
    const float z = D * (0.14f + 0.18f * float(i)), y = H - 0.11f;
    const std::string name = "CrossRafter" + std::to_string(i + 1);
    named(timber(room, Vec3(-W / 2, y, z), Vec3(W / 2, y, z), Vec2(0.22f, 0.19f), p.joists), name.c_str());
    for (int s : {-1, 1}) {
      // Nothing stands in front of the window.
      if (s < 0 && std::abs(z - 2.65f) < 0.65f) continue;
      const float x = float(s) * (W / 2 - 0.13f);
      named(timber(room, Vec3(x, 0.07f, z), Vec3(x, y, z), Vec2(0.15f, 0.17f), p.joists), "RafterPost");
      // Rises at close to 45 degrees; subtracting with the side's sign makes it lean inward on
      // both walls.
      named(timber(room, Vec3(x, y - 0.51f, z), Vec3(x - 0.49f * s, y - 0.02f, z), Vec2(0.115f, 0.125f), p.joists), "RafterBrace");
      const float sx = x - 0.45f * s;
      named(static_box(room, Vec3(0.073f, 0.232f, 0.204f), Vec3(sx, y, z), p.iron), "IronStrap");
      named(static_box(room, Vec3(0.03f, 0.023f, 0.022f), Vec3(sx, y - 0.06f, z + 0.107f), p.iron), "IronBolt");
      named(static_box(room, Vec3(0.03f, 0.023f, 0.022f), Vec3(sx, y + 0.06f, z + 0.107f), p.iron), "IronBolt");
    }
  }
}

// The two facade quads span the whole width and have no doorway cut into them. Their material
// copies carry the entry_wall flag and go to the gate when there is one.
void StudyFurnishings::build_entry(const Palette& p) {
  const float W = dimensions_.x, H = dimensions_.y;
  Node3D& room = *room_;
  struct Facade {
    const std::shared_ptr<ShaderMaterial>& base;
    float height, centre;
  };
  for (const Facade& f : {Facade{p.oak, 1.08f, 0.54f}, Facade{p.plaster, H - 1.08f, 1.08f + (H - 1.08f) / 2}}) {
    // The oak and plaster also cover the other walls, so setting the flag on the shared material
    // would mark those as well.
    auto copy = std::static_pointer_cast<ShaderMaterial>(f.base->duplicate());
    set(*copy, "entry_wall", true);
    if (gate_) gate_->register_material(copy);
    MeshInstance* face = quad(room, Vec2(W, f.height), Transform3D(Basis(), Vec3(0, f.centre, 0.005f)), copy);
    face->set_name("EntryFacade");
    face->set_gi_mode(GiMode::Disabled);
  }
  Node3D& door = *group(room, "CarvedDoorway", Vec3(0, 0, 0.065f), 0.0f);
  // Each side stacks up from the floor: plinth, cap, jamb, capital, impost. The jamb ends at 1.65,
  // the height from which the arch springs.
  for (int s : {-1, 1}) {
    named(timber(door, Vec3(0.74f * s, 0.16f, 0), Vec3(0.74f * s, 1.65f, 0), Vec2(0.17f, 0.115f), p.joists), "Jamb");
    named(static_box(door, Vec3(0.197f, 0.08f, 0.141f), Vec3(0.75f * s, 0.04f, 0.018f), p.stone), "Plinth");
    named(static_box(door, Vec3(0.178f, 0.105f, 0.131f), Vec3(0.75f * s, 0.126f, 0.014f), p.cut_stone), "PlinthCap");
    named(static_box(door, Vec3(0.197f, 0.051f, 0.152f), Vec3(0.75f * s, 1.59f, 0.022f), p.trim), "Capital");
    named(static_box(door, Vec3(0.198f, 0.045f, 0.142f), Vec3(0.75f * s, 1.644f, 0.016f), p.cut_stone), "Impost");
    for (float d : {-0.038f, 0.0f, 0.038f})
      named(static_box(door, Vec3(0.009f, 1.22f, 0.015f), Vec3(0.74f * s + d, 0.875f, 0.068f), p.trim), "Flute");
  }
  // Eleven stones of 16.4 degrees, an odd count, put number 5 at the crown as the keystone.
  // Trimming 0.011 rad from both ends leaves joints of about 16 mm at the inner edge. Stones 2, 5
  // and 8 are cut stone, which keeps the pattern symmetric.
  for (int i = 0; i <= 10; ++i) {
    const bool key = i == 5;
    const float a = kPiF * float(i) / 11 + 0.011f, b = kPiF * float(i + 1) / 11 - 0.011f;
    const Vec2 outer = key ? Vec2(0.89f, 0.76f) : Vec2(0.89f, 0.735f);
    char name[16];
    std::snprintf(name, sizeof(name), "Voussoir%02d", i);
    named(arch_segment(door, a, b, 1.65f, Vec2(0.71f, 0.58f), outer, key ? 0.115f : 0.092f, key ? 0.017f : 0.0f,
                       i % 3 == 2 ? p.cut_stone : p.stone),
          key ? "Keystone" : name);
  }
  std::vector<Vec2> rosette;
  // Eight petals sampled four times each: the radius factor runs 1, 0.8, 0.6, 0.8. Fewer samples
  // would lose the shape. The centre at 2.319 is the middle of the keystone's face.
  for (int k = 0; k < 32; ++k) {
    const float a = 2.0f * kPiF * float(k) / 32;
    const float r = 0.8f + 0.2f * std::cos(8.0f * a);
    rosette.push_back(Vec2(0.0f, 2.319f) + Vec2(0.049f * std::cos(a), 0.053f * std::sin(a)) * r);
  }
  named(prism(door, rosette, 0.014f, 0.077f, p.cut_stone), "Rosette");
}

}  // namespace orv::shell
