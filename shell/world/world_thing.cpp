/*
 * Builds the scene node for a thing's record and keeps its look, size and content current
 * afterwards. make chooses the physics body, adds the hit shape and the visual or model, then
 * paints, then scales, because the later steps act on children that must already exist. Pictures,
 * models and texts that come later enter through set_image, install_model and set_text. These find
 * the children by the names HitShape, Mesh, Label and Model, and the last paint settings and the
 * grab scale are read back from the node's metadata. Apart from the nodes there is only a table of
 * weakly held materials shared by things that look alike.
 */
#include "shell/world/world_thing.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/math/color.h"
#include "engine/math/color_names.h"
#include "engine/physics/collision_object.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/tween.h"
#include "engine/render/image.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/render/primitives.h"
#include "engine/render/shape_meshes.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/text_label.h"
#include "shell/core/zmp.h"

namespace orv::shell {

namespace {

// Side in metres for a shape whose record gives no size, and for the placeholder box of a model.
constexpr float kDefaultSide = 0.2f;
// paint dereferences the parsed value unchecked, so this text has to stay a valid hex colour.
constexpr const char* kDefaultColor = "3ac8ef";

// A missing key, a value that is no string and a text that is no colour all end in the fallback,
// so callers cannot tell them apart.
Color color_or(const Record& settings, const char* key, const Color& fallback) {
  if (!rec::is_string(settings, key)) return fallback;
  auto c = color_from_html(settings[key].get_ref<const std::string&>());
  return c ? *c : fallback;
}

// A colour text that reads as none shows its default; the line tells
// whoever wrote it which field of which thing was not read.
void warn_unread_colours(const Node3D* node, const Record& settings) {
  for (const char* key : {"color", "emission"}) {
    if (!rec::is_string(settings, key)) continue;
    const std::string& text = settings[key].get_ref<const std::string&>();
    if (color_from_html(text)) continue;
    // make_body stores the id before the first paint; a node without a string id gets the same
    // line without the name in front.
    const Record id = node->get_meta("thing_id", Record());
    const std::string who = id.is_string() ? "thing " + log::escape(id.get_ref<const std::string&>()) + ": " : "";
    log::warn("%smaterial.%s \"%s\" is no colour (hex or a colour name); its default is shown", who.c_str(), key,
              log::escape(text).c_str());
  }
}

// Things that look alike share one material, so the renderer sees one
// material (and can draw them together) instead of one per thing. Nothing
// changes a painted material in place: a fade works on a copy, and a new
// look paints a material of its own.
struct Look {
  Color color;
  const Texture* picture;
  bool emission;
  Color emission_color;
  bool operator==(const Look&) const = default;
};

struct LookHash {
  // The emission flag takes the lowest bit after doubling, so two looks that differ only in it get
  // different hashes. A field added to Look has to be mixed in here as well.
  std::size_t operator()(const Look& l) const {
    std::size_t h = std::hash<const void*>()(l.picture);
    for (float f : {l.color.r, l.color.g, l.color.b, l.color.a, l.emission_color.r, l.emission_color.g,
                    l.emission_color.b, l.emission_color.a})
      h = h * 1000003u ^ std::hash<float>()(f);
    return h * 2u + (l.emission ? 1u : 0u);
  }
};

// Held weakly: a look nobody paints any more goes with its last thing. A
// live entry holds its picture, so a picture's address is never reused
// under a live key.
std::shared_ptr<StandardMaterial> shared_look(const Look& look, const std::shared_ptr<Texture>& picture) {
  static std::unordered_map<Look, std::weak_ptr<StandardMaterial>, LookHash> looks;
  // An entry whose material has gone falls through to the code below, which builds a new one and
  // stores it under the same key.
  if (auto it = looks.find(look); it != looks.end())
    if (auto live = it->second.lock()) return live;
  // Dead entries are swept only on a miss with more than 256 looks in the table. Live ones stay,
  // so 256 is no upper limit.
  if (looks.size() > 256) std::erase_if(looks, [](const auto& entry) { return entry.second.expired(); });
  auto mat = std::make_shared<StandardMaterial>();
  mat->albedo_color = look.color;
  if (look.color.a < 1.0f) mat->transparency = Transparency::Alpha;
  // A picture is shown with its own colours, unlit and from both sides, and may have see-through
  // pixels even when the look's colour is opaque.
  if (picture) {
    mat->albedo_texture = picture;
    mat->shading = ShadingMode::Unshaded;
    mat->cull = CullMode::Disabled;
    mat->transparency = Transparency::Alpha;
  }
  if (look.emission) {
    mat->emission_enabled = true;
    mat->emission = look.emission_color;
  }
  looks[look] = mat;
  return mat;
}

void for_each_visual(Node* root, const std::function<void(GeometryInstance*)>& fn) {
  if (auto* g = dynamic_cast<GeometryInstance*>(root)) fn(g);
  root->walk_descendants([&](Node* n) {
    if (auto* g = dynamic_cast<GeometryInstance*>(n)) fn(g);
    return true;
  });
}

}  // namespace

DynamicBody::DynamicBody(std::string name) : RigidBody(std::move(name)) {
  set_continuous_collision(true);
  (void)set_bounce(WorldThing::DYNAMIC_BOUNCE);  // a constant in range
}

// A missing or unknown physics text becomes an Area, which is not moved by physics. Layer, mask
// and metadata are set the same way for every kind of body at the end.
std::unique_ptr<CollisionObject> WorldThing::make_body(const HubThing& thing) {
  const std::string physics = thing.fields.physics.value_or("none");
  std::unique_ptr<CollisionObject> body;
  if (physics == "static") {
    body = std::make_unique<StaticBody>("Thing");
  } else if (physics == "dynamic") {
    auto rigid = std::make_unique<DynamicBody>("Thing");
    // A missing mass counts as 1 kg. The test is written as not greater than zero so that NaN
    // fails it too; infinity is caught by isfinite.
    const double mass = thing.mass.value_or(1.0);
    // Records made by apps skip the hub's checks; the body needs a real mass.
    if (!(mass > 0.0) || !std::isfinite(mass)) {
      log::warn("thing %s: mass %g is not a positive number; it weighs 1 kg", log::escape(thing.id).c_str(), mass);
      (void)rigid->set_mass(1.0f);
    } else if (rigid->set_mass(float(mass)) != Error::Ok) {
      log::warn("thing %s: mass %g is out of range; it weighs 1 kg", log::escape(thing.id).c_str(), mass);
      (void)rigid->set_mass(1.0f);
    }
    body = std::move(rigid);
  } else if (physics == "kinematic") {
    body = std::make_unique<KinematicBody>("Thing");
  } else {
    body = std::make_unique<Area>("Thing");
  }
  body->set_collision_layer(THINGS_LAYER);
  // Real bodies collide with layer bits 1 and 2, a mask of 3. The Area for other physics texts
  // gets 0 and looks for nothing itself.
  body->set_collision_mask(physics == "static" || physics == "dynamic" || physics == "kinematic" ? ROOM_AND_THINGS : 0);
  body->set_meta("thing_id", thing.id);
  body->set_meta("hand_grabbable", true);
  return body;
}

// Needs thing.shape to be set, which make checks first. False comes only from a model that could
// not be installed; the other shapes always succeed.
bool WorldThing::build_shape(CollisionObject* body, const HubThing& thing, std::shared_ptr<const Asset> asset,
                             bool pending_model) {
  const ThingShape& shape = *thing.shape;
  const ShapeType type = shape.type;
  const Vec3 s = shape.size.value_or(Vec3(kDefaultSide));
  std::shared_ptr<Mesh> mesh;
  Shape hit;
  switch (type) {
    case ShapeType::Box:
      hit = Shape::box(s);
      mesh = shape_meshes::box(s);
      break;
    case ShapeType::Sphere:
      // The x side is the diameter and y and z are not used: a size of 0.2 gives a radius of 0.1.
      hit = Shape::sphere(s.x / 2);
      mesh = shape_meshes::sphere(s.x / 2);
      break;
    case ShapeType::Cylinder: {
      hit = Shape::cylinder(s.x / 2, s.y);
      mesh = shape_meshes::cylinder(s.x / 2, s.y);
      break;
    }
    case ShapeType::Capsule: {
      // The height is never less than the diameter: x 0.3 with y 0.1 gives radius 0.15 and height
      // 0.3.
      const float height = std::max(s.y, s.x);
      hit = Shape::capsule(s.x / 2, height);
      mesh = shape_meshes::capsule(s.x / 2, height);
      break;
    }
    case ShapeType::Image: {
      // Sized by set_image once the picture has arrived.
      const float width = float(shape.width);
      hit = Shape::box(Vec3(width, width, IMAGE_DEPTH));
      mesh = primitives::quad(primitives::QuadShape{Vec2(width, width)});
      break;
    }
    case ShapeType::Model:
      // Replaced by the model's first hull when the model is installed.
      hit = Shape::box(Vec3(kDefaultSide));
      break;
    // Only a start value: set_text at the end of this method replaces it with the measured size.
    case ShapeType::Text: hit = Shape::box(Vec3(0.02f, 0.08f, 0.03f)); break;
  }
  // set_image, install_model, set_text and bounds look the collider up by this name.
  body->add_shape(hit)->set_name("HitShape");
  if (shape.primitive()) body->set_meta("primitive_width", double(std::max({s.x, s.y, s.z})));
  if (mesh) body->add_child(std::make_unique<MeshInstance>(mesh, "Mesh"));
  if (type == ShapeType::Model) {
    // Kept on the node because a model that arrives later is tinted without the thing's record at
    // hand.
    if (shape.tint_material) body->set_meta("tint_material", *shape.tint_material);
    if (pending_model) {
      // Until its model arrives the thing is on no layer and does not fall. install_model changes
      // neither setting, so restoring them is left to its caller.
      body->set_collision_layer(0);
      if (auto* rigid = dynamic_cast<RigidBody*>(body)) rigid->set_freeze(true);
      return true;
    }
    return install_model(body, std::move(asset), shape.normalize);
  }
  if (type == ShapeType::Text) {
    auto label = std::make_unique<TextLabel>("Label");
    label->set_font_size(48);
    // Metres per font pixel: the default height 0.08 over 48 pixels is about 0.00167, which makes
    // one font height 0.08 m.
    label->set_pixel_size(float(shape.height.value_or(0.08) / 48.0));
    body->add_child(std::move(label));
    set_text(body, shape.text);
  }
  return true;
}

// Takes back the grabbable flag that make_body set and switches the collider off. It has to run
// before paint, which recognises an orb by its halo and then leaves its material alone.
void WorldThing::apply_build_status(CollisionObject* body) {
  if (auto* hit = dynamic_cast<CollisionShape*>(body->find_child("HitShape"))) hit->set_disabled(true);
  body->set_meta("hand_grabbable", false);
  if (auto* label = dynamic_cast<TextLabel*>(body->find_child("Label"))) {
    label->set_billboard(BillboardMode::Enabled);
    label->set_outline_size(BUILD_OUTLINE);
    return;
  }
  auto* visual = dynamic_cast<MeshInstance*>(body->find_child("Mesh"));
  // Other meshes stay as they are and are painted like any thing.
  if (visual && visual->mesh() && visual->mesh()->primitive() == "sphere") make_build_orb(body, visual);
}

// Null when the record has no shape or when a model that is not pending cannot be installed.
std::unique_ptr<CollisionObject> WorldThing::make(const HubThing& thing, std::shared_ptr<const Asset> model_asset,
                                                  bool pending_model) {
  if (!thing.shape) return nullptr;
  std::unique_ptr<CollisionObject> body = make_body(thing);
  if (!build_shape(body.get(), thing, std::move(model_asset), pending_model)) return nullptr;
  const std::optional<ThingMaterial>& material = thing.fields.material;
  if (material && material->build_status) apply_build_status(body.get());
  // A model without a material record keeps its own look.
  if (!thing.has_shape(ShapeType::Model) || material) paint(body.get(), material ? material->record : Record::object());
  // Comes last because it rescales the children that exist now. A pending model has none yet, but
  // the stored scale is applied by install_model.
  set_grab_scale(body.get(), float(thing.scale.value_or(1.0)));
  return body;
}

// Takes one of four ways: tint an installed model, fade out a finished build, leave an orb as it
// is, or put one shared material on all visuals.
void WorldThing::paint(Node3D* node, const Record& settings) {
  // A picture or a model that arrives paints the same record again: only
  // a record painted first says what it could not read.
  const bool fresh = !node->has_meta("material_settings") || node->get_meta("material_settings") != settings;
  // Stored before any early return, so that set_image and install_model can repeat the latest
  // paint. The comparison above needs the old value and must stay ahead of this.
  node->set_meta("material_settings", settings);
  // A model has materials of its own, so one of them is tinted instead of covering all surfaces
  // with one material.
  if (model_asset(node)) {
    if (fresh) warn_unread_colours(node, settings);
    tint_model(node, settings);
    return;
  }
  const bool build_status = rec::get_bool(settings, "build_status", false);
  // Tested before the halo check, so an orb can fade as well. Outside the tree there is no tween
  // to run, and the code goes on without a fade.
  if (build_status && rec::get_number(settings, "opacity", 1.0) == 0.0 && node->is_inside_tree()) {
    fade_out(node);
    return;
  }
  // The orb keeps its glow.
  if (build_status && node->get_node("Mesh/Halo")) return;
  auto* picture_mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh"));
  std::shared_ptr<Texture> picture = picture_texture(picture_mesh);
  if (fresh) warn_unread_colours(node, settings);
  // White leaves a picture's own colours unchanged. Opacity multiplies the alpha of the colour:
  // 0.5 at opacity 0.5 gives 0.25.
  Color color = color_or(settings, "color", picture ? Color(1, 1, 1, 1) : *Color::from_hex(kDefaultColor));
  color.a *= float(rec::get_number(settings, "opacity", 1.0));
  // The key alone counts: an unreadable emission text switches emission on with black. Without the
  // key a fixed Color() goes into the look, so such looks still compare equal.
  const bool emission = rec::has(settings, "emission");
  const std::shared_ptr<StandardMaterial> mat =
      shared_look(Look{color, picture.get(), emission, emission ? color_or(settings, "emission", Color(0, 0, 0, 1)) : Color()},
                  picture);
  for_each_visual(node, [&](GeometryInstance* g) {
    if (auto* label = dynamic_cast<TextLabel*>(g)) {
      // A label takes its colour directly instead of through the material. Its outline keeps its
      // own colour and follows only in alpha.
      label->set_modulate(color);
      Color outline = label->outline_modulate();
      outline.a = color.a;
      label->set_outline_modulate(outline);
    } else {
      g->set_material_override(mat);
    }
  });
}

// Reads the mesh's own material, where set_image puts the texture, and not the override that paint
// lays over it. A mesh with any other number of surfaces than one counts as having no picture.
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
  // Shared pointers, because the tween's callback uses both lists after this method has returned.
  auto faded = std::make_shared<std::vector<Faded>>();
  auto labels = std::make_shared<std::vector<std::pair<Ref<TextLabel>, Color>>>();
  for_each_visual(node, [&](GeometryInstance* g) {
    if (auto* label = dynamic_cast<TextLabel*>(g)) {
      labels->emplace_back(Ref<TextLabel>(label), label->modulate());
      return;
    }
    auto fade_copy = [&](const std::shared_ptr<Material>& m) -> std::shared_ptr<Material> {
      auto sm = std::dynamic_pointer_cast<StandardMaterial>(m);
      // A visual with no material, or with one of another kind, fades on a new default material.
      auto copy = sm ? std::static_pointer_cast<StandardMaterial>(sm->duplicate()) : std::make_shared<StandardMaterial>();
      copy->transparency = Transparency::Alpha;
      faded->push_back({copy, copy->albedo_color.a});
      return copy;
    };
    auto* mesh = dynamic_cast<MeshInstance*>(g);
    // An override covers the whole visual, so one copy of it is enough. Otherwise each surface of
    // a mesh gets its own copy and the surfaces keep their different looks.
    if (g->material_override() || !mesh) {
      g->set_material_override(fade_copy(g->material_override()));
    } else {
      for (int i = 0; i < mesh->surface_count(); ++i)
        mesh->set_surface_override_material(i, fade_copy(mesh->active_material(i)));  // i < surface_count()
    }
  });
  Ref<Tween> tween = node->tree()->create_tween(node);
  tween->tween_method(
      [faded, labels](double t) {
        // Each visual fades from its own starting alpha: 0.8 at t 0.25 becomes 0.6.
        for (auto& f : *faded) f.material->albedo_color.a = f.alpha * float(1.0 - t);
        for (auto& [label, start] : *labels) {
          // The label may have been deleted while the fade runs.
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
  // The record's tint_material wins. Without one, a model with a single material uses that, and a
  // model with several is left untouched, as it is for an index out of range.
  std::int64_t index = -1;
  if (node->has_meta("tint_material")) index = rec::as_whole(node->get_meta("tint_material")).value_or(-1);
  else if (materials.size() == 1) index = 0;
  if (index < 0 || index >= static_cast<std::int64_t>(materials.size())) return;
  const std::shared_ptr<StandardMaterial>& own = materials[static_cast<std::size_t>(index)];
  // Turns true below only if the settings have a color and some surface uses the chosen material.
  node->set_meta("model_tinted", false);
  const Color tint = color_or(settings, "color", Color(1, 1, 1, 1));
  const double opacity = rec::get_number(settings, "opacity", 1.0);
  const bool white = tint.r == 1.0f && tint.g == 1.0f && tint.b == 1.0f && tint.a == 1.0f;
  std::shared_ptr<StandardMaterial> copy;
  // With white, full opacity and no emission the copy stays null, and the loop below sets that
  // null in place of an earlier tint.
  if (!white || opacity != 1.0 || rec::has(settings, "emission")) {
    copy = std::static_pointer_cast<StandardMaterial>(own->duplicate());
    // Multiplies from the asset's own colour, so painting again does not add up: own red 0.8 with
    // tint 0.5 is 0.4 each time. The asset's material is shared by other things and must not be
    // changed itself.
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
      // Compares with the mesh's own material, not the override, so surfaces tinted before are
      // found again.
      if (mesh->mesh()->surface_material(i) != own) continue;
      mesh->set_surface_override_material(i, copy);  // i < surface_count()
      node->set_meta("model_tinted", has_color);
    }
    return true;
  });
}

void WorldThing::set_image(Node3D* node, const Image& image, float width) {
  // An empty image would divide by zero below; a width that is zero, negative or NaN is turned
  // away too.
  if (image.is_empty() || !(width > 0.0f)) return;
  // 1600 by 900 pixels at width 0.4 gives a height of 0.225.
  const Vec2 size(width, width * float(image.height()) / float(image.width()));
  auto texture = Texture2D::from_image(image);
  auto base = std::make_shared<StandardMaterial>();
  base->albedo_texture = texture;
  auto quad = primitives::quad(primitives::QuadShape{size}, base);
  // Mesh and shape are replaced but the nodes' transforms are kept, so a grab scale set earlier
  // still holds.
  if (auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh"))) mesh->set_mesh(quad);
  if (auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape")))
    hit->set_shape(Shape::box(Vec3(size.x, size.y, IMAGE_DEPTH)));
  node->set_meta("image_texture", Record::array({image.width(), image.height()}));
  // Has to follow set_mesh, because paint looks for the picture in the new mesh and builds the
  // visible material from it.
  paint(node, node->get_meta("material_settings", Record::object()));
}

// Also null while a model is pending. paint then takes its ordinary way and keeps the settings for
// install_model to apply.
std::shared_ptr<const Asset> WorldThing::model_asset(const Node3D* node) {
  auto* root = dynamic_cast<ModelRoot*>(node->find_child("Model"));
  return root ? root->asset() : nullptr;
}

void WorldThing::play_first_animation(Node3D* scene, const Asset& asset) {
  auto* player = dynamic_cast<AnimationPlayer*>(scene->find_child("AnimationPlayer"));
  if (!player || asset.scene->animation_names.empty()) return;
  // A copy, since the handler below runs long after this call.
  const std::string first = asset.scene->animation_names.front();
  if (player->play(first) != Error::Ok) return;
  // Round and round: a model's own animation is what it does while it stands there.
  player->animation_finished.connect(player, [player, first](const std::string&) { (void)player->play(first); });
}

// All checks come before the first change, so false leaves the node as it was. At least one hull
// is required.
bool WorldThing::install_model(Node3D* node, std::shared_ptr<const Asset> asset, bool normalize) {
  if (!asset || !asset->scene || asset->hulls.empty()) return false;
  std::unique_ptr<Node3D> scene = asset->scene->instance("Scene");
  if (!scene) return false;
  // Hulls and bounds are in the unit frame. A normalised model stands in it;
  // one of its own size keeps its frame and its colliders leave the unit one.
  const Transform3D model_frame = normalize ? asset->normalization : Transform3D();
  // If normalization shrinks by 10, a model that keeps its own size needs its hulls enlarged by
  // 10, which is what the inverse does.
  const Transform3D collider_frame = normalize ? Transform3D() : asset->normalization.affine_inverse();
  // set_grab_scale reaches only children present when it is called, so the new ones take on the
  // current scale here.
  const float scale = grab_scale(node);
  play_first_animation(scene.get(), *asset);
  auto root = std::make_unique<ModelRoot>(asset);
  root->set_transform(model_frame.scaled(Vec3(scale)));
  root->add_child(std::move(scene));
  node->add_child(std::move(root));
  auto* body = dynamic_cast<CollisionObject*>(node);
  auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"));
  // The first hull reuses HitShape and the rest are added: three hulls give HitShape, Hull1 and
  // Hull2. A node that is no collision body can take only the first.
  for (std::size_t i = 0; i < asset->hulls.size(); ++i) {
    const Shape hull = Shape::convex_hull(asset->hulls[i]);
    CollisionShape* collider = hit;
    if (i > 0 || !collider) {
      if (!body) break;
      collider = body->add_shape(hull);
      collider->set_name("Hull" + std::to_string(i));
    }
    collider->set_shape(hull);
    collider->set_transform(collider_frame.scaled(Vec3(scale)));
  }
  const Aabb box = asset->bounds.transformed(collider_frame);
  // Stored without the grab scale, which bounds multiplies in when asked.
  node->set_meta("model_asset", true);
  node->set_meta("model_bounds", Record::array({box.position.x, box.position.y, box.position.z, box.size.x, box.size.y,
                                                box.size.z}));
  // Applies settings that were painted before the model was there.
  if (node->has_meta("material_settings")) paint(node, node->get_meta("material_settings"));
  return true;
}

void WorldThing::make_build_orb(Node3D* node, GeometryInstance* visual) {
  if (!node || !visual) return;
  auto glow = std::make_shared<StandardMaterial>();
  glow->transparency = Transparency::Alpha;
  glow->emission_enabled = true;
  glow->emission = Color(1, 1, 1, 1);
  glow->emission_energy = ORB_EMISSION_ENERGY;
  visual->set_material_override(glow);
  visual->set_cast_shadow(ShadowCasting::Off);

  // A soft round glow behind the orb: white, fading out to its half width.
  constexpr int kSide = 64;
  Image gradient(kSide, kSide, ImageFormat::RGBA8);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Distance of the pixel's centre from the middle, 1 at the half width. Halfway out the alpha
      // is 0.56 * 0.5 = 0.28; in the corners r is about 1.39 and the clamp makes it 0.
      const float r = glm::length(Vec2(x + 0.5f, y + 0.5f) - Vec2(kSide * 0.5f)) / (kSide * 0.5f);
      (void)gradient.set_pixel(x, y, Color(1, 1, 1, HALO_ALPHA * std::max(0.0f, 1.0f - r)));
    }
  auto halo_material = std::make_shared<StandardMaterial>();
  halo_material->shading = ShadingMode::Unshaded;
  halo_material->transparency = Transparency::Alpha;
  halo_material->billboard = BillboardMode::Enabled;
  // Lets the halo shrink and grow with the orb although it turns to the viewer.
  halo_material->billboard_keep_scale = true;
  halo_material->albedo_texture = Texture2D::from_image(std::move(gradient));
  auto halo = std::make_unique<MeshInstance>(primitives::quad(primitives::QuadShape{Vec2(HALO_SIDE)}), "Halo");
  halo->set_material_override(halo_material);
  halo->set_cast_shadow(ShadowCasting::Off);
  // As a child of the visual it follows the orb's scale and its fade, and paint finds it as
  // Mesh/Halo.
  visual->add_child(std::move(halo));

  // The pulse starts once, when the node first becomes ready, and breathes
  // for as long as the orb lives (a grab scale of its thing is kept).
  Ref<GeometryInstance> orb(visual);
  // Holds the visual through a Ref, since the ready signal or a tween step may come after the
  // visual has gone.
  auto pulse = [orb] {
    GeometryInstance* v = orb.get();
    if (!v || !v->tree()) return;
    Ref<Tween> tween = v->tree()->create_tween(v);
    tween->set_loops(0).set_trans(Trans::Sine).set_ease(Ease::InOut);
    auto at = [orb](double factor) {
      GeometryInstance* o = orb.get();
      if (!o) return;
      const auto* owner = dynamic_cast<const Node3D*>(o->parent());
      // set_scale replaces the whole scale, so the parent's grab scale is multiplied in at each
      // step: 0.88 at grab scale 2 is 1.76.
      o->set_scale(Vec3(float(factor) * (owner ? grab_scale(owner) : 1.0f)));
    };
    // Down to 0.88 and back in 1.3 s each, so a cycle of 2.6 s ends where the next begins.
    tween->tween_value<double>(1.0, PULSE_SCALE, PULSE_SECONDS, [at](const double& f) { at(f); });
    tween->tween_value<double>(PULSE_SCALE, 1.0, PULSE_SECONDS, [at](const double& f) { at(f); });
  };
  // A node that is ready already would not send the signal in time, so its pulse starts at once.
  if (node->is_ready()) pulse();
  else node->ready.connect_once(visual, pulse);
}

void WorldThing::set_text(Node3D* node, const std::string& text) {
  auto* label = dynamic_cast<TextLabel*>(node->find_child("Label"));
  auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"));
  if (!label) return;
  // The text goes in before the size is read, as the box is made from the measured text. A very
  // short text still gets a box 0.02 wide and one font height tall.
  label->set_text(text);
  const float px = label->pixel_size();
  const Vec2 measured = label->size();  // metres at the label's pixel size
  // The grab scale lives in the collider's transform, not in its size.
  if (hit) hit->set_shape(Shape::box(Vec3(std::max(0.02f, measured.x), std::max(48.0f * px, measured.y), 0.03f)));
}

// A missing or non-numeric entry counts as 1.
float WorldThing::grab_scale(const Node3D* node) {
  Record v = node->get_meta("grab_scale", 1.0);
  return v.is_number() ? float(rec::to_double(v)) : 1.0f;
}

// The value is absolute, not a factor on the present scale: going from 2 to 3 multiplies the
// children by 1.5. Zero, negative and NaN values change nothing. The body itself is never scaled,
// only its children.
void WorldThing::set_grab_scale(Node3D* node, float value) {
  const float current = grab_scale(node);
  if (std::abs(value - current) < 1e-6f || !(value > 0.0f)) return;
  const float ratio = value / current;
  for (Node* c : node->children()) {
    auto* c3 = dynamic_cast<Node3D*>(c);
    if (!c3 || c3->is_queued_for_deletion()) continue;
    Transform3D t = c3->transform();
    // The origin grows too, so the children keep their arrangement around the body.
    c3->set_transform(Transform3D(t.basis.scaled(Vec3(ratio)), t.origin * ratio));
  }
  node->set_meta("grab_scale", double(value));
}

// Tries a model's stored bounds, then a box collider, then the mesh for round shapes. The last two
// get the grab scale from the child's transform, the first by multiplying. With none of them the
// box is empty.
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
  // Takes half sides: a box of 0.2 reaches 0.1 each way before the transform.
  if (s.kind == ShapeKind::Box) return Aabb::from_center(Vec3(0), s.size * 0.5f).transformed(hit->transform());
  if (auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh")); mesh && mesh->mesh())
    return mesh->mesh()->aabb().transformed(mesh->transform());
  return Aabb();
}

void WorldThing::pause_for_room(RigidBody* body, bool paused) { RoomHolds::pause_for_room(body, paused); }

void WorldThing::hold_restored(RigidBody* body) { RoomHolds::hold_restored(body); }

// A plain node with no collider, so it cannot be hit.
std::unique_ptr<Node3D> WorldThing::make_loading_marker(const std::string& id) {
  auto marker = std::make_unique<Node3D>("ModelLoading");
  marker->set_meta("model_loading", id);
  auto* orb = marker->add_child(
      std::make_unique<MeshInstance>(primitives::sphere(primitives::SphereShape{0.027f, 0.054f, 32, 16}), "Mesh"));
  // The marker is not ready yet, so the pulse waits for its ready signal.
  make_build_orb(marker.get(), orb);
  return marker;
}

}  // namespace orv::shell
