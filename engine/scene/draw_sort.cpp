#include "engine/scene/draw_sort.h"

#include <algorithm>
#include <bit>

#include "engine/render/material.h"

namespace orv {

namespace {

// Unsigned bits that order as the floats do (-0 as 0).
std::uint32_t ordered_bits(float f) {
  if (f == 0.0f) f = 0.0f;
  const std::uint32_t u = std::bit_cast<std::uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

constexpr std::uint64_t kTransparentBit = std::uint64_t(1) << 63;

}  // namespace

std::uint64_t draw_sort_key(bool transparent, int priority, float depth) {
  if (!transparent) return ordered_bits(depth);
  const std::uint64_t rank = std::uint64_t(std::clamp(priority, kRenderPriorityMin, kRenderPriorityMax) - kRenderPriorityMin);
  return kTransparentBit | (rank << 32) | std::uint64_t(~ordered_bits(depth));
}

void sort_draw_list(DrawList& list) {
  for (DrawItem& item : list.items) item.sort_key = draw_sort_key(item.state.transparent, item.priority, item.depth);
  std::sort(list.items.begin(), list.items.end(), [](const DrawItem& a, const DrawItem& b) {
    return a.sort_key != b.sort_key ? a.sort_key < b.sort_key : a.order < b.order;
  });
  list.opaque_count = std::size_t(std::count_if(list.items.begin(), list.items.end(),
                                                [](const DrawItem& i) { return !i.state.transparent; }));
}

}  // namespace orv
