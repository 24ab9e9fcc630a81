#pragma once

#include <memory>
#include <string>

#include "engine/assets/model_asset.h"
#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_thing.h"
#include "shell/core/room_holds.h"

namespace orv {
class CollisionObject;
class Image;
class MeshInstance;
class RigidBody;
class Texture;
}

namespace orv::shell {

// Builds the node of a node thing from its record, paints it, scales it for
// grabs and pauses it while the room cannot support it. Stateless: all state
// lives on the node as children and metadata.
class WorldThing {
 public:
  static constexpr const char* APP_DROPS = RoomHolds::APP_DROPS;
  static constexpr float DYNAMIC_BOUNCE = 0.3f;
  static constexpr float IMAGE_DEPTH = 0.012f;
  static constexpr std::uint32_t THINGS_LAYER = 2;
  static constexpr std::uint32_t ROOM_AND_THINGS = 1 | 2;

  static constexpr double FADE_SECONDS = 0.3;

  // The body of the thing, or null when it cannot be built. A model thing
  // needs its asset, unless `pending_model` builds it to receive one later.
  static std::unique_ptr<CollisionObject> make(const HubThing& thing,
                                               std::shared_ptr<const ModelAsset> model_asset = nullptr,
                                               bool pending_model = false);
  static void paint(Node3D* node, const Record& settings);
  static void set_text(Node3D* node, const std::string& text);
  // Shows a decoded picture `width` metres wide, its height by the aspect.
  static void set_image(Node3D* node, const Image& image, float width);
  // Puts the model into the thing ("Model"); false when it cannot.
  static bool install_model(Node3D* node, std::shared_ptr<const ModelAsset> asset, bool normalize = false);
  // The asset of an installed model, or null.
  static std::shared_ptr<const ModelAsset> model_asset(const Node3D* node);
  static float grab_scale(const Node3D* node);
  static void set_grab_scale(Node3D* node, float value);
  // The box of the thing in its own frame: a model's bounds times its grab
  // scale, else its hit box or its mesh box.
  static Aabb bounds(const Node3D* node);
  static void pause_for_room(RigidBody* body, bool paused);
  static void hold_restored(RigidBody* body);
  // The glowing sphere shown while a model loads.
  static std::unique_ptr<Node3D> make_loading_marker(const std::string& id);

 private:
  static void tint_model(Node3D* node, const Record& settings);
  static void fade_out(Node3D* node);
  static std::shared_ptr<Texture> picture_texture(const MeshInstance* mesh);
};

// The visual root of a model thing: holds the shared asset it shows, so the
// asset lives exactly as long as some thing shows it.
class ModelRoot : public Node3D {
 public:
  explicit ModelRoot(std::shared_ptr<const ModelAsset> asset) : Node3D("Model"), asset_(std::move(asset)) {}
  const std::shared_ptr<const ModelAsset>& asset() const { return asset_; }

 private:
  std::shared_ptr<const ModelAsset> asset_;
};

}  // namespace orv::shell
