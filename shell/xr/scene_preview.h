#pragma once

#include <vector>

#include <cstdint>
#include <string>

#include "engine/core/task.h"

namespace orv {
class Camera;
class Node;
class Node3D;
}  // namespace orv

namespace orv::shell {

// The render layer only the preview camera draws. The living-scale flight
// world uses the same bit; the two are never shown together, and a capture
// clears the bit on everything outside its content for its one frame.
inline constexpr std::uint32_t kCaptureLayer = 1u << 19;

// A one-shot offscreen picture of one subtree (the room's placed content)
// in front of a plain background, for the hub to see what it built.
class ScenePreview {
 public:
  static constexpr std::uint32_t CAPTURE_LAYER = kCaptureLayer;
  // The plain background behind the content.
  static constexpr const char* BACKGROUND = "#18212b";

  // PNG bytes of a `pixels` x `pixels` picture of `content` and everything
  // under it, seen from the wearer's `head` camera or, when `source` is
  // given, from the source's pose (its scale removed) with the source and
  // its subtree left out. Empty when nothing was drawn before `deadline`
  // (absolute monotonic ms), the image is empty, or the head camera or its
  // viewport went away meanwhile. Every layer mask it changed is given back
  // and its viewport is freed on every path. `beside` are further subtrees
  // drawn with the content (showcases that stand in the room beside the
  // placed things); null entries are skipped.
  static Task<std::string> capture(Node* content, Camera* head, Node3D* source, int pixels, std::int64_t deadline,
                                   std::vector<Node*> beside = {});
};

}  // namespace orv::shell
