/*
 * Counts frames while the app has focus and something wants the numbers, closes a window once half
 * a second has passed, and turns it into the desktop and wrist texts and into log lines. Frame
 * intervals are kept only during a capture and are written out when it stops or the node leaves
 * the tree. The flags show_fps_, enabled_, tools_visible_ and capturing_, together with focused_,
 * decide whether anything is measured, so the functions that switch them go on to call
 * update_measuring(). Focus starts out false, so no frame counts until one of the start functions
 * has run.
 */
#include "shell/xr/perf_readout.h"

#include <algorithm>
#include <map>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/input/input_state.h"
#include "engine/math/transform.h"
#include "engine/render/material.h"
#include "engine/scene/node3d.h"
#include "engine/scene/text_label.h"
#include "engine/scene/viewport.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_nodes.h"
#include "engine/xr/xr_quad_layer.h"
#include "engine/xr/xr_server.h"
#include "engine/xr/xr_tracker.h"
#include "shell/input/hand_gestures.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list args;
  va_start(args, fmt);
  // vsnprintf returns the length the whole text needs, without its terminator, even when it had to
  // cut it. A 600-character result gives n = 600 while buf holds 511 characters, so a 601-byte
  // string is filled instead and then trimmed to 600.
  const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  // The first vsnprintf used the argument list up; it has to be started again before a second
  // pass.
  va_start(args, fmt);
  std::vsnprintf(out.data(), out.size(), fmt, args);
  va_end(args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The room mesh's one-line status, shown under the frame times; empty
// without a room.
std::string room_mesh_line(const Room* room) { return room ? room->mesh_readout() : std::string(); }

// Zero passes as a reading here, unlike the viewport's render times in sample_metrics(), which
// must be above zero.
bool usable(double v) { return std::isfinite(v) && v >= 0.0; }

// A vendor counter's value as a real, under the runtime's validity flags.
std::optional<double> counter_real(const PerfCounter& c) {
  if (!(c.flags & kPerfAnyValueValid)) return std::nullopt;
  double v;
  // The float wins when both typed flags are set. The general validity flag without either typed
  // one yields nothing.
  if (c.flags & kPerfFloatValueValid)
    v = double(c.float_value);
  else if (c.flags & kPerfIntValueValid)
    v = double(c.int_value);
  else
    return std::nullopt;
  if (!usable(v)) return std::nullopt;
  return v;
}

// Decides which units a counter may report in, and whether its value is stored as a real or as an
// integer.
enum class CounterKind { Milliseconds, Rate, Count };

struct VendorCounter {
  const char* key;
  const char* path;
  CounterKind kind;
};

// sample_metrics() and complete_window() look up "app_cpu_ms" and "app_gpu_ms" by name. A key
// renamed only here would leave them falling back to the viewport's render times with no error.
constexpr std::array<VendorCounter, 4> kVendorCounters = {{
    {"app_cpu_ms", "/perfmetrics_android/app/cpu_frametime", CounterKind::Milliseconds},
    {"app_gpu_ms", "/perfmetrics_android/app/gpu_frametime", CounterKind::Milliseconds},
    {"compositor_fps", "/perfmetrics_android/compositor/frames_per_second", CounterKind::Rate},
    {"compositor_dropped_frames", "/perfmetrics_android/compositor/dropped_frame_count", CounterKind::Count},
}};

// A counter that is not listed, gives no answer, has an unexpected unit or holds no valid value
// leaves its key out of the record. A missing key therefore means no reading, never a reading of
// zero.
void read_vendor_counters(const PerformanceMetrics& pm, Record& out) {
  const std::vector<std::string> listed = pm.counter_paths();
  for (const VendorCounter& vc : kVendorCounters) {
    if (std::find(listed.begin(), listed.end(), vc.path) == listed.end()) continue;
    const std::optional<PerfCounter> c = pm.query_counter(vc.path);
    if (!c) continue;
    switch (vc.kind) {
      case CounterKind::Milliseconds:
        // Inside the switch, continue moves the surrounding loop on to the next counter.
        if (c->unit != PerfCounterUnit::Milliseconds) continue;
        if (auto v = counter_real(*c)) out[vc.key] = *v;
        break;
      case CounterKind::Rate:
        if (c->unit != PerfCounterUnit::Generic && c->unit != PerfCounterUnit::Hertz) continue;
        if (auto v = counter_real(*c)) out[vc.key] = *v;
        break;
      case CounterKind::Count:
        // A count is only meaningful as the runtime's integer.
        if (c->unit != PerfCounterUnit::Generic) continue;
        if (!(c->flags & kPerfAnyValueValid) || !(c->flags & kPerfIntValueValid) || c->int_value < 0) continue;
        out[vc.key] = c->int_value;
        break;
    }
  }
}

std::optional<double> metric(const Record& m, const char* key) {
  const Record* v = rec::find(m, key);
  if (!v || !v->is_number()) return std::nullopt;
  return rec::to_double(*v);
}

std::string ms_or_na(const std::optional<double>& v) { return v ? format("%.3f", *v) : "n/a"; }

// The Unix seconds and monotonic microseconds a trace's name was made of,
// or nothing for any other file. The ".tmp" a trace is written through
// carries its trace's stamp, so one left by a killed run goes with it.
std::optional<std::pair<long long, long long>> trace_stamp(const std::string& name) {
  long long unix_s = 0;
  long long mono_us = 0;
  int used = 0;
  // %n is not counted in sscanf's result, so 2 means both numbers were read.
  // "perf-1700000000-52.csv.tmp" sets used to 22 and leaves ".tmp" as the rest. If ".csv" does not
  // match, used stays 0, the rest is the whole name, and the check below refuses it.
  if (std::sscanf(name.c_str(), "perf-%lld-%lld.csv%n", &unix_s, &mono_us, &used) != 2) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(static_cast<std::size_t>(used));
  if (!rest.empty() && rest != ".tmp") return std::nullopt;
  return std::make_pair(unix_s, mono_us);
}

}  // namespace

