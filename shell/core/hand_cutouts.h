#pragma once

namespace orv::shell {

// The passthrough cut-outs of the wearer's real hands and arms, the XR
// origin's children "HandOcclusion" and "ForearmDepth", as a showcase that
// draws hands of its own keeps them from drawing meanwhile.
class HandCutouts {
 public:
  virtual ~HandCutouts() = default;
  // One flag, not a count: the last call wins.
  virtual void set_suppressed(bool on) = 0;
  virtual bool suppressed() const = 0;
};

}  // namespace orv::shell
