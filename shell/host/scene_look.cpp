// The look op: a small picture of the room's content for the hub.
#include <algorithm>

#include "engine/core/base64.h"
#include "engine/core/scene_tree.h"
#include "engine/net/websocket_peer.h"
#include "engine/scene/camera.h"
#include "engine/scene/render_server.h"
#include "shell/host/scene.h"
#include "shell/room/mesh/room_mesh_feedback.h"
#include "shell/room/room.h"
#include "shell/xr/scene_preview.h"

namespace orv::shell {

Task<Record> Scene::look(std::string from, int pixels, std::int64_t deadline) {
  SceneTree* t = tree();
  auto* head = dynamic_cast<Camera*>(view_camera());
  // A renderer that draws nothing has no pixels to read back.
  if (!t || RenderServer::of(*t).is_headless() || !head) co_return fail("Scene preview is unavailable on this shell");
  Node3D* source = nullptr;
  if (from != "wearer") {
    source = node_for(from);
    if (!source) co_return fail("Unknown viewpoint Thing: " + from);
  }
  Room* r = room();
  Link* l = link();
  const std::string session = l ? l->session() : "";
  const std::string room_id = r ? r->room_id() : "";
  Ref<Scene> self(this);
  // The apps wall, the quote card, Fun Mode's rain and the backyard garden
  // stand beside the room's things and show with them.
  std::vector<Node*> beside{stage_node(stage_name::WALL), stage_node(stage_name::QUOTE), stage_node(stage_name::MATRIX),
                            stage_node(stage_name::SPLAT)};
  // While Fun Mode paints the scanned room with its rain, the painted mesh
  // is part of the mode's look.
  if (RoomMeshFeedback* painted = r ? r->saved_mesh_feedback() : nullptr; painted && painted->matrix_material())
    beside.push_back(painted->occlusion_root());
  const std::string png = co_await ScenePreview::capture(r ? r->content() : nullptr, head, source, pixels, deadline,
                                                         std::move(beside));
  if (!self) co_return fail("Room or session changed during scene preview");
  r = room();
  l = link();
  if (!r || !l || l->session() != session || !r->locked() || r->room_id() != room_id)
    co_return fail("Room or session changed during scene preview");
  if (png.empty()) co_return fail("Could not render scene preview");
  // The ack that carries the picture must fit the socket's outbound buffer;
  // the raise stays for the rest of the connection.
  if (WebSocketPeer* socket = l->socket())
    socket->set_outbound_buffer_size(std::max(socket->outbound_buffer_size(), LOOK_OUTBOUND_BYTES));
  co_return Record{{"ok", true}, {"png", base64::encode(png)}};
}

}  // namespace orv::shell
