#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/core/hub_place.h"
#include "shell/core/room_aim.h"

namespace orv {
class Node3D;
}

namespace orv::shell {

class SceneWindow;

// A window on show, as a showcase that frames windows sees it: its world
// pose (+z out of its face), its size in metres, whether it is the advert
// video window, its page address (the address it was opened with while it
// shows none) and its title.
struct ShownWindow {
  Transform3D pose;
  Vec2 size{0.0f};
  bool video_window = false;
  std::string url;
  std::string title;
};

// What a hub-driven showcase needs of the scene that hosts it: where to hang
// itself, the windows and the gaze it places by, and the services around
// it (the voice globe, the advert's prepared pieces). Which stage closes
// which is the stage registry's.
class ShowcaseHost {
 public:
  virtual ~ShowcaseHost() = default;
  // The host as a node: showcases tie their connections to its life.
  virtual Node& host_node() = 0;
  // The wearer's view camera (null while there is none).
  virtual Node* view_camera() const = 0;
  // The advert TV window closes (nothing while it is closed).
  virtual void close_ad_tv() {}

  // The node "SessionWindows" (world coordinates) and the room's own node
  // (room coordinates); null when there is none.
  virtual Node3D* session_windows() const = 0;
  virtual Node3D* room_node() const = 0;
  // The windows on show: the things' windows in the order they were put,
  // then the shell's session windows.
  virtual std::vector<ShownWindow> shown_windows() const = 0;
  // The gaze a placement resolves with, in room coordinates: the supplied
  // one, else the eyes' filtered ray, else the head's view.
  virtual RoomAim room_gaze(const Transform3D& head, const HubGaze& supplied) const = 0;
  // The fitted pose of the advert room's TV screen (room coordinates), or none.
  virtual std::optional<Transform3D> ad_tv_pose() const { return std::nullopt; }

  // ---- The voice around a showcase ------------------------------------------
  // Speaking is left to the companion while its turn is open.
  virtual bool may_speak() const { return true; }
  // The voice globe is cleared (its line and state).
  virtual void clear_voice_globe() {}
  // The globe held working with a line for a while (the advert's delays).
  virtual void hold_globe(const std::string& /*line*/, double /*seconds*/) {}
  // A status line, shown only while the globe works.
  virtual void globe_status(const std::string& /*line*/) {}
  // The wearer holds the talk gesture.
  virtual bool holding_talk() const { return false; }

  // ---- The advert rehearsal's pieces ------------------------------------------
  // The rehearsal's stage name ("room", "yard_grasses", ...), "" outside it.
  virtual std::string ad_stage() const { return ""; }
  // Starts the study preload or reports it (Fun Mode's "prewarm").
  virtual Record prewarm_study() { return Record{{"ok", false}, {"msg", "Unknown Fun Mode command."}}; }
  // The guide prepared ahead for the next Fun Mode (hidden, idle), or null;
  // forgotten once a Fun Mode adopted it.
  virtual Node* prepared_guide() const { return nullptr; }
  virtual void forget_prepared_guide() {}
  // Hands over the study portal built ahead, or null.
  virtual Node3D* take_prewarmed_study() { return nullptr; }
  // Whether a study is held for the next lesson already (true where the
  // shell keeps none), and taking one back to hold it.
  virtual bool holds_prewarmed_study() const { return true; }
  virtual void hold_prewarmed_study(Node3D* /*study*/) {}

  // ---- What the other pieces hear of a stage's close ---------------------------------
  // Before and after the stage of that name closes (also when it was not
  // open): the pieces that wait on it drop their pending steps.
  virtual void stage_closing(const std::string& /*name*/) {}
  virtual void stage_closed(const std::string& /*name*/) {}

  // ---- The shell's own windows (the advert TV window) ---------------------------
  // Opens a window of the shell itself, the advert TV window when `ad_tv`:
  // its id ("shell:session/<n>"), "" without a camera or for content it
  // cannot show.
  virtual std::string open_shell_window(const std::string& /*title*/, const std::string& /*url*/, bool /*ad_tv*/) {
    return "";
  }
  // That window while it exists (shown or not), or none once it closed.
  virtual std::optional<ShownWindow> shell_window(const std::string& /*id*/) const { return std::nullopt; }
  // That window's navigation and changes, or null once it closed.
  virtual SceneWindow* shell_scene_window(const std::string& /*id*/) const { return nullptr; }
  virtual void close_shell_window(const std::string& /*id*/) {}
};

}  // namespace orv::shell
