#pragma once

// The conservatory as its modules see it, until the room itself is built:
// the host's folders and lists, a plant dressing that records what it was
// asked for, and a world the test hands it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/texture.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/modules/conservatory_host.h"
#include "tests/shell/showcase/study_lab/study_room_fixture.h"

namespace orv::test {

class ConservatoryStandIn : public shell::ConservatoryHost {
 public:
  struct PlantCall {
    std::string id;
    Vec3 at;
    float yaw, size;
  };
  ConservatoryStandIn() : ConservatoryHost("MoonlitConservatoryV4") {}
  std::function<void(ConservatoryStandIn&)> world;
  std::vector<PlantCall> plants;
  std::vector<std::string> dressing;  // cloches and plates asked for, in order

  // Library props are "<id>.glb" in the study library; the parts matching
  // `only` ("*suffix" or a whole name) are copied under a group turned,
  // scaled and set on `at` by their joint bounds, as the room does.
  Node3D* _prop(const std::string& id, const Vec3& at, float yaw, const Vec3& size, const std::string& only,
                float pitch, float roll) override {
    const bool glb = id.size() > 4 && id.compare(id.size() - 4, 4, ".glb") == 0;
    Node3D* model = load_glb(fs::join(folders.study_library, glb ? id : id + ".glb"), *this, Vec3(0.0f));
    if (model == nullptr) return nullptr;
    const Basis turn = Basis::from_axis_angle(Vec3(0, 1, 0), yaw) * Basis::from_axis_angle(Vec3(1, 0, 0), pitch) *
                       Basis::from_axis_angle(Vec3(0, 0, 1), roll) * Basis::from_scale(size);
    auto* group = add_child(std::make_unique<Node3D>(glb ? id.substr(0, id.size() - 4) : id), true);
    std::optional<Aabb> bounds;
    copy_parts(*model, *model, *group, Transform3D(turn, Vec3(0.0f)), only, bounds);
    model->free_now();
    if (!bounds) {
      group->free_now();
      return nullptr;
    }
    const Vec3 centre = bounds->position + bounds->size * 0.5f;
    group->set_position(Vec3(at.x - centre.x, at.y - bounds->position.y, at.z - centre.z));
    if (id == "wooden_table_02") {
      // The room's bench material, drawn from the table's own picture.
      auto bench = module_material("showcase/study_lab/shaders/conservatory_table_wood");
      bench->set_parameter("joinery", std::shared_ptr<Texture>(load_texture_cached(fs::join(folders.study_library, "table_joinery.png"))));
      _animated_materials.push_back(bench);
      for (Node* part : group->children())
        if (auto* piece = dynamic_cast<MeshInstance*>(part)) piece->set_material_override(bench);
    }
    if (at.y == 0.0f && id == "wooden_table_02") {
      for (const float sx : {-1.0f, 1.0f})
        for (const float sz : {-1.0f, 1.0f})
          _floor_feet.push_back({group, turn * Vec3(0.486f * sx, 0.0f, 0.271f * sz), Vec2(0.023f) * Vec2(size.x, size.z),
                                 yaw, true});
    }
    return group;
  }
  void _cloche(const Vec3& at, float size, const std::string& species) override {
    dressing.push_back("cloche " + species);
    auto* dome = make_child<Node3D>("ClocheDome");
    dome->set_position(at);
    dome->set_scale(Vec3(size));
  }
  void _plate(const Vec3& at, float yaw, float width, const std::string& illustration) override {
    dressing.push_back("plate " + illustration);
    auto* plate = make_child<Node3D>("HerbariumPlate");
    plate->set_position(at);
    plate->set_rotation(Vec3(0.0f, yaw, 0.0f));
    plate->set_scale(Vec3(width));
  }

  Node3D* _plant(const std::string& id, const Vec3& at, float yaw, float size) override {
    plants.push_back({id, at, yaw, size});
    auto* group = make_child<Node3D>(id);
    group->set_position(at);
    group->set_rotation(Vec3(0.0f, yaw, 0.0f));
    group->set_scale(Vec3(size));
    return group;
  }

 protected:
  void _build_world() override {
    if (world) world(*this);
  }

 private:
  static bool matches(const std::string& name, const std::string& only) {
    if (only.empty()) return true;
    if (only[0] != '*') return name == only;
    const std::string tail = only.substr(1);
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  }
  static void copy_parts(Node3D& model, Node& at, Node3D& group, const Transform3D& turn, const std::string& only,
                         std::optional<Aabb>& bounds) {
    for (Node* child : at.children()) {
      auto* part = dynamic_cast<MeshInstance*>(child);
      if (part != nullptr && part->mesh() && matches(part->name(), only)) {
        Transform3D pose = part->transform();
        for (Node* up = part->parent(); up != nullptr && up != &model; up = up->parent())
          if (auto* n = dynamic_cast<Node3D*>(up)) pose = n->transform() * pose;
        auto* copy = group.add_child(std::make_unique<MeshInstance>(part->mesh(), part->name()));
        copy->set_transform(turn * pose);
        const Aabb box = part->mesh()->aabb().transformed(turn * pose);
        bounds = bounds ? bounds->merge(box) : box;
      }
      copy_parts(model, *child, group, turn, only, bounds);
    }
  }
};

// The stand-in in a fresh tree, its asset folder "conservatory_v2" beside
// the shared props.
struct ConservatoryScene : StudyRoomScene<ConservatoryStandIn> {
  std::string assets = fs::join(fs::parent_dir(shared), "conservatory_v2");
  ConservatoryScene() {
    t.tree().os().set_env("ORVANE_CONSERVATORY_ASSETS", std::nullopt);
    t.tree().os().set_env("ORVANE_STUDY_SHARED_ASSETS", std::nullopt);
    room->_asset_dir = assets;
  }
};

}  // namespace orv::test
