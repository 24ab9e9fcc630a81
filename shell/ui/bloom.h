#pragma once

#include "engine/scene/node3d.h"

namespace orv::shell {

// The launcher of glass tiles, opened by the middle-finger gesture or F4.
class Bloom : public Node3D {
 public:
  Bloom() : Node3D("Bloom") {}
  bool is_open() const { return open_; }
  void close() { open_ = false; }
  // Opens the gallery in a session window; true at once when a session
  // window is already open.
  bool open_library();

 private:
  bool open_ = false;
};

}  // namespace orv::shell