PerfReadout::PerfReadout() : Node(NODE_NAME) { set_process(true); }

PerfReadout::~PerfReadout() = default;

// ---- Lifecycle ---------------------------------------------------------------

void PerfReadout::_enter_tree() {
  tree()->register_singleton<PerfView>(this, *this);
  // Only the first entry reads the file; on a later entry the values in memory stand. Loading
  // waits until here because the path comes from the tree.
  if (!settings_loaded_) {
    settings_loaded_ = true;
    load_settings();
  }
  if (InputState* input = InputState::of(*tree()))
    input_ = input->input_event.connect(this, [this](InputEvent& e) { on_input(e); });
}

void PerfReadout::_exit_tree() {
  tree()->unregister_singleton<PerfView>(*this);
  input_.disconnect();
  // This works through the remembered viewport, so the one that was switched on is the one
  // switched off.
  switch_measuring(false);
  // A capture still running is finished here, so its intervals reach the disk although nobody
  // stopped it.
  if (capturing_) {
    capturing_ = false;
    if (!write_trace()) warn_trace_failed();
  }
}

// The key flips the capture alone and leaves enabled_ as it is, unlike set_capture(), which moves
// both.
void PerfReadout::on_input(InputEvent& event) {
  if (!event.is_key_press(Key::F3)) return;
  if (!change_capture(!capturing_)) warn_trace_failed();
}

void PerfReadout::warn_trace_failed() const {
  log::warn("%s%s (%s)", WRITE_FAILED, log::escape(trace_path_).c_str(), trace_error_.c_str());
}

// ---- Starting ------------------------------------------------------------------

void PerfReadout::start_desktop(TextLabel* label) {
  desktop_ = label;
  if (label) {
    label->set_text(text_);
    label->set_visible(readout_enabled());
  }
  Node* home = home_.get();
  // The sheet moves only when it hangs under some other parent. The last test covers a sheet that
  // is itself this node's parent, which would otherwise be put under itself.
  if (home && parent() && home->parent() && home->parent() != parent() && home != parent()) home->reparent(parent());
  if (auto* sheet = dynamic_cast<PerfHome*>(home)) sheet->start(nullptr, this);
  // Focus lets _process() count frames. Render-time measuring stays off here, since
  // update_measuring() also asks for an XR interface.
  set_focused(true);
}

