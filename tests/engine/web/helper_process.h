#pragma once

// The suite's helper program (web_helper_main.cpp) in a process group of
// its own: started with its arguments, waited for until it says its word,
// ended with SIGKILL and reaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace orv::test {

class HelperProcess {
 public:
  explicit HelperProcess(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    const std::string program = ORVANE_WEB_HELPER;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(out[1]);
    out_ = out[0];
  }
  ~HelperProcess() {
    kill();
    if (out_ >= 0) ::close(out_);
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  int pid() const { return pid_; }

  // Reads until the output holds `word` (capped at 20 s of real time).
  bool wait_for(const std::string& word) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (said_.find(word) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      said_.append(buf, std::size_t(n));
    }
    return true;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::killpg(pid_, SIGKILL);
    int status = 0;
    (void)::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string said_;
};

}  // namespace orv::test
