#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/scene/node3d.h"
#include "shell/core/hub_thing.h"
#include "shell/core/room_types.h"
#include "shell/core/scene_window.h"
#include "shell/input/pointer_types.h"
#include "shell/keyboard/keyboard.h"
#include "shell/panels/ar_producer.h"
#include "shell/panels/window_frame.h"

namespace orv {
class Area;
class SceneTree;
}  // namespace orv

namespace orv::shell {

class GripArea;
class Link;
class NativeScenes;
class Token;
class ViewProducer;
class WindowDrag;
class WindowPointing;

// The floating window of the shell: a flat rectangle showing a web page or a
// native interface scene through its content backend (`producer`), inside
// the rounded frame of its chrome, with the control strip above it, the
// minimize token while minimized, and the hit areas through which the
// pointer reaches page, frame and controls.
//
// Three creators make windows: the panel handler (room windows, hub things
// of kind "panel", under the room's content node), the scene of things
// (session-local windows, "shell:session/<n>", never reported to the hub)
// and an app's toolkit. The creator sets `session_local`, `video_window`
// and `bind_deadline`, calls `setup` and then adds the window, which starts
// when it enters the tree: it builds its hit areas and chrome and opens its
// content. A web page on a live engine (the headset's web view) is an open
// wait: `open_pending` holds until `opened`, after which `open_error` says
// whether the open failed. The desktop preview and native content never wait.
// The scene of things and the menus reach a window only as its SceneWindow.
//
// Geometry is in the window's plane, metres, origin at its centre.
class ARPanel : public Node3D, public PointerWindow, public ChromeHost, public KeyboardHost, public SceneWindow {
 public:
  static constexpr float TOUCH_SLOP_PX = 8.0f;
  static constexpr float TOUCH_SLOP_M = 0.01f;
  static constexpr const char* BLANK_URL = "about:blank";
  static constexpr float MIN_DEPTH = 0.5f;
  static constexpr float DEPTH_EASE = 0.1f;
  static constexpr float MAX_DEPTH = 6.0f;
  static constexpr float PAIR_MIN_DEPTH = 0.35f;
  static constexpr float HAND_NOISE = 0.002f;
  static constexpr float CSS_PIXELS_PER_METRE = 1600.0f;
  // A page the renderer cannot draw at 1600 pixels a metre is drawn with
  // fewer, down to a tenth of them; a window that would need still fewer is
  // refused (`size_refusal`).
  static constexpr double MAX_DOWNSCALE = 10.0;
  static constexpr std::uint32_t THINGS_LAYER = 2;
  static constexpr std::uint32_t SESSION_UI_LAYER = 1u << 19;
  static constexpr double FAILED_LIFE_MS = 12000.0;
  inline static const Vec2i DEFAULT_PX{1024, 680};
  static constexpr const char* URL_REFUSED = "Web panels require an HTTPS URL with a host";
  static constexpr const char* WEB_VIEW_MISSING = "Android WebView or OpenXR unavailable";
  static constexpr const char* ADDRESS_REFUSED = "Use an HTTPS address or a search.";
  static constexpr double ADDRESS_REFUSED_S = 3.0;

  ARPanel();
  ~ARPanel() override;

  // The longest side, in pixels, of what the tree's renderer draws (its
  // `max_view_side`; the common one without a tree).
  static int view_side_of(const SceneTree* tree);
  // The most pixels the content of one window may hold: the renderer's
  // `max_view_pixels` (16 Mpx, 4096 x 4096, on the software renderer; the
  // common one without a tree). Content that needs more is drawn shrunk
  // whole to it, so no window's textures pass a few hundred megabytes.
  static std::int64_t view_pixels_of(const SceneTree* tree);
  // A content size fitted to the renderer: its longest side, then its
  // pixel bound, shrunk whole; each side at least `min_side`.
  static Vec2i fit_content(double width, double height, const SceneTree* tree, int min_side = 1);
  // "" or why a window of this thing's "size" and "px" cannot be drawn by a
  // renderer of `view_side`: "window too large: " and the side it passes.
  static std::string size_refusal(const HubThing& thing, int view_side);

  Signal<Record, Record> moved;  // (pose record, size [w, h])
  Signal<> closed;
  Signal<> focus_requested;
  // The pointer's press phases and taps on this window: (phase, hand).
  Signal<PinchPhase, Hand> press_phase;
  Signal<PinchPhase, Hand> press_click;

