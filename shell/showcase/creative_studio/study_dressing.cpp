// The study's furniture and props from the asset library, their materials
// converted to the study's shaders, the workbench, the dressed shelves, the
// chandelier, the specimen plates, the rug and the candles.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/core/text.h"
#include "engine/math/color_codes.h"
#include "engine/math/rng.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/study_furnishings.h"
#include "shell/showcase/creative_studio/study_patina.h"
#include "shell/showcase/kit/portal_gate.h"

namespace orv::shell {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
// substr clamps its length, so a string shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size test must come first: with a longer suffix the subtraction would wrap around and substr
// would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// The cast matters because tolower is undefined for negative values, which a plain char can hold
// for non-ASCII bytes.
std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A rotation by Euler angles (x, y, z composed as Ry Rx Rz), a uniform
// scale and an origin.
Transform3D pose(const Vec3& at, const Vec3& euler, float size) {
  // The scale acts first, then the rotation, then the move, so the origin itself is not scaled.
  return Transform3D(Basis::from_euler(euler) * Basis::from_scale(Vec3(size)), at);
}

// The point a model stands on. Desk and books are placed by it, so their meshes may have their
// origin anywhere.
Vec3 bottom_centre(const Aabb& b) { return Vec3(b.center().x, b.position.y, b.center().z); }

}  // namespace

// Shorthand for upright models. The null that place returns for a missing model comes back
// unchanged, and dress_room relies on it before adding a flame.
Node3D* StudyFurnishings::prop(const std::string& id, Node3D& parent, const Vec3& at, float yaw, float size,
                               const std::string& only) {
  return place(id, parent, pose(at, Vec3(0.0f, yaw, 0.0f), size), only);
}

// Puts a model's parts under a new group, converts their materials and lights the candles among
// them. An empty model gives null and adds nothing. A part name in only that matches nothing still
// gives a group, just an empty one.
Node3D* StudyFurnishings::place(const std::string& id, Node3D& parent, const Transform3D& transform, const std::string& only) {
  const ModelParts& m = model(id);
  if (m.empty()) return nullptr;
  auto* group = parent.add_child(std::make_unique<Node3D>(id), true);
  group->set_transform(transform);
  for (const ModelPart& part : m.parts) {
    if (!only.empty() && part.name != only) continue;
    // These parts are dropped even when only asks for one by name.
    if (contains(part.name, "bunsen") || contains(part.name, "clamp")) continue;
    auto* node = group->add_child(std::make_unique<MeshInstance>(part.mesh, part.name), true);
    node->set_transform(part.pose);
    node->set_gi_mode(GiMode::Static);
    for (int s = 0; s < node->surface_count(); ++s) {
      // A mesh can have more surfaces than the part lists materials. The missing ones become null,
      // which asset_material turns into a plain brown surface.
      const auto imported = std::size_t(s) < part.materials.size() ? part.materials[std::size_t(s)] : nullptr;
      node->set_surface_override_material(s, asset_material(imported));
    }
    // Candles are placed in room coordinates, but the parent may be the table or a shelf. Going
    // through the global transforms covers any nesting and cancels the room's own placement. The
    // group must already be attached and posed at this point, or the flames would land elsewhere.
    const Transform3D to_room = room_->global_transform().affine_inverse() * group->global_transform() * part.pose;
    // The wick points are in the part's own space, keyed by part name. A single wick burns at
    // 0.88; on a part with several each gets 0.52, so three of them add up to 1.56.
    if (auto wicks = WICKS().find(part.name); wicks != WICKS().end()) {
      for (const Vec3& wick : wicks->second) candle(to_room * wick, wicks->second.size() == 1 ? 0.88f : 0.52f, true);
    } else if (part.name == "vintage_oil_lamp_flame") {
      // The candle goes at the centre of this mesh, which would otherwise shadow its own light.
      node->set_cast_shadow(ShadowCasting::Off);
      node->set_gi_mode(GiMode::Disabled);
      candle(to_room * part.mesh->aabb().center(), 0.52f, false);
    }
  }
  return group;
}

