#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/math/vector.h"

namespace orv {

// Where the pages' sound comes out: a private sound server of our own with
// one null sink, started for the browser alone, whatever sound server the
// desktop runs (none on a PC driving a headset without speakers). The
// browser's output goes into the sink; what the sink plays is read back
// from its monitor as stereo frames at RATE. Pages are granted nothing: no
// capture switch, no permission; the browser only plays "to speakers".
//
// The capture is paced by the reading: the reader pulls from a pipe that
// holds a fraction of a second; when nobody reads, the server drops what
// the pipe cannot take. Nothing is written to disk.
class PageSoundRoute {
 public:
  static constexpr int RATE = 48000;
  static constexpr const char* SINK = "orvane_pages";
  // How long `start` waits for the server's socket.
  static constexpr int START_WAIT_MS = 3000;

  // The sound server and the monitor reader on this machine, "" when absent.
  static std::string find_server();
  static std::string find_reader();

  // Starts the server in a fresh folder under `temp_dir` (the system's
  // temporary folder when empty) and its monitor reader. Null, with `error`
  // saying why, when either program is missing or the server does not come up.
  static std::unique_ptr<PageSoundRoute> start(std::string& error, const std::string& temp_dir = "");
  ~PageSoundRoute();
  PageSoundRoute(const PageSoundRoute&) = delete;
  PageSoundRoute& operator=(const PageSoundRoute&) = delete;

  // The environment the browser needs to play into the sink ("NAME=value").
  std::vector<std::string> browser_env() const;
  // Both processes run.
  bool alive();
  // Appends at most `max_frames` frames that arrived (without waiting) and
  // answers how many. A partial frame stays for the next read.
  int read(std::vector<Vec2>& out, int max_frames);
  // Throws away what arrived: stale sound never plays late.
  int drain();
  const std::string& socket_path() const { return socket_; }

 private:
  PageSoundRoute() = default;

  std::string dir_;
  std::string socket_;
  int server_pid_ = 0;
  int reader_pid_ = 0;
  int from_fd_ = -1;
  std::vector<unsigned char> partial_;
};

}  // namespace orv