void PerfReadout::start_xr(XRInterface* xr, Node* menu, XRTrackedNode* right) {
  xr_ = xr;
  right_ = right;
  metrics_provider_ = xr ? xr->performance_metrics() : nullptr;

  Node* origin = menu ? menu->parent() : nullptr;
  if (!origin && right) origin = right->parent();
  // A second call keeps the wrist label that already exists.
  if (origin && !wrist_) {
    auto label = std::make_unique<TextLabel>("WristPerf");
    label->set_billboard(BillboardMode::Enabled);
    label->set_no_depth_test(true);
    label->set_texture_filter(TextureFilter::Linear);
    label->set_font_size(48);
    label->set_outline_size(2);
    label->set_pixel_size(0.00025f);
    label->set_text(text_);
    label->hide();
    wrist_ = origin->add_child(std::move(label));
  }

  if (auto* sheet = dynamic_cast<PerfHome*>(home_.get())) sheet->start(xr, this);

  if (xr) {
    xr->session_begun.connect(this, [this] { update_measuring(); });
    xr->session_focused.connect(this, [this] { set_focused(true); });
    // A session that is visible but not focused counts as unfocused, so counting pauses.
    xr->session_visible.connect(this, [this] { set_focused(false); });
    xr->session_stopping.connect(this, [this] { set_focused(false); });
  }
  // The session may have gained focus before the handlers were connected, so its present state is
  // read as well. A null interface ends up unfocused.
  set_focused(xr && xr->session_state() == SessionState::Focused);
}

// ---- Measuring -----------------------------------------------------------------

void PerfReadout::_process(double /*delta*/) {
  // This part runs before the early returns so that the label is also hidden on frames that are
  // not measured. It follows show_fps_ alone: a readout switched on through enabled_ does not
  // appear at the wrist.
  TextLabel* wrist = wrist_.get();
  if (wrist) {
    const std::optional<Vec3> at = (focused_ && show_fps_) ? wrist_position() : std::nullopt;
    if (at) wrist->set_position(*at);
    wrist->set_visible(at.has_value());
  }

  if (!focused_) return;
  if (!readout_enabled() && !tools_visible_ && !capturing_) return;

  const std::int64_t now = tree()->now_us();
  // The first frame after a reset only sets the time stamps, because an interval needs two of
  // them. frames_ thus counts intervals, not calls.
  if (previous_usec_ < 0) {
    previous_usec_ = now;
    sample_start_ = now;
    frames_ = 0;
    return;
  }
  // The interval must be taken before previous_usec_ moves on to this frame.
  if (capturing_) intervals_.push_back(now - previous_usec_);
  previous_usec_ = now;
  ++frames_;
  if (now - sample_start_ >= WINDOW_US) complete_window(now);
}

// _process() calls this after counting a frame and with at least WINDOW_US elapsed, so neither
// division below can be by zero.
void PerfReadout::complete_window(std::int64_t now) {
  const Record metrics = sample_metrics();
  if (capturing_ && !metrics.empty())
    log::line("ORVANE_PERF_METRICS", "path=%s %s", trace_path_.c_str(), rec::dump(metrics).c_str());

  // With only a capture running, the texts are left alone, but the window is still closed at the
  // end.
  if (readout_enabled() || tools_visible_) {
    // The real elapsed time is used, not the nominal window. Frames of 16667 us close the window
    // at the 30th, after 500010 us, which reads as 60 FPS and 16.7 ms.
    const double elapsed_us = double(now - sample_start_);
    const double frame_ms = elapsed_us / (double(frames_) * 1000.0);
    const double fps = double(frames_) * 1e6 / elapsed_us;

    std::optional<double> cpu = metric(metrics, "app_cpu_ms");
    const char* cpu_src = cpu ? "vendor" : "none";
    // The condition assigns as it tests: without a vendor value the viewport's render time takes
    // its place, and the source becomes "rs" only if there is one.
    if (!cpu && (cpu = metric(metrics, "render_cpu_ms"))) cpu_src = "rs";
    std::optional<double> gpu = metric(metrics, "app_gpu_ms");
    const char* gpu_src = gpu ? "vendor" : "none";
    if (!gpu && (gpu = metric(metrics, "render_gpu_ms"))) gpu_src = "rs";

    if (xr_ && readout_enabled()) {
      // With LIVE_LOG_EVERY at 4 and windows of at least half a second, a line appears no more
      // often than about every two seconds.
      if (++live_windows_ >= LIVE_LOG_EVERY) {
        live_windows_ = 0;
        log::line("ORVANE_PERF_LIVE",
                  "fps=%.2f frame_ms=%.3f cpu_ms=%s gpu_ms=%s cpu_src=%s gpu_src=%s sharpness=%s target=%s", fps,
                  frame_ms, ms_or_na(cpu).c_str(), ms_or_na(gpu).c_str(), cpu_src, gpu_src,
                  SHARPNESS_NAMES[std::size_t(sharpness_)], target_size_text().c_str());
      }
    }

    std::string text = format("%.0f FPS  |  %.1f ms", fps, frame_ms);
    if (auto budget = metric(metrics, "budget_ms")) text += format(" / %.1f budget", *budget);
    // layer_count() walks the scene from its root, here at most once a window and only with
    // show_fps_ on.
    if (show_fps_) text += format("  |  %d extra XR layers", layer_count());
    text += "\n";
    // The line break before this stays even when the room line is empty, so the CPU and GPU
    // figures keep to the third line.
    text += room_mesh_line(tree()->singleton<Room>());
    std::string render_line;
    if (cpu) render_line = format("CPU %.1f", *cpu);
    if (gpu) render_line += (render_line.empty() ? "" : " / ") + format("GPU %.1f", *gpu);
    if (!render_line.empty()) text += "\n" + render_line + " ms";
    text_ = text;

    std::string wrist_line = format("%.0f fps \u00b7 %.1f ms", fps, frame_ms);
    if (gpu) wrist_line += format(" | GPU %.1f ms", *gpu);
    if (TextLabel* d = desktop_.get()) d->set_text(text_);
    if (TextLabel* w = wrist_.get()) w->set_text(wrist_line);
  }

  // The next window begins at this very frame. previous_usec_ is kept, so no interval is lost
  // between windows.
  sample_start_ = now;
  frames_ = 0;
}

