// The figure's face in each step: the track's weights with the face rules
// over them and the eye-look weights, put on the face pieces' blend shapes;
// and the two routines the guide shares for its other bodies.
#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/render/mesh.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/rig_frames.h"
#include "shell/showcase/waterfall/figure.h"

namespace orv::shell {

// The steps build on each other: the rules need the track weights, the gaze channels go over the
// result, and the pieces are written last from the finished map.
void WaterfallFigure::face_step(double t, double sample_time, const Camera* camera, float fallback, bool live,
                                double dt) {
  const FaceInputs in{sample_time, t, fallback, live, seated, dt};
  face_weights_ = track_weights(track_ ? &*track_ : nullptr, in, face_shape_names_);
  shape_weights_ = shell::face_weights(face_weights_, in, behaviour_);
  eye_looks(camera, live, t, shape_weights_);
  voice_ = shape_weights_["jawOpen"];
  for (MeshInstance* mesh : faces_) {
    const std::vector<std::string>& names = mesh->mesh()->blend_shape_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto it = shape_weights_.find(names[i]);
      // A shape whose name is not in the map, or whose weight is not finite, is not written in
      // this step.
      if (it != shape_weights_.end() && std::isfinite(it->second)) (void)mesh->set_blend_shape_value(int(i), it->second);
    }
  }
}

void WaterfallFigure::eye_looks(const Camera* camera, bool live, double t, ArkitWeights& out) const {
  const FigureBehaviour& b = behaviour_;
  Vec3 target = camera ? camera->global_position() : Vec3(0.0f);
  // glance_weight is eased by live_aim, so the eyes slide to the point instead of snapping to it.
  if (live && b.glancing() && b.glance_point) target += (*b.glance_point - target) * float(b.glance_weight);
  // The eyes take 0.55 of a look away; live_aim gives the head 0.45 of its lateral part and 0.4 of
  // its vertical part.
  Vec2 offset = b.saccade_current + b.aversion_current * 0.55f;
  if (!live) {
    // The scripted look: the eyes settle off the viewer and come back.
    const double settle = smoothstep(2.4, 2.49, t) - smoothstep(3.31, 3.42, t);
    const double refix = smoothstep(4.37, 4.46, t) - smoothstep(4.93, 5.02, t);
    offset = Vec2(float(0.023 * settle - 0.02 * refix), float(-0.038 + 0.013 * refix));
  }
  const Transform3D rig_world = rig->global_transform();
  for (int side = 0; side < 2; ++side) {
    const int bone = eyes_[std::size_t(side)];
    if (bone < 0) continue;
    const Transform3D rest = rig->bone_global_rest(bone);
    // Carries rest-pose points to where the bone has them in the world. Its inverse brings the
    // target into the rest pose, where subtracting the eye's rest origin leaves the aim direction.
    const Transform3D w = rig_world * rig->bone_global_pose(bone) * rest.affine_inverse();
    const Vec3 aim = camera ? normalized(w.affine_inverse() * target - rest.origin) : Vec3(0.0f, 0.0f, 1.0f);
    eye_look_weights(aim, offset, side == 0, live, out);
  }
}

// Pitch is the negated elevation, so looking up is negative. A point 40 degrees up gives -25
// degrees, one 40 degrees down gives +24.
Vec2 WaterfallFigure::look_angles(const Vec3& d) {
  const double yaw = std::clamp(std::atan2(double(d.x), double(d.z)), -deg_to_rad(55.0), deg_to_rad(55.0));
  const double horizontal = std::sqrt(double(d.x) * d.x + double(d.z) * d.z);
  const double pitch = -std::clamp(std::atan2(double(d.y), horizontal), -deg_to_rad(24.0), deg_to_rad(25.0));
  return Vec2(float(yaw), float(pitch));
}

// A negative bone index is skipped, so callers can pass a bone that the rig does not have.
void WaterfallFigure::turn_bone(Skeleton3D& skeleton, const Node3D& actor, int bone, const Vec3& angles) {
  if (bone < 0) return;
  rig_frames::turn(skeleton, actor, bone, Quat::from_euler(angles));
}

}  // namespace orv::shell
