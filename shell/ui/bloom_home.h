#pragma once

#include <optional>
#include <string_view>

#include "engine/math/transform.h"
#include "shell/core/pointing.h"

namespace orv::shell {

// The home sheet as the launcher reaches it: the sheet registers itself as
// the launcher's `home` when it starts.
class BloomHome {
 public:
  virtual ~BloomHome() = default;
  // A launcher choice: `key` is the tile key, `anchor` the launcher's pose
  // at the moment of the choice (the sheet places itself from it). False
  // when the action was refused; the sheet shows the reason itself.
  virtual bool bloom_action(std::string_view key, const Transform3D& anchor, std::optional<Hand> hand) = 0;
  // Closes the sheet (nothing happens when it is closed).
  virtual void dismiss() = 0;
  // Ends a running table probe; true when one ran.
  virtual bool cancel_table() { return false; }
  // The wearer is entering text: the launcher does not open meanwhile.
  virtual bool typing() const { return false; }
  virtual bool sheet_open() const = 0;
};

}  // namespace orv::shell
