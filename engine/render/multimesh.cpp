/*
 * Keeps per-instance transforms, colours and custom data interleaved in one float vector whose
 * size stays instance count times stride, so accessors find their floats by arithmetic alone.
 * Changes to the transforms, the layout or the mesh go through `touch`, which drops the cached
 * bounds and signals the change; the other setters only signal. Checked setters return an error
 * before writing anything, while getters answer a bad index with a default.
 */
#include "engine/render/multimesh.h"

#include <algorithm>

#include "engine/core/log.h"

namespace orv {

void MultiMesh::write_transform(float* o, const Transform3D& t) {
  for (int r = 0; r < 3; ++r) {
    // The basis is indexed column first, so storing it by rows transposes it; the origin lands at
    // floats 3, 7 and 11.
    o[r * 4 + 0] = t.basis[0][r];
    o[r * 4 + 1] = t.basis[1][r];
    o[r * 4 + 2] = t.basis[2][r];
    o[r * 4 + 3] = t.origin[r];
  }
}

Transform3D MultiMesh::read_transform(const float* in) {
  Transform3D t;
  for (int r = 0; r < 3; ++r) {
    t.basis[0][r] = in[r * 4 + 0];
    t.basis[1][r] = in[r * 4 + 1];
    t.basis[2][r] = in[r * 4 + 2];
    t.origin[r] = in[r * 4 + 3];
  }
  return t;
}

void MultiMesh::touch() {
  cached_aabb_.reset();
  changed();
}

void MultiMesh::set_mesh(std::shared_ptr<Mesh> mesh) {
  mesh_ = std::move(mesh);
  touch();
}

void MultiMesh::relayout(bool colors, bool custom) {
  // The old stride has to be read before the flags change, since `stride()` is computed from them.
  // Source and destination offsets then advance separately: going from custom data alone to both
  // channels, the custom floats move from offset 12 to 16 and white fills 12 to 15.
  const int old_stride = stride();
  const bool old_colors = use_colors_, old_custom = use_custom_;
  use_colors_ = colors;
  use_custom_ = custom;
  const int new_stride = stride();
  // A newly enabled custom channel simply keeps this zero fill; only colours need an explicit
  // start value.
  std::vector<float> next(std::size_t(count_) * new_stride, 0.0f);
  for (int i = 0; i < count_; ++i) {
    const float* src = &buffer_[std::size_t(i) * old_stride];
    float* dst = &next[std::size_t(i) * new_stride];
    std::copy(src, src + kTransformFloats, dst);
    int s = kTransformFloats, d = kTransformFloats;
    if (old_colors && colors) std::copy(src + s, src + s + 4, dst + d);
    else if (colors) std::fill(dst + d, dst + d + 4, 1.0f);
    if (old_colors) s += 4;
    if (colors) d += 4;
    if (old_custom && custom) std::copy(src + s, src + s + 4, dst + d);
  }
  buffer_ = std::move(next);
  touch();
}

void MultiMesh::set_use_colors(bool on) {
  if (on != use_colors_) relayout(on, use_custom_);
}

void MultiMesh::set_use_custom_data(bool on) {
  if (on != use_custom_) relayout(use_colors_, on);
}

void MultiMesh::warn_refused(const char* what, int value) const {
  log::warn("MultiMesh: %s %d refused (%d instances%s%s)", what, value, count_, use_colors_ ? ", colours" : "",
            use_custom_ ? ", custom data" : "");
}

Error MultiMesh::try_set_instance_count(int count) {
  if (count < 0) return Error::InvalidParameter;
  const int s = stride();
  // A shrink discards the tail, so growing again starts those instances afresh. The loop below
  // runs only when growing.
  buffer_.resize(std::size_t(count) * s, 0.0f);
  for (int i = count_; i < count; ++i) {
    float* p = &buffer_[std::size_t(i) * s];
    write_transform(p, Transform3D());
    if (use_colors_) std::fill(p + kTransformFloats, p + kTransformFloats + 4, 1.0f);
  }
  count_ = count;
  touch();
  return Error::Ok;
}

Error MultiMesh::try_set_visible_instance_count(int count) {
  if (count < -1) return Error::InvalidParameter;
  visible_ = count;
  // The bounds span every instance, visible or not, so the cached box stays valid.
  changed();
  return Error::Ok;
}

// A visible count above the instance count is kept and capped here: 10 visible with 4 instances
// draws 4, and 8 after growing to 8.
int MultiMesh::draw_count() const { return visible_ < 0 ? count_ : std::min(visible_, count_); }

std::span<const float> MultiMesh::draw_buffer() const {
  return std::span<const float>(buffer_.data(), std::size_t(draw_count()) * stride());
}

Error MultiMesh::set_buffer(std::vector<float> data) {
  if (data.size() != std::size_t(count_) * stride()) return Error::InvalidParameter;
  buffer_ = std::move(data);
  touch();
  return Error::Ok;
}

Error MultiMesh::try_set_instance_transform(int index, const Transform3D& t) {
  if (index < 0 || index >= count_) return Error::InvalidParameter;
  write_transform(&buffer_[std::size_t(index) * stride()], t);
  touch();
  return Error::Ok;
}

Transform3D MultiMesh::instance_transform(int index) const {
  if (index < 0 || index >= count_) return Transform3D();
  return read_transform(&buffer_[std::size_t(index) * stride()]);
}

Error MultiMesh::try_set_instance_color(int index, const Color& c) {
  if (!use_colors_ || index < 0 || index >= count_) return Error::InvalidParameter;
  float* p = &buffer_[std::size_t(index) * stride() + kTransformFloats];
  p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  changed();
  return Error::Ok;
}

Color MultiMesh::instance_color(int index) const {
  if (!use_colors_ || index < 0 || index >= count_) return Color(1, 1, 1, 1);
  const float* p = &buffer_[std::size_t(index) * stride() + kTransformFloats];
  return Color(p[0], p[1], p[2], p[3]);
}

Error MultiMesh::try_set_instance_custom_data(int index, const Vec4& v) {
  if (!use_custom_ || index < 0 || index >= count_) return Error::InvalidParameter;
  // Custom data follows the colour when there is one: with both channels on, instance 2 has it at
  // 2 * 20 + 12 + 4 = 56.
  float* p = &buffer_[std::size_t(index) * stride() + kTransformFloats + (use_colors_ ? 4 : 0)];
  p[0] = v.x, p[1] = v.y, p[2] = v.z, p[3] = v.w;
  changed();
  return Error::Ok;
}

Vec4 MultiMesh::instance_custom_data(int index) const {
  if (!use_custom_ || index < 0 || index >= count_) return Vec4(0.0f);
  const float* p = &buffer_[std::size_t(index) * stride() + kTransformFloats + (use_colors_ ? 4 : 0)];
  return Vec4(p[0], p[1], p[2], p[3]);
}

void MultiMesh::set_custom_aabb(std::optional<Aabb> box) {
  custom_aabb_ = box;
  changed();
}

Aabb MultiMesh::aabb() const {
  if (custom_aabb_) return *custom_aabb_;
  const std::uint64_t mv = mesh_ ? mesh_->version() : 0;
  // Setting another mesh clears the box through `touch`, so the version only has to catch edits to
  // the same mesh.
  if (cached_aabb_ && cached_mesh_version_ == mv) return *cached_aabb_;
  Aabb box;
  if (mesh_ && count_ > 0) {
    const Aabb local = mesh_->aabb();
    for (int i = 0; i < count_; ++i) {
      Aabb b = local.transformed(instance_transform(i));
      // The first box replaces the default one, which thus takes no part in the union.
      box = i == 0 ? b : box.merge(b);
    }
  }
  cached_aabb_ = box;
  cached_mesh_version_ = mv;
  return box;
}

std::shared_ptr<Object> MultiMesh::deep_copy(DuplicateContext& copies) const {
  auto copy = std::make_shared<MultiMesh>();
  copy->mesh_ = copies.share(mesh_);
  // The flags must go along with the buffer, as its layout depends on them; the cached bounds are
  // left empty and computed when first needed.
  copy->use_colors_ = use_colors_;
  copy->use_custom_ = use_custom_;
  copy->count_ = count_;
  copy->visible_ = visible_;
  copy->buffer_ = buffer_;
  copy->custom_aabb_ = custom_aabb_;
  copy->set_resource_name(resource_name());
  return copy;
}

}  // namespace orv
