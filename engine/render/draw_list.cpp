/*
 * Returns each field of a draw list to its default, so a field added later needs its own reset
 * here.
 */
#include "engine/render/draw_list.h"

namespace orv {

void DrawList::clear() {
  view = DrawView();
  lights.clear();
  sky_lights.clear();
  probes.clear();
  items.clear();
  opaque_count = 0;
  fog_volumes.clear();
  casters.clear();
  bones.clear();
  blend_weights.clear();
  batched.clear();
  culled = 0;
  canvas.clear();
}

}  // namespace orv
