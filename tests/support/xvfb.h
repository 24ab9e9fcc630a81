#pragma once

#include <string>

#include "engine/render/image.h"

namespace orv::test {

// A virtual X server of the test's own, on a display number the server
// picks itself (so parallel tests never share one). Stopped on destruction.
class Xvfb {
 public:
  explicit Xvfb(int width = 320, int height = 240) : width_(width), height_(height) {}
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Waits (with a real-time cap) until the server accepts clients.
  bool start(std::string& why);
  // ":N"
  const std::string& display() const { return display_; }

  // Input as a user would give it, sent to an X window of this server.
  bool send_key(unsigned long window, bool press, const char* keysym_name);
  bool send_button(unsigned long window, bool press, int button, int x, int y);
  bool send_motion(unsigned long window, int x, int y);
  // What a window manager sends when its close button is pressed.
  bool send_close(unsigned long window);
  // The first window shown on the screen (another program's, found through
  // the server) and its size; 0 while none is shown.
  unsigned long shown_window(int& width, int& height);
  // What the server shows of the window at (x, y), 8 bits a channel.
  bool window_pixel(unsigned long window, int x, int y, int& r, int& g, int& b);
  // The whole screen as an RGB8 image (empty when the server cannot be read).
  Image screenshot();

 private:
  int width_;
  int height_;
  int pid_ = -1;
  std::string display_;
};

// Sets an environment variable for the test's lifetime and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace orv::test