// Converts an imported material to one of the study's two shaders, once for each pair of material
// and leather index. The index belongs to the key so that one book cover can exist in several
// colours. Later calls return the same object, so changing it affects each mesh that uses it.
std::shared_ptr<Material> StudyFurnishings::asset_material(const std::shared_ptr<Material>& imported, int leather) {
  // Made anew on each call, since there is no pointer to cache it under.
  if (!imported) return surface(color_from_rgb24(0x8c674d), 0.68f);
  const auto key = std::pair{imported.get(), leather};
  if (auto it = materials_.find(key); it != materials_.end()) return it->second;
  // Null for a material of another class, which then becomes an opaque material with nothing
  // copied into it.
  const auto* source = dynamic_cast<const StandardMaterial*>(imported.get());
  const std::string& name = imported->resource_name();
  const bool lamp = source && source->emission_enabled && contains(lower(name), "flame");
  // For the wine bottles only true alpha counts as glass; for other models any transparency mode
  // does.
  const bool glassy = source && (starts_with(name, "wine_bottles_01") ? source->transparency == Transparency::Alpha
                                                                     : source->transparency != Transparency::Disabled);
  auto m = Geometry::material(glassy || lamp ? glass_ : opaque_);
  if (source) {
    set(*m, "surface_color", source->albedo_color);
    set(*m, "roughness", source->roughness);
    set(*m, "normal_strength", source->normal_enabled ? source->normal_scale : 0.0f);
    if (source->albedo_texture) set(*m, "diffuse_map", source->albedo_texture);
    if (source->normal_texture) set(*m, "normal_map", source->normal_texture);
    if (!glassy && !lamp) {
      // One texture serves roughness and metallic, with the roughness texture preferred, and the
      // channel masks pick the right component from it.
      if (auto arm = source->roughness_texture ? source->roughness_texture : source->metallic_texture)
        set(*m, "arm_map", arm);
      set(*m, "roughness_channel", texture_channel_mask(source->roughness_texture_channel));
      set(*m, "metallic_channel", texture_channel_mask(source->metallic_texture_channel));
      if (source->ao_texture) set(*m, "ao_map", source->ao_texture);
      set(*m, "ao_channel", texture_channel_mask(source->ao_texture_channel));
      set(*m, "metallic", source->metallic);
      set(*m, "ao_strength", source->ao_enabled ? 1.0f : 0.0f);
      // Runs last so that its values replace the ones just copied from the import.
      finish_asset(*m, name, leather);
    } else if (lamp) {
      if (source->emission_texture) set(*m, "emission_map", source->emission_texture);
      set(*m, "flame", true);
      set(*m, "fixture_color", Vec4(1.0f, 0.7f, 0.34f, 2.4f));
      // Kept in the list of flame materials together with those from add_taper_glow.
      flames_.push_back(m);
    }
  }
  if (gate_) gate_->register_material(m);
  // The cache key is a raw address. Holding the import keeps that address from being reused by
  // another material, which would then fetch the wrong conversion.
  imported_alive_.push_back(imported);
  materials_.emplace(key, m);
  return m;
}

// Overrides by exact material name; a name outside the table leaves the material as it was
// converted.
void StudyFurnishings::finish_asset(ShaderMaterial& m, const std::string& name, int leather) {
  using P = Geometry::Parameters;
  // Built on the first call and shared from then on, so only values that are the same for each
  // room belong here.
  static const std::map<std::string, P, std::less<>> finishes{
      {"Shelf_01",
       {{"surface_color", color_from_rgb24(0x4a3120)}, {"restain", true}, {"metallic", 0.0f}, {"roughness_floor", 0.52f},
        {"roughness_boost", 0.14f}, {"wear_strength", 0.55f}}},
      {"wooden_table_02",
       {{"surface_color", color_from_rgb24(0x704b30)}, {"restain", true}, {"metallic", 0.0f}, {"roughness_floor", 0.58f},
        {"roughness_boost", 0.22f}, {"wear_strength", 0.32f}, {"desk_patina", true}}},
      {"book_encyclopedia_set_01_paper", {{"surface_color", color_from_rgb24(0xb39b74)}, {"restain", true}, {"roughness_floor", 0.88f}}},
      {"binder_notebook", {{"surface_color", color_from_rgb24(0xbfb092)}, {"roughness_floor", 0.86f}, {"restain", true}}},
      {"ornate_mirror_01",
       {{"surface_color", color_from_rgb24(0x91877a)}, {"roughness", 0.22f}, {"roughness_floor", 0.22f}, {"metallic", 0.66f}}},
      {"basecolor_classic_chandelier_1",
       {{"surface_color", color_from_rgb24(0xa38b65)}, {"roughness_floor", 0.52f}, {"roughness_boost", 0.16f}}},
      {"lamps_classic_chandelier_1",
       {{"surface_color", color_from_rgb24(0xba9262)}, {"roughness_floor", 0.72f}, {"fixture_color", Vec4(1.0f, 0.51f, 0.21f, 0.6f)}}},
  };
  if (name == "book_encyclopedia_set_01_cover") {
    // A negative index means the caller chose no leather, and the cover keeps its imported look.
    if (leather < 0) return;
    weather(m, {{"surface_color", LEATHER()[std::size_t(leather % 5)]}, {"restain", true}, {"roughness_floor", 0.68f}});
    return;
  }
  auto it = finishes.find(name);
  if (it == finishes.end()) return;
  weather(m, it->second);
  // Depends on this room's table, so it cannot sit in the static table above.
  if (name == "wooden_table_02") set(m, "desk_center", desk_center_);
}

