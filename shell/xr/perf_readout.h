#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "shell/core/perf_view.h"
#include "engine/math/vector.h"

namespace orv {
class PerformanceMetrics;
class TextLabel;
class Viewport;
class XRInterface;
class XRTrackedNode;
struct InputEvent;
}  // namespace orv

namespace orv::shell {

class PerfReadout;

// What the readout needs of the home sheet: the sheet is started by the
// readout once it is known whether XR runs, so its performance controls
// always have a readout to drive.
class PerfHome {
 public:
  virtual ~PerfHome() = default;
  // `xr` is null on the desktop.
  virtual void start(XRInterface* xr, PerfReadout* perf) = 0;
};

// A composition layer the runtime composites on top of the rendered views.
// Layer nodes other than the engine's quad layers (which the readout knows
// itself) implement this so the readout can tell how many extra layers the
// compositor is carrying; visibility is the node's own (Node3D).
class XRCompositionLayer {
 public:
  virtual ~XRCompositionLayer() = default;
  virtual bool natively_supported() const = 0;
  virtual bool has_viewport() const = 0;
  virtual bool has_android_surface() const = 0;
};

// The frame-time readout: measures frame times in half-second windows and
// shows them on the desktop overlay, on a label at the right wrist and on
// the home sheet's Tools page; records frame-time traces; owns the display
// settings (wrist frame rate, sharpness = XR render-target scale) and reads
// the runtime's vendor performance counters where they exist.
//
// A plain node of the main scene named "PerfReadout"; while in the tree it
// is the tree's PerfView, which the "perf" op reaches.
class PerfReadout : public Node, public PerfView {
 public:
  static constexpr const char* NODE_NAME = "PerfReadout";
  static constexpr const char* SETTINGS = "orvane-perf.cfg";
  static constexpr const char* SECTION = "display";
  static constexpr int DEFAULT_SHARPNESS = 1;
  static constexpr std::array<const char*, 4> SHARPNESS_NAMES = {"High", "Balanced", "Fast", "Native"};
  static constexpr std::array<double, 4> PROJECTION_SCALES = {1.3, 1.2, 1.1, 1.0};
  // Eye render-target width caps of the advert flavour, pixels.
  static constexpr std::array<int, 4> AD_WIDTHS = {2880, 2688, 2160, 2520};
  static constexpr std::int64_t WINDOW_US = 500000;
  static constexpr int LIVE_LOG_EVERY = 4;
  static constexpr float WRIST_DROP = 0.055f;
  static constexpr const char* MEASURING = "Measuring\u2026";
  static constexpr const char* OFF_TEXT = "Performance readout off";
  static constexpr const char* WRITE_FAILED = "Could not write performance trace: ";
  static constexpr const char* TRACE_HEADER = "frame,frame_ms\n";
  // Traces kept in the user folder: starting a new one removes the oldest
  // beyond this many.
  static constexpr std::size_t TRACES_KEPT = 16;

  PerfReadout();
  ~PerfReadout() override;

  // ---- Wiring by the start-up scene ----------------------------------------
  // The home sheet (optional). When it implements PerfHome it is started by
  // `start_desktop` / `start_xr`.
  Node* home() const { return home_.get(); }
  void set_home(Node* home) { home_ = home; }

  // Keeps the desktop label (shown while the readout is on), moves the home
  // sheet beside this node (keeping its local transform) and starts it
  // without XR. The desktop counts as always focused.
  void start_desktop(TextLabel* label);
  // Keeps the interface and the right controller, takes the runtime's
  // performance counters when offered, creates the wrist label under the
  // tracking origin (the parent of `menu`, else of `right`), starts the home
  // sheet with the interface and follows the session's focus.
  void start_xr(XRInterface* xr, Node* menu, XRTrackedNode* right);

  // ---- Capture -------------------------------------------------------------
  // {"ok", "msg"}: msg names the trace file (its name, not its local path).
  Record toggle_capture();
  // Starts or stops a trace and switches the readout with it (the "perf" op).
  Record set_capture(bool active) override;

