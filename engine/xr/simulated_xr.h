#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/xr/simulated_layers.h"
#include "engine/xr/simulated_script.h"
#include "engine/xr/xr_hand_mesh.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_spatial.h"
#include "engine/xr/xr_tracker.h"

namespace orv {

class SimulatedSpatial;

// One hand sample: the 26 joints in tracking space.
using SimHandFrame = std::array<XRJoint, kHandJointCount>;

// The next state on the way from `current` to `target`, walking the
// lifecycle a runtime walks (idle, ready, synchronized, visible, focused
// up; focused, visible, synchronized, stopping, idle down; loss pending
// from anywhere, exiting from idle or loss pending). Nothing when the
// target is reached or cannot be reached from here.
std::optional<SessionState> next_session_step(SessionState current, SessionState target);

// An XR runtime without a headset, for the desktop and for tests. Its world
// is driven by a script on the tree's clock, or directly from C++; either
// way trackers change only when the server polls it, once per frame.
//
// The script is a JSON object; every key is optional:
//   "runtime": {"name", "version", "api_version"}
//   "blend_modes": [0, 2], "blend_mode": 0
//   "play_area_modes": ["LOCAL", "LOCAL_FLOOR", "STAGE"], "play_area": "LOCAL_FLOOR",
//   "refuse_play_areas": ["STAGE"]                  requests for these fail
//   "refresh_rate": 90 (0: not known yet), "refresh_rates": [72, 90]
//   "render_target_size": [w, h], "ipd": 0.064, "fov_deg": [left, right, up, down]
//   "devices": {"eyes", "hands", "controllers", "body", "face": bool}
//   "permissions": {"<platform permission>": bool}   true: granted before the
//                   start; false: refused whenever asked (see SimulatedXRConfig)
//   "performance": {"offered", "enabled": bool,
//                   "counters": [{"path", "unit", "flags", "float", "int"}]}
//   "events": [{"at_ms", and one of "session": "focused", "recenter": true,
//               "play_area": "STAGE", "refresh_rate": 72}]
//   "head", "eyes": {"keys": [{"at_ms", pose, "hold"}], "lost": [[from_ms, to_ms]]}
//   "controllers": {"left"|"right": {"profile": "/interaction_profiles/...",
//                   "keys": [{"at_ms", "poses": {"aim": pose, "pinch_pose": pose,
//                   "default": pose}, "trigger", "inputs": {"<input path>": true,
//                   0.7 or [x, y]}, "hold"}], "lost"}}
//   "hands": {"left"|"right": {"source": "unobstructed"|"controller", "hz": 90,
//             "from_ms", "to_ms", "gaps": [[from_ms, to_ms]],
//             "keys": [{"at_ms", "wrist": pose, "finger_gaps": {"index": metres, ...},
//                       "joints": {"thumb_tip": {"position", "rotation", "radius", "flags"}},
//                       "hold"}]}}
//   "body": {"keys": [{"at_ms", "joints": {"left_lower_arm": pose + "flags"}}], "lost"}
//   "face": {"keys": [{"at_ms", "weights": {"jawOpen": 0.4}}]}
//   "spatial": the spatial features and the room (see simulated_spatial_script.cpp):
//              "offered", "label_sets", "anchor_dir", "builtin_anchor_search_ms",
//              "anchor_track_delay_ms", "plane_search_cooldown", "requests",
//              "qr_codes", "anchors", "planes", "scene_mesh"
// A pose is {"position": [x, y, z]} with one of "rotation" [x, y, z, w],
// "euler_deg" [x, y, z] or "look_at" [x, y, z], in tracking space.
// Times count from the moment the script is loaded; a head, eyes or hand
// track with "after_file": "<path>" counts its own from the first poll that
// finds that file, and holds its time 0 until then. Poses move between keys;
// triggers, joint overrides, body joints and face weights hold from key to
// key; so do a controller's physical inputs, path by path. A controller with
// a profile reports its inputs as the actions the server's action map binds
// them to. Hands are sampled at "hz" from "from_ms": a poll that finds a new
// sample delivers it (the hand's pose "default" changes), a poll inside a
// gap finds no tracking data.
//
// The runtime's trackers go by their names (xr_names): a tracker that
// someone else registers under one of them stands in for the runtime's own
// and is driven like it; once it is removed, the runtime registers its own
// again at the next poll.
//
// Tracking follows the session as a runtime's does: head, hands and body
// only while the session runs, eye gaze and controllers only while it is
// focused.
//
// Spatial features: QR codes, planes and submeshes stand in the simulated
// room (scripted over time or placed from C++); anchors persist in a file of
// the configured folder, so a new interface on the same folder finds them
// again; every asynchronous request takes its scripted time on the tree's
// clock and then succeeds, fails, is cancelled, or never finishes. Entities
// are found only while the session runs.
class SimulatedXR : public XRInterface {
 public:
  static constexpr const char* kName = "Simulated";

  explicit SimulatedXR(SimulatedXRConfig config = SimulatedXRConfig());
  ~SimulatedXR() override;