Record PerfReadout::sample_metrics() const {
  Record m = Record::object();
  XRInterface* xr = xr_.get();
  if (!xr) return m;
  if (PerformanceMetrics* pm = metrics_provider(); pm && pm->enabled() && pm->capturing()) read_vendor_counters(*pm, m);
  if (Viewport* vp = viewport()) {
    const double cpu = vp->render_cpu_ms(), gpu = vp->render_gpu_ms();
    // The viewport's time is added only where the vendor counter is missing, so the record holds
    // at most one CPU and one GPU figure.
    if (!m.contains("app_cpu_ms") && std::isfinite(cpu) && cpu > 0.0) m["render_cpu_ms"] = cpu;
    if (!m.contains("app_gpu_ms") && std::isfinite(gpu) && gpu > 0.0) m["render_gpu_ms"] = gpu;
  }
  const double hz = double(xr->display_refresh_rate());
  // The check also prevents a division by zero. A 90 Hz display gives a budget of 11.1 ms.
  if (std::isfinite(hz) && hz > 0.0) {
    m["display_hz"] = hz;
    m["budget_ms"] = 1000.0 / hz;
  }
  return m;
}

namespace {

// Whether the compositor carries `n` as a layer of its own: shown, taken by
// the runtime, and with something behind it. The engine's quad layers (the
// web windows' pages) are backed by the surface the runtime handed them.
bool composited_layer(const Node* n) {
  if (const auto* quad = dynamic_cast<const XRQuadLayer*>(n))
    return quad->is_visible_in_tree() && quad->natively_supported() && quad->surface() != nullptr;
  // The layer interface is not a node type, so the node is cast twice: once for the layer's own
  // answers and once for its visibility.
  const auto* layer = dynamic_cast<const XRCompositionLayer*>(n);
  const auto* spatial = dynamic_cast<const Node3D*>(n);
  return layer && spatial && spatial->is_visible_in_tree() && layer->natively_supported() &&
         (layer->has_viewport() || layer->has_android_surface());
}

}  // namespace

int PerfReadout::layer_count() const {
  if (!xr_ || !tree()) return 0;
  int count = 0;
  tree()->root()->walk_descendants([&](Node* n) {
    if (composited_layer(n)) ++count;
    return true;
  });
  return count;
}

