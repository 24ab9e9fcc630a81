#include "shell/room/room.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "shell/core/link.h"

namespace orv::shell {

Room::Room() : Node3D("Room") {}

void Room::_enter_tree() {
  if (content_) return;  // entering again after a reparent
  SceneTree& t = *tree();
  if (t.os().has_feature("vistel_preview")) {
    mapping_enabled_ = false;
  } else {
    // On unless the file says false; a missing or unreadable file keeps it on.
    Settings s;
    if (s.load(t.paths().user(SETTINGS)) == Error::Ok) {
      Record v = s.get("room", "mapping_enabled");
      mapping_enabled_ = !(v.is_boolean() && !v.get<bool>());
    }
  }
  content_ = make_child<Node3D>("Content");
  // After the pointer and the other nodes of the default priority.
  set_physics_process_priority(1);
}

void Room::_ready() {
  if (Link* link = tree()->singleton<Link>()) {
    link->connected.connect(this, [this](const std::string& session, const std::string& room) {
      on_hub_connected(session, room);
    });
  }
  // The start-up scene must exist when the rest of the start runs.
  call_deferred([this] { deferred_start(); });
}

void Room::deferred_start() {
  // Headset and PC modes come with the XR start; without an XR session the
  // frame is the identity and the room locks at once.
  mode_ = Mode::Desktop;
  initialized_ = true;
  if (mapping_enabled_) lock(requested_);
  else enter_session_only();
}

void Room::lock(const std::string& method) {
  if (!mapping_enabled_) return;
  requested_ = method;
  if (!initialized_) return;
  if (mode_ == Mode::Desktop) {
    publish("searching", "manual");
    lock_frame(Transform3D(), "manual");
    return;
  }
}

void Room::lock_frame(const Transform3D& frame, const std::string& method) {
  provisional_ = false;
  show_prompt("");
  set_transform(frame);
  frame_room_ = room_id_;
  content_->set_process(true);
  content_->set_physics_process(true);
  content_->show();
  publish("locked", method);
}

void Room::publish(const std::string& next, const std::string& method) {
  const bool changed = next != state_;
  state_ = next;
  method_ = method;
  send_room_event();
  if (changed) state_changed.emit(next);
}

void Room::enter_session_only() {
  provisional_ = false;
  show_prompt("");
  content_->hide();
  content_->set_process(false);
  content_->set_physics_process(false);
  publish("session_only", "");
}

Record Room::room_event() const {
  Record e{{"ev", "room"}, {"state", state_ == "session_only" ? "searching" : state_}, {"room", room_id_}};
  if (!method_.empty()) e["method"] = method_;
  return e;
}

void Room::send_room_event() {
  Record e = room_event();
  if (Link* link = tree() ? tree()->singleton<Link>() : nullptr) link->send_event(e);
  // Compact JSON is one line already: control characters come out escaped.
  log::line("ORVANE_ROOM", "%s", rec::dump(e).c_str());
}

void Room::on_hub_connected(const std::string& /*session*/, const std::string& room) {
  std::string next = room.empty() ? "home" : room;
  const bool changed = next != room_id_;
  room_id_ = next;
  if (!initialized_) return;
  if (changed && mapping_enabled_) lock("auto");
  else send_room_event();
}

void Room::show_prompt(const std::string& text) { room_prompt_ = mapping_enabled_ ? text : ""; }

Error Room::set_mapping_enabled(bool on) {
  if (on == mapping_enabled_) return Error::Ok;
  const std::string path = tree()->paths().user(SETTINGS);
  Settings s;
  Error e = s.load(path);
  if (e != Error::Ok && e != Error::FileNotFound) {
    log::warn("room mapping not switched: %s could not be read (%s)", log::escape(path).c_str(), error_name(e));
    return e;
  }
  s.set("room", "mapping_enabled", on);
  tree()->paths().ensure_user_dir();
  e = s.save(path);
  if (e != Error::Ok) return e;
  mapping_enabled_ = on;
  if (on) {
    publish("searching", "anchor");
    lock("auto");
  } else {
    enter_session_only();
  }
  return Error::Ok;
}

}  // namespace orv::shell
