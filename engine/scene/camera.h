#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/math/plane.h"
#include "engine/render/camera_attributes.h"
#include "engine/render/environment.h"
#include "engine/scene/visual_instance.h"

namespace orv {

class Viewport;

// One eye of a stereo camera: its pose in the camera's space and, when set,
// a projection of its own (else the camera's for half the viewport's width).
struct CameraEye {
  Transform3D offset;
  std::optional<glm::mat4> projection;
};

// A view into its viewport's 3D world, looking along its own -z. It draws
// the geometry whose layers meet its cull mask. One camera per viewport is
// current; a camera entering a viewport without one becomes current.
class Camera : public Node3D {
 public:
  enum class Projection { Perspective, Orthogonal };
  // Which way the field of view (or orthogonal size) is measured.
  enum class KeepAspect { Height, Width };

  explicit Camera(std::string name = "Camera") : Node3D(std::move(name)) {}

  Projection projection() const { return projection_; }
  void set_projection(Projection p) { projection_ = p; }
  // Degrees, clamped to 1..179.
  float fov() const { return fov_; }
  void set_fov(float degrees);
  // Metres across the kept side, orthogonal projection only.
  float size() const { return size_; }
  void set_size(float metres) { size_ = metres > 0.0f ? metres : size_; }
  float near() const { return near_; }
  float far() const { return far_; }
  // InvalidParameter unless 0 < near < far.
  Error set_near_far(float near, float far);
  KeepAspect keep_aspect() const { return keep_aspect_; }
  void set_keep_aspect(KeepAspect k) { keep_aspect_ = k; }

  std::uint32_t cull_mask() const { return cull_mask_; }
  void set_cull_mask(std::uint32_t mask) { cull_mask_ = mask; }
  bool cull_mask_value(int layer) const { return layer_in_mask(cull_mask_, layer); }
  Error set_cull_mask_value(int layer, bool on) { return set_layer_in_mask(cull_mask_, layer, on); }
  // True when the node would be drawn by this camera: visible in the tree
  // and on a layer of the cull mask.
  bool sees(const VisualInstance& node) const;

  // This camera's own environment, in place of the world's.
  const std::shared_ptr<Environment>& environment() const { return environment_; }
  void set_environment(std::shared_ptr<Environment> env) { environment_ = std::move(env); }
  // The camera's environment, else its world's (null when neither has one).
  std::shared_ptr<Environment> effective_environment() const;
  // This camera's own attributes, in place of the world environment node's.
  const std::shared_ptr<CameraAttributes>& attributes() const { return attributes_; }
  void set_attributes(std::shared_ptr<CameraAttributes> a) { attributes_ = std::move(a); }
  // The camera's attributes, else its world environment node's (null when neither has any).
  std::shared_ptr<CameraAttributes> effective_attributes() const;

  // Two eyes (left, right) make the camera draw its viewport as a stereo
  // pair side by side; none draws one view. InvalidParameter for another count.
  const std::vector<CameraEye>& eyes() const { return eyes_; }
  Error set_eyes(std::vector<CameraEye> eyes);
  // Eyes `separation` metres apart along the camera's x, sharing its projection.
  Error set_stereo(float separation);

  // Becomes (or, outside the tree, will become on entering) the current
  // camera of its viewport.
  void make_current();
  // Gives up being current; the viewport takes another of its cameras.
  void clear_current();
  bool is_current() const;
  // The viewport this camera belongs to (null outside the tree).
  Viewport* viewport() const { return viewport_; }

  // Projection for an aspect ratio (width / height), right-handed, GL depth.
  glm::mat4 projection_matrix(float aspect) const;
  // World to camera space (the inverse of the unscaled global transform).
  glm::mat4 view_matrix() const;
  // Rays through a pixel of the viewport (0, 0 the top left corner).
  Vec3 project_ray_origin(const Vec2& pixel) const;
  Vec3 project_ray_normal(const Vec2& pixel) const;
  // The pixel a world point lands on, and whether it lies behind the camera.
  Vec2 unproject_position(const Vec3& world) const;
  bool is_position_behind(const Vec3& world) const;
  // The six planes of the view volume in world space (near, far, left,
  // right, top, bottom), for the viewport's current aspect, each with its
  // unit normal pointing out of the volume: a point's `distance_to` a plane
  // is how far it lies outside it (negative inside).
  std::array<Plane, 6> frustum() const;

 protected:
  void _enter_tree() override;
  void _exit_tree() override;

 private:
  friend class Viewport;

  Vec2 viewport_size() const;
  Transform3D view_transform() const;

  Projection projection_ = Projection::Perspective;
  KeepAspect keep_aspect_ = KeepAspect::Height;
  float fov_ = 75.0f;
  float size_ = 1.0f;
  float near_ = 0.05f;
  float far_ = 4000.0f;
  std::uint32_t cull_mask_ = kAllLayers;
  std::shared_ptr<Environment> environment_;
  std::shared_ptr<CameraAttributes> attributes_;
  std::vector<CameraEye> eyes_;
  bool wants_current_ = false;
  Viewport* viewport_ = nullptr;
};

}  // namespace orv
