#pragma once

namespace orv {
class SceneTree;
}

namespace orv::shell {

// The backyard Gaussian-splat garden.
class SplatShowcase {
 public:
  static constexpr const char* CAP = "showcase.splat";
  // The garden draws through a renderer this build does not have on a
  // display, so it is offered on Linux desktops only when running headless.
  static bool supported(const SceneTree& tree);
};

}  // namespace orv::shell
