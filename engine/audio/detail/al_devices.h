#pragma once

// The sound devices, on OpenAL Soft. Only al_devices.cpp sees its headers.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/math/vector.h"

namespace orv::detail {

// Names the system offers (without our "Default"); empty when there are none.
std::vector<std::string> playback_device_names();
std::vector<std::string> capture_device_names();

// A sound device fed with our mixed stereo frames through a queue of
// buffers that is kept a few periods ahead of what the device plays.
class PlaybackDevice {
 public:
  // "" opens the system's default device. Null, with the reason, when it
  // does not open.
  static std::unique_ptr<PlaybackDevice> open(const std::string& device, int mix_rate, std::string& why);
  virtual ~PlaybackDevice() = default;

  virtual std::string name() const = 0;
  // Frames to mix now to keep the queue full (a whole number of periods).
  virtual int frames_wanted() = 0;
  // Queues mixed frames: exactly what `frames_wanted` asked for.
  virtual void write(std::span<const Vec2> frames) = 0;
  // Seconds of queued frames the device has not played yet.
  virtual double latency() const = 0;
};

// The loopback device: renders what it is given into memory at once, with
// no sound hardware. Our mix passes through unchanged (float output, no
// limiter, the source's channels sent straight to the output's).
class LoopbackDevice {
 public:
  static std::unique_ptr<LoopbackDevice> open(int mix_rate, std::string& why);
  virtual ~LoopbackDevice() = default;
  virtual std::vector<Vec2> render(std::span<const Vec2> frames) = 0;
};

// A microphone, captured as mono samples at the mix rate.
class CaptureDevice {
 public:
  // "" opens the system's default capture device; started at once.
  static std::unique_ptr<CaptureDevice> open(const std::string& device, int mix_rate, std::string& why);
  virtual ~CaptureDevice() = default;
  // Moves up to `out.size()` captured samples into `out`; answers how many.
  virtual int read(std::span<float> out) = 0;
};

}  // namespace orv::detail