  // ---- XRInterface -------------------------------------------------------
  std::string name() const override { return kName; }
  bool is_initialized() const override { return initialized_; }
  // Registers the trackers the configuration offers; the session starts
  // idle. Unavailable until the interface is registered with a server.
  Error initialize() override;
  void uninitialize() override;
  Record system_info() const override;
  std::string api_version() const override { return config_.api_version; }
  std::vector<EnvironmentBlendMode> supported_environment_blend_modes() const override { return config_.blend_modes; }
  EnvironmentBlendMode environment_blend_mode() const override { return blend_mode_; }
  Error set_environment_blend_mode(EnvironmentBlendMode mode) override;
  std::vector<PlayAreaMode> supported_play_area_modes() const override { return config_.play_area_modes; }
  PlayAreaMode play_area_mode() const override { return play_area_; }
  Error set_play_area_mode(PlayAreaMode mode) override;
  float display_refresh_rate() const override { return refresh_rate_; }
  std::vector<float> available_display_refresh_rates() const override { return config_.refresh_rates; }
  Error set_display_refresh_rate(float hz) override;
  Vec2i recommended_render_target_size() const override { return config_.render_target_size; }
  int view_count() const override { return 2; }
  Transform3D eye_transform(int view) const override;
  ViewFov view_fov(int view) const override;
  PerformanceMetrics* performance_metrics() override;
  XRSpatialEntities* spatial_entities() override;
  XRSpatialAnchors* spatial_anchors() override;
  XRPlaneTrackables* plane_trackables() override;
  XRSceneMeshing* scene_meshing() override;
  // Quad layers, offered unless switched off; they are polled with the trackers.
  XRCompositionLayers* composition_layers() override;
  void process(std::int64_t now_us) override;
  bool hand_tracking_mesh_enabled() const override { return config_.hand_tracking_mesh; }
  XRHandMeshStatus hand_mesh_status(TrackerHand hand) const override;
  const XRHandMeshData* hand_mesh(TrackerHand hand) const override;

  // ---- Script ------------------------------------------------------------
  // Replaces the configuration and every scripted device; devices the script
  // leaves out keep their C++ state. ParseError (with a warning line naming
  // the field) for a bad script, which changes nothing; Unavailable before
  // the interface is registered with a server.
  Error load_script(std::string_view json_text);
  Error load_script_file(const std::string& path);
  bool has_script() const { return script_.has_value(); }
  // Milliseconds since the script was loaded (0 without one).
  double script_time_ms() const;
  const SimulatedXRConfig& config() const { return config_; }

  // ---- Direct control ----------------------------------------------------
  // Each takes effect at the next poll. Setting a device from C++ stops the
  // script from driving that device.
  void request_session_state(SessionState target);
  void request_recenter();
  void set_head_pose(const Transform3D& pose, TrackingConfidence confidence = TrackingConfidence::High);
  void set_head_tracked(bool tracked);
  void set_eye_gaze(const Transform3D& pose);
  void set_eye_gaze_tracked(bool tracked);
  void set_controller_pose(TrackerHand hand, const std::string& pose, const Transform3D& transform);
  void set_controller_trigger(TrackerHand hand, float value);
  void set_controller_active(TrackerHand hand, bool active);
  // The interaction profile the controller reports ("" until set, and then
  // no action inputs). With one, the controller's physical inputs reach its
  // tracker at each focused poll as the actions the server's action map
  // binds them to for that profile and hand ("grip_click", "primary").
  void set_controller_profile(TrackerHand hand, std::string profile);
  // A physical input by its path ("/user/hand/left/input/squeeze/click"): a
  // button, an analogue value or a 2D vector. It holds until set again.
  void set_controller_input(TrackerHand hand, const std::string& path, XRInputValue value);
  void clear_controller_inputs(TrackerHand hand);
  // Delivered as one new sample at the next poll.
  void push_hand_frame(TrackerHand hand, const SimHandFrame& frame);
  void set_hand_lost(TrackerHand hand);
  // Where the hand's joints come from, from its next sample on: seen by the
  // runtime (unobstructed, the default) or inferred from a held controller.
  void set_hand_source(TrackerHand hand, HandTrackingSource source);
  void set_body_joint(BodyJoint joint, const Transform3D& transform, std::uint32_t flags = kJointAllFlags);
  void set_body_tracked(bool tracked);
  void set_face_weight(const std::string& blend_shape, float weight);
  void set_face_tracked(bool tracked);
  // How hand meshes are answered from now on.
  void set_hand_mesh_delivery(SimHandMeshDelivery delivery) { config_.hand_mesh_delivery = delivery; }
  // The runtime changes its own play area or refresh rate (a notice follows).
  void set_runtime_play_area(PlayAreaMode mode);
  void set_runtime_refresh_rate(float hz);
  void set_play_area_refused(PlayAreaMode mode, bool refused);
  // Adds or replaces a counter (by path).
  void set_counter(const PerfCounter& counter);
  // Whether the runtime offers quad layers (it does by default); layers that
  // were added before it stopped offering them stay.
  void set_quad_layers_offered(bool offered) { quad_layers_offered_ = offered; }
  SimulatedLayers& quad_layers() { return *layers_; }

