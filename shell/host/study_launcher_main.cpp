// The study room launcher with the rooms this build has.
#include "shell/host/study_launcher.h"

int main(int argc, char** argv) { return orv::shell::run_study_launcher(argc, argv, {}); }
