#include <cstdio>
#include <memory>
#include <string>

#include "engine/audio/audio_server.h"
#include "engine/audio/clip_microphone.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/frame_cpu_log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/gl/gl_backend.h"
#include "engine/gl/gl_xr.h"
#include "engine/os/platform_services.h"
#include "engine/scene/draw_preparer.h"
#include "engine/xr/openxr_interface.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/core/command_line.h"
#include "shell/host/first_draws.h"
#include "shell/host/orphan_files.h"
#include "shell/host/settings_report.h"
#include "shell/host/shell_start.h"
#include "shell/host/bootstrap.h"

// The flavour this program starts in: the build's, unless the program is
// the build's second one of another flavour (orvane-reality-pcvr-ad).
#ifndef ORVANE_PROGRAM_FLAVOUR
#define ORVANE_PROGRAM_FLAVOUR ORVANE_DEFAULT_FLAVOUR
#endif

namespace {

// Answers --help, --version and unknown arguments; the status to exit with,
// or -1 to run.
int answer_command_line(const orv::shell::CommandLine& cli, const char* program) {
  using Action = orv::shell::CommandLine::Action;
  switch (cli.action) {
    case Action::Run: return -1;
    case Action::Help: std::fputs(orv::shell::CommandLine::usage(program).c_str(), stdout); return 0;
    case Action::Version: std::printf("%s\n", orv::shell::CommandLine::version().c_str()); return 0;
    case Action::Refuse:
      std::fprintf(stderr, "%s: unknown argument %s\n%s", program, orv::log::escape(cli.unknown).c_str(),
                   orv::shell::CommandLine::usage(program).c_str());
      return 2;
  }
  return 2;
}

// One warning at start when nothing can be saved, naming the folder and why.
void prepare_user_dir(const orv::Paths& paths) {
  const std::string why = paths.prepare_user_dir();
  if (why.empty()) return;
  orv::log::warn("user data folder %s cannot be written (%s); settings, rooms and traces will not be saved",
                 orv::log::escape(paths.user_dir()).c_str(), why.c_str());
}

// The package holds every shader, font and texture the shell draws with:
// without its folder nothing could start, so one line names the folder and
// what chose it instead of a warning for each missing file.
bool package_dir_present(const orv::Paths& paths) {
  if (orv::fs::is_dir(paths.package_dir())) return true;
  const std::string chosen = paths.package_dir_variable().empty()
                                 ? std::string("the build's package folder; ") + orv::Paths::PACKAGE_DIR_VARIABLE +
                                       " names another"
                                 : "set by " + paths.package_dir_variable();
  orv::log::error("package folder %s does not exist (%s); the shell cannot start without its shaders, fonts and textures",
                  orv::log::escape(paths.package_dir()).c_str(), chosen.c_str());
  return false;
}

// Runs the shell as the standalone headset build would, on the simulated
// runtime driven by a script: the headset's own start initialises it, and
// every permission it asks for is granted, unless the script's wearer
// refused it beforehand (or granted it already, as the room mesh's scene
// permission must be: the shell never asks for that one).
bool use_simulated_headset(orv::SceneTree& tree, const std::string& script) {
  tree.os().set_feature("linux", false);
  tree.os().set_feature("android", true);
  orv::XRServer* server = orv::XRServer::of(tree);
  auto* sim = server->add_interface(std::make_unique<orv::SimulatedXR>());
  if (sim->load_script_file(script) != orv::Error::Ok) {
    orv::log::error("the simulated headset's script %s could not be used", orv::log::escape(script).c_str());
    return false;
  }
  orv::PlatformServices::of(tree).set_permissions(std::make_unique<orv::GrantingPermissions>(sim->config().permissions));
  server->set_primary_interface(sim);
  return true;
}

// A program of another flavour than the build's keeps the platform feature
// and trades the build's flavour for its own.
void use_program_flavour(orv::Os& os) {
  const std::string build = ORVANE_DEFAULT_FLAVOUR, program = ORVANE_PROGRAM_FLAVOUR;
  if (program == build || program == "android" || build == "android") return;
  if (build != "linux") os.set_feature(build, false);
  if (program != "linux") os.set_feature(program, true);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a stop request during start-up must still end cleanly.
  orv::install_stop_signals();
  orv::Os os = orv::Os::from_build(argc, argv);
  use_program_flavour(os);
  const orv::shell::CommandLine cli = orv::shell::CommandLine::read(os.user_args());
  if (const int status = answer_command_line(cli, "orvane-reality"); status >= 0) return status;
  orv::SceneTree tree(std::make_unique<orv::RealClock>(), orv::Paths::from_environment(), std::move(os));
  tree.os().set_headless(cli.headless);
  if (!package_dir_present(tree.paths())) return 1;
  prepare_user_dir(tree.paths());
  // Before any writer starts: what writers of earlier runs left half-done.
  const std::optional<orv::DirLock> user_dir_lock = orv::shell::clear_orphans_at_start(tree.paths().user_dir());
  orv::shell::report_settings(tree.paths());
  // The renderer comes before the first visual node. A desktop without a
  // display still draws offscreen (the look op needs pixels), and the tree's
  // Os then reports headless; when no GL at all starts, the null renderer
  // keeps the shell running. Headless, the driver starts on a thread of its
  // own while the room is made, so the ready line does not wait for it; the
  // first frame does, and the renderer's line comes then.
  orv::gl::BackendOptions backend;
  backend.headless = tree.os().headless();
  backend.start_in_background = true;
  (void)orv::gl::install_backend(tree, backend);  // it warns itself when no GL starts
  // Sound goes to the default device, else to the null output (one warning
  // line says so). The device opens while the shell's nodes are made; the
  // ready line does not wait for the sound system's probing.
  orv::AudioServer::start(tree, {.output = orv::AudioOutputKind::Device, .open_in_background = true});
  // A recorded sound (WAV or Ogg Vorbis) in place of the microphone: for a
  // machine without one, and for runs that must hear known speech.
  if (auto mic = tree.os().env("ORVANE_MIC_FILE"); mic && !mic->empty()) {
    std::string why;
    if (orv::ClipMicrophone::install(tree, *mic, &why) == orv::Error::Ok)
      orv::log::line("ORVANE_MIC", "file=%s", orv::log::escape(*mic).c_str());
    else
      orv::log::warn("the microphone file does not play: %s", orv::log::escape(why).c_str());
  }
  const bool headless = tree.os().headless();
  orv::log::line("ORVANE_START", "headless=%s user_dir=%s", headless ? "true" : "false",
                 orv::log::escape(tree.paths().user_dir()).c_str());
  // On the PC the headset's session is set up at launch; the start-up scene
  // then finds it initialised, or exits when there is none.
  if (!cli.simulated_headset.empty()) {
    if (!use_simulated_headset(tree, cli.simulated_headset)) return 1;
  } else if (cli.pcvr) {
    orv::XRServer* server = orv::XRServer::of(tree);
    auto* openxr = orv::gl::add_openxr_interface(tree, orv::OpenXRConfig());
    if (openxr->initialize() == orv::Error::Ok) server->set_primary_interface(openxr);
  }
  orv::shell::install_singletons(tree);
  tree.root()->add_child(std::make_unique<orv::shell::Bootstrap>());
  orv::shell::FirstDraws::start(tree);
  // What is built ahead of being shown (a world behind a closed door, the
  // scene of a dive) has its programs and buffers made a few a frame.
  orv::DrawPreparer::of(tree).watch_tree(true);
  // ORVANE_FRAME_CPU_LOG=<ms>: a line for each frame whose main-thread CPU exceeds it.
  orv::FrameCpuLog::install_from_environment(tree);
  // ORVANE_FRAME_DRAW_LOG=1: the main view's draws, instances and triangles each frame;
  // ORVANE_GL_MEMORY_LOG=1: what the GL backend holds, whenever it changes.
  orv::gl::install_draw_log_from_environment(tree);
  orv::MainLoopOptions loop;
  loop.after_frame = orv::gl::frame_hook(tree);
  int status = orv::run_main_loop(tree, loop);
  orv::log::line("ORVANE_EXIT", "status=%d", status);
  return status;
}
