#pragma once

#include "engine/core/node.h"

namespace orv::shell {

// What a hub-driven showcase needs of the scene that hosts it: where to hang
// itself and how to close the others, since only one stage shows at a time.
class ShowcaseHost {
 public:
  virtual ~ShowcaseHost() = default;
  // The wearer's view camera (null while there is none).
  virtual Node* view_camera() const = 0;
  virtual void close_wall() = 0;
  virtual void close_sites() = 0;
  virtual void close_quote() = 0;
  virtual void close_splat() = 0;
  virtual void close_matrix_mode() = 0;
};

}  // namespace orv::shell
