#pragma once

#include <string>
#include <string_view>

#include "engine/core/object.h"
#include "engine/scene/node3d.h"

namespace orv {

class MeshInstance;
class XRFaceTracker;

// Copies a face tracker's blend-shape weights onto one mesh while it
// processes (set_process; off by default): every weight the tracker holds
// goes to the target's blend shape whose normalised name matches it, names
// compared in lower case with every "_" removed, so "jawOpen" drives a shape
// named "JawOpen" or "jaw_open". When two of the mesh's shapes normalise
// alike, the later one is driven. Shapes the tracker does not name, weights
// that are not finite, and everything while the tracker has no tracking data
// are left as they are.
class XRFaceModifier3D : public Node3D {
 public:
  explicit XRFaceModifier3D(std::string name = "XRFaceModifier3D") : Node3D(std::move(name)) {}

  const std::string& face_tracker() const { return tracker_; }
  void set_face_tracker(std::string name) { tracker_ = std::move(name); }
  // Held weakly: a freed mesh reads as none.
  MeshInstance* target() const { return target_.get(); }
  void set_target(MeshInstance* mesh) { target_ = ref(mesh); }

  // Copies the tracker's current weights now; the number of shapes written.
  int apply_now();

  // The form both names are compared in.
  static std::string normalised(std::string_view name);

 protected:
  void _process(double) override { (void)apply_now(); }

 private:
  const XRFaceTracker* tracker() const;

  std::string tracker_;
  Ref<MeshInstance> target_;
};

}  // namespace orv
