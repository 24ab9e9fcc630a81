#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/rate_limit.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/task.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/apps/app_store.h"

namespace orv {
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class ARPanel;
class NativeScenes;

// A callback an app registered; its arguments are JSON values.
using KitCallback = std::function<void(const std::vector<Record>& args)>;

// What one app may send, make and keep while it runs. Past a limit the call
// is refused with its empty answer (`emit` and `store_set` false; `spawn`,
// `panel`, `ball` and `box` null), and one warning names the app and the
// limit the first time it meets it; the link, the shell and the other apps
// go on as before.
struct KitLimits {
  // Hub events: a burst of `event_burst`, then `events_per_s` a second.
  double events_per_s = 60.0;
  int event_burst = 120;
  // Things, windows and parts (balls and boxes, which stay until the app
  // ends) that the app may have at once.
  int max_things = 4096;
  // New things, windows and parts: a burst, then this many a second.
  double things_per_s = 512.0;
  int thing_burst = 4096;
  // The app's data in bytes: its store as JSON text, for every room
  // together (the oldest room's data goes first to make room).
  std::uint64_t data_bytes = 16u << 20;
};

// The limits an app can meet, for its warnings.
enum class KitLimit { Things, ThingRate, EventRate, Data };

// What one hub app receives when it starts: its only way into the room.
// Until `activate` it is inert (things hidden and still, store writes
// queued, callbacks registered but never called, events dropped); after
// `dispose` every operation answers its empty result. No operation raises
// an error to the app.
//
// The app's things carry the id "app:<app id>/<name>" in their `thing_id`
// metadata; operations that take a handle accept only a live thing of this
// app made by this toolkit.
class ARToolkit : public Node {
 public:
  // An event's JSON text must be shorter than this, in bytes.
  static constexpr std::size_t MAX_EVENT_BYTES = 4096;
  static constexpr const char* SCULPT_SHADER = "shaders/sculpt.shader";
  // The time a spawned model has to arrive.
  static constexpr std::int64_t MODEL_TIMEOUT_MS = 20000;

  // The windows one app may have open at once.
  static constexpr int MAX_PANELS = 8;

  ARToolkit();
  ~ARToolkit() override;

  // ---- For the host ----------------------------------------------------------
  void setup(std::string id, std::string room_id, Node3D* root, std::string pack_dir = "");
  // The limits of this app (the defaults until set); set before it starts.
  void set_limits(const KitLimits& limits);
  const KitLimits& limits() const { return limits_; }
  void activate();
  // Stops the callbacks (only while active) and emits `callback_failed`.
  void fail_callback(const std::string& detail);
  void dispose();
  Signal<std::string> callback_failed;
  const std::string& app_id() const { return app_id_; }
  bool active() const { return active_; }
  bool disposed() const { return disposed_; }
  // The folder of the app's store file (see `store_set`).
  const std::string& store_dir() const { return store_dir_; }
  // The folder app-data/<room>/<app> with both URI-encoded and "." / ".."
  // written as "%2E" / "%2E%2E".
  static std::string store_folder(const std::string& room_id, const std::string& app_id);
  bool reparenting_root = false;

  // ---- For apps -----------------------------------------------------------------
  // The app root with `sculpture_physics` set (for "dynamic" or "static");
  // null once disposed.
  Node3D* sculpture(const std::string& physics = "dynamic", const Record& opts = Record::object());
  // The shared sculpt material of that colour (white when it does not
  // parse) and roughness (clamped to 0..1): the tint under one fixed light,
  // unshaded by the room's lights and casting no shadow.
  std::shared_ptr<ShaderMaterial> mat(const std::string& hex, double roughness = 0.55);
  // The shared 1 m sphere / cube under `parent`, at `pos`, scaled by `scale`,
  // wearing `mat(hex)` or a material `mat` gave (null: `mat` of white).
  MeshInstance* ball(Node3D* parent, const Vec3& pos, const Vec3& scale, const std::string& hex);
  MeshInstance* box(Node3D* parent, const Vec3& pos, const Vec3& scale, const std::string& hex);
  MeshInstance* ball(Node3D* parent, const Vec3& pos, const Vec3& scale, std::shared_ptr<ShaderMaterial> material);
  MeshInstance* box(Node3D* parent, const Vec3& pos, const Vec3& scale, std::shared_ptr<ShaderMaterial> material);

