#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

// The real program (or any binary) started as a user would start it, with
// its standard output read line by line. Waits have a real-time cap, so a
// program that never prints what is expected fails the test, never hangs it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // `env` entries are added to (or replace in) the current environment; an
  // empty value removes the variable.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {});
  // The next line that contains `needle`, reading what the program printed
  // meanwhile into `lines()`.
  std::optional<std::string> wait_for_line(const std::string& needle,
                                           std::chrono::milliseconds cap = std::chrono::seconds(20));
  const std::vector<std::string>& lines() const { return lines_; }
  bool send_signal(int sig);
  // Writes to the program's standard input; closing it ends that input.
  bool write_input(const std::string& text);
  void close_input();
  // The exit status, or nothing when it did not end in time (then it is killed).
  std::optional<int> wait_exit(std::chrono::milliseconds cap = std::chrono::seconds(20));
  bool running() const { return pid_ > 0 && !exited_; }
  int pid() const { return pid_; }

 private:
  bool read_available(std::chrono::milliseconds wait);
  int pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t scanned_ = 0;
};

}  // namespace orv::test
