#pragma once

// The eyepiece the wearer dives through: a turned brass sleeve and two
// lathed lenses. During the 1.75 s dive it starts exactly on the
// microscope's eyepiece and swells seventeen-fold as it comes to the eye,
// carrying the microscope with it while the room slides toward the wearer;
// it passes the eye at about 1.1 s. Started away from the eyepiece, it is
// shown 0.516 m ahead along the gaze and flies the same way without moving
// the microscope.
//
// Local frame: y is the optical axis pointing back toward the eye; the
// sleeve and lenses lie at negative y below the rim at y = 0. Metres,
// seconds of dive time.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/study_lab/modules/brasswork.h"

namespace orv {
class MeshInstance;
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class OcularTrain : public Node3D {
 public:
  static constexpr float CROSSING = 1.0f;
  static constexpr float DURATION = 1.75f;
  static constexpr float TRAVEL = 0.84f;
  static constexpr float RADIUS = 0.026f;
  static constexpr float SCALE = 17.0f;
  // Eye-to-train distance at the crossing, and a start away from the eyepiece.
  static constexpr float ARRIVAL = 0.083f;
  static constexpr float OFF_SCOPE_RANGE = 0.516f;
  static constexpr const char* BORE_SHADER = "showcase/optics/bore";
  static constexpr const char* MENISCUS_SHADER = "showcase/optics/meniscus";
  static constexpr int LENS_PRIORITY = 24;

  OcularTrain() : Node3D("OcularTrain") {}

  // The lathe rows of the sleeve's body and fluted band, and of lens 0 or 1.
  static std::vector<Brasswork::Row> body_profile();
  static std::vector<Brasswork::Row> band_profile();
  static std::vector<Brasswork::Row> lens_profile(int lens);

  // Builds sleeve and lenses on `layers` (the train is in a tree) and hides
  // the train. `field` may be null.
  void build(std::shared_ptr<Texture2D> field, std::uint32_t layers);
  // Starts a dive: `seat` the eyepiece anchor's world transform, `eye` the
  // head position, `direction` a unit dive direction.
  void begin(Node3D* room, Node3D* scope, const Transform3D& seat, const Vec3& eye, const Vec3& direction,
             bool through_scope);
  void advance(float t, const Vec3& direction);
  // The specimen's depth offset at dive time t: 0.21 up to the crossing,
  // falling to 0 at the end of the dive.
  static float specimen_offset(float t);
  // Puts room and microscope back where they were at `begin` (when they
  // still exist) and forgets the microscope.
  void restore_scope();
  void finish();

  // Magnification and eye distance at dive time t, for a start `range` away.
  static float magnification(float t);
  static float distance(float t, float range);
  // The rotation looking along `direction` with y pointing back along it.
  static Basis dive_frame(const Vec3& direction);

  MeshInstance* sleeve() const { return sleeve_; }
  MeshInstance* lenses() const { return lenses_; }
  const std::shared_ptr<ShaderMaterial>& glass() const { return glass_; }
  bool on_scope() const { return on_scope_; }
  float range() const { return range_; }
  const Transform3D& mouth() const { return mouth_; }

 private:
  MeshInstance* sleeve_ = nullptr;
  MeshInstance* lenses_ = nullptr;
  std::shared_ptr<ShaderMaterial> glass_;
  Ref<Node3D> room_;
  Transform3D room_pose_;
  Ref<Node3D> scope_;
  Transform3D rest_;
  Transform3D mouth_;
  Vec3 eye_{0.0f};
  Vec3 axis_{0.0f, 0.0f, -1.0f};
  float range_ = 0.0f;
  bool on_scope_ = false;
};

}  // namespace orv::shell
