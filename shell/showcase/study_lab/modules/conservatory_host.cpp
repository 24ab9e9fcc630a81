/*
 * Small conversions the conservatory modules share: the bench frame, texture paths under the asset
 * folder, and points to and from records.
 */
#include "shell/showcase/study_lab/modules/conservatory_host.h"

#include "engine/core/file_io.h"
#include "engine/render/texture.h"

namespace orv::shell {

Transform3D ConservatoryHost::_bench_frame() {
  const Basis turn = Basis::from_axis_angle(Vec3(0.0f, 1.0f, 0.0f), BENCH_YAW);
  // This origin keeps SCOPE fixed: turn * SCOPE + (SCOPE - turn * SCOPE) is SCOPE again.
  return Transform3D(turn, SCOPE - turn * SCOPE);
}

std::shared_ptr<Texture2D> ConservatoryHost::_map(const std::string& dir, const std::string& file) {
  return load_texture_cached(fs::join(fs::join(_asset_dir, dir), file));
}

Record ConservatoryHost::point_record(const Vec3& p) { return Record::array({p.x, p.y, p.z}); }

std::optional<Vec3> ConservatoryHost::record_point(const Record& r) {
  if (!r.is_array() || r.size() != 3) return std::nullopt;
  Vec3 p(0.0f);
  for (int k = 0; k < 3; ++k) {
    // One component that is not a number rejects the whole point.
    if (!r[k].is_number()) return std::nullopt;
    p[k] = r[k].get<float>();
  }
  return p;
}

}  // namespace orv::shell
