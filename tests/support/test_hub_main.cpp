// orvane-test-hub: the test hub for runs by hand.
//
//   orvane-test-hub [--port N] [FOLDER]
//
// Serves FOLDER under "/packs/", prints every frame it receives, and sends
// every line typed on standard input as a text frame to every connected
// shell. A line "/close CODE REASON" closes every connection with that code
// and reason instead. End of input stops it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "engine/core/log.h"
#include "tests/support/test_hub.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: %s [--port N] [FOLDER]\n", argv[0]);
      return 0;
    } else {
      folder = arg;
    }
  }

  static std::mutex print_mutex;
  orv::test::TestHub hub;
  if (!folder.empty()) hub.set_static_root(folder);
  hub.set_frame_handler([](const std::string& text) {
    std::lock_guard lock(print_mutex);
    std::printf("frame %s\n", orv::log::escape(text).c_str());
    std::fflush(stdout);
    return std::vector<std::string>{};
  });
  if (!hub.start(port)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  {
    std::lock_guard lock(print_mutex);
    std::printf("listening ws=%s http=%s\n", hub.ws_url().c_str(), hub.http_base().c_str());
    std::fflush(stdout);
  }

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("/close ", 0) == 0) {
      std::string rest = line.substr(7);
      std::size_t space = rest.find(' ');
      int code = std::atoi(rest.substr(0, space).c_str());
      hub.close_all(code, space == std::string::npos ? "" : rest.substr(space + 1));
    } else {
      hub.send_to_all(line);
    }
  }
  hub.stop();
  return 0;
}
