/*
 * Runs an Xvfb server as a child process and acts on it as an ordinary X client. Starting it
 * forks, executes the server and reads the display number back through a pipe; the later calls use
 * that number to connect. Each call opens a connection of its own and closes it again, so the
 * process id and display name are the only state kept between them. Input is delivered as
 * synthetic events to a given window, while pixels and window sizes are read back from the server.
 * A separate scope guard swaps an environment variable and puts it back.
 */
#include "tests/support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

// Xlib last: its macros (None, Bool, Status) must not meet other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orv::test {

Xvfb::~Xvfb() {
  // Also covers a start that failed after the fork. The guard matters, since kill with -1 would
  // signal every process it may reach; waitpid then reaps the child so no zombie stays.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

bool Xvfb::start(std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) {
    why = "pipe failed";
    return false;
  }
  pid_ = fork();
  if (pid_ < 0) {
    why = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
    // The write end of the pipe survives the exec, and its number is passed as -displayfd. With
    // -noreset the server does not reset when its last client leaves, which happens after each
    // short connection made below.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Reached only when the exec fails; _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // With the parent's copy closed, a child that dies causes end of file on the pipe instead of a
  // wait until the deadline.
  close(fds[1]);
  // The server writes its display number once it accepts connections.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // At least 1 ms, because a negative timeout would make poll wait without limit.
    if (poll(&p, 1, std::max(left, 1)) <= 0) break;
    char c = 0;
    const ssize_t n = read(fds[0], &c, 1);
    // The newline ends the number: "99\n" gives display ":99". End of file before any digit leaves
    // it empty, which is reported as a failure.
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    why = "Xvfb did not report a display";
    return false;
  }
  display_ = ":" + number;
  return true;
}

namespace {

// The result says only that the connection opened, not that `fn` achieved anything; callers that
// need more keep their own flag or value.
bool with_display(const std::string& name, const std::function<void(Display*)>& fn) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return false;
  fn(d);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

}  // namespace

bool Xvfb::send_key(unsigned long window, bool press, const char* keysym_name) {
  return with_display(display_, [&](Display* d) {
    XKeyEvent e{};
    e.type = press ? KeyPress : KeyRelease;
    e.display = d;
    e.window = window;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    // Keycodes depend on the server's keyboard map, so the name, such as "Return", is looked up on
    // this connection.
    e.keycode = XKeysymToKeycode(d, XStringToKeysym(keysym_name));
    e.time = CurrentTime;
    XSendEvent(d, window, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
  });
}

bool Xvfb::send_button(unsigned long window, bool press, int button, int x, int y) {
  return with_display(display_, [&](Display* d) {
    XButtonEvent e{};
    e.type = press ? ButtonPress : ButtonRelease;
    e.display = d;
    e.window = window;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    e.button = unsigned(button);
    e.x = x;
    e.y = y;
    e.time = CurrentTime;
    XSendEvent(d, window, True, press ? ButtonPressMask : ButtonReleaseMask, reinterpret_cast<XEvent*>(&e));
  });
}

bool Xvfb::send_motion(unsigned long window, int x, int y) {
  return with_display(display_, [&](Display* d) {
    XMotionEvent e{};
    e.type = MotionNotify;
    e.display = d;
    e.window = window;
    e.root = DefaultRootWindow(d);
    e.same_screen = True;
    e.x = x;
    e.y = y;
    e.time = CurrentTime;
    XSendEvent(d, window, True, PointerMotionMask, reinterpret_cast<XEvent*>(&e));
  });
}

bool Xvfb::send_close(unsigned long window) {
  return with_display(display_, [&](Display* d) {
    XClientMessageEvent e{};
    e.type = ClientMessage;
    e.display = d;
    e.window = window;
    // The close request is a client message naming WM_DELETE_WINDOW, with 32-bit data items.
    e.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.format = 32;
    e.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window, whatever events
    // it selected.
    XSendEvent(d, window, False, NoEventMask, reinterpret_cast<XEvent*>(&e));
  });
}

bool Xvfb::window_pixel(unsigned long window, int x, int y, int& r, int& g, int& b) {
  // Set only once a pixel was read; on false, `r`, `g` and `b` keep their old values.
  bool ok = false;
  with_display(display_, [&](Display* d) {
    XImage* img = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return;
    const unsigned long p = XGetPixel(img, 0, 0);
    // A 24-bit TrueColor visual: red, green, blue from the top byte down.
    r = int((p & img->red_mask) >> 16);
    // For pixel 0x3366CC the mask leaves 0x6600, and the shift makes it 0x66, or 102.
    g = int((p & img->green_mask) >> 8);
    b = int(p & img->blue_mask);
    XDestroyImage(img);
    ok = true;
  });
  return ok;
}

Image Xvfb::screenshot() {
  Image out;
  with_display(display_, [&](Display* d) {
    const Window root = DefaultRootWindow(d);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, root, &attrs)) return;
    XImage* img = XGetImage(d, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
    if (!img) return;
    // Filled apart from `out`, so an early return above still yields the empty image.
    Image shot(attrs.width, attrs.height, ImageFormat::RGB8);
    std::uint8_t* px = shot.base_data();
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        *px++ = std::uint8_t((p & img->red_mask) >> 16);
        *px++ = std::uint8_t((p & img->green_mask) >> 8);
        *px++ = std::uint8_t(p & img->blue_mask);
      }
    }
    XDestroyImage(img);
    out = std::move(shot);
  });
  return out;
}

unsigned long Xvfb::shown_window(int& width, int& height) {
  unsigned long found = 0;
  with_display(display_, [&](Display* d) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return;
    // Without a window manager a program's window is a child of the root.
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attrs{};
      // Windows that are not mapped and visible are passed over, as are input-only and one-pixel
      // helper windows below.
      if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      if (attrs.c_class != InputOutput || attrs.width < 2 || attrs.height < 2) continue;
      found = children[i];
      width = attrs.width;
      height = attrs.height;
    }
    // Xlib allocates the child list, and leaves it null when the root has no children.
    if (children) XFree(children);
  });
  return found;
}

// A null `value` unsets the variable for the scope. `had_` tells a variable that was unset from
// one that was empty, and the old text is copied because setenv may invalidate getenv's pointer.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

}  // namespace orv::test
