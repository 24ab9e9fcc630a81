#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace orv {

// One process of a browser's group, as the system reports it.
struct ProcessMemory {
  int pid = 0;
  // Resident memory in bytes.
  std::uint64_t rss_bytes = 0;
  // A page's process: its command line holds the word "--type=renderer". Only these
  // may be ended to free memory; the browser itself and its helpers stay.
  bool renderer = false;
};

// The living processes of the process group `pgid`, read from /proc (a scan
// of every process: a few milliseconds, so not for the frame's thread).
// Empty when the group is gone or /proc cannot be read.
[[nodiscard]] std::vector<ProcessMemory> group_memory(int pgid);

// The bounds a browser's processes are held to; 0 leaves one off.
struct MemoryCaps {
  // The most one page's process may hold.
  std::uint64_t per_page_bytes = 0;
  // The most all processes of the group may hold together.
  std::uint64_t total_bytes = 0;
};

// Why a process is to be ended.
enum class MemoryExcess {
  // Its own memory is over `per_page_bytes`.
  Page,
  // The group's sum is over `total_bytes`, and it is the largest page left.
  Total,
};
struct MemoryVerdict {
  ProcessMemory process;
  MemoryExcess why = MemoryExcess::Page;
};

// The renderers to end so that the group keeps within `caps`: every one over
// the per-page bound, then the largest of the others until the rest fit the
// total. Processes that are no renderer are never chosen, so a group that
// is over the total without pages to end stays as it is.
[[nodiscard]] std::vector<MemoryVerdict> over_caps(const std::vector<ProcessMemory>& group, const MemoryCaps& caps);

// The processes of one group that were ended and may not be gone yet. A
// process sent SIGKILL goes on showing, with its memory, until the kernel
// has taken it down, which on a busy machine (the process waiting for a
// processor, or inside a page fault) can outlast one measurement to the
// next; such a process is neither ended again nor counted against the
// others.
class EndingProcesses {
 public:
  // `group`, a measurement of `pgid`, without the processes still ending.
  // Those the measurement no longer holds are gone and forgotten (their
  // pids may be given to new processes); a new group forgets them all.
  [[nodiscard]] std::vector<ProcessMemory> living(int pgid, const std::vector<ProcessMemory>& group);
  // `pid`, of the group last passed to `living`, was just ended.
  void ended(int pid) { pids_.insert(pid); }

 private:
  int pgid_ = 0;
  std::set<int> pids_;
};

// Ends `pid` with SIGKILL, only while it still belongs to the group `pgid`
// (a number read a moment ago may have been given to another process).
[[nodiscard]] bool kill_in_group(int pid, int pgid);

}  // namespace orv
