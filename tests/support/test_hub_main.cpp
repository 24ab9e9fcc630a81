// orvane-test-hub: the test hub as a tool for hub authors and runs by hand.
// See `orvane-test-hub --help` for what it does and a few lines to type.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/record.h"
#include "tests/support/test_hub.h"

namespace {

// Runs the test hub from a terminal, with two threads at work. The main thread turns typed lines
// into frames and sends them to the connected clients, while the hub's thread prints each text
// frame it receives and may answer a hello. Both write through print_line, which keeps their
// output lines whole. The root folder and the frame handler are set before the hub starts, and end
// of input leads to stop().
constexpr int kDefaultPort = 8770;  // where the shell looks for its hub unless told otherwise

constexpr const char* kUsage =
    "usage: orvane-test-hub [--port N] [--no-welcome] [FOLDER]\n"
    "\n"
    "A hub on 127.0.0.1 for the shell to connect to (WebSocket on /zmp, HTTP on the same port).\n"
    "\n"
    "  --port N      listen on port N (default 8770, the shell's default hub; 0 picks a free one)\n"
    "  --no-welcome  do not answer hellos; every frame the shell gets is the one you type\n"
    "  FOLDER        served under /packs/ (pictures and models the ops name)\n"
    "\n"
    "Every frame a shell sends is printed as one line of JSON; other lines start with '#'.\n"
    "Each line typed on standard input is sent to every connected shell:\n"
    "  an op {\"op\": ...} or a list of ops [...] goes out as one batch with the next seq;\n"
    "  a frame {\"t\": ...} goes out as it is; \"/close CODE REASON\" closes every connection.\n"
    "End of input stops the hub.\n"
    "\n"
    "Lines to try once the shell has reported its room locked:\n"
    "  {\"t\":\"scene\",\"room\":\"orvane-room-1\",\"things\":[]}\n"
    "  {\"op\":\"put\",\"thing\":{\"id\":\"cube\",\"kind\":\"node\",\"shape\":{\"type\":\"box\",\"size\":[0.3,0.3,0.3]},"
    "\"material\":{\"color\":\"2a9d8f\"}},\"place\":{\"at\":\"front\"}}\n"
    "  {\"op\":\"put\",\"thing\":{\"id\":\"hello\",\"kind\":\"node\",\"shape\":{\"type\":\"text\",\"text\":\"Hello\"}},"
    "\"place\":{\"at\":\"beside\",\"of\":\"cube\",\"side\":\"above\"}}\n"
    "  {\"op\":\"patch\",\"id\":\"cube\",\"set\":{\"material\":{\"color\":\"e76f51\"}}}\n"
    "  {\"op\":\"look\",\"from\":\"wearer\",\"size\":256}\n"
    "  {\"op\":\"remove\",\"id\":\"cube\"}\n";

// A non-empty error makes main print the usage and exit with 2, unless help was asked for, which
// is checked first.
struct Options {
  int port = kDefaultPort;
  bool welcome = true;
  std::string folder;
  bool help = false;
  std::string error;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A "--port" with nothing after it fails this test and ends up as an unknown argument.
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      // strtol leaves end at the first character it cannot use, so "80x" is refused because end
      // points at "x".
      if (!end || *end != '\0' || port < 0 || port > 65535) o.error = "--port needs a number from 0 to 65535";
      o.port = int(port);
    } else if (arg == "--no-welcome") {
      o.welcome = false;
    } else if (arg == "-h" || arg == "--help") {
      // A second folder does not match here, because the first is already set, and is reported as
      // unknown.
      o.help = true;
    } else if (!arg.starts_with("-") && o.folder.empty()) {
      o.folder = arg;
    } else {
      o.error = "unknown argument " + orv::log::escape(arg);
    }
  }
  return o;
}

// Lines from the hub's thread and the main thread never interleave.
std::mutex g_print;

void print_line(const std::string& text) {
  std::lock_guard lock(g_print);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushed line by line, so a program reading through a pipe sees each frame as it comes.
  std::fflush(stdout);
}

// A received frame as one line that can be copied: the JSON re-written
// compactly (so no frame can span or forge lines), or a marked line for
// text that is not JSON.
std::string frame_line(const std::string& text) {
  const std::optional<orv::Record> parsed = orv::rec::parse(text);
  if (!parsed) return "# not JSON: " + orv::log::escape(text);
  return orv::rec::dump(*parsed);
}

