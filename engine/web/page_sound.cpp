/*
 * Captures sound through a private PulseAudio server with a null sink and a recorder process that
 * reads the sink's monitor. `start` brings them up in order: folder, script, server, socket,
 * reader. Programs given `browser_env` play into that server, and the samples come back through a
 * pipe that `read` turns into stereo floats. The object owns both processes, the pipe's read end
 * and the folder, and its destructor gives them all up.
 */
#include "engine/web/page_sound.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace orv {

namespace {

constexpr const char* kServers[] = {"/usr/bin/pulseaudio"};
constexpr const char* kReaders[] = {"/usr/bin/parec"};
constexpr int kFrameBytes = 4;  // two signed 16-bit samples

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// The current environment with `set` ("NAME=value") put over it.
std::vector<std::string> environment_with(const std::vector<std::string>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Only the part before "=" is compared: a set "HOME=/x" drops the inherited "HOME=/root".
    // Keeping both would leave it to the program which one counts.
    for (const std::string& s : set) replaced = replaced || s.substr(0, s.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

// Starts `program` in a process group of its own that dies with us; its
// standard output goes to `out_fd` (or nowhere when -1).
int spawn(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
          int out_fd) {
  // The arrays are built before the fork, so the child needs no allocation before exec; another
  // thread might have held the heap's lock at the fork. They point into the caller's strings and
  // own nothing.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) {
    // Parent and child both set the group, so it exists whichever runs first and a `killpg` soon
    // after finds it.
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null_fd = ::open("/dev/null", O_RDWR);
  ::dup2(null_fd, 0);
  ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
  ::dup2(null_fd, 2);
  // Descriptors inherited from the parent must not stay open in the program. The pipe's original
  // number closes too, while its copy on 1 remains.
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  ::execve(program.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

void end_group(int& pid) {
  // Also keeps 0 away from `killpg`, where it would mean the caller's own group.
  if (pid <= 0) return;
  ::killpg(pid, SIGTERM);
  int status = 0;
  // A sound server ends within milliseconds of the signal; one that does not is killed.
  for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A return of 0 means the child still runs after about half a second (50 waits of 10 ms). If it
  // was reaped already, the call gives -1 and the kill is skipped.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::killpg(pid, SIGKILL);
    (void)::waitpid(pid, &status, 0);
  }
  pid = 0;
}

bool running(int pid) {
  if (pid <= 0) return false;
  int status = 0;
  // An ended child is reaped by this call; later calls get -1, so the answer stays false.
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

std::string PageSoundRoute::find_server() {
  for (const char* c : kServers)
    if (executable(c)) return c;
  return "";
}

std::string PageSoundRoute::find_reader() {
  for (const char* c : kReaders)
    if (executable(c)) return c;
  return "";
}

std::unique_ptr<PageSoundRoute> PageSoundRoute::start(std::string& error, const std::string& temp_dir) {
  const std::string server = find_server(), reader = find_reader();
  if (server.empty() || reader.empty()) {
    error = "no sound server program (pulseaudio, parec)";
    return nullptr;
  }
  std::string base = temp_dir;
  if (base.empty()) {
    const char* t = std::getenv("TMPDIR");
    base = t && *t ? t : "/tmp";
  }
  // A socket's path has room for about a hundred bytes.
  if (base.size() > 60) base = "/tmp";
  // With a base of at most 60 bytes, the 20 added here and 7 for "/native" make a socket path of
  // 87 at most, within the 108 Linux allows.
  std::string pattern = base + "/orvane-sound-XXXXXX";
  // Replaces the X's in place, so `pattern` then holds the real folder name.
  if (!::mkdtemp(pattern.data())) {
    error = std::string("sound folder: ") + std::strerror(errno);
    return nullptr;
  }
  // From here each early return destroys `r`, which ends whatever was started and removes the
  // folder.
  std::unique_ptr<PageSoundRoute> r(new PageSoundRoute());
  r->dir_ = pattern;
  r->socket_ = r->dir_ + "/native";
  const std::string script = r->dir_ + "/server.pa";
  {
    // The sink comes first: once the socket exists, the sink does too.
    std::ofstream f(script);
    f << "load-module module-null-sink sink_name=" << SINK << " rate=" << RATE << " channels=2\n"
      << "set-default-sink " << SINK << "\n"
      << "load-module module-native-protocol-unix socket=" << r->socket_ << " auth-anonymous=1\n";
    if (!f) {
      error = "sound server script not written: " + script;
      return nullptr;
    }
  }
  // The server keeps its state in our folder, never in the wearer's home.
  const std::vector<std::string> env = environment_with(
      {"HOME=" + r->dir_, "XDG_RUNTIME_DIR=" + r->dir_, "XDG_CONFIG_HOME=" + r->dir_ + "/config",
       "PULSE_STATE_PATH=" + r->dir_ + "/state", "PULSE_RUNTIME_PATH=" + r->dir_ + "/run"});
  // `-n` skips the default script so that only ours loads, and the negative idle time keeps the
  // server up while no client is connected.
  r->server_pid_ = spawn(server,
                         {"-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                          "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr"},
                         env, -1);
  if (r->server_pid_ <= 0) {
    error = std::string("sound server: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_WAIT_MS);
  // The socket's appearance is the sign of readiness. A server that exits ends the wait at once
  // instead of using up the time limit.
  while (::stat(r->socket_.c_str(), &st) != 0) {
    if (!running(r->server_pid_) || std::chrono::steady_clock::now() > until) {
      error = "sound server did not start";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  r->reader_pid_ = spawn(reader,
                         {"--server=unix:" + r->socket_, "-d", std::string(SINK) + ".monitor", "--raw",
                          "--format=s16le", "--rate=" + std::to_string(RATE), "--channels=2", "--latency-msec=20"},
                         env, pipe_fds[1]);
  ::close(pipe_fds[1]);
  // Stored before the reader is checked, so the destructor closes it on failure too. It is made
  // non-blocking because `read` runs until the pipe is empty.
  r->from_fd_ = pipe_fds[0];
  ::fcntl(r->from_fd_, F_SETFL, ::fcntl(r->from_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(r->from_fd_, F_SETFD, FD_CLOEXEC);
  // Catches only a failed fork. A program that could not be executed exits with 127 and shows up
  // later in `alive`.
  if (r->reader_pid_ <= 0) {
    error = std::string("sound reader: ") + std::strerror(errno);
    return nullptr;
  }
  return r;
}

PageSoundRoute::~PageSoundRoute() {
  // The reader goes first, being the server's client; the folder goes last because the server's
  // socket and state live in it.
  end_group(reader_pid_);
  end_group(server_pid_);
  if (from_fd_ >= 0) ::close(from_fd_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::vector<std::string> PageSoundRoute::browser_env() const { return {"PULSE_SERVER=unix:" + socket_}; }

bool PageSoundRoute::alive() { return running(server_pid_) && running(reader_pid_); }

int PageSoundRoute::read(std::vector<Vec2>& out, int max_frames) {
  if (from_fd_ < 0 || max_frames <= 0) return 0;
  unsigned char buf[16384];
  int got = 0;
  while (got < max_frames) {
    // Bytes left from the last call count towards the request: for 2 frames with 3 bytes held it
    // asks for 5, making exactly 8. At most 3 are ever held, so the request is never zero.
    const std::size_t want_bytes = std::size_t(max_frames - got) * kFrameBytes - partial_.size();
    const ssize_t n = ::read(from_fd_, buf, std::min(sizeof buf, want_bytes));
    // An empty pipe, a closed one and an error all end the loop alike; frames already converted
    // are still returned.
    if (n <= 0) break;
    partial_.insert(partial_.end(), buf, buf + n);
    const std::size_t whole = partial_.size() / kFrameBytes;
    for (std::size_t i = 0; i < whole; ++i) {
      const unsigned char* f = partial_.data() + i * kFrameBytes;
      const auto left = std::int16_t(std::uint16_t(f[0] | (f[1] << 8)));
      const auto right = std::int16_t(std::uint16_t(f[2] | (f[3] << 8)));
      // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
      out.emplace_back(float(left) / 32768.0f, float(right) / 32768.0f);
    }
    // A pipe read may cut a frame in two. Of 10 bytes, 8 become two frames and 2 wait here;
    // dropping them would shift all later samples.
    partial_.erase(partial_.begin(), partial_.begin() + std::ptrdiff_t(whole * kFrameBytes));
    got += int(whole);
  }
  return got;
}

int PageSoundRoute::drain() {
  std::vector<Vec2> scratch;
  int frames = 0, n;
  // Goes through `read` so that a split frame stays aligned, and clears the scratch each round to
  // bound its size.
  while ((n = read(scratch, 4096)) > 0) {
    frames += n;
    scratch.clear();
  }
  return frames;
}

}  // namespace orv
