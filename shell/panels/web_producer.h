#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "shell/core/room_state.h"
#include "shell/panels/ar_producer.h"

namespace orv {
class MeshInstance;
class Node3D;
class SceneTree;
class ShaderMaterial;
class WebPanelPlugin;
class XRInterface;
class XRQuadLayer;
}  // namespace orv

namespace orv::shell {

class WebLayers;

// The headset's web page: a native web view of the "WebPanel" plug-in that
// paints into the surface of a quad layer the runtime composites behind the
// scene at the window's content area. The window's open waits until the
// view reports "ready"; a transport failure or the bind deadline ends the
// wait too, leaving the window on its failure card so the wearer can retry.
//
// The layer half (web_layers.cpp): the live layer follows the window; all
// windows' layers are ordered by their distance from the head, nearest
// closest to the scene; a page that needs a larger surface gets a staged
// second layer that the view moves to; a punch hole lets the layer show
// through the scene; the page dims while the room is lost.
class WebProducer : public ARProducer {
 public:
  static constexpr std::int64_t PAINT_TIMEOUT_MS = 20000;
  static constexpr std::int64_t HOVER_INTERVAL_MS = 34;
  static constexpr int DENSITY = 160;
  static constexpr const char* PUNCH_SHADER = "panels/web_punch.shader";

  explicit WebProducer(WebPanelPlugin* plugin);
  ~WebProducer() override;

  void attach(ARPanel* host, Vec2i resolution) override;
  void open_content(const Record& content) override;
  bool is_live_web() const override { return true; }
  bool uses_native_ime() const override { return true; }
  bool has_field_generation() const override { return true; }
  // The plug-in's number for the focused field's focus while the view is
  // bound, else 0.
  std::int64_t get_field_generation() const override;
  // False, sending nothing, while unbound or once `generation` is no longer
  // the field's current focus.
  bool commit_dictation(std::int64_t generation, const std::string& text) override;
  bool navigate(const std::string& action, const std::string& url) override;
  void set_editing(bool value) override;
  void gaze_hover(std::optional<Vec2i> pixel) override;
  void begin_touch(Vec2i pixel, bool gaze) override;
  void pointer(Vec2i pixel, const std::string& phase) override;
  bool type_into_field(const std::string& text, bool submit) override;
  void type_text(const std::string& text, bool submit = false) override;
  void press_key(const std::string& key) override;
  void scroll(int dy) override;
  void layout() override;
  void resize_viewport(Vec2i resolution) override;
  void visibility_changed() override;
  bool needs_tick() const override;
  void tick() override;
  void destroy() override;
  int layer_count() const override;

  // Re-syncs the layers with the window (its transform or visibility changed).
  void layer_pose_changed();

  // The system keyboard the web view opened is up.
  bool native_ime_visible() const { return native_ime_visible_; }
  std::int64_t view_id() const { return id_; }
  bool bound() const { return bound_; }
  bool painted() const { return painted_; }
  bool editing() const { return editing_; }
  // The layer the page is composited on, the staged one of a surface growth, the punch.
  XRQuadLayer* live_layer() const;
  XRQuadLayer* staged_layer() const;
  MeshInstance* punch() const;
  Vec2i backing_size() const { return backing_size_; }
  // The corner radius as fractions of the content width and height.
  Vec2 corner_fractions() const;

 private:
  friend class WebLayers;

  // Binding (web_producer.cpp).
  void start_bind(std::int64_t deadline);
  void on_event(std::int64_t id, const std::string& event);
  void on_ready();
  void on_page_state(std::int64_t id, const std::string& state, const std::string& url);
  void take_page_state(const std::string& state, const std::string& url);
  void on_url(std::int64_t id, const std::string& url);
  void on_session_begun();
  void on_session_stopping();
  void on_session_visible();
  void transport_failed(const std::string& reason);
  void stop();
  void end_hover();
  void sync_editing();
  void queue_editing_sync();
  void set_text_focus_lost();
  bool session_runs() const;
  std::int64_t now_ms() const;
  // The window's tree, or the one it will enter: a producer given to a
  // window outside the scene binds against that tree's runtime and clock.
  SceneTree* home() const;
  void connect_home(SceneTree& tree);
  // The window entered the scene: a layer start or growth check asked for
  // while it was outside runs at the end of that frame.
  void on_window_entered();

  // Layers (web_layers.cpp).
  void start_layer();
  void tick_layers();
  void sync_geometry(XRQuadLayer* layer, const Node3D* parent) const;
  Node3D* layer_parent() const;
  void request_sort();
  void check_growth();
  // "surface_resized" (true) or "surface_resize_failed".
  void staged_answered(bool resized);
  // A staged layer is dropped; one already handed to the plug-in only with `even_sent`.
  void drop_staged(bool even_sent);
  void make_punch();
  void lay_out_punch();
  void update_surfaces();
  void update_dimming();
  void stop_layers();
  void on_room_state(RoomState state);
  void free_layer(XRQuadLayer* layer);
  void leave_group();

  WebPanelPlugin* plugin_;
  XRInterface* xr_ = nullptr;
  std::int64_t id_ = 0;
  std::string url_;
  std::string queued_url_;
  bool bound_ = false;
  bool pending_ = false;
  bool painted_ = false;
  bool retry_bind_ = false;
  bool resume_ = false;
  std::int64_t deadline_ = 0;
  std::int64_t paint_deadline_ = 0;
  bool wants_editing_ = false;
  bool editing_ = false;
  bool native_ime_visible_ = false;
  bool sync_queued_ = false;
  bool was_showing_ = true;
  std::optional<Vec2i> pinch_last_;
  bool pinch_dragging_ = false;
  bool hovering_ = false;
  std::int64_t next_hover_ms_ = 0;

  // The tree's registry of windows with a live layer, while this one is in it.
  WebLayers* group_ = nullptr;
  Ref<XRQuadLayer> quad_;
  Ref<XRQuadLayer> resize_quad_;
  bool resize_sent_ = false;
  // A staged surface the plug-in has not answered for by then is dropped.
  std::int64_t resize_deadline_ = 0;
  Transform3D origin_pose_;
  Vec3 sorted_center_{0.0f};
  bool sorted_visible_ = false;
  Vec2i backing_size_{0, 0};
  Ref<MeshInstance> punch_;
  Vec2 corner_uv_{0.0f, 0.0f};
  bool room_dimmed_ = false;
  // Asked for while the window was outside the scene.
  bool start_waits_ = false;
  bool growth_waits_ = false;
  bool home_connected_ = false;

  Connection event_conn_;
  Connection page_conn_;
  Connection url_conn_;
  Connection begun_conn_;
  Connection stopping_conn_;
  Connection visible_conn_;
  Connection room_conn_;
  Connection transform_conn_;
  Connection entered_conn_;
  // Cleared when the producer goes, so that end-of-frame work queued for it is dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orv::shell