// Answers a hello with a welcome of a session of its own.
std::vector<std::string> answer(const std::string& text, int& sessions) {
  const std::optional<orv::Record> frame = orv::rec::parse(text);
  if (!frame || orv::rec::get_string(*frame, "t") != "hello") return {};
  // The first hello gets "by-hand-1", the next "by-hand-2". The counter needs no lock, because the
  // hub's thread alone changes it, through the frame handler.
  const std::string session = "by-hand-" + std::to_string(++sessions);
  print_line("# welcomed session " + session);
  return {orv::rec::dump(orv::Record{{"t", "welcome"}, {"v", 0}, {"session", session}, {"caps", orv::Record::array()}})};
}

// What a typed line sends: a frame as it is, ops as a batch; nothing (with
// the reason) for anything else.
std::optional<std::string> outgoing(const std::string& line, std::int64_t& seq, std::string& why) {
  const std::optional<orv::Record> value = orv::rec::parse(line);
  if (!value) {
    why = "not JSON";
    return std::nullopt;
  }
  // Tested before "op", so an object with both keys goes out as a frame and takes no sequence
  // number.
  if (value->is_object() && value->contains("t")) return orv::rec::dump(*value);
  orv::Record ops;
  // A single op is wrapped in a list, so both forms share the path below. Anything else leaves ops
  // a non-array, which is then refused; an empty list passes as an empty batch.
  if (value->is_object() && value->contains("op")) ops = orv::Record::array({*value});
  else if (value->is_array()) ops = *value;
  if (!ops.is_array()) {
    why = "neither an op, a list of ops nor a frame";
    return std::nullopt;
  }
  // The number goes up only when a batch is built: after seq 4, a refused line changes nothing and
  // the next op goes out with seq 5.
  return orv::rec::dump(orv::Record{{"t", "ops"}, {"seq", ++seq}, {"ops", ops}});
}

// "1001 going away" gives code 1001 and the reason "going away". Without a space the whole text is
// read as the code and the reason is empty.
void close_all(orv::test::TestHub& hub, const std::string& rest) {
  const std::size_t space = rest.find(' ');
  const int code = std::atoi(rest.substr(0, space).c_str());
  hub.close_all(code, space == std::string::npos ? "" : rest.substr(space + 1));
}

void send_typed_lines(orv::test::TestHub& hub) {
  std::int64_t seq = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty() || line.starts_with("#")) continue;
    // The space is part of the match, so a bare "/close" is treated like any other typed line.
    if (line.starts_with("/close ")) {
      close_all(hub, line.substr(7));
      continue;
    }
    std::string why;
    const std::optional<std::string> frame = outgoing(line, seq, why);
    if (!frame) {
      print_line("# not sent (" + why + "): " + orv::log::escape(line));
      continue;
    }
    hub.send_to_all(*frame);
    // The count is read after the frame was posted and shows the connections open at that moment,
    // not confirmed deliveries.
    print_line("# sent to " + std::to_string(hub.open_connections()) + " shell(s)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options.error.empty()) {
    std::fprintf(stderr, "orvane-test-hub: %s\n%s", options.error.c_str(), kUsage);
    return 2;
  }
  orv::test::TestHub hub;
  if (!options.folder.empty()) hub.set_static_root(options.folder);
  int sessions = 0;
  const bool welcome = options.welcome;
  // Installed before start(), so even the first frame is handled. The frame is printed before it
  // is answered, which puts it ahead of its "# welcomed" line.
  hub.set_frame_handler([&sessions, welcome](const std::string& text) {
    print_line(frame_line(text));
    return welcome ? answer(text, sessions) : std::vector<std::string>{};
  });
  if (!hub.start(options.port)) {
    std::fprintf(stderr, "orvane-test-hub: cannot listen on 127.0.0.1:%d\n", options.port);
    return 1;
  }
  print_line("# listening ws=" + hub.ws_url() + " http=" + hub.http_base());
  send_typed_lines(hub);
  // sessions is declared after hub and so is destroyed before it. Stopping here joins the thread
  // whose handler refers to sessions while it still exists.
  hub.stop();
  return 0;
}
