#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/scene/node3d.h"
#include "shell/core/user_settings.h"
#include "shell/core/aim.h"
#include "shell/input/pointer_types.h"
#include "shell/ui/bloom_home.h"
#include "shell/ui/home_page.h"
#include "shell/widgets/spatial.h"
#include "shell/xr/perf_readout.h"

namespace orv {
class Area;
class Camera;
class HttpRequest;
class MeshInstance;
class ShaderMaterial;
class SoundPlayer;
class TextLabel;
class XRInterface;
struct HttpResponse;
struct InputEvent;
}  // namespace orv

namespace orv::shell {

class Companion;
class HandOcclusion;
class ForearmDepth;
class Link;
class Pointer;
class Room;
class SceneView;

// The home sheet: a glass menu of settings and actions in front of the
// wearer, a rail of five tabs (Create, Room, Display, Input, Tools) beside
// a content area. Each time what it shows may have changed it describes the
// whole page anew as three lists (buttons, wells, captions) and brings its
// nodes into line with them, reusing button nodes by key.
//
// It stands in world space (top level). The pointer routes it every pinch
// and tap aimed at its buttons; its hits come from `hit` only (the hit
// areas have no shapes). On the desktop it is always focused and F4 is its
// key: it closes the sheet when open, else, while focused, toggles the
// launcher in front of the camera; the key is consumed either way.
class HomeSheet : public Node3D, public PerfHome, public PointerHome, public BloomHome {
 public:
  static constexpr double FADE_IN_SECONDS = 0.12;
  static constexpr double FADE_OUT_SECONDS = 0.18;
  static constexpr double TOAST_SECONDS = 3.0;
  static constexpr float BUTTON_LIFT = 0.009f;
  // The glass kit's sounds: the tick when the hover moves onto another
  // button, the select chime when a button is tapped.
  static constexpr float TICK_DB = -16.0f;
  static constexpr float SELECT_DB = -12.0f;
  static constexpr Vec2 GRAB_BAR_VISUAL{0.118f, 0.0058f};
  static constexpr Vec2 GRAB_BAR_HIT_SIZE{0.24f, 0.054f};
  static constexpr const char* ROOM_LOADING = "Room loading. Try again in a moment.";
  static constexpr const char* NEEDS_HUB = "This action needs a hub connection.";
  static constexpr const char* WINDOW_FAILED = "Could not open the session window. Check its address and headset tracking.";
  static constexpr const char* SETTINGS = USER_SETTINGS;

  // One button on the page: its plan and its nodes.
  struct LiveButton {
    home::ButtonPlan plan;
    Area* area = nullptr;
    Node3D* holder = nullptr;
    MeshInstance* body = nullptr;
    std::shared_ptr<ShaderMaterial> material;
    TextLabel* label = nullptr;
    MeshInstance* icon = nullptr;
    MeshInstance* track = nullptr;
    MeshInstance* knob = nullptr;
    std::shared_ptr<ShaderMaterial> track_material;
    std::shared_ptr<ShaderMaterial> knob_material;
    SpringState spring;
    float switch_amount = 0.0f;
    Vec3 rest{0.0f};
    float max_width = 0.0f;
    float pixel_size = 0.000248f;
    std::string fitted;
    Color ink;
  };

  HomeSheet();
  ~HomeSheet() override;

  // ---- Start and wiring --------------------------------------------------------------
  // Remembers the XR interface (none on the desktop) and the readout, reads
  // the build line and its settings, builds the frame, registers with the
  // pointer and the launcher and follows the XR session's focus.
  void start(XRInterface* xr, PerfReadout* perf) override;
  bool started() const { return started_; }
  bool focused() const { return focused_; }
  // The start-up scene hands these over when passthrough is on.
  void set_hand_occlusion(Node* node);
  void set_forearm_depth(Node* node);
  Node* hand_occlusion() const { return hand_node_.get(); }
  Node* forearm_depth() const { return forearm_node_.get(); }

