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
  // Items are large: sort their keys, then move each item once.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys;
  keys.reserve(list.items.size());
  list.opaque_count = 0;
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    DrawItem& item = list.items[i];
    item.sort_key = draw_sort_key(item.state.transparent, item.priority, item.depth);
    keys.emplace_back(item.sort_key, i);
    if (!item.state.transparent) ++list.opaque_count;
  }
  // Equal keys keep the building order: the index settles them.
  std::sort(keys.begin(), keys.end());
  std::vector<DrawItem> sorted;
  sorted.reserve(list.items.size());
  for (const auto& entry : keys) sorted.push_back(std::move(list.items[entry.second]));
  list.items.swap(sorted);
}

}  // namespace orv
