#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/scene/node3d.h"
#include "engine/math/transform.h"
#include "shell/core/room_host.h"

namespace orv {
class XRInterface;
class XROrigin;
class XRCamera;
class XRTrackedNode;
struct InputEvent;
}

namespace orv::shell {

class DesktopRig;
class PerfReadout;
class Bloom;
class HomeSheet;
class StatusPill;
class Riser;
class HandOcclusion;
class ForearmDepth;
class PcvrSmoke;

// The root of the main scene: it decides between an XR start (with
// alpha-blended passthrough where the runtime offers it) and the desktop
// fallback, wires the occlusion nodes, the frame-time readout and the home
// sheet, asks the headset's runtime permissions one at a time, and plays the
// intro once the head pose has settled.
class Bootstrap : public Node3D, public RoomHost {
 public:
  static constexpr const char* SCENE_PERMISSION = "android.permission.SCENE_UNDERSTANDING_COARSE";
  static constexpr const char* SCENE_MESH_PERMISSION = "android.permission.SCENE_UNDERSTANDING_FINE";
  static constexpr const char* MIC_PERMISSION = "android.permission.RECORD_AUDIO";
  static constexpr const char* HAND_PERMISSION = "android.permission.HAND_TRACKING";
  static constexpr const char* EYE_FINE_PERMISSION = "android.permission.EYE_TRACKING_FINE";
  static constexpr const char* EYE_COARSE_PERMISSION = "android.permission.EYE_TRACKING_COARSE";
  static constexpr std::int64_t RISER_SETTLE_MS = 800;
  static constexpr std::int64_t RISER_GIVE_UP_MS = 20000;
  static constexpr const char* PCVR_ERROR =
      "PCVR launch requires an initialized OpenXR session. Connect the headset to WiVRn and retry.";

  Bootstrap();
  ~Bootstrap() override;

  // The permissions asked with XR, in order.
  static const std::vector<std::string>& tracking_permissions();

  // ---- What the room asks of the current scene -----------------------------------
  bool scene_permission_granted() const override;
  bool scene_mesh_permission_granted() const override;
  std::string scene_permission_prompt() const override;
  void request_room_permission() override;
  void show_room_prompt(const std::string& text) override;

  // ---- State read by tests and other parts ----------------------------------------
  XRInterface* xr() const { return xr_; }
  bool desktop_fallback() const { return desktop_; }
  XROrigin* origin() const override { return origin_.get(); }
  XRCamera* head_camera() const;
  DesktopRig* desktop_rig() const;
  PerfReadout* perf() const;
  StatusPill* room_prompt() const;
  const std::string& pending_permission() const { return pending_; }
  const std::set<std::string>& attempted_permissions() const { return attempted_; }
  std::int64_t riser_wait_ms() const { return riser_wait_ms_; }
  Riser* riser() const;
  // The PC headset's health log; null on the desktop and on Android.
  PcvrSmoke* pcvr_smoke() const { return smoke_.get(); }
  // The head pose the intro uses now, when there is one.
  std::optional<Transform3D> intro_head_pose() const;
  void play_intro(const Transform3D& head, bool replay = false);

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _process(double delta) override;

 private:
  bool start_xr();
  void start_desktop();
  void start_health_log();
  bool log_display();
  void refresh_permissions();
  void pump_permissions();
  void on_permission(const std::string& permission, bool allowed);
  bool intro_focused() const;
  void intro_step();
  void pause_intro();
  void on_input(InputEvent& e);

  XRInterface* xr_ = nullptr;
  bool started_ = false;
  bool desktop_ = false;
  bool display_logged_ = false;
  Ref<XROrigin> origin_;
  std::set<std::string> granted_;
  std::set<std::string> attempted_;
  std::string pending_;
  bool pump_queued_ = false;
  Ref<StatusPill> room_prompt_;
  std::int64_t riser_wait_ms_ = 0;
  std::int64_t riser_last_poll_ = -1;
  std::int64_t riser_settle_ = -1;
  Ref<Riser> riser_;
  bool library_pending_ = false;
  Ref<HandOcclusion> hand_occlusion_;
  Ref<ForearmDepth> forearm_depth_;
  // The parts made here, kept by handle rather than found again by name.
  Ref<DesktopRig> desktop_rig_;
  Ref<PerfReadout> perf_;
  Ref<HomeSheet> home_;
  Ref<Bloom> bloom_;
  std::unique_ptr<PcvrSmoke> smoke_;
};

}  // namespace orv::shell
