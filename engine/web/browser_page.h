#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"

namespace orv {

class Browser;

// Mouse buttons and wheel directions a page takes.
enum class PageButton { Left };
enum class WheelStep { Up, Down, Left, Right };

// One key press or release for the page: the Windows virtual key code (0
// for none), the character it types ("" for none) and the shift state.
struct PageKey {
  int key_code = 0;
  std::string character;
  bool shift = false;
  bool pressed = true;
};

// One page of a browser: a target of its own with a fixed pixel size whose
// frames are decoded into `frame()`, that takes synthetic mouse, wheel and
// key input at its pixels, runs a script at the start of every document,
// offers the page the function `binding` to call back, and reports its
// loading as signals. Events arrive through the browser's `pump`; nothing
// blocks. A page whose browser died stays valid and inert.
class BrowserPage {
 public:
  static constexpr int WHEEL_PIXELS = 40;

  struct Options {
    Vec2i size{800, 600};
    // Page pixels per CSS pixel.
    double device_scale = 1.0;
    // Run at the start of every document, before the page's own scripts.
    std::string document_script;
    // The name of the page function whose text argument becomes `page_message`.
    std::string binding = "sendIpcMessage";
  };

  // The page keeps its browser object (not its process) alive.
  BrowserPage(std::shared_ptr<Browser> browser, Options options);
  ~BrowserPage();
  BrowserPage(const BrowserPage&) = delete;
  BrowserPage& operator=(const BrowserPage&) = delete;

  // ---- What the page reports --------------------------------------------------------
  // The main document began to load (its address; again for each redirect).
  Signal<std::string> load_started;
  // The main document finished loading: address, HTTP status (0 when none).
  Signal<std::string, int> load_finished;
  // The main document failed: address, network error code (-3 aborted), message.
  Signal<std::string, int, std::string> load_error;
  // The page shows another address (a new document or a fragment).
  Signal<std::string> address_changed;
  // The page asked for a new window: address, disposition, user gesture.
  // The window is never opened.
  Signal<std::string, std::string, bool> popup_requested;
  // The page's renderer ended: status, message.
  Signal<std::string, std::string> renderer_terminated;
  Signal<std::string> page_message;
  // The page opened a dialog ("alert", "confirm", "prompt" or
  // "beforeunload"), which was answered at once: declined (a confirm is
  // false, a prompt null), except that leaving the page is accepted.
  Signal<std::string> dialog_dismissed;
  // A new frame is in `frame()`.
  Signal<> frame_ready;

  // ---- State ------------------------------------------------------------------------
  // The target exists, its session is attached and set up.
  bool ready() const { return set_up_; }
  // The session could not be made (the browser refused or died).
  bool failed() const { return failed_; }
  const std::string& url() const { return url_; }
  Vec2i size() const { return options_.size; }
  double device_scale() const { return options_.device_scale; }
  // The last decoded frame (RGBA8, the page's pixel size once it arrived).
  const Image& frame() const { return frame_; }
  // Moves the last frame out, for an owner that keeps the pixels itself (a
  // frame is megabytes; copying each costs the frame time). `frame()` is
  // empty until the next one.
  Image take_frame() { return std::exchange(frame_, Image()); }
  std::uint64_t frames() const { return frames_; }
  // Frames decoded since the main document last changed or finished
  // loading (0 until a frame of the loaded page arrived).
  std::uint64_t document_frames() const { return document_frames_; }
  // From the history as last read (after each navigation); `go_back` and
  // `go_forward` check it afresh.
  bool can_go_back() const { return history_index_ > 0; }
  bool can_go_forward() const { return history_index_ + 1 < int(history_.size()); }
  bool hidden() const { return hidden_; }
  // The browser this page lives in still runs.
  bool browser_alive() const;
  const Browser* browser() const { return browser_.get(); }
  // The protocol session of the page ("" before it is attached), for tests
  // and tools that speak to the page directly.
  const std::string& session() const { return session_; }

  // ---- Commands ----------------------------------------------------------------------
  void navigate(const std::string& url);
  void reload();
  void stop_loading();
  void go_back();
  void go_forward();
  void set_size(Vec2i size);
  // A hidden page draws no frames and its timers are frozen.
  void set_hidden(bool hidden);
  // Runs a script in the main document; `done` gets its value (or the error).
  void evaluate(const std::string& script, std::function<void(const Record& value, const std::string& error)> done = {});

  void mouse_move(Vec2i pixel);
  void mouse_button(Vec2i pixel, PageButton button, bool pressed);
  // One wheel step of `factor` x WHEEL_PIXELS page pixels.
  void wheel(Vec2i pixel, WheelStep step, double factor);
  void key(const PageKey& key);
  // Has the browser save the cookies of its pages (they are shared by all)
  // to its cookie file.
  void flush_cookies();
  // Ends every frame delivery and closes the target.
  void close();

  // Called by the owner each frame: acknowledges the frame the rate allows.
  void pump();

 private:
  void create_target();
  void attached(const std::string& session);
  void on_event(const std::string& method, const Record& params);
  void on_frame(const Record& params);
  // `taken`: the frame's metadata, as the browser sent it.
  void frame_decoded(const Record& taken, std::int64_t ack, Image frame, bool decoded);
  bool taken_after_load(const Record& params, std::int64_t cast) const;
  void on_navigated(const Record& frame);
  void on_request(const Record& params);
  void on_failed(const Record& params);
  void refresh_history();
  void step_history(int step);
  void start_screencast();
  void apply_metrics();
  void send(const std::string& method, Record params,
            std::function<void(const Record& result, const std::string& error)> reply = {});
  Vec2 css(Vec2i pixel) const;

  std::shared_ptr<Browser> browser_;
  // Replies that arrive after the page is gone find this expired.
  std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
  Options options_;
  std::string target_;
  std::string session_;
  bool failed_ = false;
  bool set_up_ = false;
  bool closed_ = false;
  bool hidden_ = false;
  std::string url_;
  std::string pending_url_;
  std::string document_request_;
  std::string document_url_;
  int document_status_ = 0;
  std::vector<std::int64_t> history_;
  int history_index_ = -1;
  Image frame_;
  std::uint64_t frames_ = 0;
  std::uint64_t document_frames_ = 0;
  // The highest cast number a frame has carried, and what it was when the
  // cast was last started: a frame of a newer cast is of the page as it is
  // now. The browser numbers its casts itself (a stop and a start that
  // follow each other closely may make one cast), so only their order is
  // relied on.
  std::int64_t last_cast_seen_ = 0;
  std::int64_t fresh_after_cast_ = 0;
  // The browser's time of the latest load event (its monotonic seconds).
  double loaded_at_ = 0.0;
  // The frame waiting to be acknowledged (0 none) and the earliest moment.
  std::int64_t ack_pending_ = 0;
  std::chrono::steady_clock::time_point next_ack_{};
  std::chrono::steady_clock::time_point last_frame_{};
};

// The network error code for a protocol error text such as
// "net::ERR_CONNECTION_REFUSED" (-2, the generic failure, for unknown texts).
int net_error_code(const std::string& text);
// Whether the code says the server's certificate was refused (not trusted,
// expired, for another name, revoked ...), the browser's codes -200 to
// -299, rather than that the server could not be reached.
bool is_certificate_error(int code);

}  // namespace orv
