#pragma once

namespace orv::shell {

// What the pointer asks of the study Fun Mode mounted: whether the wearer's
// eye is past its portal door. Inside, the pointer reaches only the shell's
// own UI and leaves the room and its things alone. Fun Mode offers it; a
// mode without a study, or with the wearer outside, answers false.
class StudioView {
 public:
  virtual ~StudioView() = default;
  virtual bool inside_studio() const = 0;
};

}  // namespace orv::shell
