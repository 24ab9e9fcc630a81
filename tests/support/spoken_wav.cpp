/*
 * Makes speech samples for tests by running espeak-ng, reading the WAV back, resampling it and
 * mixing it to mono. Each step builds on the one before, so a failed run comes up through all of
 * them as an empty result. One lock guards the cache from text to path and stays held while the
 * program runs, so a second caller with the same text waits and then finds the finished file.
 */
#include "tests/support/spoken_wav.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "engine/audio/audio_stream.h"
#include "engine/core/file_io.h"
#include "tests/support/child_process.h"

namespace orv::test {

namespace {

std::mutex g_mutex;
std::map<std::string, std::string> g_files;

// The spoken clips of one test process, removed when the process ends
// (every test runs in a process of its own, so they would pile up).
const std::string& fixture_dir() {
  struct Dir {
    std::string path = fs::make_temp_dir("orvane-spoken");
    ~Dir() { (void)fs::remove_all(path); }
  };
  static const Dir dir;
  return dir.path;
}

// The program's full path, looked up along PATH.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  // For "/a:/b" this tries /a, then /b, and stops at 6, one past the end. Empty entries are
  // skipped.
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = fs::join(dirs.substr(at, end - at), name);
    if (end > at && fs::exists(candidate)) return candidate;
    at = end + 1;
  }
  return name;
}

}  // namespace

std::string spoken_wav_file(const std::string& text) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_files.find(text); it != g_files.end()) return it->second;
  // The number is the count of files made so far. A failed run stores nothing, so the next text
  // reuses its number.
  const std::string path = fs::join(fixture_dir(), "speech-" + std::to_string(g_files.size()) + ".wav");
  ChildProcess p;
  if (!p.start(on_path("espeak-ng"), {"-w", path, text}) || p.wait_exit().value_or(-1) != 0 || !fs::exists(path)) return "";
  g_files[text] = path;
  return path;
}

std::vector<float> spoken_samples(const std::string& text, int rate) {
  const std::string path = spoken_wav_file(text);
  std::shared_ptr<AudioClip> clip;
  if (path.empty() || AudioClip::load(path, clip) != Error::Ok || !clip || clip->frames() < 2) return {};
  // A 22050 Hz clip read at 16000 gives a step of 1.378, so the second sample blends frames 1 and
  // 2 with weight 0.378 on the latter.
  const double step = double(clip->sample_rate()) / rate;
  std::vector<float> out;
  // Stopping before the last frame keeps i + 1 inside the clip.
  for (double at = 0.0; at < double(clip->frames() - 1); at += step) {
    const auto i = static_cast<std::int64_t>(at);
    const float t = float(at - double(i));
    const Vec2 a = clip->frame(i), b = clip->frame(i + 1);
    const Vec2 f = a + (b - a) * t;
    out.push_back((f.x + f.y) * 0.5f);
  }
  return out;
}

std::vector<float> padded_speech(const std::string& text, int rate, double before, double after) {
  std::vector<float> out(static_cast<std::size_t>(std::lround(before * rate)), 0.0f);
  const std::vector<float> speech = spoken_samples(text, rate);
  // Without speech the result is empty, not bare silence, so callers can tell that it failed.
  if (speech.empty()) return {};
  out.insert(out.end(), speech.begin(), speech.end());
  out.resize(out.size() + static_cast<std::size_t>(std::lround(after * rate)), 0.0f);
  return out;
}

}  // namespace orv::test
