/*
 * Turns the argument list into a `CommandLine` and builds the help text. `read` only records what
 * was asked and neither prints nor exits; the caller acts on `action`. The parser compares against
 * its own literals while `usage` prints the `kFlags` table, so a new flag has to be added to both,
 * and to the synopsis line.
 */
#include "shell/core/command_line.h"

#include <algorithm>

#include "shell/core/version.h"

namespace orv::shell {

namespace {

struct Flag {
  const char* name;
  const char* help;
};

constexpr const char* kSimulatedHeadset = "--simulated-headset=";

constexpr Flag kFlags[] = {
    {"--headless", "run without a window; the room is still drawn offscreen for the hub's look op"},
    {"--pcvr", "drive a PC headset through its OpenXR runtime (XR_RUNTIME_JSON picks one)"},
    {"--cef-web", "load web windows' pages in the offscreen browser on the desktop too"},
    {"--cef-web-headless", "load web windows' pages in the offscreen browser even without a display"},
    {"--simulated-headset=FILE", "run as the headset build on the simulated runtime, driven by the script FILE"},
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
    } else if (arg == "--cef-web") {
      out.cef_web = true;
    } else if (arg == "--cef-web-headless") {
      // The size check demands at least one character after the equals sign, so an empty file name
      // falls through to the refusal below.
      out.cef_web_headless = true;
    } else if (arg.starts_with(kSimulatedHeadset) && arg.size() > std::string_view(kSimulatedHeadset).size()) {
      out.simulated_headset = arg.substr(std::string_view(kSimulatedHeadset).size());
    } else if (arg == "--help" || arg == "-h") {
      // The first of help and version wins, and the loop goes on: "--help --version" prints the
      // help, while "--help --bogus" is still refused.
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
  std::string out = "usage: " + std::string(program) +
                    " [--headless] [--cef-web | --cef-web-headless] [--pcvr | --simulated-headset=FILE]\n";
  out += "Shows your room (a desktop window, or a headset) and places in it what a hub sends.\n\n";
  for (const Flag& f : kFlags) {
    // Padding counts the two spaces: "--pcvr" is filled from 6 to 12 characters, while
    // "--cef-web-headless", with 18, grows to 20.
    std::string name = f.name;
    // Names longer than the column get their text after two spaces.
    name.resize(std::max<std::size_t>(name.size() + 2, 12), ' ');
    out += "  " + name + f.help + "\n";
  }
  out +=
      "\nThe hub address and other settings are read from orvane-reality.cfg in the user data folder\n"
      "($XDG_DATA_HOME/orvane-reality, else ~/.local/share/orvane-reality); see the README.\n";
  return out;
}

std::string CommandLine::version() { return version_text(); }

}  // namespace orv::shell
