/*
 * Turns a node's transform and lens settings into view and projection matrices, and from those
 * derives pixel rays, projected pixels and frustum planes. The viewport is looked up on entering
 * the tree and forgotten on leaving; its size sets the aspect ratio, and its world supplies the
 * environment and attributes the camera lacks. Being current is decided by the viewport, while a
 * wish to be current is remembered here for a camera outside the tree.
 */
#include "engine/scene/camera.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "engine/math/scalar.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"

namespace orv {

void Camera::set_fov(float degrees) { fov_ = std::clamp(degrees, 1.0f, 179.0f); }

Error Camera::set_near_far(float near, float far) {
  // Written as negated comparisons so that NaN fails them too; on an error both old distances
  // stay.
  if (!(near > 0.0f) || !(far > near)) return Error::InvalidParameter;
  near_ = near;
  far_ = far;
  return Error::Ok;
}

bool Camera::sees(const VisualInstance& node) const {
  return node.is_visible_in_tree() && (node.layers() & cull_mask_) != 0;
}

std::shared_ptr<Environment> Camera::effective_environment() const {
  if (environment_) return environment_;
  if (viewport_)
    if (auto w = viewport_->world()) return w->environment();
  return nullptr;
}

std::shared_ptr<CameraAttributes> Camera::effective_attributes() const {
  if (attributes_) return attributes_;
  if (viewport_)
    if (auto w = viewport_->world())
      if (const WorldEnvironment* node = w->environment_node()) return node->camera_attributes();
  return nullptr;
}

Error Camera::set_eyes(std::vector<CameraEye> eyes) {
  if (!eyes.empty() && eyes.size() != 2) return Error::InvalidParameter;
  eyes_ = std::move(eyes);
  return Error::Ok;
}

Error Camera::set_stereo(float separation) {
  // Zero is accepted and puts both eyes in the same place; negative values and NaN are refused.
  if (!(separation >= 0.0f)) return Error::InvalidParameter;
  std::vector<CameraEye> eyes(2);
  // A separation of 0.064 puts the left eye at x = -0.032 and the right at 0.032.
  eyes[0].offset = Transform3D::from_origin(Vec3(-separation * 0.5f, 0.0f, 0.0f));
  eyes[1].offset = Transform3D::from_origin(Vec3(separation * 0.5f, 0.0f, 0.0f));
  return set_eyes(std::move(eyes));
}

void Camera::_enter_tree() {
  viewport_ = Viewport::of(this);
  if (viewport_) viewport_->add_camera(this);
}

void Camera::_exit_tree() {
  // Unregisters while the pointer is still set; after this the camera answers as one outside the
  // tree.
  if (viewport_) viewport_->remove_camera(this);
  viewport_ = nullptr;
}

void Camera::make_current() {
  wants_current_ = true;
  if (viewport_) viewport_->set_current_camera(this);
}

void Camera::clear_current() {
  wants_current_ = false;
  if (viewport_ && viewport_->camera() == this) viewport_->pick_other_camera(this);
}

bool Camera::is_current() const { return viewport_ ? viewport_->camera() == this : wants_current_; }

Vec2 Camera::viewport_size() const {
  // Outside the tree the size is 1 by 1, and inside it each side is at least 1, so the callers can
  // divide by the height.
  if (!viewport_) return Vec2(1.0f);
  Vec2i s = viewport_->size();
  return Vec2(float(std::max(1, s.x)), float(std::max(1, s.y)));
}

// Scale is dropped, so a scaled parent neither stretches the view nor changes the near and far
// distances.
Transform3D Camera::view_transform() const { return global_transform().orthonormalized(); }

glm::mat4 Camera::projection_matrix(float aspect) const {
  aspect = aspect > 0.0f ? aspect : 1.0f;
  if (projection_ == Projection::Orthogonal) {
    // With size 10 and aspect 2, keeping the height gives half extents of 10 by 5, keeping the
    // width 5 by 2.5.
    float h = keep_aspect_ == KeepAspect::Height ? size_ * 0.5f : size_ * 0.5f / aspect;
    float w = h * aspect;
    return glm::ortho(-w, w, -h, h, near_, far_);
  }
  float fovy = float(deg_to_rad(fov_));
  // glm takes a vertical angle, so a kept width is converted through the tangent: 90 degrees
  // across at aspect 2 becomes 2 * atan(0.5), about 53 degrees.
  if (keep_aspect_ == KeepAspect::Width) fovy = 2.0f * std::atan(std::tan(fovy * 0.5f) / aspect);
  return glm::perspective(fovy, aspect, near_, far_);
}

glm::mat4 Camera::view_matrix() const {
  Transform3D v = view_transform().inverse();
  glm::mat4 m(1.0f);
  for (int c = 0; c < 3; ++c) m[c] = Vec4(v.basis[c], 0.0f);
  m[3] = Vec4(v.origin, 1.0f);
  return m;
}

std::array<Plane, 6> Camera::frustum() const {
  const Vec2 size = viewport_size();
  const glm::mat4 clip = projection_matrix(size.x / size.y) * view_matrix();
  // glm stores columns, so a row takes one component from each of the four.
  const auto row = [&clip](int i) { return Vec4(clip[0][i], clip[1][i], clip[2][i], clip[3][i]); };
  // Inside is row3 +- row_i >= 0 (Gribb and Hartmann); turned to face out.
  const Vec4 w = row(3);
  const Vec4 sums[6] = {w + row(2), w - row(2), w + row(0), w - row(0), w - row(1), w + row(1)};
  std::array<Plane, 6> out;
  for (int i = 0; i < 6; ++i) {
    const Vec3 n(sums[i]);
    const float len = glm::length(n);
    // Dividing by the normal's length makes plane distances true world distances. A zero normal
    // cannot be divided and yields a zero plane.
    out[i] = len > 0.0f ? Plane(-n / len, sums[i].w / len) : Plane(Vec3(0, 0, 0), 0.0f);
  }
  return out;
}

namespace {
// Normalised device coordinates of a pixel: x right, y up, -1..1.
Vec2 ndc_of(const Vec2& pixel, const Vec2& size) {
  // In a 200 by 100 viewport, pixel (50, 25) becomes (-0.5, 0.5); y flips because pixels count
  // downwards.
  return Vec2(2.0f * pixel.x / size.x - 1.0f, 1.0f - 2.0f * pixel.y / size.y);
}
}  // namespace

Vec3 Camera::project_ray_origin(const Vec2& pixel) const {
  Transform3D t = view_transform();
  if (projection_ == Projection::Perspective) return t.origin;
  Vec2 size = viewport_size();
  glm::mat4 inv = glm::inverse(projection_matrix(size.x / size.y));
  Vec2 n = ndc_of(pixel, size);
  // An orthogonal projection leaves w at 1, so no divide is needed. Only x and y are kept: the ray
  // starts in the camera's own plane, not on the near plane.
  Vec4 p = inv * Vec4(n.x, n.y, -1.0f, 1.0f);
  return t.xform(Vec3(p.x, p.y, 0.0f));
}

Vec3 Camera::project_ray_normal(const Vec2& pixel) const {
  Transform3D t = view_transform();
  if (projection_ == Projection::Orthogonal) return normalized(t.basis.xform(Vec3(0, 0, -1)));
  Vec2 size = viewport_size();
  glm::mat4 inv = glm::inverse(projection_matrix(size.x / size.y));
  Vec2 n = ndc_of(pixel, size);
  Vec4 p = inv * Vec4(n.x, n.y, -1.0f, 1.0f);
  // The unprojected point lies on the near plane in camera space, where the eye is the origin, so
  // the point itself is the ray's direction.
  Vec3 dir(p.x / p.w, p.y / p.w, p.z / p.w);
  return normalized(t.basis.xform(dir));
}

Vec2 Camera::unproject_position(const Vec3& world) const {
  Vec2 size = viewport_size();
  Vec3 local = view_transform().xform_inv(world);
  Vec4 clip = projection_matrix(size.x / size.y) * Vec4(local, 1.0f);
  // In perspective w is 0 for points in the plane through the eye, which have no pixel. Points
  // behind the eye still get one, so callers need is_position_behind to tell them apart.
  if (clip.w == 0.0f) return Vec2(0.0f);
  Vec2 n(clip.x / clip.w, clip.y / clip.w);
  return Vec2((n.x + 1.0f) * 0.5f * size.x, (1.0f - n.y) * 0.5f * size.y);
}

bool Camera::is_position_behind(const Vec3& world) const {
  Vec3 local = view_transform().xform_inv(world);
  // The view runs along -z, so with near at 0.05 a point at z = -0.03 already counts as behind.
  return local.z > -near_;
}

}  // namespace orv
