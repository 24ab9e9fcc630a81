#pragma once

#include <string>
#include <vector>

#include "engine/core/duplicate.h"
#include "engine/math/transform.h"
#include "engine/render/resource.h"

namespace orv {

// How a skinned mesh hangs on a skeleton. A vertex's bone index names a bind;
// the bind names a bone of the skeleton (by index, or by name when the index
// is -1) and holds the bind pose: the transform from the mesh's space into
// that bone's rest frame (the inverse of the bone's global rest pose at the
// time the mesh was bound). The vertex then follows
//   bone global pose x bind pose
// expressed in the skeleton's space.
class Skin : public Resource, public DeepCopyable {
 public:
  struct Bind {
    int bone = -1;
    std::string name;
    Transform3D pose;
    bool operator==(const Bind&) const = default;
  };

  int bind_count() const { return static_cast<int>(binds_.size()); }
  const std::vector<Bind>& binds() const { return binds_; }
  // Null for an index out of range.
  const Bind* bind(int index) const;
  void add_bind(int bone, std::string name, const Transform3D& pose);
  void set_binds(std::vector<Bind> binds);
  // For a deep duplicate: a skin with the same binds.
  std::shared_ptr<Object> deep_copy(DuplicateContext& copies) const override;

 private:
  std::vector<Bind> binds_;
};

}  // namespace orv
