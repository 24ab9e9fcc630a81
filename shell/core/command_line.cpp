#include "shell/core/command_line.h"

namespace orv::shell {

namespace {

struct Flag {
  const char* name;
  const char* help;
};

constexpr Flag kFlags[] = {
    {"--headless", "run without a window; the room is still drawn offscreen for the hub's look op"},
    {"--pcvr", "drive a PC headset through its OpenXR runtime (XR_RUNTIME_JSON picks one)"},
    {"--help", "print this help and exit"},
    {"--version", "print the version and exit"},
};

}  // namespace

CommandLine CommandLine::read(const std::vector<std::string>& args) {
  CommandLine out;
  for (const std::string& arg : args) {
    if (arg == "--headless") {
      out.headless = true;
    } else if (arg == "--pcvr") {
      out.pcvr = true;
    } else if (arg == "--help" || arg == "-h") {
      if (out.action == Action::Run) out.action = Action::Help;
    } else if (arg == "--version") {
      if (out.action == Action::Run) out.action = Action::Version;
    } else {
      // A mistyped flag must not start a shell that does something else.
      out.action = Action::Refuse;
      out.unknown = arg;
      return out;
    }
  }
  return out;
}

std::string CommandLine::usage(std::string_view program) {
  std::string out = "usage: " + std::string(program) + " [--headless] [--pcvr]\n";
  out += "Shows your room (a desktop window, or a headset) and places in it what a hub sends.\n\n";
  for (const Flag& f : kFlags) {
    std::string name = f.name;
    name.resize(12, ' ');
    out += "  " + name + f.help + "\n";
  }
  out +=
      "\nThe hub address and other settings are read from orvane-reality.cfg in the user data folder\n"
      "($XDG_DATA_HOME/orvane-reality, else ~/.local/share/orvane-reality); see the README.\n";
  return out;
}

std::string CommandLine::version() { return std::string("orvane-reality ") + ORVANE_VERSION; }

}  // namespace orv::shell
