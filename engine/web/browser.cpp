/*
 * Runs a headless Chromium as a child process and speaks the DevTools protocol with it, as
 * NUL-ended JSON over two pipes. launch starts the process; send queues a command and keeps its
 * callback under the message id; pump must be called again and again, as it reads the pipe and
 * hands replies to those callbacks and events to the handlers. Callbacks run on the stack of
 * whoever called pump or send. When the process or a pipe ends, mark_dead answers everything still
 * waiting with an error. Work passed to when_started is held until the saved cookies are back.
 */
#include "engine/web/browser.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/web/saved_cookies.h"

extern char** environ;

namespace orv {

namespace {

constexpr const char* kCandidates[] = {"/usr/lib/chromium/chromium", "/usr/bin/chromium"};
// How long a closing browser gets to write its profile before it is ended.
constexpr auto kCloseGrace = std::chrono::milliseconds(2000);
// A process's pipe closes a moment before the kernel reports its end: how
// long a closed pipe waits for that report before the process counts as
// running without its pipe.
constexpr auto kExitReportWait = std::chrono::milliseconds(50);

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// pump reads until EAGAIN and flush_output writes until EAGAIN, so a blocking descriptor would
// hang the caller in either. Close-on-exec keeps the pipes out of programs started later.
void set_nonblocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args, char** envp,
                             int cmd_read, int out_write) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  // The protocol's pipes sit at 3 (commands in) and 4 (messages out).
  const int in_copy = ::dup(cmd_read);
  // Both ends are copied upward before 3 and 4 are overwritten, since either original may itself
  // sit at 3 or 4.
  const int out_copy = ::dup(out_write);
  ::dup2(in_copy, 3);
  ::dup2(out_copy, 4);
  // Also drops the child's copies of the parent's pipe ends: holding the write end of its own
  // command pipe, the browser would never see that pipe close.
  for (int fd = 5; fd < 1024; ++fd) ::close(fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp);
  ::_exit(127);
}

// A write to a browser that has just died fails with EPIPE; the signal the
// same write raises would end the whole shell, so it is held back and taken.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  // The signal mask belongs to the thread, and the SIGPIPE of a failed write goes to the writing
  // thread, so blocking it here is enough.
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  if (n < 0 && error == EPIPE) {
    // A zero timeout takes the pending signal without waiting. It has to be taken before the old
    // mask returns, or it would be delivered at that moment.
    const timespec none{0, 0};
    (void)::sigtimedwait(&pipe_signal, nullptr, &none);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls in between may change errno, and flush_output tells a full pipe from a dead
  // one by it.
  errno = error;
  return n;
}

