#pragma once

#include <optional>
#include <string>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "engine/math/aabb.h"
#include "engine/net/http_request.h"
#include "engine/physics/collision_object.h"
#include "shell/apps/app_script.h"
#include "shell/apps/apps.h"
#include "shell/apps/ar_toolkit.h"

namespace orv::shell {

// One load: what it fetched and built, and what the host keeps of it.
struct Apps::Start {
  Record app;
  Record placement;
  bool replay = false;
  Ref<HttpRequest> fetch;
  Ref<Node3D> root;
  Ref<ARToolkit> kit;
  Ref<AppScript> script;
  std::string cache_file;
  bool disposed = false;
  // A "ts" app: its receiver while it starts, and how the start ended.
  bool ts = false;
  Ref<Node> receiver;
  bool ts_done = false;
  bool ts_ok = false;
  std::string ts_why;  // why a "ts" start failed, when it knows
  // The sculpture: its box in the root's frame (none for an app that is
  // not one), its options, its kind, and a dynamic one's body.
  std::optional<Aabb> bounds;
  Record physics = Record::object();
  bool dynamic = false;
  Ref<RigidBody> body;
  // Whether the body slept at the last look (a settle is its falling asleep).
  bool body_slept = true;

  // The node that carries the app in the room: the body, else the root.
  Node3D* container() const { return body ? static_cast<Node3D*>(body.get()) : root.get(); }

  std::string id() const { return rec::get_string(app, "id"); }
  std::string version() const { return rec::get_string(app, "version"); }
  std::string pack_root() const { return "apps/" + id() + "/" + version() + "/"; }
};

}  // namespace orv::shell
