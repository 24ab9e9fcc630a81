#pragma once

namespace orv::gl {

// What the last drawing of one viewport did.
struct DrawStats {
  int draw_calls = 0;
  int objects = 0;    // geometry nodes with at least one draw
  int culled = 0;     // geometry nodes left out because they were outside the view or its range
  int instances = 0;  // multimesh instances drawn
  int lights = 0;     // lights the world offered the viewport
  int shadow_maps = 0;  // lights whose shadow map was drawn for it
  int gl_errors = 0;  // errors GL reported while drawing it (a backend fault when not 0)
};

}  // namespace orv::gl