// The position is the table's centre on the floor and the size its full extent, so the working
// surface is at size.y. Whatever lies on it is a child of the table node and moves with it.
void StudyFurnishings::build_workbench(const Vec3& at, const Vec3& size) {
  // Stored before anything else because build_quill attaches to it.
  table_ = room_->make_child<Node3D>("ObsidianMonolith");
  table_->set_position(at);
  const Vec3 top(0.0f, size.y, 0.0f);
  const ModelParts& desk = model("wooden_table_02");
  if (desk.empty()) {
    auto wood = surface(color_from_rgb24(0x704b30), 0.78f);
    weather(*wood, {{"desk_patina", true}, {"desk_center", desk_center_}});
    // The slab's centre is half its thickness below size.y: for 0.78 it sits at 0.7475 and its top
    // is exactly 0.78. The legs end at 0.72, 5 mm inside the slab, so no gap shows.
    static_box(*table_, Vec3(size.x, 0.065f, size.z), Vec3(0, size.y - 0.0325f, 0), wood)->set_name("TableTop");
    for (float x : {-0.58f, 0.58f})
      for (float z : {-0.32f, 0.32f})
        static_box(*table_, Vec3(0.076f, size.y - 0.06f, 0.076f), Vec3(x, (size.y - 0.06f) / 2, z), wood)->set_name("TableLeg");
  } else {
    // Scaled per axis to the table's size, standing on the floor point.
    const Vec3 scale = size / glm::max(desk.bounds.size, Vec3(1e-6f));
    // The offset cancels the scaled bottom centre. If that point is at x = 0.1 and the scale is 2,
    // the model moves by -0.2 and stands on the node's origin. The lower bound on the model's size
    // avoids dividing by zero for a flat mesh.
    place("wooden_table_02", *table_, Transform3D(Basis::from_scale(scale), -(scale * bottom_centre(desk.bounds))));
  }
  struct Item {
    const char* id;
    Vec3 offset, euler;
    float size;
    const char* only;
  };
  // Offsets start from the middle of the table top. The candle model holds several holders, so
  // those entries have to name the part they want.
  const Item items[] = {
      {"vintage_microscope", Vec3(0.42f, 0, 0.17f), Vec3(0, -0.76f, 0), 1.09f, ""},
      {"binder_notebook", Vec3(-0.34f, 0, 0.27f), Vec3(0, 0.2f, 0), 0.83f, ""},
      {"seadogs_compass", Vec3(0.03f, 0, 0.3f), Vec3(0, -0.44f, 0), 0.93f, ""},
      {"magnifying_glass_01", Vec3(-0.23f, 0.013f, 0.05f), Vec3(kPiF / 2, 0, 0.49f), 0.82f, ""},
      {"chemistry_set", Vec3(0.11f, 0, -0.27f), Vec3(0, 0.08f, 0), 0.58f, ""},
      {CANDLES, Vec3(0.36f, 0, -0.35f), Vec3(0, 0.34f, 0), 0.91f, "brass_candleholder_01"},
      {CANDLES, Vec3(0.53f, 0, -0.23f), Vec3(0, -0.35f, 0), 0.92f, "brass_candleholder_02"},
  };
  for (const Item& it : items) place(it.id, *table_, pose(top + it.offset, it.euler, it.size), it.only);
  // The plain replacement table gets the items above but no quill, books or plates.
  if (desk.empty()) return;
  build_quill(top);
  const auto books = book_parts();
  // Index 12 is read directly below, so at least thirteen books are needed.
  if (books.size() > 12) {
    stack_books(books, *table_, top + Vec3(-0.55f, 0, -0.19f), 0.12f, 4, 3, 0.78f);
    book(*books[12], *table_, top + Vec3(-0.59f, 0, -0.01f), -0.22f, 0.14f, 0.78f, 3);
    book(*books[5], *table_, top + Vec3(-0.49f, 0, -0.01f), -0.12f, 0.22f, 0.73f, 0);
  }
  // A quarter turn back lays the sheets face up. They overlap, so their heights differ by 3 mm to
  // keep the surfaces from flickering.
  plate(*table_, top + Vec3(0.2f, 0.002f, 0.17f), Vec2(0.23f, 0.17f), Vec3(-kPiF / 2, -0.16f, 0), 1);
  plate(*table_, top + Vec3(0.13f, 0.005f, 0.1f), Vec2(0.22f, 0.16f), Vec3(-kPiF / 2, 0.24f, 0), 2);
}

