#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::shell {

// The rooms the study room launcher builds itself, by their room ids.
// The conservatory is not among them: its portal owns it.
[[nodiscard]] std::unique_ptr<StudyRoomBase> make_launcher_room(std::string_view id);
// The ids `make_launcher_room` knows, in the launcher's order.
[[nodiscard]] const std::vector<std::string_view>& launcher_room_ids();

}  // namespace orv::shell