  // ---- Readout and settings ------------------------------------------------
  void toggle_readout();
  // Save first; the setting changes only when the save succeeded.
  Error set_show_fps(bool value);
  // InvalidParameter outside 0..3 (nothing saved).
  Error set_sharpness(std::int64_t choice);
  Error cycle_sharpness();

  double projection_scale() const;
  // The requested scale, or less so that an eye target `width` pixels wide
  // at scale `current` does not grow beyond `cap` pixels.
  static double ad_scale(double width, double current, double requested, double cap = 2520.0);
  void apply_projection_scale(XRInterface* xr);
  // "%dx%d" of the render target, "0x0" without an initialised interface.
  std::string target_size_text() const;

  bool readout_enabled() const { return show_fps_ || enabled_; }
  std::string readout_text() const { return readout_enabled() ? text_ : OFF_TEXT; }
  void set_tools_visible(bool value);
  std::string tools_readout_text() const { return text_; }

  // ---- State, read back ------------------------------------------------------
  bool show_fps() const { return show_fps_; }
  int sharpness() const { return sharpness_; }
  bool enabled() const { return enabled_; }
  bool capturing() const { return capturing_; }
  bool tools_visible() const { return tools_visible_; }
  bool focused() const { return focused_; }
  const std::string& trace_path() const { return trace_path_; }
  const std::vector<std::int64_t>& intervals() const { return intervals_; }
  const std::string& text() const { return text_; }
  bool measuring() const { return measuring_viewport_; }
  int live_windows() const { return live_windows_; }
  XRInterface* xr() const { return xr_.get(); }
  PerformanceMetrics* metrics_provider() const;
  TextLabel* desktop_label() const { return desktop_.get(); }
  TextLabel* wrist_label() const { return wrist_.get(); }

  // The vendor counters (while captured), render times standing in for the
  // missing CPU and GPU counters, and the display rate with its frame
  // budget. Empty without XR.
  Record sample_metrics() const;
  // Composition layers the compositor carries beside the views; 0 without XR.
  int layer_count() const;
  // Where the wrist label goes, in the space of its parent (the tracking
  // origin); nothing without a tracked wrist or an active controller.
  std::optional<Vec3> wrist_position() const;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;

 private:
  // False only when stopping failed to write the trace.
  bool change_capture(bool active);
  Record capture_answer(bool ok) const;
  bool write_trace();
  void start_trace_file();
  void prune_traces() const;
  // The warning of a trace that could not be written, with the system's reason.
  void warn_trace_failed() const;
  void set_enabled(bool value);
  void refresh_display();
  void reset_window();
  void set_focused(bool value);
  void update_measuring();
  void switch_measuring(bool wanted);
  Error save_settings(bool show_fps, int sharpness) const;
  void load_settings();
  void complete_window(std::int64_t now);
  void on_input(InputEvent& event);
  Viewport* viewport() const;

  Ref<Node> home_;
  bool show_fps_ = false;
  int sharpness_ = DEFAULT_SHARPNESS;
  bool settings_loaded_ = false;
  bool enabled_ = false;
  bool tools_visible_ = false;
  bool capturing_ = false;
  std::string trace_path_;
  std::string trace_error_;
  std::vector<std::int64_t> intervals_;
  bool focused_ = false;
  std::int64_t sample_start_ = 0;
  int frames_ = 0;
  std::int64_t previous_usec_ = -1;
  int live_windows_ = 0;
  std::string text_ = MEASURING;
  bool measuring_viewport_ = false;
  Ref<Viewport> measured_viewport_;
  Ref<XRInterface> xr_;
  PerformanceMetrics* metrics_provider_ = nullptr;
  Ref<TextLabel> desktop_;
  Ref<TextLabel> wrist_;
  Ref<XRTrackedNode> right_;
  Connection input_;
};

}  // namespace orv::shell
