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

// The same sort, remembering the order it gave: items that come in the
// same building order with the same keys as last time are put in last
// time's order without sorting them again (equal keys settle by building
// order, so the order would come out the same).
class DrawSorter {
 public:
  // True when the keys differed from last time's and the list was sorted anew.
  bool sort(DrawList& list);

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint64_t> last_keys_;
  std::vector<std::uint32_t> order_;  // building index of each sorted place
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pairs_;
  std::vector<DrawItem> sorted_;
};

}  // namespace orv
