#pragma once

#include <vector>

#include "engine/core/node.h"
#include "engine/core/record.h"
#include "shell/core/hub_place.h"
#include "shell/core/showcase_host.h"
#include "shell/core/showcase_stage.h"
#include "shell/showcase/wall_layout.h"

namespace orv::shell {

// The wall op as read: open with its tiles (and the hub's gaze, when it
// supplied one), or close.
struct WallOp {
  enum class Action { Open, Close };
  Action action = Action::Open;
  std::vector<WallTile> tiles;
  HubGaze gaze;
};

// The apps wall that blooms around the TV, opened and closed by the hub op
// "showcase.wall". The stage holds the open wall.
class WallShowcase : public TypedShowcaseStage<WallOp> {
 public:
  static constexpr const char* CAP = stage_name::WALL;
  // Half width and half height of the TV the wall frames, in metres.
  static constexpr float TV_HALF_X = 0.635f;
  static constexpr float TV_HALF_Y = 0.444f;

  explicit WallShowcase(ShowcaseHost& host) : host_(host) {}

  // The op of the wall stage of the host's tree, answered at once.
  static Record show_wall(ShowcaseHost& host, const Record& op);

  std::string op_name() const override { return CAP; }
  std::string unavailable_text() const override { return "Orvane wall demo is unavailable."; }
  StageRead<WallOp> read(const Record& op) const override;
  // An open checks the tiles, chooses where the wall goes (the advert TV,
  // the wearer's own saved spot, the most TV-like window, the saved spot,
  // the real wall under the gaze, or floating ahead), closes the other
  // showcases and the previous wall and hangs a new wall under the room
  // (locked) or the session windows.
  Record apply(const WallOp& op) override;
  // The open wall folds its tiles away and is forgotten.
  void close() override;
  bool is_open() const override { return wall_.valid(); }
  Node* node() const override { return wall_.get(); }

 private:
  ShowcaseHost& host_;
  Ref<Node> wall_;
};

}  // namespace orv::shell
