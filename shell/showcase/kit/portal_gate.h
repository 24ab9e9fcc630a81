#pragma once

#include <memory>
#include <vector>

#include "engine/scene/node3d.h"

namespace orv {
class ShaderMaterial;
}

namespace orv::shell {

// The portal door into a study. Whether the viewer's eye is past it decides
// what the pointer may point at: inside the study only the shell's own UI.
// The study's materials register with it, so that everything behind the
// door is clipped by its opening wherever the door stands.
class PortalGate : public Node3D {
 public:
  PortalGate() : Node3D("PortalGate") {}

  // True after the eye crossed the open portal into the study (or the study
  // was entered directly), false after it left.
  bool inside() const { return inside_; }
  void set_inside(bool inside) { inside_ = inside; }

  // Adds a material once (a material already registered is left alone) and
  // sets its `portal_clip` true, `world_to_portal` to the inverse of the
  // gate's world transform and `portal_open` to the opening. Later moves of
  // the gate and `set_portal_open` update every registered material; a
  // material nobody else holds any more is forgotten. Null is ignored.
  void register_material(const std::shared_ptr<ShaderMaterial>& material);
  // The number of registered materials still alive.
  int registered_count() const;
  // 0 (shut) to 1 (fully open).
  float portal_open() const { return open_; }
  void set_portal_open(float opening);

 protected:
  void _transform_changed() override;

 private:
  void apply(ShaderMaterial& material) const;
  void apply_all();

  bool inside_ = false;
  float open_ = 0.0f;
  std::vector<std::weak_ptr<ShaderMaterial>> materials_;
};

// A study room behind a portal door: the conservatory portal and the older
// creative studio both have one.
class StudioPortal {
 public:
  virtual ~StudioPortal() = default;
  virtual PortalGate* gate() const = 0;
};

// What Fun Mode offers of the study it mounted.
class StudioHolder {
 public:
  virtual ~StudioHolder() = default;
  // The mounted study (a node that is a StudioPortal), or null.
  virtual Node* studio() const = 0;
};

}  // namespace orv::shell
