#pragma once

// Internal to the backend: the order one camera draws a list's opaque items
// in, and which neighbours draw together.
//
// The scene sorts opaque items front to back. Depth-tested opaque surfaces
// that write depth and colour look the same drawn in any order, so the
// backend regroups them by (render priority, material pass, program,
// material, mesh) and keeps the scene's depth order inside each group: a
// program, a material's values and a mesh are then set once a group, and
// alike neighbours are drawn as one instanced run. Items whose look depends
// on what was drawn before them (no depth test or no depth write, no colour,
// a stencil) keep their place among the others of their priority.

#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/gl/detail/gl_programs.h"
#include "engine/render/draw_list.h"

namespace orv::gl {

struct PlannedItem {
  const DrawItem* item = nullptr;
  Program* program = nullptr;  // null: the item has nothing to draw with
  // What draws_with asks of each item, found once: it may join a run, and
  // its transform turns the winding over.
  bool instanceable = false;
  bool mirrored = false;
};

// The group an item draws in: (priority, segment, pass), program, material,
// (mesh, surface, level), in the order groups are drawn.
struct GroupKey {
  std::uint64_t place = 0;
  std::uint64_t program = 0;
  std::uintptr_t material = 0;
  std::uint64_t geometry = 0;

  auto operator<=>(const GroupKey&) const = default;
};
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& k) const;
};

// Items in drawing order; runs of `count` alike items from `first` are
// drawn as one (count 1: drawn alone). A plan kept from frame to frame
// reuses its storage: planning allocates little once the lists stop growing.
struct DrawOrder {
  std::vector<PlannedItem> items;
  struct Run {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  std::vector<Run> runs;

  // The planner's own: each item's group in the scene's order, the groups
  // met and where each begins in `items`.
  struct Group {
    GroupKey key;
    std::uint32_t count = 0;
  };
  std::vector<std::pair<std::uint32_t, PlannedItem>> grouped;
  std::vector<Group> groups;
  std::unordered_map<GroupKey, std::uint32_t, GroupKeyHash> group_of;
  std::vector<std::uint32_t> sorted, starts;

  void clear() {
    items.clear();
    runs.clear();
    grouped.clear();
    groups.clear();
    group_of.clear();
    sorted.clear();
    starts.clear();
  }
};

// The program an item draws with (null or not ok: none).
using ProgramOf = std::function<Program*(const DrawItem&)>;

// The opaque `items` a camera with `cull_mask` sees, in drawing order.
void plan_opaque(std::span<const DrawItem> items, std::uint32_t cull_mask, const ProgramOf& program_of, DrawOrder& out);

// Whether two items, one after the other, can be drawn as one instanced
// draw of their shared mesh: same program, material, mesh surface and
// level, state, lights and probe, the same winding, nothing of their own
// that the program reads per node, and a program that reads nothing of the
// node it draws (see TranslatedShader::instancing_safe); with the items'
// flags as plan_opaque found them.
bool draws_with(const PlannedItem& a, const PlannedItem& b);

}  // namespace orv::gl