// Two thin outlines form the halves of the feather and share their end points at (0, -0.055) and
// (0.004, 0.084), so they meet along the shaft. The shaft runs on 49 mm below them as the bare nib
// end.
void StudyFurnishings::build_quill(const Vec3& top) {
  auto* quill = table_->make_child<Node3D>("Quill");
  quill->set_transform(pose(top + Vec3(-0.11f, 0.009f, 0.31f), Vec3(-kPiF / 2, -0.82f, 0), 1.0f));
  auto feather = surface(color_from_rgb24(0xa99a80), 0.86f);
  auto barbs = surface(color_from_rgb24(0x827058), 0.89f);
  auto shaft = surface(color_from_rgb24(0xc8af7b), 0.71f);
  prism(*quill, {Vec2(0, -0.055f), Vec2(-0.009f, -0.038f), Vec2(-0.015f, -0.008f), Vec2(-0.013f, 0.035f), Vec2(0.004f, 0.084f),
                 Vec2(0.007f, 0.044f)},
        0.002f, 0.0f, feather);
  prism(*quill, {Vec2(0, -0.055f), Vec2(0.011f, -0.036f), Vec2(0.017f, 0.008f), Vec2(0.013f, 0.046f), Vec2(0.004f, 0.084f)},
        0.002f, 0.0f, barbs);
  timber(*quill, Vec3(0, -0.104f, 0.001f), Vec3(0.004f, 0.077f, 0.002f), Vec2(0.0027f, 0.0022f), shaft);
}