  // ---- What the pointer calls (PointerWindow) -----------------------------------
  // The pinch-phase handler (`_phase`) and the tap handler (`_click`).
  void phase(PinchPhase phase, Hand hand, const std::string& target) override;
  void click(PinchPhase phase, Hand hand, const std::string& target) override;
  SurfacePoint pointer_surface(const PointerHit& hit, const AimRay& aim) const override;
  bool is_bottom_grab_ray(const Vec3& origin, const Vec3& direction) const override;
  bool covers_menu_ray(const Node* collider, const Vec3& from, const Vec3& point) const override;
  void set_frame_hover(const AimRay& aim, bool snapped, std::optional<Hand> hand) override;
  Vec3 contact_scale() const override { return Vec3(size_m_.x, size_m_.y, 1.0f); }
  // How the window answers the pointer, and its drag.
  WindowPointing& pointing() { return *pointing_; }
  const WindowPointing& pointing() const { return *pointing_; }
  WindowDrag& drag() { return *drag_; }
  const WindowDrag& drag() const { return *drag_; }

  // ---- Fields set by the window's opener ------------------------------------
  const std::string& id() const override { return id_; }
  bool session_local() const override { return session_local_; }
  void set_session_local(bool on) { session_local_ = on; }
  bool video_window() const { return video_window_; }
  void set_video_window(bool on) { video_window_ = on; }
  std::int64_t bind_deadline() const { return bind_deadline_; }
  void set_bind_deadline(std::int64_t ms) override { bind_deadline_ = ms; }
  // The tree the window will live in: the URL rule asks its platform and
  // scene of things before the window has entered it.
  void set_home(SceneTree* tree) { home_ = tree; }
  // The tree the window is in, else the one it will live in (or null).
  SceneTree* home() const { return tree() ? tree() : home_; }
  // The native scenes the window may name (the tree's, or an app pack's);
  // without any, native content is refused.
  void set_native_scenes(const NativeScenes* scenes) { native_scenes_ = scenes; }
  const NativeScenes* native_scenes() const { return native_scenes_; }

  // ---- State other parts read ----------------------------------------------------
  Vec2 size_m() const override { return size_m_; }
  bool open_pending() const override { return open_pending_; }
  const std::string& open_error() const override { return open_error_; }
  const std::string& title() const { return title_; }
  bool minimized() const { return minimized_; }
  const PanelContent& content() const { return content_; }
  // The native scene's pixel size ("px", default 1024 x 680).
  Vec2i px() const { return px_; }
  // The current address of a web window; BLANK_URL on the start page.
  const std::string& web_url() const { return web_url_; }
  ARProducer* producer() const { return producer_.get(); }
  // Puts another content backend in place of the one the window chose (the
  // old one is destroyed) and attaches it at once.
  void replace_producer(std::unique_ptr<ARProducer> producer);
  bool focused() const { return focused_; }
  bool text_focused() const override { return text_focused_; }
  bool keyboard_dismissed() const override { return keyboard_dismissed_; }
  bool ime_fallback() const { return ime_fallback_; }
  // The shell keyboard, made the first time it is needed, or null.
  Keyboard* keyboard() const { return keyboard_; }
  // The shell keyboard is shown.
  bool shell_keyboard_visible() const override;
  // Desktop key events reach the window's key handler.
  bool takes_keys() const { return key_input_.connected(); }
  // The key each hand's press went down on, "" for none.
  std::string keyboard_key(Hand hand) const;
  bool failed_temporarily() const { return failed_temporarily_; }
  // The loading or failure card over the page, or null.
  ViewProducer* status_card() const { return status_card_.get(); }
  // The card's state: "" (none), "loading" or "failure".
  const std::string& page_state() const override { return page_state_; }
  // Why the page failed, while `page_state` is "failure".
  PageFailure page_failure() const { return page_failure_; }
  // The address the status card speaks of ("" without a card).
  const std::string& page_state_url() const override { return page_state_url_; }
  Frame* frame() const { return frame_; }
  Token* token() const { return token_; }
  Area* hit_area() const { return area_; }
  GripArea* outer_area() const { return outer_area_; }
  // The address bar.
  bool editing_address() const override { return editing_address_; }
  // The system keyboard of the address bar has been seen open.
  bool address_ime_visible() const { return address_ime_visible_; }
  const std::string& address() const { return address_; }
  // The window's own history (producers that are not live).
  const std::vector<std::string>& history() const { return history_; }
  int history_index() const { return history_index_; }

