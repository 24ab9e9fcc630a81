/*
 * Ties a web window to the plug-in view that renders its page, from the first bind through
 * loading, hiding, failure and stop. start_bind() marks the bind pending and a layer is made once
 * the XR session runs; when that layer has a surface, tick() creates the view under a new id, and
 * the plug-in's "ready" turns pending into bound. Plug-in signals carry a view id and are dropped
 * unless it matches id_, which stop() sets to 0. A hidden open or an ended session leaves resume_
 * set and a failure leaves retry_bind_ set; both lead back to start_bind(). The layer code reads
 * the same pending_, bound_ and painted_ flags to decide what shows.
 */
#include "shell/panels/web_producer.h"

#include <atomic>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/os/platform_services.h"
#include "engine/xr/xr_interface.h"
#include "engine/xr/xr_quad_layer.h"
#include "engine/xr/xr_server.h"
#include "shell/core/room_view.h"
#include "shell/panels/ar_panel.h"

namespace orv::shell {

namespace {
// Web view ids run 1, 2, 3 ... for the whole run and are never reused.
std::atomic<std::int64_t> g_next_view_id{0};
// A retry or a resume waits as long as the scene's open does.
constexpr std::int64_t kResumeDeadlineMs = 3500;
}  // namespace

WebProducer::WebProducer(WebPanelPlugin* plugin) : plugin_(plugin) {}

WebProducer::~WebProducer() {
  *alive_ = false;
  leave_group();
  for (Connection* c : {&event_conn_, &page_conn_, &url_conn_, &begun_conn_, &stopping_conn_, &visible_conn_,
                        &room_conn_, &transform_conn_, &entered_conn_})
    c->disconnect();
}

SceneTree* WebProducer::home() const { return panel_ ? panel_->home() : nullptr; }

// Reads 0 while there is no home tree.
std::int64_t WebProducer::now_ms() const {
  const SceneTree* tree = home();
  return tree ? tree->now_ms() : 0;
}

// Without an XR interface this is false, and a bind then waits for on_session_begun() to make its
// layer.
bool WebProducer::session_runs() const {
  if (!xr_) return false;
  const SessionState s = xr_->session_state();
  return s == SessionState::Synchronized || s == SessionState::Visible || s == SessionState::Focused;
}

void WebProducer::attach(ARPanel* host, Vec2i resolution) {
  ARProducer::attach(host, resolution);
  event_conn_ = plugin_->panel_event.connect(host, [this](std::int64_t id, const std::string& e) { on_event(id, e); });
  page_conn_ = plugin_->page_state.connect(
      host, [this](std::int64_t id, const std::string& s, const std::string& u) { on_page_state(id, s, u); });
  url_conn_ = plugin_->url_changed.connect(host, [this](std::int64_t id, const std::string& u) { on_url(id, u); });
  transform_conn_ = host->transform_changed.connect(host, [this] { layer_pose_changed(); });
  entered_conn_ = host->tree_entered.connect(host, [this] { on_window_entered(); });
  // The window may not have a home tree yet; on_window_entered() then makes these connections on
  // first entry.
  if (SceneTree* tree = home()) connect_home(*tree);
}

void WebProducer::connect_home(SceneTree& tree) {
  home_connected_ = true;
  xr_ = XRServer::of(tree)->primary_interface();
  if (xr_) {
    begun_conn_ = xr_->session_begun.connect(panel_, [this] { on_session_begun(); });
    stopping_conn_ = xr_->session_stopping.connect(panel_, [this] { on_session_stopping(); });
    visible_conn_ = xr_->session_visible.connect(panel_, [this] { on_session_visible(); });
  }
  if (RoomView* room = RoomView::of(&tree))
    room_conn_ = room->state_changed.connect(panel_, [this](RoomState s) { on_room_state(s); });
}

void WebProducer::on_window_entered() {
  SceneTree* tree = panel_->tree();
  if (!home_connected_) connect_home(*tree);
  if (!start_waits_ && !growth_waits_) return;
  std::weak_ptr<bool> alive = alive_;
  // Deferred so the layers are added after the entry itself is done. The flags are cleared only
  // when the call finds the window still in the tree; if it has left again, they stay set for the
  // next entry.
  tree->call_deferred(panel_, [this, alive] {
    const auto live = alive.lock();
    if (!live || !*live || !panel_->is_inside_tree()) return;
    const bool start = std::exchange(start_waits_, false);
    const bool growth = std::exchange(growth_waits_, false);
    if (start) start_layer();
    if (growth) check_growth();
  });
}

void WebProducer::open_content(const Record& content) {
  url_ = rec::get_string(content, "url");
  // A window opened while hidden creates no view; visibility_changed() starts the bind when it
  // first shows with a session running.
  if (!panel_->page_visible()) {
    resume_ = true;
    return;
  }
  start_bind(rec::get_int(content, "deadline", 0));
}

void WebProducer::start_bind(std::int64_t deadline) {
  if (!home()) return;
  resume_ = false;
  pending_ = true;
  retry_bind_ = false;
  // A deadline of 0 or less means none was given: at a clock of 10000 the bind then has until
  // 13500.
  deadline_ = deadline > 0 ? deadline : now_ms() + kResumeDeadlineMs;
  panel_->set_web_page_state("loading", url_);
  panel_->refresh_tick();
  if (session_runs()) start_layer();
}

// Names the states that wait on a clock, a surface or the head's position. Code that changes one
// of them calls refresh_tick() so the window asks again.
bool WebProducer::needs_tick() const {
  return pending_ || paint_deadline_ != 0 || (quad_ && quad_->is_visible()) || (resize_quad_ && !resize_sent_) ||
         resize_deadline_ != 0;
}

void WebProducer::tick() {
  if (!panel_->is_inside_tree()) return;
  tick_layers();
  // A page that does not paint in time only gets the failure state: the view stays bound and can
  // still navigate. A bind that misses its own deadline below is torn down instead.
  if (paint_deadline_ != 0 && now_ms() >= paint_deadline_) take_page_state("failure", url_);
  if (!pending_) return;
  if (now_ms() >= deadline_) {
    transport_failed("WebView surface timed out");
    return;
  }
  // The surface may take some ticks to appear, so this is tried each tick until the deadline.
  // Counting up before use makes the first id 1, which leaves 0 to mean no view.
  if (id_ == 0 && quad_ && panel_->page_visible() && quad_->surface()) {
    id_ = ++g_next_view_id;
    corner_uv_ = corner_fractions();
    plugin_->create(id_, quad_->surface(), backing_size_.x, backing_size_.y, DENSITY, url_, corner_uv_.x, corner_uv_.y);
  }
}

// ---- Plug-in events -----------------------------------------------------------------------------

void WebProducer::on_event(std::int64_t id, const std::string& event) {
  if (id == 0 || id != id_) return;
  if (event == "ready") {
    if (pending_) on_ready();
  } else if (event == "failed") {
    transport_failed("WebView stopped or could not start");
  } else if (event == "surface_resized" || event == "surface_resize_failed") {
    staged_answered(event == "surface_resized");
  } else if (event == "text_focus" || event == "text_blur") {
    // A blur passes whenever the view is bound, but a focus counts only while editing is on, so a
    // page that focuses a field by itself does not raise text entry.
    if (!bound_ || (event == "text_focus" && !editing_)) return;
    native_ime_visible_ = false;
    text_focus_changed.emit(event == "text_focus");
  } else if (event == "ime_visible" || event == "ime_fallback") {
    if (!bound_ || !editing_) return;
    native_ime_visible_ = event == "ime_visible";
    ime_fallback_changed.emit(event == "ime_fallback" && !panel_->address_ime_supported());
  }
}

// Turns a pending bind into a bound one, then hands the new view what piled up meanwhile: viewport
// size, editing state and a queued address.
void WebProducer::on_ready() {
  pending_ = false;
  bound_ = true;
  paint_deadline_ = now_ms() + PAINT_TIMEOUT_MS;
  update_surfaces();
  update_dimming();
  // The view was created at the size of its surface, which may be larger than the viewport.
  if (px_ != backing_size_) plugin_->resize_viewport(id_, px_.x, px_.y);
  sync_editing();
  if (!queued_url_.empty()) {
    plugin_->navigate(id_, "load", queued_url_);
    queued_url_.clear();
  }
  panel_->refresh_tick();
  // Telling the window it opened runs its listeners, which may close it and
  // free this producer with it (a replay whose room went meanwhile): after
  // that nothing of this is touched unless the window still has it.
  const Ref<ARPanel> window(panel_);
  panel_->web_ready();
  if (!window.get() || window->producer() != this) return;
  check_growth();
}

void WebProducer::on_page_state(std::int64_t id, const std::string& state, const std::string& url) {
  if (id == 0 || id != id_ || !bound_) return;
  take_page_state(state, url);
}

// Takes a page state from the plug-in or from the paint timeout in tick(). "loading" starts the
// paint clock afresh and any other state stops it. painted_ is set and the punch made before the
// surfaces are updated, because their visibility follows from both.
void WebProducer::take_page_state(const std::string& state, const std::string& url) {
  paint_deadline_ = state == "loading" ? now_ms() + PAINT_TIMEOUT_MS : 0;
  painted_ = state == "painted";
  if (!painted_) end_hover();
  if (painted_) {
    make_punch();
  } else {
    url_ = url;
    // Growth needs a painted page, so a staged layer not yet sent is given up; check_growth()
    // below stages a new one after the next paint.
    drop_staged(false);
  }
  panel_->set_web_page_state(state, url);
  update_surfaces();
  update_dimming();
  panel_->refresh_tick();
  if (painted_) check_growth();
}

void WebProducer::on_url(std::int64_t id, const std::string& url) {
  if (id == 0 || id != id_) return;
  url_ = url;
  url_changed.emit(url);
}

// ---- The XR session -------------------------------------------------------------------------------

void WebProducer::on_session_begun() {
  if (resume_ && panel_->page_visible()) start_bind(now_ms() + kResumeDeadlineMs);
  // The session may have begun without having reached Synchronized, in which case start_bind()
  // makes no layer, so it is made here. This also serves a bind that was pending before the
  // session.
  start_layer();
}

void WebProducer::on_session_stopping() {
  // Noted before stop() clears bound_. A bound page comes back with the next session, while a bind
  // cut short becomes a failure that waits for a retry.
  if (bound_) resume_ = true;
  if (pending_) {
    transport_failed("OpenXR session stopped before WebView was ready");
  } else {
    stop();
  }
}

void WebProducer::on_session_visible() {
  if (bound_ && editing_) log::line("ORVANE_IME", "XR visible; keeping web edit enabled if active");
}

// ---- Failure and stop ---------------------------------------------------------------------------------

void WebProducer::transport_failed(const std::string& reason) {
  log::line("ORVANE_PANEL", "transport failed id=%s reason=%s", log::escape(panel_->id()).c_str(), reason.c_str());
  const bool was_pending = panel_->open_pending();
  stop();
  // From here navigate() accepts only "load" and "reload", and either one binds anew. stop()
  // leaves url_ alone, so the failure state and a reload still have the address.
  retry_bind_ = true;
  panel_->set_web_page_state("failure", url_);
  // The open completes all the same: the window stays and can be retried.
  if (was_pending) panel_->web_ready();
}

// Ends the view and its layers but keeps url_, resume_ and wants_editing_, so a later bind opens
// the same page and on_ready() restores editing. Hover has to end first, while id_ still names the
// view.
void WebProducer::stop() {
  end_hover();
  const bool in_scene = panel_->is_inside_tree();
  if (in_scene) panel_->cancel_touch();
  pinch_last_.reset();
  if (id_ != 0) plugin_->destroy(id_);
  id_ = 0;
  bound_ = pending_ = painted_ = false;
  paint_deadline_ = 0;
  queued_url_.clear();
  editing_ = false;
  native_ime_visible_ = false;
  // A window going away hears nothing more from its producer.
  if (in_scene) text_focus_changed.emit(false);
  stop_layers();
  panel_->refresh_tick();
}

// Disconnects before stopping, so nothing that stop() sets off comes back into this producer
// through those signals.
void WebProducer::destroy() {
  for (Connection* c : {&event_conn_, &page_conn_, &url_conn_, &begun_conn_, &stopping_conn_, &visible_conn_,
                        &room_conn_, &transform_conn_, &entered_conn_})
    c->disconnect();
  *alive_ = false;
  stop();
}

// ---- Navigation ------------------------------------------------------------------------------------

bool WebProducer::navigate(const std::string& action, const std::string& url) {
  // After a failure, "load" binds with the new address and "reload" with the old one.
  if (retry_bind_) {
    if (action != "load" && action != "reload") return false;
    if (action == "load") url_ = url;
    start_bind(now_ms() + kResumeDeadlineMs);
    return true;
  }
  if (!bound_) {
    // Until the view is ready only the latest "load" is kept: loading A and then B leaves B for
    // on_ready() to send. Other actions are refused, since there is no page to act on.
    if (action != "load" || !(pending_ || resume_)) return false;
    queued_url_ = url;
    return true;
  }
  plugin_->navigate(id_, action, action == "load" ? url : "");
  return true;
}

void WebProducer::visibility_changed() {
  update_surfaces();
  panel_->refresh_tick();
  const bool showing = panel_->page_visible();
  // The window may tell of one change more than once; the page stops showing once.
  const bool hid = was_showing_ && !showing;
  was_showing_ = showing;
  if (bound_ && !showing) {
    // Editing is switched off at once rather than through the deferred sync, so the page has lost
    // it before its cookies are flushed.
    wants_editing_ = false;
    sync_editing();
    if (hid) plugin_->flush_cookies();
    drop_staged(false);
  }
  if (showing) check_growth();
  if (resume_ && showing && session_runs()) {
    start_bind(now_ms() + kResumeDeadlineMs);
    start_layer();
  }
}

void WebProducer::resize_viewport(Vec2i resolution) {
  if (resolution == px_) return;
  ARProducer::resize_viewport(resolution);
  if (bound_) plugin_->resize_viewport(id_, px_.x, px_.y);
  // The view is resized within its present surface first; a larger surface is staged only if the
  // new viewport does not fit.
  check_growth();
}

// ---- Editing ---------------------------------------------------------------------------------------

void WebProducer::set_editing(bool value) {
  wants_editing_ = value;
  queue_editing_sync();
}

// Folds the changes made before the deferred call into one. Switching on and off again in that
// time leaves wants_editing_ equal to editing_, and the plug-in is told nothing.
void WebProducer::queue_editing_sync() {
  SceneTree* tree = panel_->tree();
  if (sync_queued_ || !tree) return;
  sync_queued_ = true;
  // The call may run after this producer is gone, so it checks the shared flag before it touches a
  // member.
  std::weak_ptr<bool> alive = alive_;
  tree->call_deferred(panel_, [this, alive] {
    const auto live = alive.lock();
    if (!live || !*live) return;
    sync_queued_ = false;
    sync_editing();
  });
}

void WebProducer::sync_editing() {
  if (!bound_ || wants_editing_ == editing_) return;
  editing_ = wants_editing_;
  plugin_->set_editing_enabled(id_, editing_);
  if (editing_) return;
  native_ime_visible_ = false;
  text_focus_changed.emit(false);
}

// Both flags must hold: right after set_editing(true) this still returns false, because the view
// has not been told yet.
bool WebProducer::type_into_field(const std::string& text, bool submit) {
  return bound_ && wants_editing_ && editing_ && plugin_->commit_field_text(id_, text, submit);
}

std::int64_t WebProducer::get_field_generation() const { return bound_ ? plugin_->get_field_generation(id_) : 0; }

// The generation taken when dictation began must still be the current one. If it was 7 and is now
// 8, the text is refused rather than put into another field; 0 stands for no bound view.
bool WebProducer::commit_dictation(std::int64_t generation, const std::string& text) {
  if (generation == 0 || get_field_generation() != generation) return false;
  plugin_->commit_dictation(id_, generation, text);
  return true;
}

void WebProducer::type_text(const std::string& text, bool submit) {
  if (bound_) plugin_->type_text(id_, text, submit);
}

void WebProducer::press_key(const std::string& key) {
  if (bound_) plugin_->press_key(id_, key);
}

void WebProducer::scroll(int dy) {
  if (bound_) plugin_->scroll(id_, dy);
}

// ---- Hover and touch ---------------------------------------------------------------------------------

void WebProducer::end_hover() {
  // The plug-in hears of the end once, and clearing the time lets the next gaze through without a
  // wait.
  if (hovering_) plugin_->hover(id_, false, 0, 0);
  hovering_ = false;
  next_hover_ms_ = 0;
}

void WebProducer::gaze_hover(std::optional<Vec2i> pixel) {
  if (!bound_ || !painted_ || !pixel) {
    end_hover();
    return;
  }
  const std::int64_t now = now_ms();
  // Positions that come before the interval is over are dropped, not queued.
  if (now < next_hover_ms_) return;
  next_hover_ms_ = now + HOVER_INTERVAL_MS;
  hovering_ = true;
  plugin_->hover(id_, true, pixel->x, pixel->y);
}

// Records where the touch went down. Without a bound view there is no start point, and pointer()
// then ignores the moves and the release.
void WebProducer::begin_touch(Vec2i pixel, bool gaze) {
  pinch_last_ = bound_ ? std::optional<Vec2i>(pixel) : std::nullopt;
  pinch_dragging_ = false;
  if (bound_) plugin_->prepare_tap(id_, gaze && hovering_);
}

void WebProducer::pointer(Vec2i pixel, const std::string& phase) {
  if (phase == "down") {
    begin_touch(pixel, false);
  } else if (phase == "move") {
    if (!bound_ || !pinch_last_) return;
    // Each move scrolls by the step since the last one: from (100, 200) to (104, 190) sends 4 and
    // -10. A single move makes the touch a drag, so its release does not tap.
    const Vec2i d = pixel - *pinch_last_;
    plugin_->wheel(id_, pixel.x, pixel.y, d.x, d.y);
    pinch_last_ = pixel;
    pinch_dragging_ = true;
  } else if (phase == "up") {
    if (bound_ && pinch_last_ && !pinch_dragging_) plugin_->tap(id_, pinch_last_->x, pinch_last_->y);
    pinch_last_.reset();
  } else if (phase == "cancel") {
    pinch_last_.reset();
  }
}

}  // namespace orv::shell
