#pragma once

// The order a view's items are drawn in: everything opaque first, front to
// back (what is hidden costs no shading); then everything transparent by
// render priority, higher on top, and within one priority far to near so
// that nearer layers blend over farther ones. Items with equal keys keep the
// order they were built in (a material's next pass after its first).

#include <cstdint>
#include <vector>

#include "engine/render/draw_list.h"

namespace orv {

std::uint64_t draw_sort_key(bool transparent, int priority, float depth);
// Sets each item's key from its state, priority and depth, sorts, and
// counts the opaque ones.
void sort_draw_list(DrawList& list);

}  // namespace orv