  // ---- Set-up and changes -------------------------------------------------------
  // Takes a panel thing before the window enters the scene; false (nothing
  // changed) for content it cannot show: "web" always, "native" only for a
  // scene the window's native scenes hold.
  bool setup(const HubThing& thing);
  // Applies "size", "title", "hidden" and "minimized"; always true.
  bool patch(const ThingFields& changes) override;

  // Not minimized, and the window and all its parents shown.
  bool page_visible() const override;
  // The session interface layer for session-local windows, else the placed-things layer.
  std::uint32_t hit_layer() const override { return session_local_ ? SESSION_UI_LAYER : THINGS_LAYER; }
  // Session-local, or the room is locked.
  bool can_interact() const;
  // The space the window's pose lives in: its parent for session-local
  // windows, the room for all others (null outside a tree).
  const Node3D* space() const;
  // The walls a drag may land the window on: none for session-local
  // windows, the room's surfaces for all others.
  std::vector<SurfaceFace> surfaces() const;
  Vec2 content_size() const { return Frame::content_size(size_m_); }
  Vec3 content_center() const { return Vec3(0.0f); }
  // The content size at 1600 pixels a metre, each at least 2, shrunk whole
  // to the renderer's longest side and pixel bound when it is larger.
  Vec2i web_viewport_size() const;
  // The record's "px" when it gave one (shrunk the same way), else the web
  // viewport size.
  Vec2i web_surface_size() const;
  // Page coordinates (0..1, v down) where a world ray meets the page, or
  // none; `captured` keeps a point off the page, limited to the edge.
  std::optional<Vec2> hit(const Vec3& origin, const Vec3& direction, bool captured = false) const;

  // ---- Focus, typing, navigation ------------------------------------------------
  void set_focused(bool value) override;
  // Starts editing the address on the start page.
  void focus_start_address() override;
  bool type_into_field(const std::string& text, bool submit);
  // The same, answered once the content took the text or refused it: at
  // once when the window refuses, later for a page that inserts it.
  void type_into_field(const std::string& text, bool submit, ARProducer::FieldAnswer done) override;
  bool browse(const std::string& action, const std::string& url = "") override;
  void report_web_site() override;
  // Acts as the key "Hide"; false when the address bar is not being edited
  // and no shell keyboard is shown.
  bool dismiss_shell_keyboard() override;
  // The keyboard's signals: a typed character or blank, and "Backspace",
  // "Enter", "Tab" or "Hide" (also what desktop keys become).
  void keyboard_text(const std::string& text);
  void special_key(const std::string& key);
  // The desktop key handler, while the keyboard refresh switches it on.
  void key_event(InputEvent& event);
  // The system keyboard serves the address bar (and the shell keyboard is
  // never shown): an Android build whose platform offers one.
  bool address_ime_supported() const override;
  bool native_ime_visible() const override;
  // The control strip's "address" action and the start page's field: asks
  // for focus, then starts editing the address, or opens the system
  // keyboard again when the wearer closed it without ending the edit.
  void address_action();
  // Scrolls the page by dy pixels while the pointer's ray is on it and no
  // status card is shown.
  void scroll(int dy) override;
  // Stops taking pointer hits and frees itself 12 s later.
  void show_failed_temporarily() override;

  // ---- Moving and resizing --------------------------------------------------------
  // A drag of the window by the wearer: "move", "resize" or "close", held by
  // a hand, from the window's centre. The window keeps its pose and size
  // from the start so that a cancel can put it back.
  void begin_grab(const std::string& kind, Hand hand);
  bool grab_in_progress() const;
  std::string grab_kind() const;
  // Ends a page press, sending "cancel" to the page when one was sent "down".
  void cancel_touch(bool send_cancel = true);
  // Ends a drag under way as cancelled: the window goes back to its pose and
  // size from the drag's start and the pointer drops its claims on it.
  void cancel_grab() override;

