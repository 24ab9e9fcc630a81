#pragma once

#include <memory>
#include <string>

#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/physics/collision_object.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_thing.h"
#include "shell/core/room_holds.h"
#include "shell/world/asset.h"

namespace orv {
class GeometryInstance;
class Image;
class MeshInstance;
class Texture;
}

namespace orv::shell {

// The rigid body of a "dynamic" node thing: continuous collision detection
// on, so that a tossed thing does not pass through the room.
class DynamicBody : public RigidBody {
 public:
  explicit DynamicBody(std::string name = "Thing");
};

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
  // The build orb: its glow, its halo and its pulse.
  static constexpr float ORB_EMISSION_ENERGY = 0.45f;
  static constexpr float HALO_SIDE = 0.16f;
  static constexpr float HALO_ALPHA = 0.56f;
  static constexpr float PULSE_SCALE = 0.88f;
  static constexpr double PULSE_SECONDS = 1.3;
  // The outline of a build-status label, in pixels.
  static constexpr int BUILD_OUTLINE = 6;

  // The body of the thing, or null when it cannot be built. A model thing
  // needs its asset, unless `pending_model` builds it to receive one later.
  static std::unique_ptr<CollisionObject> make(const HubThing& thing, std::shared_ptr<const Asset> model_asset = nullptr,
                                               bool pending_model = false);
  static void paint(Node3D* node, const Record& settings);
  static void set_text(Node3D* node, const std::string& text);
  // Shows a decoded picture `width` metres wide, its height by the aspect.
  static void set_image(Node3D* node, const Image& image, float width);
  // Puts the model into the thing ("Model", with the asset's hulls as its
  // colliders); false when it cannot. A model with animations plays its
  // first one, over and over.
  static bool install_model(Node3D* node, std::shared_ptr<const Asset> asset, bool normalize = false);
  // The asset of an installed model, or null.
  static std::shared_ptr<const Asset> model_asset(const Node3D* node);
  // Turns a sphere visual into the glowing orb that stands for something
  // being built: white glow, a halo facing the viewer, an endless pulse.
  static void make_build_orb(Node3D* node, GeometryInstance* visual);
  static float grab_scale(const Node3D* node);
  static void set_grab_scale(Node3D* node, float value);
  // The box of the thing in its own frame: a model's bounds times its grab
  // scale, else its hit box or its mesh box.
  static Aabb bounds(const Node3D* node);
  static void pause_for_room(RigidBody* body, bool paused);
  static void hold_restored(RigidBody* body);
  // The build orb shown while a model loads: "ModelLoading" with its "Mesh".
  static std::unique_ptr<Node3D> make_loading_marker(const std::string& id);

 private:
  static std::unique_ptr<CollisionObject> make_body(const HubThing& thing);
  static bool build_shape(CollisionObject* body, const HubThing& thing, std::shared_ptr<const Asset> asset,
                          bool pending_model);
  static void apply_build_status(CollisionObject* body);
  static void tint_model(Node3D* node, const Record& settings);
  static void fade_out(Node3D* node);
  static void play_first_animation(Node3D* scene, const Asset& asset);
  static std::shared_ptr<Texture> picture_texture(const MeshInstance* mesh);
};

// The visual root of a model thing: holds the shared asset it shows, so the
// asset lives exactly as long as some thing shows it.
class ModelRoot : public Node3D {
 public:
  explicit ModelRoot(std::shared_ptr<const Asset> asset) : Node3D("Model"), asset_(std::move(asset)) {}
  const std::shared_ptr<const Asset>& asset() const { return asset_; }

 private:
  std::shared_ptr<const Asset> asset_;
};

}  // namespace orv::shell
