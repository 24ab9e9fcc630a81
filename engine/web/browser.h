#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/web/frame_decoder.h"

namespace orv {

// How the browser process is started. Everything here is fixed for the
// process's life: a change needs a new browser.
struct BrowserSettings {
  // The browser program; empty looks for Debian's chromium.
  std::string executable;
  // The profile folder (cookies, cache, storage); made when missing.
  std::string profile_dir;
  // "host:port" or a scheme URL; empty for a direct connection.
  std::string proxy_server;
  // Comma-separated hosts that bypass the proxy.
  std::string proxy_bypass;
  // Upper bound of frames a page delivers each second.
  int max_fps = 60;
  bool accelerated = false;
  // A developer-tools port on loopback, 0 for none.
  int devtools_port = 0;
  // More "name" or "name=value" switches, without the leading dashes.
  std::vector<std::string> switches;
  // The most the browser's HTTP cache may hold on disk, 0 for its own choice.
  std::uint64_t disk_cache_bytes = 0;
  // Where `flush_cookies` saves the persistent cookies besides the browser's
  // own store, "" for nowhere. What the file holds and the browser's store
  // lacks is put back when a browser starts on the profile; a browser that
  // closes properly has written everything itself, and the file goes.
  std::string cookie_file;
  // Variables ("NAME=value") put over the shell's environment for the
  // browser's processes (where its sound goes).
  std::vector<std::string> env;
};

// How a browser process ended.
enum class BrowserEnd {
  // It exited on its own with `BrowserExit::value` as its status.
  Exited,
  // A signal ended it; `value` is the signal's number.
  Signalled,
  // It closed its protocol pipe while still running, and was then ended.
  PipeClosed,
};
struct BrowserExit {
  BrowserEnd how = BrowserEnd::Exited;
  int value = 0;
};
// For log lines: "exit code 1", "signal 9 (Killed)", "pipe closed".
std::string describe(const BrowserExit& exit);

// One headless browser process, driven over the developer-tools protocol on
// a pair of pipes (messages are JSON texts ended by a NUL byte), so no other
// local process can reach it. The browser runs in its own process group and
// the whole group ends with this object.
//
// Nothing blocks: `pump` reads what has arrived, answers replies and hands
// events to the session that owns them. Everything runs on one thread.
class Browser {
 public:
  // The result of a command, or the protocol's error message ("" on success).
  using Reply = std::function<void(const Record& result, const std::string& error)>;
  // An event: method and params.
  using EventHandler = std::function<void(const std::string& method, const Record& params)>;

  // The browser program found on this machine, "" when there is none.
  static std::string find_executable();
  // The command line the settings make (without the program), for the
  // process and for tests.
  static std::vector<std::string> command_line(const BrowserSettings& settings);

  // Starts the browser; null with `error` set when it cannot start.
  static std::unique_ptr<Browser> launch(const BrowserSettings& settings, std::string& error);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // The process is running and its pipe open.
  bool alive() const { return alive_; }
  // Something arrived from the browser since it started: a browser that
  // never spoke is not running the protocol at all.
  bool spoke() const { return spoke_; }
  int pid() const { return pid_; }
  const BrowserSettings& settings() const { return settings_; }
  // The descriptor to wait on (-1 once the browser died): readable when the
  // browser sent something or a page's frame finished decoding.
  int read_fd() const { return alive_ ? wait_fd_ : -1; }

  // Hands decoded frames to their pages, reads and dispatches what arrived;
  // notices a browser that ended.
  void pump();
  // Decodes the pages' frames off this thread; its results come through `pump`.
  FrameDecoder& frame_decoder() { return *decoder_; }
  // Sends a command, to a session when `session` is not empty. The reply
  // comes through a later `pump` (with error "browser ended" when it died).
  void send(const std::string& method, Record params, const std::string& session = "", Reply reply = {});

  // Runs `fn` once the browser is ready for pages: the saved cookies it
  // lacked are back (at once when there were none, and when it died).
  void when_started(std::function<void()> fn);
  bool started() const { return started_; }
  // Saves the persistent cookies of every page to the cookie file, once the
  // browser is ready; `done` hears Ok once the file holds them, Unavailable
  // without a cookie file or a browser that answers, else the write's error.
  void flush_cookies(std::function<void(Error)> done = {});

  // Events of one attached session; replaced by a later call for it.
  void set_session_handler(const std::string& session, EventHandler handler);
  void drop_session(const std::string& session);
  // Events that belong to no session (targets appearing, sessions detaching).
  void set_browser_handler(EventHandler handler) { browser_handler_ = std::move(handler); }
  // Called once, from `pump`, when the process ends or its pipe breaks.
  void set_died_handler(std::function<void()> handler) { died_handler_ = std::move(handler); }
  // How the process ended; none while it runs.
  const std::optional<BrowserExit>& exit() const { return exit_; }

  // Messages sent and received so far (both directions), for benchmarks.
  std::uint64_t messages() const { return messages_; }

 private:
  Browser() = default;
  void dispatch(const std::string& text);
  void flush_output();
  void mark_dead();
  BrowserExit reap_after_end();
  void close_popup(const std::string& method, const Record& params);
  void restore_cookies();
  void mark_started();

  BrowserSettings settings_;
  int pid_ = -1;
  int to_fd_ = -1;
  int from_fd_ = -1;
  // Waits on `from_fd_` and the decoder's descriptor together.
  int wait_fd_ = -1;
  std::unique_ptr<FrameDecoder> decoder_;
  bool alive_ = false;
  bool reaped_ = false;
  // The wait status `pump` reaped, once `reaped_`.
  int reaped_status_ = 0;
  bool spoke_ = false;
  bool started_ = false;
  std::vector<std::function<void()>> on_started_;
  std::int64_t next_id_ = 0;
  std::string inbox_;
  std::string outbox_;
  std::map<std::int64_t, Reply> waiting_;
  std::map<std::string, EventHandler> sessions_;
  EventHandler browser_handler_;
  std::function<void()> died_handler_;
  std::optional<BrowserExit> exit_;
  std::uint64_t messages_ = 0;
};

}  // namespace orv