// Furniture around the table follows the given floor point, while most of the rest is measured
// from the walls. A missing model leaves its place empty and the others still appear.
void StudyFurnishings::dress_room(const Vec3& t) {
  const float W = dimensions_.x, D = dimensions_.z;
  Node3D& room = *room_;
  prop("GothicCabinet_01", room, Vec3(-0.23f * W, 0, D - 0.56f), kPiF - 0.08f, 0.97f);
  prop("GothicCabinet_01", room, Vec3(1.78f, 0, 0.48f), 0.14f, 0.78f);
  const auto books = book_parts();
  // The fixed seed gives the same shelves each time. One generator runs through the four shelves
  // in turn, so an extra draw in an early one rearranges those after it.
  Rng rng(1676);
  struct Shelf {
    Vec3 at;
    float yaw;
  };
  for (const Shelf& s : {Shelf{Vec3(-W / 2 + 0.07f, 0, 1.16f), kPiF / 2}, Shelf{Vec3(-W / 2 + 0.07f, 0, D - 1.12f), kPiF / 2},
                         Shelf{Vec3(W / 2 - 0.08f, 0, D - 1.06f), -kPiF / 2}, Shelf{Vec3(0.24f * W, 0, D - 0.1f), kPiF}}) {
    prop("Shelf_01", room, s.at, s.yaw);
    if (!books.empty()) dress_shelf(books, room, s.at, s.yaw, rng);
  }
  const Vec3 c(W / 2 - 0.45f, 0, 1.39f);
  prop("ClassicConsole_01", room, c, -kPiF / 2);
  prop(CANDLES, room, c + Vec3(-0.1f, 0.949f, -0.42f), -kPiF / 2, 0.83f, "brass_candleholder_03");
  prop("vintage_oil_lamp", room, c + Vec3(-0.06f, 0.949f, 0.48f), 0.2f, 0.64f);
  prop("antique_ceramic_vase_01", room, c + Vec3(0.09f, 0.949f, 0.25f), -0.39f, 0.72f);
  // This console is the same model at 0.92 scale, so its top is at 0.949 x 0.92 = 0.873 and not
  // 0.949. Changing the scale means changing the heights below.
  const Vec3 s(-W / 2 + 0.53f, 0, 2.8f);
  prop("ClassicConsole_01", room, s, kPiF / 2, 0.92f);
  const Vec3 lantern = s + Vec3(0.07f, 0.873f, -0.31f);
  // place lights only the parts listed as wicks and the oil lamp's flame, so this flame is added
  // by hand. The test keeps it from hanging in the air when the lantern is absent.
  if (prop("Lantern_01", room, lantern, -0.17f, 1.18f)) add_taper_glow(lantern + Vec3(0, 0.107f, 0), 0.52f);
  const Vec3 stick = s + Vec3(0.08f, 0.873f, 0.45f);
  if (prop("wooden_candlestick", room, stick, 0.03f, 1.12f)) add_taper_glow(stick + Vec3(0, 0.248f, 0), 0.88f);
  prop("wine_bottles_01", room, s + Vec3(0.08f, 0.873f, 0.29f), kPiF / 2, 0.74f);
  prop("CheeseBox_01", room, s + Vec3(-0.08f, 0.873f, 0.26f), 0.24f, 1.06f);
  prop("ArmChair_01", room, t + Vec3(1.22f, 0, -0.1f), -1.25f, 0.9f);
  prop("wooden_stool_01", room, t + Vec3(-0.27f, 0, 0.46f), 0.43f, 0.82f);
  prop("wine_barrel_01", room, Vec3(-W / 2 + 0.54f, 0, 3.71f), 0.56f, 0.67f);
  prop("wicker_basket_01", room, Vec3(-W / 2 + 0.64f, 0, D - 0.4f), -0.42f, 1.13f);
  prop("ornate_mirror_01", room, Vec3(W / 2 - 0.04f, 1.83f, 2.35f), -kPiF / 2, 0.87f);
  hang_chandelier(t);
  hang_plates();
  build_rug(t);
}

// The pointers refer into the loaded model, so they are valid only while that model stays loaded
// and unchanged.
std::vector<const ModelPart*> StudyFurnishings::book_parts() {
  std::vector<const ModelPart*> out;
  const std::string prefix = std::string(BOOKS) + "_book";
  for (const ModelPart& p : model(BOOKS).parts)
    if (starts_with(p.name, prefix)) out.push_back(&p);
  // Books are picked by index, so the order has to be fixed. It is text order: a name ending in 10
  // comes before one ending in 2.
  std::sort(out.begin(), out.end(), [](const ModelPart* a, const ModelPart* b) { return a->name < b->name; });
  return out;
}

