/*
 * Starts a program with pipes on its standard input and on its merged output and error, then polls
 * it from the calling thread. Output passes from the pipe through partial_ into lines_, which
 * wait_for_line searches onward from scanned_. Either wait may reap the child, and exited_ records
 * this so that its pid is not signalled or waited on again.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::test {

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  close_input();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    // A variable named in env is dropped here whatever its value, and the loop below adds it back
    // only when that value is not empty.
    if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
    env_strings.push_back(kv);
  }
  for (const auto& [k, v] : env)
    if (!v.empty()) env_strings.push_back(k + "=" + v);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers borrow from env_strings, which must be complete by now because growing it could
  // move the strings.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve fails: start has still returned true in the parent, and the failure
    // shows as exit status 127. _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  ::close(fds[1]);
  ::close(in[0]);
  in_fd_ = in[1];
  out_fd_ = fds[0];
  ::fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  pid_ = pid;
  return true;
}

// True means that bytes arrived, not that a line was completed. The descriptor is non-blocking, so
// the loop ends once the pipe is empty or at its end.
bool ChildProcess::read_available(std::chrono::milliseconds wait) {
  if (out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[4096];
  bool got = false;
  while (true) {
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    got = true;
    partial_.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t nl;
  // Reading "ab\ncd" stores "ab" and keeps "cd" in partial_ until its newline comes.
  while ((nl = partial_.find('\n')) != std::string::npos) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return got;
}

std::optional<std::string> ChildProcess::wait_for_line(const std::string& needle, std::chrono::milliseconds cap) {
  auto until = std::chrono::steady_clock::now() + cap;
  while (true) {
    for (; scanned_ < lines_.size(); ++scanned_) {
      // The increment steps past the match, so the next call begins at the line after it.
      if (lines_[scanned_].find(needle) != std::string::npos) return lines_[scanned_++];
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    if (!read_available(std::chrono::duration_cast<std::chrono::milliseconds>(until - now)) && !running()) {
      return std::nullopt;
    }
    if (pid_ > 0 && !exited_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
        // Takes in what the child printed before ending, so the next round can still find the
        // needle there.
        read_available(std::chrono::milliseconds(0));
      }
    }
  }
}

bool ChildProcess::send_signal(int sig) { return running() && ::kill(pid_, sig) == 0; }

bool ChildProcess::write_input(const std::string& text) {
  // A program that has already ended must fail the write, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  // A write may accept only part of the text, so each round goes on from done.
  while (in_fd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return in_fd_ >= 0;
}

void ChildProcess::close_input() {
  if (in_fd_ < 0) return;
  ::close(in_fd_);
  in_fd_ = -1;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds cap) {
  auto until = std::chrono::steady_clock::now() + cap;
  while (!exited_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = st;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      return std::nullopt;
    }
    // Reading while waiting keeps a talkative child from blocking on a full pipe and never
    // exiting.
    read_available(std::chrono::milliseconds(20));
  }
  read_available(std::chrono::milliseconds(0));
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // A child ended by a signal reports 128 plus its number, so SIGTERM (15) gives 143.
  return 128 + WTERMSIG(status_);
}

}  // namespace orv::test
