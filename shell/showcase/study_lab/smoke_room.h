#pragma once

#include <string>

#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::shell {

// The smallest room on the study base, for trying the shared props and the
// texture library without any architecture: a plain floor and desk, every
// shared instrument (the candlestick twice), the muse, one moonlit window
// with its shaft and one reflection probe. It keeps the base's presets and
// environment.
class SmokeRoom : public StudyRoomBase {
 public:
  static constexpr float DESK_TOP = 0.78f;

  SmokeRoom() : StudyRoomBase("SmokeRoom") {}
  std::string get_room_id() const override { return "smoke"; }
  std::string get_room_title() const override { return "Study Lab Harness Smoke"; }

 protected:
  void _build_world() override;

 private:
  void build_floor_and_desk();
  void place_props();
};

}  // namespace orv::shell
