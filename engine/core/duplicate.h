#pragma once

#include <memory>
#include <unordered_map>

#include "engine/core/object.h"

namespace orv {

class Node;
class DuplicateContext;

// How far a copy of a node subtree goes.
// - Shallow: the copy shares every shared object of the original (meshes,
//   batches, materials, skins, metadata objects) and joins no groups.
// - Deep: every shared object that can copy itself (see DeepCopyable) is
//   copied, once per duplicate, and the copy joins the original's groups.
// Neither carries signal connections: a copy starts with none.
enum class DuplicateDepth { Shallow, Deep };

// A shared object that a deep duplicate copies instead of sharing. Objects
// without it (textures, images, shaders, animation libraries) are shared by
// both kinds of copy.
class DeepCopyable {
 public:
  virtual ~DeepCopyable() = default;
  // A new object with this one's settings; the shared objects it holds come
  // from `copies`, so that what two users share in the original one copy
  // serves in the duplicate.
  [[nodiscard]] virtual std::shared_ptr<Object> deep_copy(DuplicateContext& copies) const = 0;
};

// The bookkeeping of one duplicate: which node became which, and the copy
// made of each shared object. Node kinds read it in their copy hooks.
class DuplicateContext {
 public:
  explicit DuplicateContext(DuplicateDepth depth) : depth_(depth) {}
  DuplicateContext(const DuplicateContext&) = delete;
  DuplicateContext& operator=(const DuplicateContext&) = delete;

  DuplicateDepth depth() const { return depth_; }
  bool deep() const { return depth_ == DuplicateDepth::Deep; }

  // Shallow, null, or an object that cannot copy itself: the object itself.
  // Deep: its copy, made on first use and handed out again after that.
  std::shared_ptr<Object> object(const std::shared_ptr<Object>& original);
  template <class T>
  std::shared_ptr<T> share(const std::shared_ptr<T>& original) {
    if (!original || !deep()) return original;
    std::shared_ptr<T> copy = std::dynamic_pointer_cast<T>(object(original));
    return copy ? copy : original;
  }

  // The copy made of `original` in this duplicate; null for a node outside
  // the copied subtree.
  Node* copy_of(const Node* original) const;
  void record_copy(const Node* original, Node* copy) { nodes_[original] = copy; }
  const std::unordered_map<const Node*, Node*>& copied_nodes() const { return nodes_; }

 private:
  DuplicateDepth depth_;
  std::unordered_map<const Object*, std::shared_ptr<Object>> objects_;
  std::unordered_map<const Node*, Node*> nodes_;
};

}  // namespace orv