  // ---- Opening and closing -----------------------------------------------------------
  // A launcher choice: a tab key opens the sheet near `anchor`; "browser",
  // "companion" and "fun" (creative mode) act at once; false for a blocked
  // or unknown key. The hand plays no part.
  bool bloom_action(std::string_view key, const Transform3D& anchor, std::optional<Hand> hand = std::nullopt) override;
  bool open() const { return open_; }
  bool is_open() const override { return open_; }
  bool sheet_open() const override { return open_; }
  void dismiss() override;
  // Ends a running table probe without a message; true when one ran.
  bool cancel_table() override;
  // The wearer is entering text in a window.
  bool typing() const override;

  // ---- The pointer's routes ------------------------------------------------------------
  PointerHit hit(const AimRay& aim) override;
  void phase(PinchPhase phase, Hand hand, const std::string& target) override;
  void click(const std::string& target, Hand hand);
  // Why a key may not act now; empty when it may.
  std::string action_blocked(std::string_view key) const;

  // ---- State, read back --------------------------------------------------------------
  home::Tab tab() const { return tab_; }
  // "" on a tab's main page, else the sub-page's name.
  const std::string& view() const { return view_; }
  const home::SheetPage& page() const { return page_; }
  const std::string& title() const { return title_; }
  float alpha() const { return alpha_; }
  const std::string& pressed_key() const { return pressed_; }
  const std::string& hover_key() const { return hover_; }
  const LiveButton* button(std::string_view key) const;
  std::size_t live_button_count() const { return buttons_.size(); }
  Area* grab_area() const { return grab_area_; }
  // The player the interface sounds are asked for on.
  SoundPlayer* ui_player() const { return ui_player_; }
  Node3D* grab_bar() const { return grab_bar_; }
  bool dragging() const { return drag_.has_value(); }
  TextLabel* title_label() const { return title_label_; }
  const std::vector<TextLabel*>& caption_labels() const { return caption_pool_; }
  std::size_t well_count() const { return wells_.size(); }

  // The Create tab.
  const Record& layouts() const { return layouts_; }
  int layout_page() const { return layout_page_; }
  const std::string& layouts_status() const { return layouts_status_; }
  // The world pose a created shape of this kind gets now; none without a camera.
  std::optional<Transform3D> drop_pose() const;

  // The Room tab.
  const home::ForgetConfirm& forget() const { return forget_; }
  const home::TableProbe& table_probe() const { return probe_; }
  std::string room_label() const;

  // The Display, Input and Tools tabs.
  bool hand_occlusion_on() const { return hand_occlusion_on_; }
  bool arm_occlusion_on() const { return arm_occlusion_on_; }
  const std::string& terminal_url() const { return terminal_url_; }
  const std::string& build_line() const { return build_line_; }
  std::string refresh_label() const;
  // Saves display/`key` in the shared settings file; an unreadable file is
  // never written over.
  [[nodiscard]] Error save_occlusion(const std::string& key, bool value);

 protected:
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  struct Drag {
    Hand hand = Hand::Right;
    Vec3 point{0.0f};
    Vec3 start{0.0f};
    Vec3 normal{0.0f, 0.0f, 1.0f};
    bool physical = false;
    double gain = 1.0;
  };

  // ---- Frame (home_sheet.cpp) ----
  void build_frame();
  void read_settings();
  void follow_focus(XRInterface* xr);
  void on_desktop_key(InputEvent& e);
  void on_room_state(bool locked_now);
  void reset();
  void show_tab(home::Tab tab);
  void rebuild();
  Record snapshot() const;
  void start_step();
  void step_fade(double delta);
  void update_hover(double delta);
  enum class UiSound { Tick, Select };
  void play_ui_sound(UiSound sound);
  void start_drag(Hand hand);
  void step_drag(double delta);
  void end_drag();
  void dispatch_key(const std::string& key, Hand hand);
  home::Conditions conditions() const;
  void toast(const std::string& text) const;
  // The shell app event of the sheet; false (with a toast) while the room
  // is not locked or the saved scene not ready.
  bool send_app_event(const std::string& name, const Record& data);
  // A spoken command for the hub; false (with a toast) without a session
  // and a ready scene, or without a camera.
  bool send_menu_say(const std::string& text);
  bool open_window(const std::string& action);
  bool toggle_companion();
  Camera* camera() const;

