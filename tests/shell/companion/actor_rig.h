#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/assets/gltf_importer.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "scripts/companion_avatar/companion_avatar_model.h"
#include "shell/companion/companion_actor.h"
#include "shell/companion/pipsel_flight.h"

namespace orv::test {

// A companion actor made as the companion makes it, from the package's
// figure (at the size asked for), in a bare tree on a manual clock, with a
// camera 2 m in front of it at eye height looking at it.
struct ActorRig {
  explicit ActorRig(bool hovering, avatar::FigureScale scale = {}, bool start = true) {
    RenderServer::of(tree).main_viewport()->set_size(Vec2i(800, 600));
    camera = tree.root()->make_child<Camera>("Camera");
    camera->set_transform(Transform3D::looking_at_from(Vec3(0.0f, 1.5f, 2.0f), Vec3(0.0f, 1.2f, 0.0f)));
    camera->make_current();
    std::string why;
    EXPECT_EQ(import_gltf(avatar::companion_avatar_vrm(scale), asset, &why), Error::Ok) << why;
    auto a = std::make_unique<shell::CompanionActor>();
    a->set_model(a->add_child(asset.instance("Tavelle")));
    if (hovering) a->set_flight(std::make_unique<shell::PipselFlight>());
    pending = std::move(a);
    if (start) this->start();
  }
  void start() { actor = tree.root()->add_child(std::move(pending)); }
  void frames(int n, double ms = 1000.0 / 60.0) { tree.step_frames(n, ms); }
  MeshInstance* face() const { return dynamic_cast<MeshInstance*>(actor->model()->find_descendant("Face")); }
  float face_weight(const char* shape) const { return face()->blend_shape_value(face()->find_blend_shape_by_name(shape)); }

  SceneTree tree{std::make_unique<ManualClock>()};
  Camera* camera = nullptr;
  ModelAsset asset;
  std::unique_ptr<shell::CompanionActor> pending;
  shell::CompanionActor* actor = nullptr;
};

}  // namespace orv::test
