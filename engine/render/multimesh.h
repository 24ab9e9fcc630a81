#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/duplicate.h"
#include "engine/core/error.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/render/mesh.h"
#include "engine/render/resource.h"

namespace orv {

// One mesh drawn many times from a flat instance buffer. Each instance takes
// `stride()` floats, in this order:
//   12  the transform as three rows of four: row r holds component r of the
//       three basis columns and of the origin (the identity has 1 at 0, 5, 10)
//    4  the colour r, g, b, a                    (when colours are used)
//    4  four free numbers (INSTANCE_CUSTOM)     (when custom data is used)
// A draw takes the first `draw_count()` instances: all of them while the
// visible count is -1, else at most that many.
class MultiMesh : public Resource, public DeepCopyable {
 public:
  static constexpr int kTransformFloats = 12;

  const std::shared_ptr<Mesh>& mesh() const { return mesh_; }
  void set_mesh(std::shared_ptr<Mesh> mesh);

  bool use_colors() const { return use_colors_; }
  bool use_custom_data() const { return use_custom_; }
  // Switching a channel keeps the transforms and the other channel; a newly
  // switched-on channel starts at white (colours) or zeros (custom data).
  void set_use_colors(bool on);
  void set_use_custom_data(bool on);
  int stride() const { return kTransformFloats + (use_colors_ ? 4 : 0) + (use_custom_ ? 4 : 0); }

  int instance_count() const { return count_; }
  // Resizes the buffer; new instances get the identity transform, white and zeros.
  // Each setter has a checked try_ form; the plain one logs a refusal (a
  // caller's index or count out of range) and returns nothing.
  Error try_set_instance_count(int count);
  void set_instance_count(int count) { warn_if_refused(try_set_instance_count(count), "instance count", count); }
  int visible_instance_count() const { return visible_; }
  // -1 draws every instance; InvalidParameter below -1.
  Error try_set_visible_instance_count(int count);
  void set_visible_instance_count(int count) {
    warn_if_refused(try_set_visible_instance_count(count), "visible instance count", count);
  }
  int draw_count() const;

  const std::vector<float>& buffer() const { return buffer_; }
  // The floats a draw takes: the first draw_count() instances.
  std::span<const float> draw_buffer() const;
  // The whole buffer at once; its size must be instance_count() * stride()
  // (InvalidParameter otherwise, the buffer unchanged).
  Error set_buffer(std::vector<float> data);

  Error try_set_instance_transform(int index, const Transform3D& t);
  void set_instance_transform(int index, const Transform3D& t) {
    warn_if_refused(try_set_instance_transform(index, t), "transform of instance", index);
  }
  Transform3D instance_transform(int index) const;
  Error try_set_instance_color(int index, const Color& c);
  void set_instance_color(int index, const Color& c) {
    warn_if_refused(try_set_instance_color(index, c), "colour of instance", index);
  }
  Color instance_color(int index) const;
  Error try_set_instance_custom_data(int index, const Vec4& v);
  void set_instance_custom_data(int index, const Vec4& v) {
    warn_if_refused(try_set_instance_custom_data(index, v), "custom data of instance", index);
  }
  Vec4 instance_custom_data(int index) const;

  // Culling bounds: the custom box when set, else the mesh's box moved by
  // every instance (cached until the buffer or the mesh changes).
  Aabb aabb() const;
  const std::optional<Aabb>& custom_aabb() const { return custom_aabb_; }
  void set_custom_aabb(std::optional<Aabb> box);

  // For a deep duplicate: a batch with this one's instances and settings,
  // its mesh from `copies`.
  std::shared_ptr<Object> deep_copy(DuplicateContext& copies) const override;

  static void write_transform(float* out, const Transform3D& t);
  static Transform3D read_transform(const float* in);

 private:
  void warn_if_refused(Error e, const char* what, int value) const {
    if (e != Error::Ok) warn_refused(what, value);
  }
  void warn_refused(const char* what, int value) const;
  void relayout(bool colors, bool custom);
  void touch();

  std::shared_ptr<Mesh> mesh_;
  bool use_colors_ = false;
  bool use_custom_ = false;
  int count_ = 0;
  int visible_ = -1;
  std::vector<float> buffer_;
  std::optional<Aabb> custom_aabb_;
  mutable std::optional<Aabb> cached_aabb_;
  mutable std::uint64_t cached_mesh_version_ = 0;
};

}  // namespace orv
