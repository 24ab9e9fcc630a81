// The pages' sound route on the real sound server: what is played into its
// sink comes back from the monitor, paced by the reader, and nothing of it
// stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "engine/web/page_sound.h"

using namespace orv;

namespace {

// Plays `seconds` of a tone on the left channel alone into the route's sink,
// as a client of the route's server (what the browser is).
pid_t play_left_tone(const PageSoundRoute& route, double seconds) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[1]);
    const std::string server = "--server=unix:" + route.socket_path();
    ::execl("/usr/bin/pacat", "pacat", server.c_str(), "--playback", "--raw", "--format=s16le", "--rate=48000",
            "--channels=2", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  std::vector<std::int16_t> samples;
  const int frames = int(seconds * PageSoundRoute::RATE);
  for (int i = 0; i < frames; ++i) {
    samples.push_back(std::int16_t(16000 * std::sin(2 * M_PI * 440.0 * i / PageSoundRoute::RATE)));
    samples.push_back(0);
  }
  const char* p = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size() * 2;
  while (left > 0) {
    const ssize_t n = ::write(fds[1], p, left);
    if (n <= 0) break;
    p += n;
    left -= std::size_t(n);
  }
  ::close(fds[1]);
  return pid;
}

}  // namespace

TEST(PageSoundRoute, WhatIsPlayedIntoTheSinkComesBackOnItsSideAndTheRouteLeavesNothingBehind) {
  std::string error;
  std::unique_ptr<PageSoundRoute> route = PageSoundRoute::start(error);
  ASSERT_NE(route, nullptr) << error;
  EXPECT_TRUE(route->alive());
  ASSERT_EQ(route->browser_env().size(), 1u);
  EXPECT_EQ(route->browser_env()[0], "PULSE_SERVER=unix:" + route->socket_path());
  const std::filesystem::path folder = std::filesystem::path(route->socket_path()).parent_path();

  const pid_t player = play_left_tone(*route, 3.0);
  ASSERT_GT(player, 0);
  // Read in small bites, as a playback takes them, until the tone shows.
  double left = 0, right = 0;
  int counted = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<Vec2> frames;
  while (counted < PageSoundRoute::RATE / 4 && std::chrono::steady_clock::now() < deadline) {
    frames.clear();
    const int n = route->read(frames, 480);
    EXPECT_LE(n, 480) << "never more than asked for";
    EXPECT_EQ(n, int(frames.size()));
    for (const Vec2& f : frames) {
      if (counted == 0 && std::abs(f.x) < 0.05f) continue;  // before the tone
      left += f.x * f.x;
      right += f.y * f.y;
      ++counted;
    }
    if (n == 0) std::this_thread::yield();  // the server delivers in real time
  }
  ASSERT_GE(counted, PageSoundRoute::RATE / 4) << "the tone never came back";
  EXPECT_NEAR(std::sqrt(left / counted), 0.345, 0.05) << "a sine of amplitude 16000/32768";
  EXPECT_LT(std::sqrt(right / counted), 0.01);
  ::kill(player, SIGKILL);
  (void)::waitpid(player, nullptr, 0);

  // Unread sound is nowhere on disk: the folder holds the server's socket
  // and small files, nothing that grows with the sound.
  std::uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) bytes += e.file_size();
  EXPECT_LT(bytes, 64u * 1024u);

  route.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}