  // A node thing of the app ({"local": pose} or a hub place), or null. A
  // "model" comes back at once, built without its model and colliding with
  // nothing (a rigid one frozen) until the model arrives from the model
  // cache; one that does not arrive is removed with a warning. `options`
  // "normalize" (default: true when it has "size_m", else the shape's own)
  // scales the model's unit frame to "size_m" metres (default 1, above 0).
  Node3D* spawn(const std::string& name, const Record& shape, const Record& at, const std::string& physics = "none",
                const Record& material = Record::object(), double mass = 1.0, const Record& options = Record::object());
  // A window of the app showing a scene file of its pack (the JSON form of
  // engine/assets/view_scene.h), or null. `content` is {"type": "native",
  // "scene": path, "props": {control name: text or {"text", "visible",
  // "disabled"}}}; the path is relative to the pack root (or begins with
  // it) and never leaves it. `size_m` is the outer size in metres, both
  // sides above 0; the scene file's "size" is the view's pixel size. Null
  // also for a name in use, a place with no pose, a missing or bad scene
  // file (warned with the first bad field) and past MAX_PANELS windows.
  // The window's focus request makes it the app's focused window; its close
  // unfocuses and hides it (it stays the app's, see `panel_open`).
  ARPanel* panel(const std::string& name, const Record& content, Vec2 size_m, const Record& at);
  // While active, `callback(kind, control, value)` for the window's named
  // controls: ("pressed", button, null), ("changed", field, text),
  // ("submitted", field, text), and ("closed", "", null) when the wearer
  // closes it. 0 for anything but one of the app's windows.
  int on_panel(Node3D* handle, KitCallback callback);
  // Sets a named control of the window: a text, or {"text", "visible",
  // "disabled"}; false for no such control or a field it does not take.
  bool panel_set(Node3D* handle, const std::string& control, const Record& value);
  // The text of a named label, button or field; null for anything else.
  Record panel_get(Node3D* handle, const std::string& control) const;
  // Shows a window the wearer closed; false for anything but a window.
  bool panel_open(Node3D* handle);
  // The package path of a window scene under the pack root, or "" for one
  // that would leave it (a ".." or "." segment, an absolute path, a
  // backslash, an empty segment) or without a pack root.
  std::string scene_path(const std::string& scene) const;
  // The app's focused window, or null.
  ARPanel* focused_window() const;

  bool move(Node3D* handle, const Record& at);
  void remove(Node3D* handle);
  bool impulse(Node3D* handle, const Vec3& delta_momentum);
  // The room's surfaces of that kind ("" for all): copies of the tracked
  // plane records when the room has planes, else its surface faces; empty
  // once disposed or when the surface frame is not fresh.
  Record surfaces(const std::string& kind = "");
  // The first room or thing collider between two room points: {"position",
  // "normal"} plus "id" for one of this app's things or "kind" for the
  // room; {} for nothing, or for another app's or the room's thing.
  Record raycast(const Vec3& from, const Vec3& to);

  int on_pinch(Node3D* handle, KitCallback callback);
  // While active, `callback(true)` when the pointer's target becomes the
  // thing and `callback(false)` when it leaves it.
  int on_gaze(Node3D* handle, KitCallback callback);
  int on_say(KitCallback callback);
  int on_frame(KitCallback callback);
  int every(double seconds, KitCallback callback);
  void cancel(int token);
  // False (with a warning naming the app) when the event's JSON text is
  // MAX_EVENT_BYTES or longer, and when the app sends faster than its
  // limits allow; an inert or disposed toolkit sends nothing. An event the
  // link cannot queue is dropped; it never costs the link its connection.
  bool emit(const std::string& name, const Record& data = nullptr);