// Fills six boards, each from one end with a row of books and then perhaps one object in the gap
// left over. Needs at least one book, because the count is used as a modulus. In the local frame x
// runs along the shelf and y gives the board heights.
void StudyFurnishings::dress_shelf(const std::vector<const ModelPart*>& books, Node3D& parent, const Vec3& at, float yaw,
                                   Rng& rng) {
  auto* contents = parent.add_child(std::make_unique<Node3D>("ShelfContents"), true);
  contents->set_position(at);
  contents->set_rotation(Vec3(0.0f, yaw, 0.0f));
  const int n = int(books.size());
  std::shared_ptr<ShaderMaterial> scroll;
  for (float y : {0.379f, 0.661f, 0.942f, 1.224f, 1.505f, 1.787f}) {
    const bool left = rng.randf() < 0.5;
    const int count = int(rng.randi_range(5, 12));
    const int start = int(rng.randi_range(0, n - 1));
    // Direction in which the row grows. The starting end, the lean of the last book and the shift
    // of the filler all take their sign from it.
    const float d = left ? 1.0f : -1.0f;
    float foot = left ? -0.4f : 0.42f;
    for (int k = 0; k < count; ++k) {
      const float scale = float(rng.randf_range(0.84, 1.14));
      // The last book leans back toward the row.
      const float lean = k == count - 1 ? d * float(rng.randf_range(0.14, 0.28)) : float(rng.randf_range(-0.035, 0.035));
      const float z = float(rng.randf_range(0.132, 0.159));
      const float turn = float(rng.randf_range(-0.07, 0.065));
      const Vec3 size = book(*books[std::size_t((start + k) % n)], *contents, Vec3(foot, y, z), turn, lean, scale, (start + k) % 5);
      // Advances by the width the book really takes up after turning and leaning, plus 9 mm. Six
      // books 0.05 wide starting at -0.4 bring the foot to -0.4 + 6 x 0.059 = -0.046.
      foot += d * (std::max(0.035f, size.x) + 0.009f);
    }
    const float end = left ? 0.37f : -0.37f;
    const float gap = std::abs(end - foot);
    // Too narrow for an object, or a nearly full board that looks finished with a small gap.
    if (gap < 0.085f || (gap < 0.26f && count > 10)) continue;
    // Each test draws a number only if the gap is wide enough, so the gap also affects later
    // boards. Above 0.28 the chances are 48% for a stack, 26% for a bottle, about 10% for a
    // compass and 16% for a scroll.
    if (gap > 0.28f && rng.randf() < 0.48) {
      // Drawn into variables first, because C++ does not fix the order in which arguments are
      // evaluated and two draws inside one call could swap.
      const float turn = float(rng.randf_range(-0.16, 0.16));
      const int lying = int(rng.randi_range(2, 3));
      stack_books(books, *contents, Vec3(end - 0.066f * d, y, 0.156f), turn, start, lying, 0.78f);
    } else if (gap > 0.2f && rng.randf() < 0.5) {
      bottle(*contents, Vec3(end - 0.035f * d, y, 0.147f), float(rng.randf_range(-0.2, 0.3)));
    } else if (rng.randf() < 0.39) {
      prop("seadogs_compass", *contents, Vec3(end, y, 0.15f), float(rng.randf_range(-0.48, 0.48)), 0.76f);
    } else {
      // Created with the first scroll and shared by the others on this shelf.
      if (!scroll) scroll = surface(color_from_rgb24(0xb29467), 0.88f);
      primitives::CylinderShape shape;
      shape.height = 0.157f;
      shape.top_radius = 0.018f;
      shape.bottom_radius = 0.017f;
      MeshInstance* roll = Geometry::mesh(*contents, primitives::cylinder(shape), scroll);
      roll->set_name("Scroll");
      // The turn of 1.56 rad lays the cylinder on its side, and raising it by its radius of 0.018
      // rests it on the board.
      roll->set_transform(pose(Vec3(end - 0.026f * d, y + 0.018f, 0.16f), Vec3(0, float(rng.randf_range(-0.14, 0.14)), 1.56f), 1.0f));
      roll->set_gi_mode(GiMode::Static);
    }
  }
}

// Poses the book at the origin, measures its box there, then shifts it so the bottom centre lands
// on the given point. A leaning or lying book therefore stands on the board and does not sink into
// it. The returned size is that of the posed box, which dress_shelf and stack_books use to place
// the next one.
Vec3 StudyFurnishings::book(const ModelPart& part, Node3D& parent, const Vec3& at, float yaw, float lean, float scale,
                            int leather) {
  Transform3D m = pose(Vec3(0.0f), Vec3(0.0f, yaw, lean), scale) * part.pose;
  const Aabb box = part.mesh->aabb().transformed(m);
  m.origin += at - bottom_centre(box);
  auto* node = parent.add_child(std::make_unique<MeshInstance>(part.mesh, part.name), true);
  node->set_transform(m);
  node->set_gi_mode(GiMode::Static);
  for (int s = 0; s < node->surface_count(); ++s) {
    const auto imported = std::size_t(s) < part.materials.size() ? part.materials[std::size_t(s)] : nullptr;
    // Only the cover takes a leather colour. The pages pass -1 and so share one converted material
    // across books.
    const bool cover = imported && ends_with(imported->resource_name(), "_cover");
    node->set_surface_override_material(s, asset_material(imported, cover ? leather : -1));
  }
  return box.size;
}

