#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <string>

namespace orv {

// A capture source fed by hand: what a microphone would deliver, pushed as
// mono samples at the server's mix rate. The server reads it in place of the
// capture device once it is set (`AudioServer::set_input_feed`); tests feed
// it known sound, and a platform that gets its microphone from elsewhere
// can feed it the same way.
//
// Like a microphone, it hears nothing while input capture is off: samples
// pushed then are dropped. It holds at most `kMaxFrames`; older samples are
// dropped first when it overflows.
class AudioInputFeed {
 public:
  static constexpr std::size_t kMaxFrames = 10 * 48000;

  // Non-finite samples are stored as 0; values are clamped to -1..1.
  void push(std::span<const float> samples);
  std::size_t frames_queued() const { return queue_.size(); }
  bool is_capturing() const { return capturing_; }
  // How many times capture has started (gone from off to on), so a test or
  // a platform can tell the microphone was opened, however briefly.
  int capture_starts() const { return capture_starts_; }
  // A feed that stands for a missing or broken microphone: the input does
  // not open on it (the server answers Unavailable), and one that is
  // capturing stops. True unless set.
  bool is_available() const { return available_; }
  void set_available(bool on);
  // The name the feed stands for among the server's input devices ("" for
  // none): a test can offer the microphone a device list would show.
  const std::string& device_name() const { return device_name_; }
  void set_device_name(std::string name) { device_name_ = std::move(name); }

  // ---- For the server ------------------------------------------------------
  // False (and not capturing) when asked to capture while unavailable.
  bool set_capturing(bool on);
  // Moves up to `out.size()` samples into `out` and answers how many.
  std::size_t read(std::span<float> out);

 private:
  std::deque<float> queue_;
  bool capturing_ = false;
  int capture_starts_ = 0;
  bool available_ = true;
  std::string device_name_;
};

}  // namespace orv
