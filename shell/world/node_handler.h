#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/task.h"
#include "shell/world/asset.h"
#include "shell/core/thing_handler.h"

namespace orv {
class CollisionObject;
}

namespace orv::shell {

// The handler of kind "node": shapes, text, pictures and models.
class NodeHandler : public ThingHandler {
 public:
  static constexpr std::int64_t MAX_IMAGE_BYTES = 20000000;
  static constexpr int MAX_IMAGE_SIDE = 8192;

  // `host` is the node whose tree holds the room and the hub link (the
  // scene of things); with `wait_for_support` a new rigid thing is held
  // still while the room says dropped things must wait for support (the app
  // toolkit's handler leaves that to the room's app drops).
  explicit NodeHandler(const Node* host = nullptr, bool wait_for_support = true)
      : host_(host), _wait_for_support(wait_for_support) {}
  bool wait_for_support() const { return _wait_for_support; }

  std::unique_ptr<Node3D> create(const HubThing& thing, const Transform3D& room_pose) override {
    return create(thing, room_pose, nullptr, false);
  }
  std::unique_ptr<Node3D> create_model(const HubThing& thing, const Transform3D& room_pose,
                                       std::shared_ptr<const Asset> asset) override {
    return create(thing, room_pose, std::move(asset), false);
  }
  // A model thing is built from its loaded asset, or, with `pending_model`,
  // built to receive it later.
  std::unique_ptr<Node3D> create(const HubThing& thing, const Transform3D& room_pose,
                                 std::shared_ptr<const Asset> asset, bool pending_model = false);
  // Applies "text", "material" and "hidden"; always true.
  bool update(Node3D* node, const ThingFields& changes) override;

  // A "/packs/" path as an address on the hub's HTTP side, as
  // `Link::asset_url` makes it.
  static std::string asset_url(const std::string& url, const std::string& hub_url);
  // Why an app may not have the asset at `url` fetched, or "" when it may:
  // an app reaches only the hub's own HTTP side, so an address that would
  // be fetched (http or https, once `asset_url` made it absolute) must have
  // the scheme, host and port of the hub's HTTP side and no user part.
  // Anything that is no such address is fetched by no one and passes.
  static std::string off_hub(const std::string& url, const std::string& hub_url);

  // Why a picture did not show: the put's fixed failure text, and what is
  // known beyond it (empty when nothing more is).
  struct ImageFailure {
    std::string error;
    std::string detail;
  };
  // Downloads the picture of an image shape with the time left before
  // `deadline` and shows it on `node`. An empty error on success. The
  // request lives under `host`.
  static Task<ImageFailure> load_image(Node* host, Node3D* node, ThingShape shape, std::int64_t deadline,
                                       std::string hub_url);

 private:
  // Pauses a new rigid body for the room when the room asks for it.
  void hold_for_support(CollisionObject* body, const HubThing& thing) const;

  const Node* host_;
  bool _wait_for_support;
};

}  // namespace orv::shell
