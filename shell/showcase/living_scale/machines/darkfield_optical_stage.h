#pragma once

// The flight's opening picture: a brass objective housing, a wet coverslip
// and a velvet condenser floor, lathed about the macro z axis, that slide
// up past the viewer over the first frames and then hide for good.
#include <string>
#include <utility>
#include <vector>

#include "engine/math/vector.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class DarkfieldOpticalStage : public Node3D {
 public:
  // A profile row: (radius, z) in macro units.
  using Profile = std::vector<Vec2>;

  static const char* const BRASS;
  static const char* const GLASS;
  static const char* const CONDENSER;

  static constexpr float HIDDEN_FROM = 104.0f;  // the whole stage
  static constexpr float HOUSING_HIDDEN_FROM = 78.0f;
  static constexpr float FLOOR_HIDDEN_FROM = 84.0f;
  static constexpr float RISE = 2.85f;
  static constexpr float COVERSLIP_APEX = 1.92f;

  explicit DarkfieldOpticalStage(std::string name = "DarkfieldOpticalStage") : Node3D(std::move(name)) {}

  static Profile housing_profile();
  static Profile coverslip_profile();
  static Profile floor_profile();

  // Lathes the three layers with their materials; the node must be in its
  // tree (the shaders include the flight's files from its package).
  void build();
  // `frame` is the shot frame, `eye` the eye in macro units, `mag` the
  // magnification. Pure of history: scrubbing back recomputes everything.
  void animate(float frame, float thermal_clock, const Vec3& eye, float mag);

  MeshInstance* housing() const { return housing_; }
  MeshInstance* coverslip() const { return coverslip_; }
  MeshInstance* condenser_floor() const { return floor_; }

  // One layer: S + 1 columns per row (the last repeats the first with the
  // texture seam), no caps; a row at the axis gets one triangle per sector.
  MeshInstance* _lathe(const std::string& label, const Profile& profile, int sectors, const char* code, int priority);

 private:
  MeshInstance* housing_ = nullptr;
  MeshInstance* coverslip_ = nullptr;
  MeshInstance* floor_ = nullptr;
};

}  // namespace orv::shell