  // ---- The simulated room ------------------------------------------------
  // Items placed from C++ stay where they are put; one with the id of a
  // scripted item replaces it. Changes are seen at the runtime's next search,
  // update or query.
  // Replaces the spatial part of the configuration; while initialised, a
  // new anchor folder is read at once.
  void set_spatial_config(const SimSpatialConfig& spatial);
  void place_qr_code(const std::string& id, const std::string& text, const Transform3D& pose, float size = 0.2f);
  void place_qr_code(const std::string& id, const SimQrCode& code);
  // False for an unknown id.
  bool move_qr_code(const std::string& id, const Transform3D& pose);
  void remove_qr_code(const std::string& id);
  void set_plane(const std::string& id, const SimPlane& plane);
  // The runtime merges plane `id` into `into`; false unless both exist.
  bool merge_plane(const std::string& id, const std::string& into);
  void remove_plane(const std::string& id);
  // Adds or changes a submesh (each call is a new version of it).
  void set_submesh(std::uint64_t id, const SimSubmesh& submesh);
  void remove_submesh(std::uint64_t id);
  // Puts an anchor into the store, as an earlier run would have; written to
  // the anchor folder at once. InvalidParameter unless the uuid is 32
  // lower-case hexadecimal characters and the pose is finite.
  Error add_persisted_anchor(const std::string& uuid, const Transform3D& pose);
  // The store as it stands (uuid -> pose in tracking space).
  const std::map<std::string, Transform3D>& persisted_anchors() const;
  // While false the runtime cannot find or track the anchor of that uuid.
  void set_anchor_localized(const std::string& uuid, bool localized);
  // Asynchronous spatial requests that have not ended.
  std::size_t running_spatial_requests() const;

  // An open hand at `wrist` (tracking space; fingers along -z, back of the
  // hand +y), every joint valid and tracked; `gaps` brings fingertips to
  // that distance from the thumb tip.
  static SimHandFrame open_hand(TrackerHand hand, const Transform3D& wrist, const SimFingerGaps& gaps = sim_rest_gaps());

 private:
  class Metrics;
  struct ManualPose {
    bool tracked = false;
    Transform3D pose;
    TrackingConfidence confidence = TrackingConfidence::High;
  };
  struct ManualController {
    bool active = false;
    std::map<std::string, Transform3D> poses;
    std::optional<float> trigger;
    std::string profile;
    std::map<std::string, XRInputValue, std::less<>> inputs;
  };
  struct HandState {
    HandTrackingSource source = HandTrackingSource::Unobstructed;
    bool lost_requested = false;
    std::optional<SimHandFrame> pending;
    std::int64_t delivered_sample = -1;
  };
  struct ManualBody {
    bool tracked = false;
    std::map<int, XRJoint> joints;
  };
  struct ManualFace {
    bool tracked = false;
    std::map<std::string, float> weights;
  };

  void apply_config();
  void sync_trackers();
  void walk_session(SessionState target);
  void apply_event(const SimEvent& e);
  void publish(std::int64_t t_us);
  void publish_head(std::int64_t t_us, bool running);
  void publish_eyes(std::int64_t t_us, bool focused);
  void publish_controller(int side, std::int64_t t_us, bool focused);
  void publish_hand(int side, std::int64_t t_us, bool running);
  void publish_body(std::int64_t t_us, bool running);
  void publish_face(std::int64_t t_us, bool running);
  void deliver_hand(XRHandTracker* tracker, const SimHandFrame& frame, HandTrackingSource source);
  static void lose_hand(XRHandTracker* tracker);
  void change_play_area(PlayAreaMode mode);
  void change_refresh_rate(float hz);

  SimulatedXRConfig config_;
  bool initialized_ = false;
  EnvironmentBlendMode blend_mode_;
  PlayAreaMode play_area_;
  float refresh_rate_;
  std::vector<std::string> owned_trackers_;

  std::optional<SimScript> script_;
  std::int64_t script_start_us_ = 0;
  std::size_t next_event_ = 0;
  std::uint64_t script_generation_ = 0;

  std::vector<SessionState> session_requests_;
  bool recenter_pending_ = false;
  std::optional<PlayAreaMode> runtime_play_area_;
  std::optional<float> runtime_refresh_rate_;

  ManualPose head_;
  ManualPose eyes_;
  ManualController controllers_[2];
  HandState hands_[2];
  ManualBody body_;
  ManualFace face_;

  mutable std::unique_ptr<XRHandMeshData> hand_meshes_[2];  // made when first asked for
  std::unique_ptr<Metrics> metrics_;
  // What the spatial part sees of this runtime; made before it, gone after it.
  class SpatialHost;
  std::unique_ptr<SpatialHost> spatial_host_;
  std::unique_ptr<SimulatedSpatial> spatial_;
  std::unique_ptr<SimulatedLayers> layers_ = std::make_unique<SimulatedLayers>();
  bool quad_layers_offered_ = true;
};

}  // namespace orv