// A tracked right hand comes first; without tracking data or a wrist joint it falls through to the
// controller. The drop is taken off in the parent's space, so a wrist at height 1.0 puts the label
// at 0.945.
std::optional<Vec3> PerfReadout::wrist_position() const {
  const Vec3 drop(0.0f, WRIST_DROP, 0.0f);
  XRInterface* xr = xr_.get();
  XRServer* server = xr ? xr->server() : nullptr;
  if (server) {
    if (auto* hand = server->tracker_as<XRHandTracker>(xr_names::kRightHand); hand && hand->has_tracking_data()) {
      if (std::optional<Vec3> wrist = HandGestures::joint_position(hand, HandJoint::Wrist))
        return server->adjusted_transform(Transform3D::from_origin(*wrist)).origin - drop;
    }
  }
  XRTrackedNode* right = right_.get();
  if (!right || !right->has_tracking_data()) return std::nullopt;
  Vec3 at = right->global_position();
  const TextLabel* wrist = wrist_.get();
  // The label is placed relative to its parent, so the controller's global position has to be
  // converted into that space first.
  if (const auto* space = wrist ? dynamic_cast<const Node3D*>(wrist->parent()) : nullptr) at = space->to_local(at);
  return at - drop;
}

Viewport* PerfReadout::viewport() const { return is_inside_tree() ? Viewport::of(this) : nullptr; }

// The raw pointer came from the interface, so it is handed out only while xr_ still resolves.
PerformanceMetrics* PerfReadout::metrics_provider() const { return xr_ ? metrics_provider_ : nullptr; }

// The one place where the flags are combined. It reads them as they stand, so callers set their
// flag first.
void PerfReadout::update_measuring() {
  switch_measuring(xr_ && focused_ && (readout_enabled() || tools_visible_ || capturing_));
}

void PerfReadout::switch_measuring(bool wanted) {
  if (wanted != measuring_viewport_) {
    measuring_viewport_ = wanted;
    // The viewport is remembered because viewport() may give another one, or null outside the
    // tree, by the time measuring is switched off.
    if (wanted) measured_viewport_ = viewport();
    if (Viewport* vp = measured_viewport_.get()) vp->set_measure_render_time(wanted);
    if (!wanted) measured_viewport_.reset();
  }
  // This sits outside the change test, so a provider that becomes enabled later is brought into
  // line by the next call, even when the wanted state is the same.
  PerformanceMetrics* pm = metrics_provider();
  if (pm && pm->enabled() && pm->capturing() != wanted) (void)pm->set_capturing(wanted);  // enabled, so it can
}

// ---- Windows, switches and focus -------------------------------------------------

void PerfReadout::reset_window() {
  // The value -1 makes the next frame a fresh start. Without it, three seconds without focus would
  // enter a trace as one frame of 3000 ms. The intervals already recorded are kept.
  previous_usec_ = -1;
  sample_start_ = 0;
  frames_ = 0;
  live_windows_ = 0;
  text_ = MEASURING;
  if (TextLabel* d = desktop_.get()) d->set_text(text_);
  if (TextLabel* w = wrist_.get()) w->set_text(text_);
}

void PerfReadout::set_focused(bool value) {
  focused_ = value;
  update_measuring();
  reset_window();
  if (!value)
    if (TextLabel* w = wrist_.get()) w->hide();
}

void PerfReadout::toggle_readout() { set_enabled(!enabled_); }

void PerfReadout::set_enabled(bool value) {
  // An unchanged value brings measuring up to date but does not throw away the window in progress.
  if (value == enabled_) {
    update_measuring();
    return;
  }
  enabled_ = value;
  refresh_display();
}

void PerfReadout::refresh_display() {
  update_measuring();
  if (TextLabel* d = desktop_.get()) d->set_visible(readout_enabled());
  // The wrist label is only hidden here; _process() shows it again once it has a position.
  if (!show_fps_)
    if (TextLabel* w = wrist_.get()) w->hide();
  // Needed on its own because reset_window() is skipped during a capture.
  if (!readout_enabled()) live_windows_ = 0;
  // A reset during a capture would drop the interval between two recorded frames.
  if (!capturing_) reset_window();
}

void PerfReadout::set_tools_visible(bool value) {
  if (value == tools_visible_) return;
  tools_visible_ = value;
  // The window restarts only if nothing else was using it, so opening the page does not disturb a
  // running readout or capture.
  if (!readout_enabled() && !capturing_) reset_window();
  update_measuring();
}

// ---- Capture -------------------------------------------------------------------

Record PerfReadout::toggle_capture() { return capture_answer(change_capture(!capturing_)); }

