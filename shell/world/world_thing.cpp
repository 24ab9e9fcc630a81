#include "shell/world/world_thing.h"

#include <algorithm>
#include <cmath>

#include "engine/math/color.h"
#include "engine/physics/collision_object.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/core/zmp.h"

namespace orv::shell {

namespace {

constexpr float kDefaultSide = 0.2f;
constexpr const char* kDefaultColor = "3ac8ef";

Vec3 shape_size(const Record& shape) {
  const Record* size = rec::find(shape, "size");
  if (size && ZMP::tuple(*size, 3, true)) return ZMP::vec(*size);
  return Vec3(kDefaultSide);
}

Color color_or(const Record& settings, const char* key, const Color& fallback) {
  if (!rec::is_string(settings, key)) return fallback;
  auto c = Color::from_hex(settings[key].get<std::string>());
  return c ? *c : fallback;
}

void for_each_visual(Node* root, const std::function<void(GeometryInstance*)>& fn) {
  if (auto* g = dynamic_cast<GeometryInstance*>(root)) fn(g);
  root->walk_descendants([&](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance*>(n)) fn(g);
    return true;
  });
}

}  // namespace

std::unique_ptr<CollisionObject> WorldThing::make(const Record& thing) {
  const Record* shape = rec::find(thing, "shape");
  if (!shape || !shape->is_object()) return nullptr;
  const std::string type = rec::get_string(*shape, "type");
  const bool primitive = type == "box" || type == "sphere" || type == "cylinder" || type == "capsule";
  if (!primitive && type != "text") return nullptr;

  const std::string physics = rec::get_string(thing, "physics", "none");
  std::unique_ptr<CollisionObject> body;
  if (physics == "static") {
    body = std::make_unique<StaticBody>("Thing");
  } else if (physics == "dynamic") {
    auto rigid = std::make_unique<RigidBody>("Thing");
    double mass = rec::get_number(thing, "mass", 1.0);
    // A mass that is not positive keeps the default kilogram.
    rigid->set_mass(mass > 0.0 ? float(mass) : 1.0f);
    rigid->set_bounce(DYNAMIC_BOUNCE);
    rigid->set_continuous_collision(true);
    body = std::move(rigid);
  } else if (physics == "kinematic") {
    body = std::make_unique<KinematicBody>("Thing");
  } else {
    body = std::make_unique<Area>("Thing");
  }
  body->set_collision_layer(THINGS_LAYER);
  body->set_collision_mask(physics == "static" || physics == "dynamic" || physics == "kinematic" ? ROOM_AND_THINGS : 0);
  body->set_meta("thing_id", rec::get_string(thing, "id"));
  body->set_meta("hand_grabbable", true);

  const Vec3 s = shape_size(*shape);
  std::shared_ptr<Mesh> mesh;
  Shape hit;
  if (type == "box") {
    hit = Shape::box(s);
    mesh = primitives::box(primitives::BoxShape{s});
  } else if (type == "sphere") {
    hit = Shape::sphere(s.x / 2);
    mesh = primitives::sphere(primitives::SphereShape{s.x / 2, s.x, 64, 32});
  } else if (type == "cylinder") {
    hit = Shape::cylinder(s.x / 2, s.y);
    primitives::CylinderShape c;
    c.top_radius = c.bottom_radius = s.x / 2;
    c.height = s.y;
    mesh = primitives::cylinder(c);
  } else if (type == "capsule") {
    const float height = std::max(s.y, s.x);
    hit = Shape::capsule(s.x / 2, height);
    primitives::CapsuleShape c;
    c.radius = s.x / 2;
    c.height = height;
    mesh = primitives::capsule(c);
  } else {
    hit = Shape::box(Vec3(0.02f, 0.08f, 0.03f));
  }
  auto* hit_shape = body->add_shape(hit);
  hit_shape->set_name("HitShape");
  if (primitive) {
    body->set_meta("primitive_width", double(std::max({s.x, s.y, s.z})));
    body->add_child(std::make_unique<MeshInstance>(mesh, "Mesh"));
  } else {
    const double height = rec::get_number(*shape, "height", 0.08);
    auto label = std::make_unique<TextLabel>("Label");
    label->set_font_size(48);
    label->set_pixel_size(float(height / 48.0));
    body->add_child(std::move(label));
    set_text(body.get(), rec::get_string(*shape, "text"));
  }
  const Record* material = rec::find(thing, "material");
  paint(body.get(), material && material->is_object() ? *material : Record::object());
  set_grab_scale(body.get(), float(rec::get_number(thing, "scale", 1.0)));
  return body;
}

