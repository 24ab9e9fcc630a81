/*
 * Passes images through worker threads and back to the owner. A job goes from `decode` into
 * `queue_`, a worker leaves its outcome in `finished_` and signals the eventfd, and `deliver`
 * finds the callback in `waiting_` by id. The mutex guards the two queues and the stop flag;
 * callbacks never reach a worker, so `waiting_` needs no lock.
 */
#include "engine/web/frame_decoder.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "engine/core/base64.h"

namespace orv {

FrameDecoder::FrameDecoder(int threads) {
  event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  for (int i = 0; i < std::max(1, threads); ++i) workers_.emplace_back([this] { worker_loop(); });
}

FrameDecoder::~FrameDecoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
  // Closed only after the joins, since a worker finishing its last decode still writes to it.
  if (event_fd_ >= 0) ::close(event_fd_);
}

void FrameDecoder::decode(std::string base64, Done done) {
  const std::uint64_t id = next_id_++;
  waiting_.emplace(id, std::move(done));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Work{id, std::move(base64)});
  }
  wake_.notify_one();
}

int FrameDecoder::deliver() {
  // The count is read before the results are taken: a result finished
  // after this read writes again, so none is left without a wake-up.
  std::uint64_t count = 0;
  while (::read(event_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<Result> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping frees the mutex before callbacks run; a callback that calls `decode` locks it
    // again.
    done.swap(finished_);
  }
  int ran = 0;
  for (Result& r : done) {
    const auto it = waiting_.find(r.id);
    if (it == waiting_.end()) continue;
    Done callback = std::move(it->second);
    waiting_.erase(it);
    // A callback may submit the next decode; the map is not touched after.
    callback(std::move(r.frame), r.decoded);
    ++ran;
  }
  return ran;
}

void FrameDecoder::worker_loop() {
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    Result result;
    result.id = work.id;
    // Malformed input still produces a result, so its callback runs and leaves `waiting_`.
    if (const std::optional<std::string> bytes = base64::decode(work.base64)) {
      result.decoded = Image::decode_rgba8(*bytes, result.frame) == Error::Ok;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(std::move(result));
    }
    // Signalled after the push, so a woken owner finds the result. Three writes add up to a count
    // of 3, which one read clears.
    const std::uint64_t one = 1;
    while (::write(event_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace orv
