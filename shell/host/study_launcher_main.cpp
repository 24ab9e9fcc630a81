// The study room launcher with the rooms this build has.
#include "engine/core/scene_tree.h"
#include "shell/host/study_launcher.h"
#include "shell/showcase/study_lab/base_room_link.h"
#include "shell/showcase/microscope_transition.h"
#include "shell/showcase/study_lab/rooms/conservatory_room.h"

int main(int argc, char** argv) {
  return orv::shell::run_study_launcher(argc, argv, [](orv::SceneTree& tree) {
    orv::shell::register_base_rooms(tree);
    orv::shell::register_conservatory_room(tree);
    orv::shell::register_microscope_transition(tree);
  });
}
