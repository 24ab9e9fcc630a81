#include "shell/showcase/wall_showcase.h"

namespace orv::shell {

namespace {
Record fail(const char* msg) { return Record{{"ok", false}, {"msg", msg}}; }
}  // namespace

Record WallShowcase::show_wall(ShowcaseHost& host, const Record& op) {
  std::string action = "open";
  if (const Record* a = rec::find(op, "action")) action = a->is_string() ? a->get<std::string>() : "";
  if (action == "close") {
    host.close_wall();
    return Record{{"ok", true}, {"msg", "Orvane apps closed."}};
  }
  const Record* tiles = rec::find(op, "tiles");
  if (action != "open" || !tiles || !tiles->is_array() || tiles->empty()) return fail("Orvane apps pack is unavailable.");
  if (!host.view_camera()) return fail("Wearer head pose unavailable.");
  // The mosaic of tiles itself is not part of this build yet: the pack is
  // reported unavailable rather than pretending to open.
  return fail("Orvane apps pack is unavailable.");
}

}  // namespace orv::shell
