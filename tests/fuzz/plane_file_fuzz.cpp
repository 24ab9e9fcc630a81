// Plane files come from disk, where anything may have been left: whatever
// the text, reading must answer without crashing or throwing, keep only rows
// a room can use, write back to the same rows, and the relock solver must
// take whatever it kept.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/room/planes/plane_store.h"
#include "shell/room/planes/relock_solver.h"

using orv::shell::PlaneRecord;
using orv::shell::PlaneStore;
using orv::shell::RelockSolver;

namespace {

bool valid_row(const PlaneRecord& r) {
  if (r.id < 1 || r.seen != "saved" || !r.room_from_plane.is_finite()) return false;
  if (!(std::abs(r.room_from_plane.basis.determinant()) >= 0.001f)) return false;
  if (!std::isfinite(r.extents.x) || !std::isfinite(r.extents.y) || !(r.extents.x > 0) || !(r.extents.y > 0)) return false;
  for (const auto& p : r.boundary)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<PlaneRecord> rows = PlaneStore::decode(text);
  for (const PlaneRecord& r : rows)
    if (!valid_row(r)) __builtin_trap();
  if (PlaneStore::decode(PlaneStore::encode(rows)) != rows) __builtin_trap();
  (void)RelockSolver::usable_reference(rows);
  // The search grows with the square of the walls: a handful is enough here.
  if (rows.size() <= 6) {
    const auto fit = RelockSolver::fit(rows, rows);
    if (fit.transform && !fit.transform->is_finite()) __builtin_trap();
    (void)RelockSolver::corroborate(rows, {}, std::nullopt);
  }
  return 0;
}
