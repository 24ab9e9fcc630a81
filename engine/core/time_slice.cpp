#include "engine/core/time_slice.h"

#include <cstdint>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orv {

namespace {

// The kernel's own layout for sched_setattr; the C library has no wrapper.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
  std::uint32_t sched_util_min;
  std::uint32_t sched_util_max;
};

// Children (threads included) start again from the usual slice and policy.
constexpr std::uint64_t kResetOnFork = 0x01;

}  // namespace

bool ask_short_time_slice(std::chrono::microseconds slice) {
#if defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
  if (slice.count() <= 0) return false;
  SchedAttr now{};
  if (syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) != 0 || now.sched_policy != SCHED_OTHER) return false;
  SchedAttr want{};
  want.size = sizeof want;
  want.sched_policy = SCHED_OTHER;
  want.sched_flags = kResetOnFork;
  want.sched_nice = now.sched_nice;
  want.sched_runtime = std::uint64_t(slice.count()) * 1000u;
  const std::chrono::microseconds usual = time_slice();
  if (syscall(SYS_sched_setattr, 0, &want, 0) != 0) return false;
  // An older kernel takes the call and ignores the slice.
  return time_slice() < usual;
#else
  (void)slice;
  return false;
#endif
}

std::chrono::microseconds time_slice(int thread_id) {
#if defined(SYS_sched_getattr)
  SchedAttr attr{};
  if (syscall(SYS_sched_getattr, thread_id, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER)
    return std::chrono::microseconds(0);
  return std::chrono::microseconds(attr.sched_runtime / 1000u);
#else
  (void)thread_id;
  return std::chrono::microseconds(0);
#endif
}

}  // namespace orv