  // ---- Nodes (home_widgets.cpp) ----
  void sync_wells();
  void sync_buttons();
  LiveButton make_button(const home::ButtonPlan& plan);
  void free_button(LiveButton& b);
  void update_button(LiveButton& b, const home::ButtonPlan& plan);
  void place_button(LiveButton& b);
  void sync_title_and_captions();
  void apply_fade();
  void spring_buttons(double delta);
  void spring_grab_bar(double delta);
  void reset_grab_bar();
  Color ink_of(const home::ButtonPlan& plan) const;

  // ---- Create tab (home_create.cpp) ----
  void list_create(home::SheetPage& page) const;
  bool act_create(const std::string& key, Hand hand);
  void create_primitive(const std::string& kind);
  void list_layouts();
  void layouts_listed(const HttpResponse& response);
  void cancel_layouts();

  // ---- Room tab (home_room.cpp) ----
  void list_room(home::SheetPage& page) const;
  void list_room_main(home::SheetPage& page) const;
  void room_values(Record& values) const;
  bool act_room(const std::string& key, Hand hand);
  void forget_tap(Hand hand);
  void disarm_forget();
  void expire_forget();
  void finish_alignment();
  void start_table_probe();
  void step_table_probe();
  std::optional<home::TableCandidateSeen> table_candidate() const;

  // ---- Display, Input and Tools (home_settings.cpp) ----
  void list_display(home::SheetPage& page) const;
  void list_input(home::SheetPage& page) const;
  void list_tools(home::SheetPage& page) const;
  void settings_values(Record& values) const;
  bool act_settings(const std::string& key);
  void input_setting(const std::string& key);
  void read_build_line();
  void read_display_settings();
  void apply_hand_occlusion();
  void sync_arm_occlusion();

  Room* room() const;
  Link* link() const;
  SceneView* scene() const;
  Pointer* pointer() const;
  Companion* companion() const;

  bool started_ = false;
  bool focused_ = false;
  bool open_ = false;
  bool was_locked_ = false;
  Ref<XRInterface> xr_;
  Ref<PerfReadout> perf_;

  home::Tab tab_ = home::Tab::Create;
  std::string view_;
  home::SheetPage page_;
  std::string title_;
  float alpha_ = 0.0f;
  bool stepping_ = false;
  std::string pressed_;
  std::string hover_;
  std::string pending_hover_;
  std::int64_t pending_since_ = 0;
  Record snapshot_;
  std::int64_t next_compare_ = 0;
  std::optional<Drag> drag_;
  Vec3 drag_plane_{0.0f};
  SpringState grab_spring_;

  // The frame's nodes.
  MeshInstance* plate_ = nullptr;
  MeshInstance* rail_ = nullptr;
  std::vector<MeshInstance*> halos_;
  MeshInstance* rule_ = nullptr;
  Node3D* grab_bar_ = nullptr;
  MeshInstance* grab_body_ = nullptr;
  Area* grab_area_ = nullptr;
  TextLabel* title_label_ = nullptr;
  SoundPlayer* ui_player_ = nullptr;
  std::vector<TextLabel*> caption_pool_;
  std::vector<MeshInstance*> wells_;
  std::map<std::string, LiveButton, std::less<>> buttons_;

  // Create tab.
  Record layouts_ = Record::array();
  int layout_page_ = 0;
  std::string layouts_status_;
  std::string request_session_;
  HttpRequest* request_ = nullptr;

  // Room tab.
  home::ForgetConfirm forget_;
  home::TableProbe probe_;

  // Display, Input and Tools.
  bool hand_occlusion_on_ = true;
  bool arm_occlusion_on_ = false;
  std::string terminal_url_;
  std::string build_line_ = "Build dev";
  Ref<Node> hand_node_;
  Ref<Node> forearm_node_;
  Connection backend_;
};

}  // namespace orv::shell
