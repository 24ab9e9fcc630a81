#pragma once

#include <chrono>

namespace orv {

// Asks the kernel for a short time slice for the calling thread. A thread
// that sleeps most of the time (waiting for a hub's message or the next
// frame) then preempts a busy neighbour when it wakes, instead of waiting
// for that neighbour's slice to run out: on a machine whose every core is
// busy that wait is milliseconds. Its share of the CPU is unchanged. Threads
// and processes started from it afterwards keep the usual slice. The kernel
// holds the slice within its own bounds. False where it does not shorten it.
bool ask_short_time_slice(std::chrono::microseconds slice);

// A thread's time slice as the kernel holds it (`thread_id` 0: the calling
// thread), zero where the kernel cannot say.
std::chrono::microseconds time_slice(int thread_id = 0);

}  // namespace orv
