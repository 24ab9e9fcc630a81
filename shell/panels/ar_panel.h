#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_thing.h"
#include "shell/input/pointer_types.h"
#include "shell/panels/ar_producer.h"

namespace orv {
class Area;
}

namespace orv::shell {

// The floating window of the shell: a flat rectangle showing a web page or a
// native scene through its content backend, with hit areas through which the
// pointer reaches it.
class ARPanel : public Node3D, public PointerWindow {
 public:
  static constexpr const char* BLANK_URL = "about:blank";
  static constexpr float CSS_PIXELS_PER_METRE = 1600.0f;
  static constexpr std::uint32_t THINGS_LAYER = 2;
  static constexpr std::uint32_t SESSION_UI_LAYER = 1u << 19;

  ARPanel();
  ~ARPanel() override;

  Signal<Record, Record> moved;  // (pose record, size [w, h])
  Signal<> closed;
  Signal<> opened;
  Signal<> focus_requested;
  // The pointer's press phases and taps on this window: (phase, hand).
  Signal<PinchPhase, Hand> press_phase;
  Signal<PinchPhase, Hand> press_click;

  // ---- What the pointer calls (PointerWindow) -----------------------------------
  void phase(PinchPhase phase, Hand hand, const std::string& target) override {
    if (target == id_) press_phase.emit(phase, hand);
  }
  void click(PinchPhase phase, Hand hand, const std::string& target) override {
    if (target == id_) press_click.emit(phase, hand);
  }
  Vec3 contact_scale() const override { return Vec3(size_m_.x, size_m_.y, 1.0f); }

  // ---- Fields set by the window's opener ------------------------------------
  const std::string& id() const { return id_; }
  bool session_local() const { return session_local_; }
  void set_session_local(bool on) { session_local_ = on; }
  bool video_window() const { return video_window_; }
  void set_video_window(bool on) { video_window_ = on; }
  std::int64_t bind_deadline() const { return bind_deadline_; }
  void set_bind_deadline(std::int64_t ms) { bind_deadline_ = ms; }
  Vec2 size_m() const { return size_m_; }
  bool open_pending() const { return open_pending_; }
  const std::string& open_error() const { return open_error_; }
  const std::string& title() const { return title_; }
  bool minimized() const { return minimized_; }
  const PanelContent& content() const { return content_; }
  const std::string& web_url() const { return web_url_; }
  ARProducer* producer() const { return producer_.get(); }
  // Puts another content backend in place of the one the window chose (the
  // old one is destroyed) and attaches it at once.
  void replace_producer(std::unique_ptr<ARProducer> producer);
  bool focused() const { return focused_; }
  bool failed_temporarily() const { return failed_temporarily_; }
  // The status card's state: "" (none), "loading" or "failure".
  const std::string& page_state() const { return page_state_; }

  // ---- Set-up and changes -------------------------------------------------------
  // Takes a panel thing before the window enters the scene; false (nothing
  // changed) for content it cannot show.
  bool setup(const HubThing& thing);
  // Applies "size", "title", "hidden" and "minimized"; always true.
  bool patch(const ThingFields& changes);

  bool page_visible() const;
  std::uint32_t hit_layer() const { return session_local_ ? SESSION_UI_LAYER : THINGS_LAYER; }
  Vec2 content_size() const;
  Vec2i web_viewport_size() const;
  Vec2i web_surface_size() const;

  // ---- Focus, typing, navigation ------------------------------------------------
  void set_focused(bool value);
  void focus_start_address();
  bool type_into_field(const std::string& text, bool submit);
  bool browse(const std::string& action, const std::string& url = "");
  void report_web_site();
  bool dismiss_shell_keyboard() { return false; }
  void cancel_grab() {}
  // Stops taking pointer hits and frees itself 12 s later.
  void show_failed_temporarily();

  // ---- What producers call --------------------------------------------------------
  void web_ready();
  void web_failed(const std::string& reason);
  void set_web_page_state(const std::string& state, const std::string& url, bool retry = true);
  void refresh_tick();

  // The URL rule: an https address with a host and no white space (the
  // plug-in decides on the headset).
  bool web_url_supported(const std::string& url) const;

  Area* hit_area() const { return area_; }
  Area* outer_area() const { return outer_area_; }

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;
  void _visibility_changed() override;

 private:
  void open_address(const std::string& url);
  bool tree_or_package_has(const std::string& scene) const;
  void refresh_visibility();
  void lay_out();
  void apply_hit_layers();

  std::string id_;
  bool session_local_ = false;
  bool video_window_ = false;
  std::int64_t bind_deadline_ = 0;
  Vec2 size_m_{0.6f, 0.4f};
  Vec2i px_{1024, 680};
  Vec2i surface_hint_{0, 0};
  std::string title_;
  PanelContent content_;
  bool minimized_ = false;
  bool open_pending_ = false;
  std::string open_error_;
  std::string web_url_;
  std::string page_state_;
  bool focused_ = false;
  bool started_ = false;
  bool failed_temporarily_ = false;
  std::unique_ptr<ARProducer> producer_;
  Area* area_ = nullptr;
  Area* outer_area_ = nullptr;
};

}  // namespace orv::shell
