/*
 * Plans one camera's opaque draws by bucketing: plan_opaque hashes each visible item's packed key
 * to a group, sorts only the groups, then lays the items out group by group. A last pass cuts that
 * list into runs of neighbours that draws_with accepts. The planned items point into the caller's
 * span, so it must outlive the plan.
 */
#include "engine/gl/detail/gl_draw_order.h"

#include <algorithm>

namespace orv::gl {

namespace {

// An item whose look depends on what was drawn before it.
bool keeps_place(const DrawItem& item) {
  const DrawState& s = item.state;
  return !s.depth_test || !s.depth_write || !s.stencil.color_write || s.stencil.used();
}

// Bones, blend weights or instance parameters of its own rule an item out; a parameter set that
// exists but is empty does not.
bool instanceable(const PlannedItem& p) {
  const DrawItem& i = *p.item;
  return p.program && p.program->info.instancing_safe && i.kind == DrawKind::Surface && i.mesh && !i.multimesh &&
         i.bone_count == 0 && i.blend_weight_count == 0 && (!i.instance_params || i.instance_params->empty());
}

bool mirrored(const DrawItem& i) { return i.transform.basis.determinant() < 0.0f; }

// Packed so that integer comparison gives the drawing order: in place, priority starts at bit 56,
// segment fills the 32 bits below it and pass the low 24. The clamps keep a negative pass or
// priority from spilling over its neighbours. Level -1 is stored as 0, level 0 as 1.
GroupKey group_of(const DrawItem& item, std::uint32_t segment, const Program* program) {
  const std::uint64_t priority = std::uint64_t(std::clamp(item.priority, kRenderPriorityMin, kRenderPriorityMax) -
                                               kRenderPriorityMin);
  const std::uint64_t pass = std::uint64_t(std::clamp(item.pass, 0, 0xFFFFFF));
  const std::uint64_t mesh = item.mesh ? item.mesh->id() : kNoObject;
  return GroupKey{priority << 56 | std::uint64_t(segment) << 24 | pass, program ? program->serial : 0,
                  reinterpret_cast<std::uintptr_t>(item.material),
                  mesh << 24 | std::uint64_t(item.surface & 0xFFFF) << 8 | std::uint64_t((item.lod + 1) & 0xFF)};
}

}  // namespace

std::size_t GroupKeyHash::operator()(const GroupKey& k) const {
  std::uint64_t h = k.place * 0x9E3779B97F4A7C15ull;
  for (const std::uint64_t v : {k.program, std::uint64_t(k.material), k.geometry})
    h = (h ^ v) * 0xBF58476D1CE4E5B9ull, h ^= h >> 31;
  return std::size_t(h);
}

bool draws_with(const PlannedItem& a, const PlannedItem& b) {
  if (!a.instanceable || !b.instanceable) return false;
  const DrawItem& x = *a.item;
  const DrawItem& y = *b.item;
  // The light counts are compared before the lists, and the same lights in another order do not
  // match.
  return a.program == b.program && x.material == y.material && x.mesh == y.mesh && x.surface == y.surface &&
         x.lod == y.lod && x.state == y.state && x.probe == y.probe && x.light_count == y.light_count &&
         std::equal(x.lights.begin(), x.lights.begin() + x.light_count, y.lights.begin()) && a.mirrored == b.mirrored;
}

void plan_opaque(std::span<const DrawItem> items, std::uint32_t cull_mask, const ProgramOf& program_of, DrawOrder& out) {
  out.clear();
  // Each item joins its group in the scene's order; the groups are then
  // put in order and the items laid out group by group, which keeps the
  // scene's order inside each without sorting the items themselves.
  out.grouped.reserve(items.size());
  // For A, B, K, C where only K keeps its place, the segments are 0, 0, 1, 2, so C cannot join A's
  // group and be drawn ahead of K.
  std::uint32_t segment = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    if ((item.layers & cull_mask) == 0) continue;
    const bool alone = keeps_place(item);
    // Such an item parts the groups before it from those after it.
    if (alone) ++segment;
    PlannedItem p{&item, program_of(item)};
    p.instanceable = instanceable(p);
    p.mirrored = mirrored(item);
    const GroupKey key = group_of(item, segment, p.program);
    const auto [at, fresh] = out.group_of.try_emplace(key, std::uint32_t(out.groups.size()));
    if (fresh) out.groups.push_back({key, 0});
    ++out.groups[at->second].count;
    out.grouped.emplace_back(at->second, p);
    if (alone) ++segment;
  }
  const std::uint32_t group_count = std::uint32_t(out.groups.size());
  for (std::uint32_t g = 0; g < group_count; ++g) out.sorted.push_back(g);
  std::sort(out.sorted.begin(), out.sorted.end(),
            [&out](std::uint32_t a, std::uint32_t b) { return out.groups[a].key < out.groups[b].key; });
  out.starts.resize(group_count);
  std::uint32_t first = 0;
  // Counts 3, 1, 2 in sorted order give starts 0, 3, 4.
  for (const std::uint32_t g : out.sorted) out.starts[g] = first, first += out.groups[g].count;
  out.items.resize(out.grouped.size());
  // Each start serves as its group's write cursor and ends one past the group's last item.
  for (const auto& [g, p] : out.grouped) out.items[out.starts[g]++] = p;
  for (std::uint32_t i = 0; i < out.items.size();) {
    std::uint32_t n = 1;
    while (i + n < out.items.size() && draws_with(out.items[i + n - 1], out.items[i + n])) ++n;
    out.runs.push_back({i, n});
    i += n;
  }
}

}  // namespace orv::gl
