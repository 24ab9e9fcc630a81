#include "engine/core/duplicate.h"

namespace orv {

std::shared_ptr<Object> DuplicateContext::object(const std::shared_ptr<Object>& original) {
  if (!original || !deep()) return original;
  auto it = objects_.find(original.get());
  if (it != objects_.end()) return it->second;
  const auto* copyable = dynamic_cast<const DeepCopyable*>(original.get());
  std::shared_ptr<Object> copy = copyable ? copyable->deep_copy(*this) : nullptr;
  if (!copy) copy = original;
  objects_.emplace(original.get(), copy);
  return copy;
}

Node* DuplicateContext::copy_of(const Node* original) const {
  auto it = nodes_.find(original);
  return it == nodes_.end() ? nullptr : it->second;
}

}  // namespace orv