// A quarter turn lays each book flat, and the next one starts at its measured height plus 1.5 mm.
// Sine and cosine of the index vary the angle and position without using the random generator.
// Starting at 4 with scale 0.78, the scales are 0.78, 0.754 and 0.728 and the leathers 4, 1 and 3.
void StudyFurnishings::stack_books(const std::vector<const ModelPart*>& books, Node3D& parent, const Vec3& at, float yaw,
                                   int start, int count, float scale) {
  const int n = int(books.size());
  Vec3 point = at;
  for (int k = 0; k < count; ++k) {
    const Vec3 size = book(*books[std::size_t((start + k) % n)], parent, point, yaw + 0.1f * std::sin(4.8f * k), kPiF / 2,
                           scale - 0.026f * k, (start + 2 * k) % 5);
    point.y += size.y + 0.0015f;
    point.x += 0.008f * std::cos(4.8f * k);
  }
}

// Both parts get the same transform, so the dropper stays fitted in its bottle.
void StudyFurnishings::bottle(Node3D& parent, const Vec3& at, float yaw) {
  const Transform3D t = pose(at + Vec3(0.085f, 0, 0), Vec3(0, yaw, 0), 0.85f);
  place("chemistry_set", parent, t, "chemistry_set_bottle_dark_e");
  place("chemistry_set", parent, t, "chemistry_set_bottle_dark_e_dropper");
}

void StudyFurnishings::hang_chandelier(const Vec3& t) {
  const ModelParts& m = model("Chandelier_01");
  if (m.empty()) return;
  // Whatever hangs below the fixture's origin ends no lower than 2.015 m.
  const float top = dimensions_.y - 0.2f;
  // With a ceiling at 2.67 the fixture hangs from 2.47, leaving 0.455 m. A model 1 m tall is
  // scaled to 0.455, while one under about 0.73 m keeps 0.62.
  const float scale = std::min(0.62f, (top - 2.015f) / std::max(m.bounds.size.y, 1e-6f));
  prop("Chandelier_01", *room_, t + Vec3(0, top, 0), 0.29f, scale);
}

// The paper is cached by index, so a plate that appears on both the desk and the wall has its
// picture made once and shares one material.
MeshInstance* StudyFurnishings::plate(Node3D& parent, const Vec3& at, const Vec2& size, const Vec3& rotation, int index) {
  // A reference into the cache, so the assignment below stores the new material there.
  auto& paper = plates_[index];
  if (!paper) {
    paper = surface(color_from_rgb24(0xede1c7), 0.91f);
    set(*paper, "diffuse_map", std::shared_ptr<Texture>(StudyPatina::plate(index)));
  }
  MeshInstance* node = quad(parent, size, pose(at, rotation, 1.0f), paper);
  node->set_name("OrlemundPlate" + std::to_string(index));
  return node;
}

// Hangs one framed and three pinned sheets on the entry wall, 13 to 27 mm in front of the facade
// at z = 0.005.
void StudyFurnishings::hang_plates() {
  Node3D& room = *room_;
  const Vec3 f(-2.08f, 1.88f, 0.024f);
  prop("fancy_picture_frame_01", room, f, 0.0f, 0.9f, "fancy_picture_frame_01");
  plate(room, f + Vec3(0, 0, 0.008f), Vec2(0.476f, 0.352f), Vec3(0.0f), 0);
  auto brass = surface(color_from_rgb24(0x92703b), 0.48f, 0.65f);
  auto wax = surface(color_from_rgb24(0x832c27), 0.73f);
  struct Pinned {
    int index;
    Vec3 centre;
    Vec2 size;
    float tilt;
  };
  for (const Pinned& p : {Pinned{1, Vec3(-1.55f, 1.95f, 0.018f), Vec2(0.308f, 0.225f), -0.12f},
                          Pinned{2, Vec3(-1.49f, 1.65f, 0.02f), Vec2(0.332f, 0.246f), 0.08f},
                          Pinned{3, Vec3(-1.11f, 1.8f, 0.022f), Vec2(0.302f, 0.224f), 0.16f}}) {
    // Pins and seal are children of the sheet and are placed in its plane, so they tilt with it.
    // On the first sheet the pins sit at x = 0.144 either way and y = 0.1025, 1 cm in from the
    // edges.
    MeshInstance* sheet = plate(room, p.centre, p.size, Vec3(0, 0, p.tilt), p.index);
    const float w = p.size.x, h = p.size.y;
    for (float side : {-1.0f, 1.0f}) {
      MeshInstance* pin = Geometry::mesh(*sheet, Geometry::sphere(8), brass, Vec3(side * (w / 2 - 0.01f), h / 2 - 0.01f, 0.003f));
      pin->set_name("Pin");
      pin->set_scale(Vec3(0.004f, 0.004f, 0.002f));
    }
    MeshInstance* seal = Geometry::mesh(*sheet, Geometry::sphere(10), wax, Vec3(0.32f * w, -0.31f * h, 0.003f));
    seal->set_name("Seal");
    seal->set_scale(Vec3(0.01f, 0.009f, 0.003f));
  }
}

