#include "engine/gl/detail/gl_draw_order.h"

#include <algorithm>

namespace orv::gl {

namespace {

// An item whose look depends on what was drawn before it.
bool keeps_place(const DrawItem& item) {
  const DrawState& s = item.state;
  return !s.depth_test || !s.depth_write || !s.stencil.color_write || s.stencil.used();
}

bool instanceable(const PlannedItem& p) {
  const DrawItem& i = *p.item;
  return p.program && p.program->info.instancing_safe && i.kind == DrawKind::Surface && i.mesh && !i.multimesh &&
         i.bone_count == 0 && i.blend_weight_count == 0 && (!i.instance_params || i.instance_params->empty());
}

bool mirrored(const DrawItem& i) { return i.transform.basis.determinant() < 0.0f; }

OrderKey key_of(const DrawItem& item, std::uint32_t segment, const Program* program, std::uint32_t index) {
  const std::uint64_t priority = std::uint64_t(std::clamp(item.priority, kRenderPriorityMin, kRenderPriorityMax) -
                                               kRenderPriorityMin);
  const std::uint64_t pass = std::uint64_t(std::clamp(item.pass, 0, 0xFFFFFF));
  const std::uint64_t mesh = item.mesh ? item.mesh->id() : kNoObject;
  return OrderKey{priority << 56 | std::uint64_t(segment) << 24 | pass, program ? program->serial : 0,
             reinterpret_cast<std::uintptr_t>(item.material),
             mesh << 24 | std::uint64_t(item.surface & 0xFFFF) << 8 | std::uint64_t((item.lod + 1) & 0xFF), index};
}

}  // namespace

bool draws_with(const PlannedItem& a, const PlannedItem& b) {
  if (!instanceable(a) || !instanceable(b)) return false;
  const DrawItem& x = *a.item;
  const DrawItem& y = *b.item;
  return a.program == b.program && x.material == y.material && x.mesh == y.mesh && x.surface == y.surface &&
         x.lod == y.lod && x.state == y.state && x.probe == y.probe && x.light_count == y.light_count &&
         std::equal(x.lights.begin(), x.lights.begin() + x.light_count, y.lights.begin()) &&
         mirrored(x) == mirrored(y);
}

void plan_opaque(std::span<const DrawItem> items, std::uint32_t cull_mask, const ProgramOf& program_of, DrawOrder& out) {
  out.clear();
  auto& keyed = out.keyed;
  keyed.reserve(items.size());
  std::uint32_t segment = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DrawItem& item = items[i];
    if ((item.layers & cull_mask) == 0) continue;
    const bool alone = keeps_place(item);
    // Such an item parts the groups before it from those after it.
    if (alone) ++segment;
    PlannedItem p{&item, program_of(item)};
    keyed.emplace_back(key_of(item, segment, p.program, std::uint32_t(i)), p);
    if (alone) ++segment;
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.items.reserve(keyed.size());
  for (const auto& entry : keyed) out.items.push_back(entry.second);
  for (std::uint32_t i = 0; i < out.items.size();) {
    std::uint32_t n = 1;
    while (i + n < out.items.size() && draws_with(out.items[i + n - 1], out.items[i + n])) ++n;
    out.runs.push_back({i, n});
    i += n;
  }
}

}  // namespace orv::gl
