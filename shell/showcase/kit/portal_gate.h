#pragma once

#include "engine/scene/node3d.h"

namespace orv::shell {

// The portal door into a study. Whether the viewer's eye is past it decides
// what the pointer may point at: inside the study only the shell's own UI.
class PortalGate : public Node3D {
 public:
  PortalGate() : Node3D("PortalGate") {}

  // True after the eye crossed the open portal into the study (or the study
  // was entered directly), false after it left.
  bool inside() const { return inside_; }
  void set_inside(bool inside) { inside_ = inside; }

 private:
  bool inside_ = false;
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
