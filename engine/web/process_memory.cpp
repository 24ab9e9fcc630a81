#include "engine/web/process_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

namespace {

// The whole of a small /proc file, "" when it cannot be read.
std::string read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
    if (out.size() > 1 << 16) break;
  }
  ::close(fd);
  return out;
}

// The process group of a living process, none for one that is gone or a zombie.
std::optional<int> group_of(int pid) {
  const std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  // pid (comm) state ppid pgrp ...; the name may hold blanks and parentheses.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int ppid = 0, pgrp = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) return std::nullopt;
  if (state == 'Z' || state == 'X') return std::nullopt;
  return pgrp;
}

bool is_renderer(int pid) {
  const std::string cmdline = read_small("/proc/" + std::to_string(pid) + "/cmdline");
  // Arguments are NUL-separated, unless the process rewrote its title into
  // one blank-separated text (the browser's helpers do): either way the type
  // switch is a word of its own.
  std::size_t start = 0;
  while (start < cmdline.size()) {
    const std::size_t end = std::min(cmdline.find_first_of(std::string_view("\0 ", 2), start), cmdline.size());
    if (cmdline.compare(start, end - start, "--type=renderer") == 0) return true;
    start = end + 1;
  }
  return false;
}

std::uint64_t resident_bytes(int pid) {
  const std::string statm = read_small("/proc/" + std::to_string(pid) + "/statm");
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%llu %llu", &size, &resident) != 2) return 0;
  return std::uint64_t(resident) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

}  // namespace

std::vector<ProcessMemory> group_memory(int pgid) {
  std::vector<ProcessMemory> out;
  if (pgid <= 0) return out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int pid = std::atoi(e->d_name);
    if (group_of(pid) != pgid) continue;
    out.push_back({pid, resident_bytes(pid), is_renderer(pid)});
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const ProcessMemory& a, const ProcessMemory& b) { return a.pid < b.pid; });
  return out;
}

std::vector<MemoryVerdict> over_caps(const std::vector<ProcessMemory>& group, const MemoryCaps& caps) {
  std::vector<MemoryVerdict> out;
  std::uint64_t total = 0;
  std::vector<ProcessMemory> pages;
  for (const ProcessMemory& p : group) {
    if (p.renderer && caps.per_page_bytes > 0 && p.rss_bytes > caps.per_page_bytes) {
      out.push_back({p, MemoryExcess::Page});
      continue;
    }
    total += p.rss_bytes;
    if (p.renderer) pages.push_back(p);
  }
  if (caps.total_bytes == 0) return out;
  // Largest first; equal sizes by pid, so the choice is the same each time.
  std::sort(pages.begin(), pages.end(), [](const ProcessMemory& a, const ProcessMemory& b) {
    return a.rss_bytes != b.rss_bytes ? a.rss_bytes > b.rss_bytes : a.pid < b.pid;
  });
  for (const ProcessMemory& p : pages) {
    if (total <= caps.total_bytes) break;
    out.push_back({p, MemoryExcess::Total});
    total -= p.rss_bytes;
  }
  return out;
}

std::vector<ProcessMemory> EndingProcesses::living(int pgid, const std::vector<ProcessMemory>& group) {
  if (pgid != pgid_) {
    pgid_ = pgid;
    pids_.clear();
  }
  std::vector<ProcessMemory> out;
  std::set<int> still;
  for (const ProcessMemory& p : group) {
    if (pids_.count(p.pid)) still.insert(p.pid);
    else out.push_back(p);
  }
  pids_ = std::move(still);
  return out;
}

bool kill_in_group(int pid, int pgid) {
  if (pid <= 0 || group_of(pid) != pgid) return false;
  return ::kill(pid, SIGKILL) == 0;
}

}  // namespace orv