void WorldThing::paint(Node3D* node, const Record& settings) {
  node->set_meta("material_settings", settings);
  Color color = color_or(settings, "color", *Color::from_hex(kDefaultColor));
  color.a *= float(rec::get_number(settings, "opacity", 1.0));
  auto mat = std::make_shared<StandardMaterial>();
  mat->albedo_color = color;
  if (color.a < 1.0f) mat->transparency = Transparency::Alpha;
  if (rec::has(settings, "emission")) {
    mat->emission_enabled = true;
    mat->emission = color_or(settings, "emission", Color(0, 0, 0, 1));
  }
  for_each_visual(node, [&](GeometryInstance* g) {
    if (auto* label = dynamic_cast<TextLabel*>(g)) {
      label->set_modulate(color);
      Color outline = label->outline_modulate();
      outline.a = color.a;
      label->set_outline_modulate(outline);
    } else {
      g->set_material_override(mat);
    }
  });
}

void WorldThing::set_text(Node3D* node, const std::string& text) {
  auto* label = dynamic_cast<TextLabel*>(node->find_child("Label"));
  auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"));
  if (!label) return;
  label->set_text(text);
  const float px = label->pixel_size();
  const Vec2 measured = label->size();  // metres at the label's pixel size
  if (hit) {
    const float scale = grab_scale(node);
    hit->set_shape(Shape::box(Vec3(std::max(0.02f, measured.x), std::max(48.0f * px, measured.y), 0.03f) * scale));
  }
}

float WorldThing::grab_scale(const Node3D* node) {
  Record v = node->get_meta("grab_scale", 1.0);
  return v.is_number() ? float(rec::to_double(v)) : 1.0f;
}

void WorldThing::set_grab_scale(Node3D* node, float value) {
  const float current = grab_scale(node);
  if (std::abs(value - current) < 1e-6f || !(value > 0.0f)) return;
  const float ratio = value / current;
  for (Node* c : node->children()) {
    auto* c3 = dynamic_cast<Node3D*>(c);
    if (!c3 || c3->is_queued_for_deletion()) continue;
    Transform3D t = c3->transform();
    c3->set_transform(Transform3D(t.basis.scaled(Vec3(ratio)), t.origin * ratio));
  }
  node->set_meta("grab_scale", double(value));
}

Aabb WorldThing::bounds(const Node3D* node) {
  auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"));
  if (!hit) return Aabb();
  const Shape& s = hit->shape();
  if (s.kind == ShapeKind::Box) return Aabb::from_center(Vec3(0), s.size * 0.5f).transformed(hit->transform());
  if (auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh")); mesh && mesh->mesh())
    return mesh->mesh()->aabb().transformed(mesh->transform());
  return Aabb();
}

void WorldThing::pause_for_room(RigidBody* body, bool paused) {
  if (paused) {
    if (!body->has_meta("room_paused")) body->set_meta("room_paused", body->is_frozen() && body->is_visible());
    body->set_freeze(true);
    return;
  }
  if (!body->has_meta("room_paused")) return;
  const bool was_frozen = rec::as_bool(body->get_meta("room_paused"));
  body->set_freeze(was_frozen || !body->is_visible());
  body->remove_meta("room_paused");
}

void WorldThing::hold_restored(RigidBody* body) {
  body->remove_meta("create_drop");
  body->set_meta("restore_hold", true);
  pause_for_room(body, true);
}

std::unique_ptr<Node3D> WorldThing::make_loading_marker(const std::string& id) {
  auto marker = std::make_unique<Node3D>("ModelLoading");
  marker->set_meta("model_loading", id);
  auto orb = std::make_unique<MeshInstance>(primitives::sphere(primitives::SphereShape{0.027f, 0.054f, 32, 16}), "Mesh");
  auto mat = std::make_shared<StandardMaterial>();
  mat->transparency = Transparency::Alpha;
  mat->emission_enabled = true;
  mat->emission = Color(1, 1, 1, 1);
  mat->emission_energy = 0.45f;
  orb->set_material_override(mat);
  orb->set_cast_shadow(ShadowCasting::Off);
  marker->add_child(std::move(orb));
  return marker;
}

}  // namespace orv::shell