BrowserExit exit_of(int status) {
  if (WIFSIGNALED(status)) return {BrowserEnd::Signalled, WTERMSIG(status)};
  return {BrowserEnd::Exited, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

}  // namespace

// The cause as the log shows it: {Exited, 127} gives "exit code 127", which is also what
// exec_child leaves when the program could not be run; {Signalled, 9} gives "signal 9 (Killed)".
std::string describe(const BrowserExit& exit) {
  switch (exit.how) {
    case BrowserEnd::Exited: return "exit code " + std::to_string(exit.value);
    case BrowserEnd::Signalled: {
      const char* name = ::strsignal(exit.value);
      return "signal " + std::to_string(exit.value) + (name ? std::string(" (") + name + ")" : "");
    }
    case BrowserEnd::PipeClosed: return "pipe closed";
  }
  return "";
}

// The first candidate that can be run wins; with none the empty string makes launch fail with "no
// browser program".
std::string Browser::find_executable() {
  for (const char* c : kCandidates)
    if (executable(c)) return c;
  return "";
}

std::vector<std::string> Browser::command_line(const BrowserSettings& s) {
  std::vector<std::string> args = {"--headless=new",
                                   "--remote-debugging-pipe",
                                   "--user-data-dir=" + s.profile_dir,
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-default-apps",
                                   "--hide-scrollbars",
                                   // Every page is some window's content: none is a background tab.
                                   "--disable-background-timer-throttling",
                                   "--disable-renderer-backgrounding",
                                   "--disable-backgrounding-occluded-windows"};
  // As root the browser refuses its own sandbox.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  if (!s.proxy_server.empty()) args.push_back("--proxy-server=" + s.proxy_server);
  if (!s.proxy_bypass.empty()) args.push_back("--proxy-bypass-list=" + s.proxy_bypass);
  // A port outside 1 to 65535 is ignored and the pipe stays the only way in. launch repeats this
  // test for its warning, so the two must change together.
  if (s.devtools_port > 0 && s.devtools_port <= 65535) {
    args.push_back("--remote-debugging-port=" + std::to_string(s.devtools_port));
    args.push_back("--remote-debugging-address=127.0.0.1");
  }
  if (s.disk_cache_bytes > 0) args.push_back("--disk-cache-size=" + std::to_string(s.disk_cache_bytes));
  // Extra switches are given without their dashes: "mute-audio" becomes "--mute-audio".
  for (const std::string& sw : s.switches) args.push_back("--" + sw);
  args.push_back("about:blank");
  return args;
}

// Success means only that the fork worked. A program that fails to exec shows up later, when pump
// finds the pipe closed or the process gone.
std::unique_ptr<Browser> Browser::launch(const BrowserSettings& settings, std::string& error) {
  const std::string program = settings.executable.empty() ? find_executable() : settings.executable;
  if (!executable(program)) {
    error = "no browser program";
    return nullptr;
  }
  if (settings.profile_dir.empty() || fs::make_dirs(settings.profile_dir) != Error::Ok) {
    error = "profile folder cannot be made: " + settings.profile_dir;
    return nullptr;
  }
  // cmd carries commands to the browser, out its messages back. After the fork the parent closes
  // the ends the child uses: while it held out[1] itself, a read would never report the end of the
  // pipe.
  int cmd[2], out[2];
  if (::pipe(cmd) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (::pipe(out) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(cmd[0]);
    ::close(cmd[1]);
    return nullptr;
  }
  const std::vector<std::string> args = command_line(settings);
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    // The name keeps its "=", so only a whole name matches: "HOME=/root" gives "HOME=", which
    // "HOME=/tmp/p" replaces and "HOMEPAGE=x" does not.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& s : settings.env) replaced = replaced || s.compare(0, name.size(), name) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), settings.env.begin(), settings.env.end());
  std::vector<char*> envp;
  // These pointers lead into env's strings, so env must not change from here until the fork.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(program, args, envp.data(), cmd[0], out[1]);
  ::close(cmd[0]);
  ::close(out[1]);
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    ::close(cmd[1]);
    ::close(out[0]);
    return nullptr;
  }
  // Both sides set the group, so a kill of the group never races the exec.
  ::setpgid(pid, pid);
  // From here the object holds the process and both pipe ends, and its destructor ends and closes
  // them.
  std::unique_ptr<Browser> b(new Browser());
  b->settings_ = settings;
  b->settings_.executable = program;
  b->pid_ = pid;
  b->to_fd_ = cmd[1];
  b->from_fd_ = out[0];
  b->alive_ = true;
  set_nonblocking(b->to_fd_);
  set_nonblocking(b->from_fd_);
  // A few workers keep up with twenty pages' frames without crowding the
  // machine's other threads.
  b->decoder_ = std::make_unique<FrameDecoder>(std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 4));
  // One descriptor to wait on for both sources of work: it turns readable when the browser has
  // written or the decoder signals, and pump serves both.
  b->wait_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int fd : {b->from_fd_, b->decoder_->ready_fd()}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(b->wait_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  // New windows a page opens are closed as they appear: their pages report
  // them to their owners instead (BrowserPage::popup_requested).
  b->send("Target.setDiscoverTargets", Record{{"discover", true}});
  b->restore_cookies();
  if (settings.devtools_port > 0 && settings.devtools_port <= 65535)
    log::warn("browser developer tools open on 127.0.0.1:%d", settings.devtools_port);
  return b;
}

Browser::~Browser() {
  // A process already reaped is skipped: its pid may belong to another process by now.
  if (pid_ > 0 && !reaped_) {
    // A closing browser writes its cookies and profile; then the group goes.
    // One that never spoke the protocol cannot be asked to close.
    if (alive_ && spoke_) {
      send("Browser.close", Record::object());
      const auto until = std::chrono::steady_clock::now() + kCloseGrace;
      int status = 0;
      bool closed = true;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        (void)status;
        if (std::chrono::steady_clock::now() >= until) {
          ::killpg(pid_, SIGKILL);
          (void)::waitpid(pid_, &status, 0);
          closed = false;
          break;
        }
        // The pipe may have been full when the close command was queued; without this the rest of
        // the outbox would never reach the browser.
        flush_output();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Its own store now holds every cookie: a saved copy could only bring
      // back ones that were deleted since.
      if (closed && !settings_.cookie_file.empty()) (void)fs::remove(settings_.cookie_file);
    }
    ::killpg(pid_, SIGKILL);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
  }
  if (to_fd_ >= 0) ::close(to_fd_);
  if (from_fd_ >= 0) ::close(from_fd_);
  if (wait_fd_ >= 0) ::close(wait_fd_);
}

// Queues one command and writes as much as the pipe takes. The reply may run before send returns,
// with "browser ended", if the browser is already dead or this write finds it so; callers must not
// count on it coming later.
void Browser::send(const std::string& method, Record params, const std::string& session, Reply reply) {
  const std::int64_t id = ++next_id_;
  Record msg{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  if (!alive_) {
    if (reply) reply(Record(), "browser ended");
    return;
  }
  // Kept before the flush, so that a write that fails finds it in waiting_ and answers it.
  if (reply) waiting_[id] = std::move(reply);
  outbox_ += rec::dump(msg);
  // The NUL ends the message. JSON text holds no raw NUL, so it cannot appear earlier.
  outbox_.push_back('\0');
  ++messages_;
  flush_output();
}

// Writes until the outbox is empty or the pipe is full. With 100000 bytes queued and 65536 taken,
// the other 34464 stay at the front for the next send or pump. Errors other than EINTR and EAGAIN
// end the browser.
void Browser::flush_output() {
  while (alive_ && !outbox_.empty()) {
    const ssize_t n = write_without_sigpipe(to_fd_, outbox_.data(), outbox_.size());
    if (n > 0) {
      outbox_.erase(0, std::size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) mark_dead();
      return;
    }
  }
}

void Browser::pump() {
  if (!alive_) return;
  decoder_->deliver();
  // Asked again because the browser may have been marked dead during the delivery.
  if (!alive_) return;
  flush_output();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(from_fd_, buf, sizeof buf);
    if (n > 0) {
      inbox_.append(buf, std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the other side closed the pipe; EAGAIN means it is merely empty for now.
    if (n == 0 || errno != EAGAIN) {
      mark_dead();
    }
    break;
  }
  // Only whole messages are dispatched. With "A", NUL, "B", NUL, "C" in the inbox, A and B go out,
  // start ends at 4 and "C" stays until the rest of it arrives.
  std::size_t start = 0;
  for (std::size_t end; (end = inbox_.find('\0', start)) != std::string::npos; start = end + 1) {
    dispatch(inbox_.substr(start, end - start));
  }
  inbox_.erase(0, start);
  if (alive_) {
    int status = 0;
    // The process can end while a helper still holds the pipe open, so the pipe alone does not
    // tell. The status is stored because a reaped process cannot be waited for twice;
    // reap_after_end reads it from there.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      reaped_status_ = status;
      mark_dead();
    }
  }
}

void Browser::dispatch(const std::string& text) {
  ++messages_;
  // Any complete message counts, even one that does not parse; the destructor asks only a browser
  // that has spoken to close.
  spoke_ = true;
  const std::optional<Record> msg = rec::parse(text);
  if (!msg || !msg->is_object()) return;
  if (const Record* id = rec::find(*msg, "id")) {
    const auto it = id->is_number_integer() ? waiting_.find(id->get<std::int64_t>()) : waiting_.end();
    if (it == waiting_.end()) return;
    Reply reply = std::move(it->second);
    // Taken out of the map before it is called: the reply may send again, which changes waiting_,
    // and it must run only once.
    waiting_.erase(it);
    const Record* err = rec::find(*msg, "error");
    const std::string error = err ? rec::get_string(*err, "message", "error") : "";
    const Record* result = rec::find(*msg, "result");
    // The callback judges failure by the error text; a reply without a result still hands it an
    // empty object.
    reply(result ? *result : Record::object(), error);
    return;
  }
  const std::string method = rec::get_string(*msg, "method");
  const Record* params = rec::find(*msg, "params");
  const Record empty = Record::object();
  const std::string session = rec::get_string(*msg, "sessionId");
  if (session.empty()) {
    close_popup(method, params ? *params : empty);
    if (browser_handler_) browser_handler_(method, params ? *params : empty);
    return;
  }
  const auto it = sessions_.find(session);
  // Events for a session that was dropped, or never had a handler, end here.
  if (it == sessions_.end()) return;
  // A handler may drop its own session while it runs.
  const EventHandler handler = it->second;
  handler(method, params ? *params : empty);
}

void Browser::close_popup(const std::string& method, const Record& params) {
  if (method != "Target.targetCreated") return;
  const Record* info = rec::find(params, "targetInfo");
  // Only a page with an opener is a popup. One without an openerId, such as the about:blank page
  // of the command line, is left open.
  if (!info || rec::get_string(*info, "type") != "page" || rec::get_string(*info, "openerId").empty()) return;
  send("Target.closeTarget", Record{{"targetId", rec::get_string(*info, "targetId")}});
}

// ---- Cookies ------------------------------------------------------------------------------

void Browser::restore_cookies() {
  // Each way through here ends in mark_started, also when reading or setting the cookies fails, so
  // work held by when_started is not held for good.
  const Record saved = settings_.cookie_file.empty() ? Record::array() : saved_cookies::read(settings_.cookie_file);
  if (saved.empty()) {
    mark_started();
    return;
  }
  send("Storage.getCookies", Record::object(), "", [this, saved](const Record& held, const std::string& error) {
    // If the browser's cookies cannot be read there is nothing to compare with, so none are set.
    const Record lost = error.empty() ? saved_cookies::missing(saved, held) : Record::array();
    if (lost.empty()) {
      mark_started();
      return;
    }
    const std::size_t n = lost.size();
    send("Storage.setCookies", Record{{"cookies", lost}}, "", [this, n](const Record&, const std::string& e) {
      if (e.empty()) log::line("ORVANE_WEB", "cookies restored=%zu", n);
      else log::warn("saved cookies not restored: %s", log::escape(e).c_str());
      mark_started();
    });
  });
}

void Browser::mark_started() {
  // Both the cookie replies and mark_dead lead here; the first one runs the callbacks and later
  // ones do nothing.
  if (started_) return;
  started_ = true;
  // A callback may ask for more.
  std::vector<std::function<void()>> waiting = std::move(on_started_);
  on_started_.clear();
  for (auto& fn : waiting) fn();
}

// Runs fn at once if the start is over, else keeps it, in order, for mark_started. A start that
// failed counts as over, so fn has to cope with a dead browser.
void Browser::when_started(std::function<void()> fn) {
  if (started_) {
    fn();
    return;
  }
  on_started_.push_back(std::move(fn));
}

void Browser::flush_cookies(std::function<void(Error)> done) {
  if (settings_.cookie_file.empty()) {
    if (done) done(Error::Unavailable);
    return;
  }
  // Not before the saved cookies are back: the file would lose them.
  when_started([this, done = std::move(done)]() mutable {
    send("Storage.getCookies", Record::object(), "",
         [path = settings_.cookie_file, done = std::move(done)](const Record& held, const std::string& error) {
           // The file is written only from a good answer: when the browser has ended, done gets
           // Unavailable and the earlier file stays as it was.
           const Error e =
               error.empty() ? saved_cookies::write(path, saved_cookies::persistent(held)) : Error::Unavailable;
           if (done) done(e);
         });
  });
}

void Browser::set_session_handler(const std::string& session, EventHandler handler) {
  // A second handler for the same session replaces the first.
  sessions_[session] = std::move(handler);
}

void Browser::drop_session(const std::string& session) { sessions_.erase(session); }

// Finds out how the process ended and leaves it reaped. It polls each millisecond for up to
// kExitReportWait, so it can hold the caller that long.
BrowserExit Browser::reap_after_end() {
  if (reaped_) return exit_of(reaped_status_);
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + kExitReportWait;
  do {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return exit_of(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
  ::killpg(pid_, SIGKILL);
  (void)::waitpid(pid_, &status, 0);
  reaped_ = true;
  // The status just collected may only tell of the SIGKILL sent above, so the closed pipe is given
  // as the cause.
  return {BrowserEnd::PipeClosed, 0};
}

void Browser::mark_dead() {
  if (!alive_) return;
  // Cleared before any callback runs: a reply that sends again is then answered at once instead of
  // being queued, and a nested mark_dead returns.
  alive_ = false;
  exit_ = reap_after_end();
  // What the browser left behind (renderers, helpers) goes with it.
  ::killpg(pid_, SIGKILL);
  // Moved to a local map so that the loop does not depend on the member while replies run code
  // that may call back into this object.
  std::map<std::int64_t, Reply> waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [id, reply] : waiting) reply(Record(), "browser ended");
  // Pages waiting for the start fail at once now.
  mark_started();
  log::line("ORVANE_WEB", "browser ended pid=%d cause=%s", pid_, describe(*exit_).c_str());
  // Runs last, when the replies are answered and exit_ is set. pump and send go on using the
  // object afterwards, so the handler must not destroy it.
  if (died_handler_) died_handler_();
}

}  // namespace orv
