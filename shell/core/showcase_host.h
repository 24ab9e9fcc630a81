#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/core/hub_place.h"
#include "shell/core/room_aim.h"

namespace orv {
class Node3D;
}

namespace orv::shell {

class SceneWindow;
class VoiceCommands;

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
// itself and how to close the others, since only one stage shows at a time.
class ShowcaseHost {
 public:
  virtual ~ShowcaseHost() = default;
  // The host as a node: showcases tie their connections to its life.
  virtual Node& host_node() = 0;
  // The wearer's view camera (null while there is none).
  virtual Node* view_camera() const = 0;
  virtual void close_wall() = 0;
  virtual void close_sites() = 0;
  virtual bool close_quote() = 0;
  virtual void close_splat() = 0;
  virtual void close_matrix_mode() = 0;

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

  // The open apps wall, or null; the wall's handler sets it.
  virtual Node* wall_mosaic() const = 0;
  virtual void set_wall_mosaic(Node* wall) = 0;
  // Opens the 3D sites from the wall's sites tile.
  virtual void open_wall_sites() = 0;

  // Fun Mode while it runs and the voice commands it offers; the mode's
  // handler sets them (null: none).
  virtual void set_matrix_mode(Node* mode, VoiceCommands* commands) = 0;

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
