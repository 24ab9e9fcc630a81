#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/physics/physics_types.h"
#include "engine/scene/node3d.h"
#include "shell/core/room_view.h"
#include "shell/room/mesh/room_mesh_types.h"
#include "shell/room/surfaces.h"

namespace orv {
class CollisionObject;
class GeometryInstance;
class Material;
class StandardMaterial;
}

namespace orv::shell {

class MeshCollision;

// The room frame: this node's transform maps room coordinates (right-handed,
// y up, metres) to the tracking world, and every placed thing hangs below
// its child "Content", so moving the room moves them all at once.
class Room : public Node3D, public RoomView {
 public:
  // Fixed when the room starts.
  enum class Mode { Desktop, Pc, Headset };

  static constexpr const char* SETTINGS = "orvane-reality.cfg";
  static constexpr const char* SAVE_DIR = "room";
  static constexpr const char* QR_TEXT = "orvane-room-1";

  Room();

  RoomState state() const override { return state_; }
  Signal<> floor_changed;

  bool mapping_enabled() const { return mapping_enabled_; }
  // Switches room mapping and stores the choice in the settings file. A
  // settings file that exists but cannot be read, or a failed save, is
  // returned and changes nothing (neither the state nor the file).
  Error set_mapping_enabled(bool on);

  const std::string& room_id() const override { return room_id_; }
  void set_room_id(std::string id) { room_id_ = std::move(id); }
  const std::string& room_prompt() const { return room_prompt_; }
  bool provisional() const { return provisional_; }
  const std::string& method() const { return method_; }
  Mode mode() const { return mode_; }
  bool initialized() const { return initialized_; }

  // The child that parents every placed thing.
  Node3D* content() const { return content_; }

  // Asks for a (re)lock: "auto", "anchor", "qr" or "manual" (anything else
  // acts like "auto" but is remembered as asked). Before the room started,
  // the request is remembered and carried out at the start.
  void lock(const std::string& method = "auto");

  const Node3D& frame_node() const override { return *this; }

  // The room event as the hub receives it.
  Record room_event() const;

  // ---- Surfaces and surface queries (room coordinates) ----------------------------
  Surfaces* surfaces_node() const { return surfaces_; }
  MeshCollision* mesh() const { return mesh_; }
  std::vector<SurfaceFace> surfaces() const override;
  bool surface_frame_fresh() const override;
  MeshHit surface_hit(const Vec3& origin, const Vec3& direction, const std::string& kind,
                      float reach = 10.0f) const override;
  MeshHit support_at(const Vec3& point, const std::string& kind) const;
  // A probe straight down for clear floor: {"ok": false} or {"ok": true, "point", "source"}.
  Record clear_floor_below(const Vec3& origin, float reach) const;
  std::string surface_kind(const CollisionObject* collider, const Vec3& point, const Vec3& normal) const override;
  BodyId mesh_floor_proxy() const;
  bool mesh_collision_live() const override;
  bool mesh_available() const;
  bool has_table() const override;
  static constexpr const char* TABLE_MISS = "No table here - look at the tabletop from a bit closer";
  // Why no table was found, for the wearer.
  std::string table_retry() const;
  // The PC alignment and the touch table setup take presses here; neither
  // runs in this build, so every press goes on to the pointer's targets.
  bool claim_table_select(Hand hand, const Vec3& point, std::int64_t now) override;
  bool wall_probe_pending() const { return false; }
  void set_app_focus(bool focused, bool paused) override;
  // Lays the dim overlay over every visual under "Content" (a frame that
  // lost tracking) and takes it off again at the next lock.
  void dim_content();
  void undim_content();
  bool dimmed() const { return !dimmed_.empty(); }
  const std::shared_ptr<StandardMaterial>& dim_overlay() const { return dim_overlay_; }

  // Installs a measured floor ("tracked_plane", "mesh_patch" or "saved_room").
  void install_floor(const Plane& plane, const std::string& source);

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _physics_process(double delta) override;

 private:
  void deferred_start();
  void lock_frame(const Transform3D& frame, const std::string& method);
  void publish(RoomState next, const std::string& method);
  void enter_session_only();
  void send_room_event();
  void on_hub_connected(const std::string& session, const std::string& room);
  void show_prompt(const std::string& text);
  // Writes the table under the aim into the pointer's talk capture.
  void capture_table_plane();

  RoomState state_ = RoomState::Searching;
  std::string method_;
  std::string requested_ = "auto";
  std::string room_id_ = "home";
  std::string room_prompt_;
  std::string frame_room_;
  bool mapping_enabled_ = true;
  bool initialized_ = false;
  bool provisional_ = false;
  bool mesh_fresh_ = false;
  bool app_focused_ = true;
  bool app_paused_ = false;
  Mode mode_ = Mode::Desktop;
  Node3D* content_ = nullptr;
  Surfaces* surfaces_ = nullptr;
  MeshCollision* mesh_ = nullptr;
  std::shared_ptr<StandardMaterial> dim_overlay_;
  std::vector<std::pair<Ref<GeometryInstance>, std::shared_ptr<Material>>> dimmed_;
};

}  // namespace orv::shell
