#include "shell/world/world_thing.h"

#include "shell/core/room_holds.h"
#include <algorithm>
#include <cmath>

#include "engine/math/color.h"
#include "engine/physics/collision_object.h"
#include "engine/core/scene_tree.h"
#include "engine/core/tween.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/render/primitives.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/core/room_holds.h"
#include "shell/core/zmp.h"

namespace orv::shell {

namespace {

constexpr float kDefaultSide = 0.2f;
constexpr const char* kDefaultColor = "3ac8ef";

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

std::unique_ptr<CollisionObject> WorldThing::make(const HubThing& thing, std::shared_ptr<const ModelAsset> model_asset,
                                                  bool pending_model) {
  if (!thing.shape) return nullptr;
  const ThingShape& shape = *thing.shape;
  const ShapeType type = shape.type;
  const bool primitive = shape.primitive();
  const bool picture = type == ShapeType::Image;
  const bool model = type == ShapeType::Model;

  const std::string physics = thing.fields.physics.value_or("none");
  std::unique_ptr<CollisionObject> body;
  if (physics == "static") {
    body = std::make_unique<StaticBody>("Thing");
  } else if (physics == "dynamic") {
    auto rigid = std::make_unique<RigidBody>("Thing");
    double mass = thing.mass.value_or(1.0);
    // A mass that is not positive keeps the default kilogram.
    (void)rigid->set_mass(mass > 0.0 ? float(mass) : 1.0f);  // refused (infinite): the default stays
    (void)rigid->set_bounce(DYNAMIC_BOUNCE);
    rigid->set_continuous_collision(true);
    body = std::move(rigid);
  } else if (physics == "kinematic") {
    body = std::make_unique<KinematicBody>("Thing");
  } else {
    body = std::make_unique<Area>("Thing");
  }
  body->set_collision_layer(THINGS_LAYER);
  body->set_collision_mask(physics == "static" || physics == "dynamic" || physics == "kinematic" ? ROOM_AND_THINGS : 0);
  body->set_meta("thing_id", thing.id);
  body->set_meta("hand_grabbable", true);

  const Vec3 s = shape.size.value_or(Vec3(kDefaultSide));
  std::shared_ptr<Mesh> mesh;
  Shape hit;
  if (type == ShapeType::Box) {
    hit = Shape::box(s);
    mesh = primitives::box(primitives::BoxShape{s});
  } else if (type == ShapeType::Sphere) {
    hit = Shape::sphere(s.x / 2);
    mesh = primitives::sphere(primitives::SphereShape{s.x / 2, s.x, 64, 32});
  } else if (type == ShapeType::Cylinder) {
    hit = Shape::cylinder(s.x / 2, s.y);
    primitives::CylinderShape c;
    c.top_radius = c.bottom_radius = s.x / 2;
    c.height = s.y;
    mesh = primitives::cylinder(c);
  } else if (type == ShapeType::Capsule) {
    const float height = std::max(s.y, s.x);
    hit = Shape::capsule(s.x / 2, height);
    primitives::CapsuleShape c;
    c.radius = s.x / 2;
    c.height = height;
    mesh = primitives::capsule(c);
  } else if (picture) {
    // Sized by set_image once the picture has arrived.
    const float width = float(shape.width);
    hit = Shape::box(Vec3(width, width, IMAGE_DEPTH));
    mesh = primitives::quad(primitives::QuadShape{Vec2(width, width)});
  } else if (model) {
    // Replaced by the model's box when the model is installed.
    hit = Shape::box(Vec3(kDefaultSide));
  } else {
    hit = Shape::box(Vec3(0.02f, 0.08f, 0.03f));
  }
  auto* hit_shape = body->add_shape(hit);
  hit_shape->set_name("HitShape");
  if (primitive) {
    body->set_meta("primitive_width", double(std::max({s.x, s.y, s.z})));
    body->add_child(std::make_unique<MeshInstance>(mesh, "Mesh"));
  } else if (picture) {
    body->add_child(std::make_unique<MeshInstance>(mesh, "Mesh"));
  } else if (model) {
    if (shape.tint_material) body->set_meta("tint_material", *shape.tint_material);
    if (pending_model) {
      body->set_collision_layer(0);
      if (auto* rigid = dynamic_cast<RigidBody*>(body.get())) rigid->set_freeze(true);
    } else if (!install_model(body.get(), std::move(model_asset), shape.normalize)) {
      return nullptr;
    }
  } else {
    const double height = shape.height.value_or(0.08);
    auto label = std::make_unique<TextLabel>("Label");
    label->set_font_size(48);
    label->set_pixel_size(float(height / 48.0));
    body->add_child(std::move(label));
    set_text(body.get(), shape.text);
  }
  const std::optional<ThingMaterial>& material = thing.fields.material;
  // A model without a material record keeps its own look.
  if (!model || material) paint(body.get(), material ? material->record : Record::object());
  set_grab_scale(body.get(), float(thing.scale.value_or(1.0)));
  return body;
}

void WorldThing::paint(Node3D* node, const Record& settings) {
  node->set_meta("material_settings", settings);
  if (model_asset(node)) {
    tint_model(node, settings);
    return;
  }
  const bool build_status = rec::get_bool(settings, "build_status", false);
  if (build_status && rec::get_number(settings, "opacity", 1.0) == 0.0 && node->is_inside_tree()) {
    fade_out(node);
    return;
  }
  Color color = color_or(settings, "color", *Color::from_hex(kDefaultColor));
  auto* picture_mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh"));
  std::shared_ptr<Texture> picture = picture_texture(picture_mesh);
  if (picture) color = color_or(settings, "color", Color(1, 1, 1, 1));
  color.a *= float(rec::get_number(settings, "opacity", 1.0));
  auto mat = std::make_shared<StandardMaterial>();
  mat->albedo_color = color;
  if (color.a < 1.0f) mat->transparency = Transparency::Alpha;
  if (picture) {
    mat->albedo_texture = picture;
    mat->shading = ShadingMode::Unshaded;
    mat->cull = CullMode::Disabled;
    mat->transparency = Transparency::Alpha;
  }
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

std::shared_ptr<Texture> WorldThing::picture_texture(const MeshInstance* mesh) {
  if (!mesh || !mesh->mesh() || mesh->mesh()->surface_count() != 1) return nullptr;
  auto base = std::dynamic_pointer_cast<StandardMaterial>(mesh->mesh()->surface_material(0));
  return base ? base->albedo_texture : nullptr;
}

void WorldThing::fade_out(Node3D* node) {
  // Every visual fades on a copy of its material, so shared materials (a
  // model's, the marker's) are left as they were.
  struct Faded {
    std::shared_ptr<StandardMaterial> material;
    float alpha;
  };
  auto faded = std::make_shared<std::vector<Faded>>();
  auto labels = std::make_shared<std::vector<std::pair<Ref<TextLabel>, Color>>>();
  for_each_visual(node, [&](GeometryInstance* g) {
    if (auto* label = dynamic_cast<TextLabel*>(g)) {
      labels->emplace_back(Ref<TextLabel>(label), label->modulate());
      return;
    }
    auto fade_copy = [&](const std::shared_ptr<Material>& m) -> std::shared_ptr<Material> {
      auto sm = std::dynamic_pointer_cast<StandardMaterial>(m);
      auto copy = sm ? std::static_pointer_cast<StandardMaterial>(sm->duplicate()) : std::make_shared<StandardMaterial>();
      copy->transparency = Transparency::Alpha;
      faded->push_back({copy, copy->albedo_color.a});
      return copy;
    };
    auto* mesh = dynamic_cast<MeshInstance*>(g);
    if (g->material_override() || !mesh) {
      g->set_material_override(fade_copy(g->material_override()));
    } else {
      for (int i = 0; i < mesh->surface_count(); ++i)
        (void)mesh->set_surface_override_material(i, fade_copy(mesh->active_material(i)));  // i < surface_count()
    }
  });
  Ref<Tween> tween = node->tree()->create_tween(node);
  tween->tween_method(
      [faded, labels](double t) {
        for (auto& f : *faded) f.material->albedo_color.a = f.alpha * float(1.0 - t);
        for (auto& [label, start] : *labels) {
          if (!label) continue;
          Color c = start;
          c.a = start.a * float(1.0 - t);
          label->set_modulate(c);
          Color outline = label->outline_modulate();
          outline.a = c.a;
          label->set_outline_modulate(outline);
        }
      },
      FADE_SECONDS);
}

void WorldThing::tint_model(Node3D* node, const Record& settings) {
  auto* root = dynamic_cast<ModelRoot*>(node->find_child("Model"));
  if (!root || !root->asset()) return;
  const auto& materials = root->asset()->materials;
  std::int64_t index = -1;
  if (node->has_meta("tint_material")) index = rec::as_whole(node->get_meta("tint_material")).value_or(-1);
  else if (materials.size() == 1) index = 0;
  if (index < 0 || index >= static_cast<std::int64_t>(materials.size())) return;
  const std::shared_ptr<StandardMaterial>& own = materials[static_cast<std::size_t>(index)];
  node->set_meta("model_tinted", false);
  const Color tint = color_or(settings, "color", Color(1, 1, 1, 1));
  const double opacity = rec::get_number(settings, "opacity", 1.0);
  const bool white = tint.r == 1.0f && tint.g == 1.0f && tint.b == 1.0f && tint.a == 1.0f;
  std::shared_ptr<StandardMaterial> copy;
  if (!white || opacity != 1.0 || rec::has(settings, "emission")) {
    copy = std::static_pointer_cast<StandardMaterial>(own->duplicate());
    copy->albedo_color = Color(own->albedo_color.r * tint.r, own->albedo_color.g * tint.g,
                               own->albedo_color.b * tint.b, own->albedo_color.a * tint.a * float(opacity));
    if (opacity < 1.0) copy->transparency = Transparency::Alpha;
    if (rec::has(settings, "emission")) {
      copy->emission_enabled = true;
      copy->emission = color_or(settings, "emission", Color(0, 0, 0, 1));
    }
  }
  const bool has_color = rec::has(settings, "color");
  root->walk_descendants([&](Node* n) {
    auto* mesh = dynamic_cast<MeshInstance*>(n);
    if (!mesh || !mesh->mesh()) return true;
    for (int i = 0; i < mesh->surface_count(); ++i) {
      if (mesh->mesh()->surface_material(i) != own) continue;
      (void)mesh->set_surface_override_material(i, copy);  // i < surface_count()
      node->set_meta("model_tinted", has_color);
    }
    return true;
  });
}

void WorldThing::set_image(Node3D* node, const Image& image, float width) {
  if (image.is_empty() || !(width > 0.0f)) return;
  const Vec2 size(width, width * float(image.height()) / float(image.width()));
  auto texture = Texture2D::from_image(image);
  auto base = std::make_shared<StandardMaterial>();
  base->albedo_texture = texture;
  auto quad = primitives::quad(primitives::QuadShape{size}, base);
  if (auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh"))) mesh->set_mesh(quad);
  if (auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape")))
    hit->set_shape(Shape::box(Vec3(size.x, size.y, IMAGE_DEPTH)));
  node->set_meta("image_texture", Record::array({image.width(), image.height()}));
  paint(node, node->get_meta("material_settings", Record::object()));
}

std::shared_ptr<const ModelAsset> WorldThing::model_asset(const Node3D* node) {
  auto* root = dynamic_cast<ModelRoot*>(node->find_child("Model"));
  return root ? root->asset() : nullptr;
}

bool WorldThing::install_model(Node3D* node, std::shared_ptr<const ModelAsset> asset, bool normalize) {
  if (!asset || !asset->has_geometry) return false;
  std::unique_ptr<Node3D> scene = asset->instance("Scene");
  if (!scene) return false;
  // The unit frame: longest side 1 m, the centre of the base at the origin.
  const Aabb own = asset->bounds;
  const float longest = own.longest_axis_size();
  const float unit = longest > 0.0f ? 1.0f / longest : 1.0f;
  const Vec3 base(own.center().x, own.position.y, own.center().z);
  const Transform3D normalization(Basis::from_scale(Vec3(unit)), -base * unit);
  const Transform3D model_frame = normalize ? normalization : Transform3D();
  const Aabb box = own.transformed(model_frame);
  const float scale = grab_scale(node);
  auto scaled = [scale](const Transform3D& t) { return Transform3D(t.basis.scaled(Vec3(scale)), t.origin * scale); };

  auto root = std::make_unique<ModelRoot>(asset);
  root->set_transform(scaled(model_frame));
  root->add_child(std::move(scene));
  node->add_child(std::move(root));
  if (auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"))) {
    hit->set_shape(Shape::box(box.size));
    hit->set_transform(scaled(Transform3D::from_origin(box.center())));
  }
  node->set_meta("model_asset", true);
  node->set_meta("model_bounds", Record::array({box.position.x, box.position.y, box.position.z, box.size.x, box.size.y,
                                                box.size.z}));
  if (node->has_meta("material_settings")) paint(node, node->get_meta("material_settings"));
  return true;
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
  if (Record b = node->get_meta("model_bounds"); b.is_array() && b.size() == 6) {
    const float g = grab_scale(node);
    const Vec3 p(float(rec::to_double(b[0])), float(rec::to_double(b[1])), float(rec::to_double(b[2])));
    const Vec3 s(float(rec::to_double(b[3])), float(rec::to_double(b[4])), float(rec::to_double(b[5])));
    return Aabb(p * g, s * g);
  }
  auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"));
  if (!hit) return Aabb();
  const Shape& s = hit->shape();
  if (s.kind == ShapeKind::Box) return Aabb::from_center(Vec3(0), s.size * 0.5f).transformed(hit->transform());
  if (auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh")); mesh && mesh->mesh())
    return mesh->mesh()->aabb().transformed(mesh->transform());
  return Aabb();
}

void WorldThing::pause_for_room(RigidBody* body, bool paused) { RoomHolds::pause_for_room(body, paused); }

void WorldThing::hold_restored(RigidBody* body) { RoomHolds::hold_restored(body); }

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
