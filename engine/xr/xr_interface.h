#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/error.h"
#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/xr/xr_types.h"

namespace orv {

class XRServer;
class XRSpatialEntities;
class XRSpatialAnchors;
class XRPlaneTrackables;
class XRSceneMeshing;
class XRCompositionLayers;
struct XRHandMeshData;

// Units and flags of a runtime performance counter.
enum class PerfCounterUnit {
  Generic = 0,
  Percentage = 1,
  Milliseconds = 2,
  Bytes = 3,
  Hertz = 4,
};
enum PerfCounterFlags : std::uint32_t {
  kPerfAnyValueValid = 1u << 0,
  kPerfIntValueValid = 1u << 1,
  kPerfFloatValueValid = 1u << 2,
};

struct PerfCounter {
  std::string path;
  PerfCounterUnit unit = PerfCounterUnit::Generic;
  std::uint32_t flags = 0;
  float float_value = 0.0f;
  std::int64_t int_value = 0;
};

// The runtime's vendor performance counters. Counters can be read only
// while a capture runs, and a capture can run only while the runtime has
// the service enabled.
class PerformanceMetrics {
 public:
  virtual ~PerformanceMetrics() = default;
  virtual bool enabled() const = 0;
  virtual bool capturing() const = 0;
  // Unavailable while the service is not enabled.
  virtual Error set_capturing(bool on) = 0;
  // Every counter path the runtime lists, in its order.
  virtual std::vector<std::string> counter_paths() const = 0;
  // Nothing for an unlisted path or while no capture runs.
  virtual std::optional<PerfCounter> query_counter(std::string_view path) const = 0;
};

// Field of view of one view as tangents of its four half-angles (left and
// down are positive numbers measured away from the view axis).
struct ViewFov {
  float tan_left = 1.0f;
  float tan_right = 1.0f;
  float tan_up = 1.0f;
  float tan_down = 1.0f;
};

// One XR runtime the server can drive. The base class owns the session
// state and the notices every runtime reports; a concrete interface talks
// to its runtime and calls the protected notifiers.
class XRInterface : public Object {
 public:
  ~XRInterface() override;

  virtual std::string name() const = 0;
  virtual bool is_initialized() const = 0;
  virtual Error initialize() = 0;
  virtual void uninitialize() = 0;

  // "XRRuntimeName" and "XRRuntimeVersion".
  virtual Record system_info() const = 0;
  std::string runtime_name() const;
  // The API version the runtime speaks, "major.minor.patch".
  virtual std::string api_version() const = 0;

  SessionState session_state() const { return session_state_; }

  virtual std::vector<EnvironmentBlendMode> supported_environment_blend_modes() const = 0;
  virtual EnvironmentBlendMode environment_blend_mode() const = 0;
  // Unavailable for a mode the runtime does not list.
  virtual Error set_environment_blend_mode(EnvironmentBlendMode mode) = 0;

  virtual std::vector<PlayAreaMode> supported_play_area_modes() const = 0;
  virtual PlayAreaMode play_area_mode() const = 0;
  // A request: Unavailable for an unsupported mode, Failed when the runtime
  // refuses; in both cases the mode stays as it was. A change emits
  // `play_area_changed`.
  virtual Error set_play_area_mode(PlayAreaMode mode) = 0;

  // 0 while the runtime has not said.
  virtual float display_refresh_rate() const = 0;
  virtual std::vector<float> available_display_refresh_rates() const = 0;
  virtual Error set_display_refresh_rate(float hz) = 0;

  // Per eye, in pixels: the runtime's recommendation, and that times the
  // render-target scale (rounded), which is what gets rendered.
  virtual Vec2i recommended_render_target_size() const = 0;
  Vec2i render_target_size() const;
  double render_target_scale() const { return render_target_scale_; }
  // InvalidParameter unless finite and above 0.
  Error set_render_target_scale(double scale);

  // What an XR camera needs to draw the views: each eye's transform
  // relative to the head pose (raw, tracking-space metres) and its field
  // of view.
  virtual int view_count() const = 0;
  virtual Transform3D eye_transform(int view) const = 0;
  virtual ViewFov view_fov(int view) const = 0;
  // The view's off-axis projection (OpenGL clip conventions).
  glm::mat4 projection(int view, float near_plane, float far_plane) const;

  // Null when the runtime offers no performance counters.
  virtual PerformanceMetrics* performance_metrics() { return nullptr; }

  // The runtime's spatial features (see xr_spatial.h); each is null when the
  // runtime does not offer it.
  virtual XRSpatialEntities* spatial_entities() { return nullptr; }
  virtual XRSpatialAnchors* spatial_anchors() { return nullptr; }
  virtual XRPlaneTrackables* plane_trackables() { return nullptr; }
  virtual XRSceneMeshing* scene_meshing() { return nullptr; }
  // Quad layers the runtime composites itself (see xr_quad_layer.h); null
  // when it offers none.
  virtual XRCompositionLayers* composition_layers() { return nullptr; }

  // The runtime's own hand meshes (see xr_hand_mesh.h). Whether the
  // platform setting that switches them on is set; the status and, once
  // ready, the data of a hand's mesh (null before).
  virtual bool hand_tracking_mesh_enabled() const { return false; }
  virtual XRHandMeshStatus hand_mesh_status(TrackerHand) const { return XRHandMeshStatus::NotOffered; }
  virtual const XRHandMeshData* hand_mesh(TrackerHand) const { return nullptr; }

  // Called by the server once per frame while initialised, with the tree's
  // monotonic time; the runtime updates its trackers here.
  virtual void process(std::int64_t /*now_us*/) {}

  // The server this interface is registered with, or null.
  XRServer* server() const { return server_; }

  Signal<SessionState> session_state_changed;
  Signal<> session_begun;  // the session became ready and was begun
  Signal<> session_synchronized;
  Signal<> session_visible;
  Signal<> session_focused;
  Signal<> session_stopping;
  Signal<> session_loss_pending;
  Signal<> instance_exiting;
  Signal<> pose_recentered;
  Signal<PlayAreaMode> play_area_changed;
  Signal<float> display_refresh_rate_changed;

 protected:
  // Sets the state and emits `session_state_changed` and the state's own
  // notice. Nothing happens when the state does not change.
  void enter_session_state(SessionState s);

 private:
  friend class XRServer;
  XRServer* server_ = nullptr;
  SessionState session_state_ = SessionState::Unknown;
  double render_target_scale_ = 1.0;
};

}  // namespace orv
