#pragma once

#include <optional>

#include "engine/render/draw_list.h"
#include "engine/render/draw_state.h"
#include "engine/render/material.h"

namespace orv {

// Maximum material passes over one surface: a chain longer than this is a
// mistake, and drawing it would only cost.
inline constexpr int MAX_MATERIAL_PASSES = 16;

// The item once per material of the pass chain that starts at `first`, each
// in the draw state `state_of(material)` gives it (a material it gives none
// is left out), the passes numbered from `pass`; the number the pass after
// them would take. The scene's draw list and the preparer of first draws
// both go through here, so what is prepared is what is drawn.
template <class StateOf>
int add_material_passes(const DrawItem& base, const Material* first, StateOf&& state_of, DrawList& out, int pass = 0) {
  int passes = 0;
  for (const Material* m = first; m && passes < MAX_MATERIAL_PASSES; m = m->next_pass().get(), ++passes) {
    const std::optional<DrawState> state = state_of(*m);
    if (!state) continue;
    DrawItem& item = out.items.emplace_back(base);
    item.material = m;
    item.state = *state;
    item.priority = m->render_priority();
    item.pass = pass++;
    item.order = int(out.items.size()) - 1;
  }
  return pass;
}

}  // namespace orv
