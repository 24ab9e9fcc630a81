#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "shell/core/hub_place.h"
#include "shell/core/pointing.h"
#include "shell/core/room_types.h"

namespace orv {
class Node;
class Node3D;
class SceneTree;
}  // namespace orv

namespace orv::shell {

class Foley;
class ObjectEditorCard;
class SceneWindow;

// What the subsystems ask of the scene of things: the node and record of a
// thing id, the wearer's moves and their undo, the windows and their focus,
// the edit card, the toasts and the modes the menus switch. Poses are in
// room coordinates. The scene offers it as the tree's `SceneView`.
class SceneView {
 public:
  // How long a put or a replayed thing may take to open (ms).
  static constexpr std::int64_t OPEN_TIMEOUT_MS = 3500;
  // The id prefix of the shell's own windows, never sent to the hub.
  static constexpr const char* SESSION_PANEL_PREFIX = "shell:session/";
  // Pixels a window scrolls per notch of the mouse wheel on the headset build.
  static constexpr float WHEEL_SCROLL_PX = 150.0f;

  virtual ~SceneView() = default;

  // The tree's scene, or null (no tree, no scene, or it was freed).
  static SceneView* of(const SceneTree* tree);

  // A thing id was put, patched, moved or removed.
  Signal<std::string> thing_changed;
  // A still hold asked for the edit card of that thing id.
  Signal<std::string> object_editor_requested;

  // ---- Things ---------------------------------------------------------------------
  // The node that shows that thing id, or null.
  virtual Node3D* node_for(const std::string& id) const = 0;
  // The stored record of an id as the hub knows it (null when none).
  virtual const Record* thing_record(const std::string& id) const = 0;
  // Bumped on every room state change.
  virtual std::int64_t room_generation() const = 0;
  // Sets a node's transform; a rigid body is also stopped, woken and given a
  // fresh rest pose.
  virtual void set_pose(Node3D* node, const Transform3D& pose) = 0;
  // A place request as a transform, or nothing; never waits.
  virtual std::optional<Transform3D> resolve_place(const Place& place, Vec2 size, const std::string& id = "") = 0;
  // A window's pose on a wall face at a point, and whether the point lies on it.
  virtual Transform3D surface_transform(const SurfaceFace& face, const Vec3& point, Vec2 size) const = 0;
  virtual bool on_face(const SurfaceFace& face, const Vec3& point) const = 0;
  // Loads one replayed app placement in the background, for as long as the
  // scene lives; a failure is toasted.
  virtual void restore_app_later(Record placement, std::int64_t deadline) = 0;

  // ---- The wearer's moves ------------------------------------------------------------
  // The state of a node before a drag or resize by the wearer: its pose,
  // and a window's size in metres (`window` is the node itself) or a
  // thing's grab scale. Without `window` the scene tells windows it put
  // from things itself.
  virtual void remember_manipulation(Node3D* node, const Transform3D& pose, const std::vector<float>& size,
                                     SceneWindow* window = nullptr) = 0;
  // Puts back the last remembered move: {"ok": true} or the reason it cannot.
  virtual Record undo_manipulation() = 0;
  // The wearer moved a thing: the hub hears of its pose unless `keep_pose`.
  virtual void node_moved(const std::string& id, Node3D* node, bool keep_pose = false) = 0;
  // A rigid thing came to rest: its pose becomes its rest pose, and the hub
  // hears "moved" when a hand released it or it lies off its saved pose.
  virtual void node_settled(const std::string& id, Node3D* body) = 0;
  // The things a hand or the mouse carries now.
  virtual std::vector<Node3D*> dragged_things() const = 0;
  // One back step: an edit card goes back, the focused window hides its
  // shell keyboard, or a hand's drag is cancelled; false when none applied.
  virtual bool back_shell_tool() = 0;

  // ---- Windows -------------------------------------------------------------------------
  // A session window ("shell:session/<n>") by id, or null.
  virtual Node3D* session_window(const std::string& id) const = 0;
  // Opens a window for the shell itself; false without a camera or for
  // content it cannot show.
  virtual bool open_session_window(const std::string& title, const std::string& url, bool ad_tv = false) = 0;
  // A room window's moves, closes and minimizes, which reach the hub.
  virtual void panel_moved(const std::string& id, const Record& pose, const Record& size) = 0;
  virtual void panel_closed(const std::string& id) = 0;
  virtual void panel_minimized(SceneWindow* panel, bool minimized) = 0;
  // Focuses a shown window by id ("" for none).
  virtual void focus_panel(const std::string& id) = 0;
  // The focused room window's id, or null (nothing, or a session window).
  virtual Record focused_panel() const = 0;
  // The focused window, room or session, or null.
  virtual SceneWindow* get_focused_panel() const = 0;
  // The focused window's id, "" for none.
  virtual const std::string& focus_id() const = 0;

  // ---- Toasts, cues and the edit card ------------------------------------------------
  virtual void toast(const std::string& text, double seconds) = 0;
  virtual void hide_toast() = 0;
  // The cue bank, or null.
  virtual Foley* foley() const = 0;
  // A still hold asks for the thing's edit card; false when none opened.
  virtual bool open_object_editor(const std::string& id) = 0;
  // The edit card offers itself while `node` is in the tree (the newest
  // wins) and withdraws when it leaves; a freed card is never reached.
  virtual void register_object_editor(Node& node, ObjectEditorCard& card) = 0;
  virtual void unregister_object_editor(const ObjectEditorCard& card) = 0;

  // ---- Modes and showcases ------------------------------------------------------------
  // The showcases themselves are the stage registry's (StageRegistry).
  // Fun Mode's node while it runs, else null.
  virtual Node* matrix_mode() const = 0;
  // Creative mode, switched from the home menu.
  virtual bool creative_mode() const = 0;
  virtual void set_creative_mode(bool on) = 0;
};

}  // namespace orv::shell
