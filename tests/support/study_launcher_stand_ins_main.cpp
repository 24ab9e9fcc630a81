// The study room launcher on the stand-in rooms, for the program suite:
// the launcher's own program as it will run once the rooms themselves are
// built, with small real rooms in their place.
#include "engine/core/scene_tree.h"
#include "shell/host/study_launcher.h"
#include "tests/support/study_stand_ins.h"

int main(int argc, char** argv) {
  static orv::test::StudyStandIns parts;
  return orv::shell::run_study_launcher(argc, argv,
                                        [](orv::SceneTree& tree) { orv::test::register_study_stand_ins(tree, parts); });
}
