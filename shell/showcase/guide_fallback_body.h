#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/math/vector.h"

namespace orv {
class Camera;
class Mesh;
class MeshInstance;
class Node3D;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

struct GuideRig;

// The guide's body when the code-rain figure is not available: a seated
// humanoid of lofted tubes and ellipsoids (or the rigged model the guide
// loaded instead), both in the guide's one hologram material, and the
// animation that brings either to life: breathing, a mouth that follows the
// speech timing, a slow arm sway, a head that turns toward the wearer and
// eyes that aim and blink. Lengths in metres in the body frame (origin on
// the seat top, +x the figure's left, +y up, +z its front).
class GuideFallbackBody {
 public:
  static constexpr int RING_POINTS = 24;

  // What one frame of the animation reads of the guide.
  struct Frame {
    double delta = 0.0;          // seconds
    double time = 0.0;           // the guide clock
    double speech_length = 0.0;  // of the current line
    double speech_left = 0.0;
    float travel = 0.0f;
  };

  // A tube through ring centres, each ring an ellipse of 24 points with
  // radii (a, b): a along (0, 0, -1) x axis, b across both; open ends,
  // normals from the triangles.
  static std::shared_ptr<Mesh> loft(const std::vector<Vec3>& centers, const std::vector<Vec2>& radii);
  // A limb from start to end that swells after its root and tapers at its end.
  static std::shared_ptr<Mesh> segment(const Vec3& start, const Vec3& end, float near_radius, float far_radius);
  // The unit sphere of the ellipsoids (24 segments, 14 rings).
  static std::shared_ptr<Mesh> ellipsoid_mesh();

  // The mouth opening and its envelope for a line `elapsed` seconds in with
  // `left` seconds to go (both 0 without speech).
  static float envelope(double elapsed, double left);
  static float mouth(double elapsed, double left);

  // The procedural humanoid under `body`.
  void build_humanoid(Node3D& body, const std::shared_ptr<ShaderMaterial>& hologram);
  bool built() const { return head_ != nullptr; }

  // One frame of the animation for the procedural body, or for `rig` when
  // the guide shows a rigged model. `actor` is the guide node.
  void animate(const Frame& f, Node3D& body, ShaderMaterial& hologram, GuideRig* rig, const Node3D& actor,
               const Camera* camera);
  // The next aim snaps to the wearer again.
  void reset_look() { has_look_ = false; }

  // Read by the guide's tests.
  const std::array<Node3D*, 2>& idle_arms() const { return idle_arms_; }
  Node3D* head() const { return head_; }
  Node3D* jaw() const { return jaw_; }
  const std::array<MeshInstance*, 2>& eyes() const { return eyes_; }
  float look_yaw() const { return look_yaw_; }
  float look_pitch() const { return look_pitch_; }
  bool has_look() const { return has_look_; }
  double cascade_time() const { return cascade_time_; }

 private:
  MeshInstance* attach(Node3D& parent, std::shared_ptr<Mesh> geometry, const Vec3& at);
  MeshInstance* ellipsoid(Node3D& parent, const Vec3& at, const Vec3& radii);
  void build_limbs(Node3D& body);
  void build_head(Node3D& body);
  void aim(const Frame& f, Node3D& body, GuideRig* rig, const Node3D& actor, const Camera* camera);
  void aim_procedural(const Camera& camera, double blink_clock);
  void aim_rig(GuideRig& rig, const Node3D& actor, const Vec3& view, const Vec3& centre, Node3D& body,
               double blink_clock);

  std::shared_ptr<ShaderMaterial> material_;
  std::shared_ptr<Mesh> sphere_;
  std::array<Node3D*, 2> idle_arms_{};  // the figure's right arm, then its left
  Node3D* head_ = nullptr;
  Node3D* jaw_ = nullptr;
  std::array<MeshInstance*, 2> eyes_{};  // right, then left
  std::array<std::shared_ptr<ShaderMaterial>, 2> eye_materials_;
  float look_yaw_ = 0.0f, look_pitch_ = 0.0f;
  bool has_look_ = false;
  double cascade_time_ = 0.0;
};

}  // namespace orv::shell