// The capture changes first, so that refresh_display() sees the new capturing_: a start does not
// reset the window twice, and a stop does reset it. The readout follows even when the write
// failed.
Record PerfReadout::set_capture(bool active) {
  const bool ok = change_capture(active);
  set_enabled(active);
  return capture_answer(ok);
}

// trace_path_ outlives the stop, so the answer to a stop names the trace just written. Before any
// trace the name is empty.
Record PerfReadout::capture_answer(bool ok) const {
  // The answer travels to the hub: it names the file, never the local folder.
  const std::string name = trace_path_.empty() ? std::string() : fs::file_name(trace_path_);
  if (!ok) return Record{{"ok", false}, {"msg", std::string(WRITE_FAILED) + name}};
  return Record{{"ok", true}, {"msg", name}};
}

bool PerfReadout::change_capture(bool active) {
  // Without a tree nothing can be started, so a start counts as failed and a stop as done.
  if (!tree()) return !active;
  const bool was = capturing_;
  if (active && !was) {
    const auto unix_s = static_cast<long long>(std::floor(tree()->clock().unix_time()));
    const auto mono_us = static_cast<long long>(tree()->now_us());
    trace_path_ = tree()->paths().user(format("perf-%lld-%lld.csv", unix_s, mono_us));
    // Intervals left by a failed write are dropped here. The reset below keeps the time before the
    // start out of the first interval.
    intervals_.clear();
    reset_window();
    start_trace_file();
    log::line("ORVANE_PERF", "start path=%s", trace_path_.c_str());
  }
  // Set before update_measuring(), which reads it. Asking for the state already in force changes
  // nothing else and counts as success.
  capturing_ = active;
  update_measuring();
  if (!active && was) return write_trace();
  return true;
}

void PerfReadout::start_trace_file() {
  // The header is on disk from the start, so a run killed while it records
  // leaves a trace with no frames rather than an empty file. A folder that
  // cannot take it is reported by the write itself and again at the stop.
  tree()->paths().ensure_user_dir();
  (void)fs::write_atomic(trace_path_, TRACE_HEADER);
  prune_traces();
}

void PerfReadout::prune_traces() const {
  const std::string dir = tree()->paths().user_dir();
  // The files of each trace (itself, and a ".tmp" a killed write left), by stamp.
  std::map<std::pair<long long, long long>, std::vector<std::string>, std::greater<>> traces;
  std::vector<std::string> names;
  if (fs::list_dir(dir, names) != Error::Ok) return;
  for (const auto& name : names)
    if (auto stamp = trace_stamp(name)) traces[*stamp].push_back(name);
  const std::string current = fs::file_name(trace_path_);
  std::size_t kept = 0;
  // The map runs from the newest stamp to the oldest, comparing Unix seconds first and then
  // microseconds. A trace and its ".tmp" share one entry and so take one place.
  for (const auto& [stamp, files] : traces) {
    // The first 16 entries see kept at 0 to 15 and stay; the 17th sees 16 and is removed.
    if (kept++ < TRACES_KEPT) continue;
    // The current trace is spared by name, since a clock set back can place its stamp among the
    // oldest.
    for (const std::string& name : files)
      if (name != current) (void)fs::remove(fs::join(dir, name));
  }
}

bool PerfReadout::write_trace() {
  std::string body = TRACE_HEADER;
  // Twelve bytes a row is an estimate; longer rows only make the string grow.
  body.reserve(body.size() + intervals_.size() * 12);
  // Rows are numbered from 1, and microseconds become milliseconds: a first interval of 16667 is
  // written as "1,16.667".
  for (std::size_t i = 0; i < intervals_.size(); ++i)
    body += format("%zu,%.3f\n", i + 1, double(intervals_[i]) / 1000.0);
  if (tree()) tree()->paths().ensure_user_dir();
  // The whole file is written again, header included. On failure the intervals stay in memory and
  // trace_error_ holds the reason for the warning.
  if (fs::write_atomic(trace_path_, body, ".tmp", trace_error_) != Error::Ok) return false;
  const std::size_t frames = intervals_.size();
  intervals_.clear();
  log::line("ORVANE_PERF", "stop frames=%zu path=%s", frames, trace_path_.c_str());
  return true;
}

// ---- Settings ------------------------------------------------------------------

