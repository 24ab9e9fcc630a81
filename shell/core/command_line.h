#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::shell {

// The program's own flags, read once at start from the arguments after the
// program name. Every flag the program reads is known here, so an unknown
// one is a mistake of the user's and never silently ignored.
struct CommandLine {
  enum class Action {
    Run,      // start the shell
    Help,     // print the usage and exit 0
    Version,  // print the version and exit 0
    Refuse,   // an unknown argument: print it and the usage, exit 2
  };

  Action action = Action::Run;
  bool headless = false;
  bool pcvr = false;
  // Web windows load their pages in the offscreen browser on the desktop.
  bool cef_web = false;
  // They load there even in a run without a display.
  bool cef_web_headless = false;
  // The script file of "--simulated-headset=<file>", or "".
  std::string simulated_headset;
  // The first argument that is not a known flag (with `Refuse`).
  std::string unknown;

  static CommandLine read(const std::vector<std::string>& args);
  // One line per flag, then where the settings live.
  static std::string usage(std::string_view program);
  // "orvane-reality <version>" (the shell id of the hello too).
  static std::string version();
};

}  // namespace orv::shell