void StudyFurnishings::build_rug(const Vec3& t) {
  auto wool = surface(Color(1, 1, 1), 0.94f);
  weather(*wool, {{"wear_strength", 0.35f}, {"roughness_floor", 0.94f}, {"diffuse_map", std::shared_ptr<Texture>(StudyPatina::rug())}});
  // The carpet normal map is optional; without it the rug keeps only its colour and wear.
  if (auto normal = texture(assets_ + "/textures/dirty_carpet/nor_gl.jpg", extra_textures_)) {
    set(*wool, "normal_map", std::shared_ptr<Texture>(normal));
    set(*wool, "normal_strength", 0.45f);
  }
  // Face up, the texture's top edge toward -z.
  MeshInstance* rug = quad(*room_, Vec2(2.45f, 1.85f), pose(t + Vec3(0, 0.005f, 0), Vec3(-kPiF / 2, 0, 0), 1.0f), wool);
  rug->set_name("PersianRug");
  rug->set_gi_mode(GiMode::Static);

  primitives::BoxShape yarn;
  yarn.size = Vec3(0.0064f, 0.0024f, 0.052f);
  // One instanced mesh draws the 184 yarns, 92 along each long edge, about 27 mm apart.
  auto mm = std::make_shared<MultiMesh>();
  mm->set_mesh(primitives::box(yarn));
  mm->set_instance_count(184);
  // A separate generator, so changes to the shelves leave the fringe as it is.
  Rng rng(814);
  for (int i = 0; i < 184; ++i) {
    const float e = i < 92 ? -1.0f : 1.0f;
    const float x = -1.217f + 2.434f * float(i % 92) / 91.0f;
    const float turn = float(rng.randf_range(-0.32, 0.32));
    const float stretch = float(rng.randf_range(0.61, 1.36));
    const float offset = float(rng.randf_range(-0.009, 0.007));
    // No yarn comes nearer the entry wall than 0.043 m.
    const Vec3 at(x, 0.004f, std::max(e * (0.94f + offset), 0.043f - t.z));
    // The limit matters only for a table near the door. At t.z = 2.38 it is -2.337 and has no
    // effect; at 0.95 it is -0.907, so yarns due at about -0.94 are pulled in to it.
    mm->set_instance_transform(i, Transform3D(Basis::from_euler(Vec3(0, turn, 0)) * Basis::from_scale(Vec3(1, 1, stretch)), at));
  }
  auto* fringe = room_->make_child<MultiMeshInstance>(mm, "RugFringe");
  // The yarn positions are relative to the table's floor point, as the limit above assumes.
  fringe->set_position(t);
  fringe->set_material_override(surface(color_from_rgb24(0x877457), 0.97f));
  fringe->set_cast_shadow(ShadowCasting::Off);
}

// For models that come without a flame of their own: adds a small stretched sphere and then a
// candle at the same point. The position is in room coordinates, since the sphere hangs directly
// under the room. The last argument is false, as in place, where a flame mesh already exists.
void StudyFurnishings::add_taper_glow(const Vec3& at, float energy) {
  auto glow = glass_material({{"flame", true}, {"fixture_color", Vec4(1.0f, 0.55f, 0.21f, 2.2f)}});
  flames_.push_back(glow);
  MeshInstance* flame = Geometry::mesh(*room_, Geometry::sphere(12), glow, at);
  flame->set_name("TaperGlow");
  flame->set_scale(Vec3(0.005f, 0.013f, 0.005f));
  flame->set_cast_shadow(ShadowCasting::Off);
  flame->set_gi_mode(GiMode::Disabled);
  candle(at, energy, false);
}

}  // namespace orv::shell