  // ---- What producers call --------------------------------------------------------
  void web_ready();
  void web_failed(const std::string& reason);
  // "loading", "failure" or "painted" (the card goes). Once the open was
  // answered, a room window tells the hub of each change the answer did not
  // foretell: a page that fails ({"state": "failure", "msg"}) and one that
  // shows again after a failure ({"state": "painted"}), as the shell app
  // event "page" of "shell:browser" with the window's "id". `failure` says
  // why a "failure" failed; the card tells the two apart.
  void set_web_page_state(const std::string& state, const std::string& url, bool retry = true,
                          PageFailure failure = PageFailure::Unreachable);
  void refresh_tick();

  // The URL rule: on the headset the web view plug-in decides; a session
  // video window also takes the local news page; otherwise an https address
  // with a host (`WebAddress::https_with_host`).
  bool web_url_supported(const std::string& url) const;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;
  void _process(double delta) override;
  void _visibility_changed() override;

 private:
  friend class WindowDrag;
  friend class WindowPointing;

  // Content (ar_panel_content.cpp).
  void open_address(const std::string& url);
  void open_start_page();
  void connect_producer(ARProducer* producer);
  void bind_display();
  void destroy_producer();
  void drop_status_card();
  void set_current_address(const std::string& url);
  void on_text_focus(bool focused);
  void on_ime_fallback(bool needed);
  bool browse_history(const std::string& action, const std::string& url);
  bool open_from_blank(const std::string& url);
  void report_page_state(const std::string& state, const std::string& url);
  // Room windows only: the hub hears of neither session-local windows nor
  // windows that are not the node of their id.
  Link* hub_link() const;

  // Windowing (ar_panel.cpp).
  void build_hit_areas();
  void refresh_visibility();
  void lay_out(bool commit = true);
  void apply_hit_layers();
  void refresh_keyboard();
  void refresh_frame();
  void refresh_address_bar();
  void begin_address_edit(const std::string& retry = "");
  void end_address_edit();
  std::string shown_address() const;

  // Typing (window_focus.cpp).
  // Asks for shell focus: through `focus_requested` when anything listens
  // to it (an app's toolkit), else from the scene of things.
  void request_focus();
  void make_keyboard();
  void lay_out_keyboard();
  void set_key_input(bool on);
  void connect_keyboard_presses();
  void keyboard_phase(PinchPhase phase, Hand hand);
  void keyboard_tapped(const std::string& target, Hand hand);
  void enter_address();
  void release_talk(const InputEvent& event);
  void show_address_ime();
  void poll_address_ime();
  // Closes the system keyboard of an address being edited.
  void hide_address_ime();

  std::string id_;
  bool session_local_ = false;
  bool video_window_ = false;
  std::int64_t bind_deadline_ = 0;
  const NativeScenes* native_scenes_ = nullptr;
  SceneTree* home_ = nullptr;
  Vec2 size_m_{0.6f, 0.4f};
  Vec2i px_ = DEFAULT_PX;
  Vec2i surface_hint_{0, 0};
  std::string title_;
  PanelContent content_;
  bool minimized_ = false;
  bool open_pending_ = false;
  std::string open_error_;
  bool opening_from_blank_ = false;
  std::string opening_url_;
  std::string web_url_;
  std::vector<std::string> history_;
  int history_index_ = -1;
  std::string address_;
  bool editing_address_ = false;
  bool replace_address_ = false;
  bool address_ime_visible_ = false;
  std::string page_state_;
  std::string page_state_url_;
  PageFailure page_failure_ = PageFailure::Unreachable;
  // What the hub last heard of the page: nothing before the open's answer,
  // then whether the page shows (or is on its way) or failed.
  enum class HubPage { Unanswered, Shown, Failed };
  HubPage hub_page_ = HubPage::Unanswered;
  bool focused_ = false;
  bool text_focused_ = false;
  bool keyboard_dismissed_ = false;
  bool ime_fallback_ = false;
  Keyboard* keyboard_ = nullptr;
  std::map<Hand, std::string> keyboard_keys_;
  Connection key_input_;
  bool started_ = false;
  bool failed_temporarily_ = false;
  std::unique_ptr<WindowPointing> pointing_;
  std::unique_ptr<WindowDrag> drag_;
  std::unique_ptr<ARProducer> producer_;
  std::unique_ptr<ViewProducer> status_card_;
  Area* area_ = nullptr;
  GripArea* outer_area_ = nullptr;
  Frame* frame_ = nullptr;
  Token* token_ = nullptr;
};

}  // namespace orv::shell
