/*
 * Orders a draw list by one 64-bit key per item: opaque by rising depth, then transparent by
 * rising priority and, within one, falling depth. The sorter remembers its last keys and order, so
 * unchanged keys skip the sort but items are still rearranged.
 */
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
  // Negative floats have larger bits the lower they are, so they are inverted; the rest gain the
  // top bit to land above: -1 gives 0x407FFFFF, 1 gives 0xBF800000.
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

constexpr std::uint64_t kTransparentBit = std::uint64_t(1) << 63;

}  // namespace

std::uint64_t draw_sort_key(bool transparent, int priority, float depth) {
  if (!transparent) return ordered_bits(depth);
  const std::uint64_t rank = std::uint64_t(std::clamp(priority, kRenderPriorityMin, kRenderPriorityMax) - kRenderPriorityMin);
  // Inverted while still 32 bits wide, so the depth cannot spill into the rank.
  return kTransparentBit | (rank << 32) | std::uint64_t(~ordered_bits(depth));
}

void sort_draw_list(DrawList& list) {
  DrawSorter sorter;
  (void)sorter.sort(list);
}

bool DrawSorter::sort(DrawList& list) {
  keys_.clear();
  list.opaque_count = 0;
  for (DrawItem& item : list.items) {
    item.sort_key = draw_sort_key(item.state.transparent, item.priority, item.depth);
    keys_.push_back(item.sort_key);
    if (!item.state.transparent) ++list.opaque_count;
  }
  // Equal keys imply an equal item count, so the kept order_ still indexes this list correctly.
  const bool anew = keys_ != last_keys_;
  if (anew) {
    // Equal keys keep the building order: the index settles them.
    pairs_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) pairs_.emplace_back(keys_[i], std::uint32_t(i));
    std::sort(pairs_.begin(), pairs_.end());
    order_.clear();
    for (const auto& entry : pairs_) order_.push_back(entry.second);
    last_keys_.swap(keys_);
  }
  // Items are large: each moves once.
  sorted_.clear();
  sorted_.reserve(list.items.size());
  for (std::uint32_t i : order_) sorted_.push_back(std::move(list.items[i]));
  list.items.swap(sorted_);
  sorted_.clear();
  return anew;
}

}  // namespace orv
