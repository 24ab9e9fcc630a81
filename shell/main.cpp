#include <cstdio>
#include <memory>
#include <string>

#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"

int main(int argc, char** argv) {
  // Before anything else: a stop request during start-up must still end cleanly.
  orv::install_stop_signals();
  orv::Os os = orv::Os::from_build(argc, argv);
  orv::SceneTree tree(std::make_unique<orv::RealClock>(), orv::Paths::from_environment(), std::move(os));
  const bool headless = tree.os().has_arg("--headless");
  tree.os().set_headless(headless);
  orv::log::line("ORVANE_START", "headless=%s user_dir=%s", headless ? "true" : "false",
                 orv::log::escape(tree.paths().user_dir()).c_str());
  int status = orv::run_main_loop(tree);
  orv::log::line("ORVANE_EXIT", "status=%d", status);
  return status;
}