  // The store is read once (at first use, and again at activation, after
  // the app this one replaces has let go of it) and answered from memory.
  Record store_get(const std::string& key, const Record& fallback = nullptr);
  // False when nothing is kept: disposed, no store folder, the app's data
  // would outgrow `limits().data_bytes` (warned once), or the store could
  // not be written (warned every time, the former data staying).
  bool store_set(const std::string& key, const Record& value);

  // A live handle of this app by its full id, or null.
  Node3D* handle(const std::string& thing_id) const;
  // The full id of a handle ("" for anything else).
  std::string handle_id(Node3D* node) const;
  Node3D* root() const { return root_.get(); }
  int thing_count() const { return static_cast<int>(things_.size()); }
  // Live things and windows plus the parts made: what `max_things` counts.
  int made_count() const;

 protected:
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  struct Timer {
    double period_ms = 0;
    std::int64_t next_ms = 0;
    KitCallback callback;
  };
  std::optional<Transform3D> room_pose(const Record& at, Vec2 size) const;
  void attach(Node3D* node, const std::string& id, const Transform3D& room_pose);
  // The node record's model "normalize" and "scale" from the options;
  // false for a normalised model without a size above zero.
  static bool size_model(Record& record, const Record& options);
  Task<> load_model(Ref<Node3D> node, std::string id, std::string url, bool normalize);
  Transform3D local_from_room(const Transform3D& room_pose) const;
  MeshInstance* shape_part(bool sphere, Node3D* parent, const Vec3& pos, const Vec3& scale,
                           std::shared_ptr<ShaderMaterial> material);
  int next_token() { return ++tokens_; }
  // Whether one more thing, window or part may be made now (taking its
  // place in the rate); a refusal is warned about once per limit.
  bool admit_thing();
  // False, warning once for this limit.
  bool refuse(KitLimit limit, const std::string& why);
  void stop_callbacks();
  void on_pinched(const std::string& target, const std::vector<Record>& args);
  void on_final_say(const Record& say);
  void on_target(const std::string& target);
  // Windows (ar_toolkit_panels.cpp).
  ARPanel* window_of(Node3D* handle) const;
  int live_windows() const;
  void focus_window(const std::string& id);
  void close_window(const std::string& id);
  void panel_input(const std::string& id, const std::vector<Record>& args);
  void show_windows();
  AppStore& store();
  // Writes the values to the store, warning when they are not kept.
  bool write_store(const std::vector<std::pair<std::string, Record>>& values);
  // Removes the app's data in other rooms, oldest first, until this room's
  // `keep_bytes` fit within the app's bound beside what is left.
  void make_room(std::uint64_t keep_bytes);

  std::string app_id_;
  std::string room_id_;
  std::string pack_dir_;
  std::string store_dir_;
  Ref<Node3D> root_;
  std::map<std::string, Ref<Node3D>> things_;
  std::map<int, KitCallback> frame_;
  std::map<int, std::pair<std::string, KitCallback>> pinch_;
  std::map<int, std::pair<std::string, KitCallback>> gaze_;
  std::map<int, KitCallback> say_;
  std::string last_target_;
  Connection target_connection_;
  std::map<int, Timer> timers_;
  std::set<std::string> said_;
  std::unique_ptr<NativeScenes> scenes_;
  std::map<int, std::pair<std::string, KitCallback>> panel_calls_;
  std::string focused_window_;
  Record queued_ = Record::object();
  std::uint64_t queued_bytes_ = 0;
  std::optional<AppStore> store_;
  std::uint64_t other_rooms_bytes_ = 0;  // the app's data elsewhere, read with the store
  Connection pinch_connection_;
  Connection say_connection_;
  int tokens_ = 0;
  bool active_ = false;
  bool disposed_ = false;
  KitLimits limits_;
  RateLimit event_rate_;
  RateLimit thing_rate_;
  int parts_made_ = 0;
  std::set<KitLimit> warned_;
};

}  // namespace orv::shell
