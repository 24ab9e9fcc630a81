// What the web suite runs in a process of its own, to be killed or measured:
//   prefs <profile dir>   writes a profile's preferences over and over, each
//                         round with another value beside password saving
//                         off (the first makes the file, the rest replace
//                         it), saying "ready" before the first round;
//   hold <MiB> [args...]  holds that much touched memory, says "held", then
//                         waits to be ended (extra arguments only stand in
//                         the command line, as a browser's type switch does;
//                         with "--retitle" among them the command line is
//                         rewritten into one blank-separated text, as the
//                         browser's own processes rewrite theirs).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/web/browser_profile.h"

namespace {

int make_preferences(const std::string& profile) {
  orv::Record wanted{{"credentials_enable_service", false}, {"profile", {{"password_manager_enabled", false}}}};
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::int64_t round = 0;; ++round) {
    wanted["round"] = round;
    if (orv::browser_profile::ensure_preferences(profile, wanted).error != orv::Error::Ok) return 2;
  }
}

// The arguments joined by blanks over the arguments' own memory.
void retitle(int argc, char** argv) {
  char* begin = argv[0];
  char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
  std::string title;
  for (int i = 0; i < argc; ++i) title += (i ? " " : "") + std::string(argv[i]);
  std::memset(begin, 0, std::size_t(end - begin));
  std::memcpy(begin, title.data(), std::min(title.size(), std::size_t(end - begin)));
}

int hold(long mib) {
  std::vector<char> held(std::size_t(mib) << 20);
  for (std::size_t i = 0; i < held.size(); i += 4096) held[i] = 1;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "prefs") == 0) return make_preferences(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
    for (int i = 3; i < argc; ++i)
      if (std::strcmp(argv[i], "--retitle") == 0) retitle(argc, argv);
    return hold(std::atol(argv[2]));
  }
  std::fprintf(stderr, "usage: orvane-web-helper prefs <profile> | hold <MiB> [args...]\n");
  return 64;
}
