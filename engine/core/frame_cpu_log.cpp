#include "engine/core/frame_cpu_log.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/core/log.h"
#include "engine/core/os.h"

namespace orv {

double FrameCpuLog::thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

FrameCpuLog::FrameCpuLog(SceneTree& tree, double threshold_ms)
    : tree_(tree), threshold_ms_(threshold_ms), mark_ms_(thread_cpu_ms()) {
  connection_ = tree_.frame_ended.connect([this] { on_frame_ended(); });
}

FrameCpuLog::~FrameCpuLog() { connection_.disconnect(); }

void FrameCpuLog::on_frame_ended() {
  const double now = thread_cpu_ms();
  last_ms_ = now - mark_ms_;
  mark_ms_ = now;
  longest_ms_ = std::max(longest_ms_, last_ms_);
  if (last_ms_ > threshold_ms_) {
    const auto frame = static_cast<unsigned long long>(tree_.process_frames());
    log::line("ORVANE_FRAME_CPU", "frame=%llu ms=%.2f", frame, last_ms_);
    if (!notes_.empty()) {
      std::string did;
      for (const std::string& n : notes_) did += (did.empty() ? "" : ",") + n;
      if (notes_left_out_ > 0) did += ",+" + std::to_string(notes_left_out_);
      log::line("ORVANE_FRAME_WORK", "frame=%llu did=%s", frame, did.c_str());
    }
  }
  notes_.clear();
  notes_left_out_ = 0;
}

void FrameCpuLog::note(SceneTree& tree, std::string_view what) {
  FrameCpuLog* log = tree.service<FrameCpuLog>();
  if (!log) return;
  if (log->notes_.size() < MAX_NOTES)
    log->notes_.emplace_back(what);
  else
    ++log->notes_left_out_;
}

void FrameCpuLog::install_from_environment(SceneTree& tree) {
  const std::optional<std::string> value = tree.os().env("ORVANE_FRAME_CPU_LOG");
  if (!value || value->empty()) return;
  char* end = nullptr;
  const double threshold = std::strtod(value->c_str(), &end);
  if (end == value->c_str() || *end != '\0' || !(threshold >= 0.0)) {
    log::warn("ORVANE_FRAME_CPU_LOG=%s is no number of milliseconds", log::escape(*value).c_str());
    return;
  }
  if (!tree.service<FrameCpuLog>()) tree.add_service(std::make_unique<FrameCpuLog>(tree, threshold));
}

}  // namespace orv
