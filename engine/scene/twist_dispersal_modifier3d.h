#pragma once

#include <string>
#include <vector>

#include "engine/scene/skeleton_modifier3d.h"

namespace orv {

// Spreads the twist of a chain's end bone over the bones before it, so that
// a forearm twists along its length instead of at the wrist. The end
// bone's orientation in the skeleton stays as it was; only how its twist
// is shared between it and the chain changes.
//
// The twist is the end bone's turn about the line from its parent to it
// (its rest position's direction in the parent's frame), measured from its
// rest orientation when `relative_to_rest` is set, else from no rotation.
// The receiving bones turn about their own +y, which must run along that
// same line (each chain bone's child lies on its +y).
class TwistDispersalModifier3D : public SkeletonModifier3D {
 public:
  enum class Dispersal {
    Even,      // every receiving bone takes the same share
    Weighted,  // the shares peak at `weight_position` along the chain
  };
  struct Chain {
    std::string root_bone;  // the first bone that takes a share
    std::string end_bone;   // the bone whose twist is spread
    // The end bone keeps a share of its own; without, its whole twist moves
    // to the bones before it.
    bool extend_end_bone = false;
    bool relative_to_rest = true;
    Dispersal dispersal = Dispersal::Even;
    float weight_position = 0.5f;  // 0 at the root's end of the chain, 1 at the end bone
  };

  explicit TwistDispersalModifier3D(std::string name = "TwistDispersalModifier3D")
      : SkeletonModifier3D(std::move(name)) {}

  std::vector<Chain>& chains() { return chains_; }
  const std::vector<Chain>& chains() const { return chains_; }
  void add_chain(Chain chain) { chains_.push_back(std::move(chain)); }

  // The share of the twist each receiving bone takes, from the root on
  // (the end bone last when it is extended); they add up to 1.
  static std::vector<float> shares(const Chain& chain, int receiving_bones);

 protected:
  void _process_modification(double delta) override;

 private:
  void disperse(Skeleton3D& skeleton, const Chain& chain);

  std::vector<Chain> chains_;
};

}  // namespace orv