void PerfReadout::load_settings() {
  Settings s;
  // A file that cannot be loaded leaves the members at their defaults.
  if (s.load(tree()->paths().user(SETTINGS)) != Error::Ok) return;
  const Record fps = s.get(SECTION, "show_fps");
  show_fps_ = fps.is_boolean() && fps.get<bool>();
  const Record level = s.get(SECTION, "sharpness");
  sharpness_ = DEFAULT_SHARPNESS;
  if (level.is_number_integer()) {
    std::int64_t v = 0;
    // The value indexes four-entry arrays unchecked elsewhere, so anything outside 0 to 3 is
    // ignored. A stored 7 leaves the default, 1.
    if (rec::whole_int64(level, v) && v >= 0 && v <= 3) sharpness_ = int(v);
  }
}

// Takes the values as parameters so that callers can save before changing their members. The
// Settings object starts empty, so both keys are set each time, or saving one would lose the
// other.
Error PerfReadout::save_settings(bool show_fps, int sharpness) const {
  if (!tree()) return Error::Unavailable;
  Settings s;
  // Fixed, valid keys.
  (void)s.set(SECTION, "show_fps", show_fps);
  (void)s.set(SECTION, "sharpness", std::int64_t(sharpness));
  tree()->paths().ensure_user_dir();
  return s.save(tree()->paths().user(SETTINGS));
}

Error PerfReadout::set_show_fps(bool value) {
  if (Error e = save_settings(value, sharpness_); e != Error::Ok) return e;
  show_fps_ = value;
  refresh_display();
  return Error::Ok;
}

Error PerfReadout::set_sharpness(std::int64_t choice) {
  if (choice < 0 || choice > 3) return Error::InvalidParameter;
  if (Error e = save_settings(show_fps_, int(choice)); e != Error::Ok) return e;
  sharpness_ = int(choice);
  XRInterface* xr = xr_.get();
  if (xr) apply_projection_scale(xr);
  // The interface's own scale is logged because a width cap or a refused change can make it differ
  // from the chosen level's scale.
  const double scale = xr ? xr->render_target_scale() : projection_scale();
  Viewport* vp = viewport();
  const int vrs = vp ? static_cast<int>(vp->vrs_mode()) : 0;
  log::line("ORVANE_XR_SETTING", "sharpness=%s scale=%.2f vrs=%d target=%s", SHARPNESS_NAMES[std::size_t(sharpness_)],
            scale, vrs, target_size_text().c_str());
  return Error::Ok;
}

// The choice after 3 wraps to 0, so "Native" is followed by "High".
Error PerfReadout::cycle_sharpness() { return set_sharpness((sharpness_ + 1) % 4); }

double PerfReadout::projection_scale() const { return PROJECTION_SCALES[std::size_t(sharpness_)]; }

double PerfReadout::ad_scale(double width, double current, double requested, double cap) {
  // Written as negated comparisons so that NaN is caught too. Without a usable width or scale the
  // request passes uncapped.
  if (!(width > 0.0) || !(current > 0.0)) return requested;
  // Width grows in proportion to scale, so cap * current / width is the scale at which the target
  // is exactly cap wide. With 2800 pixels at 1.0 and a cap of 2688 that is 0.96, which wins over a
  // requested 1.2. Asked again at 2688 pixels and 0.96, the answer is still 0.96.
  return std::min(requested, cap * current / width);
}

void PerfReadout::apply_projection_scale(XRInterface* xr) {
  if (!xr) return;
  double scale = projection_scale();
  // The cap is worked out from the present size and scale, so both are read before the new scale
  // is set.
  if (tree() && tree()->os().has_feature("pcvr_ad"))
    scale = ad_scale(double(xr->render_target_size().x), xr->render_target_scale(), scale,
                     double(AD_WIDTHS[std::size_t(sharpness_)]));
  // The tolerance keeps a mere rounding difference from setting the scale again.
  if (std::abs(xr->render_target_scale() - scale) > 1e-6) (void)xr->set_render_target_scale(scale);  // a refused scale leaves the last one
}

std::string PerfReadout::target_size_text() const {
  XRInterface* xr = xr_.get();
  if (!xr || !xr->is_initialized()) return "0x0";
  const Vec2i size = xr->render_target_size();
  return format("%dx%d", size.x, size.y);
}

}  // namespace orv::shell
