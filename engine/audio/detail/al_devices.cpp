/*
 * Opens OpenAL Soft devices and moves blocks of samples in and out of them. Each open call
 * acquires a device, plus a context for output, and hands them to an object whose destructor
 * releases them; a failed open gives back what it got. Playback and loopback each stream through
 * one source: played buffers come off its queue, are refilled and queued again, and the source is
 * started if it is not playing. Playback is paced by the device, so `frames_wanted` comes before
 * `write`; loopback renders on demand. Capture needs no context.
 */
#include "engine/audio/detail/al_devices.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "engine/core/log.h"

namespace orv::detail {
namespace {

// A device's list of names: strings one after another, ended by an empty one.
std::vector<std::string> split_names(const ALCchar* list) {
  std::vector<std::string> names;
  // A null list gives no names. Each step skips a name and its terminator: "ab", "c" and the
  // closing empty string are read at offsets 0, 3 and 5.
  for (const ALCchar* p = list; p && *p; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// OpenAL takes a null name as the default device. The pointer borrows from the string, which must
// outlive its use.
const ALCchar* device_arg(const std::string& device) { return device.empty() ? nullptr : device.c_str(); }

// Contexts are current per process: every use of a device's objects makes
// its context current first, so several trees (each with a server) can
// live side by side in one process.
void use(ALCcontext* context) {
  if (alcGetCurrentContext() != context) alcMakeContextCurrent(context);
}

// Our mix is already what should be heard: no limiter, no HRTF, float.
std::vector<ALCint> output_attributes(int mix_rate, bool loopback) {
  std::vector<ALCint> attrs = {ALC_FREQUENCY, mix_rate, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE};
  // A loopback device has no hardware format to adopt, so it must be told one; stereo float
  // matches the layout of a span of Vec2.
  if (loopback) attrs.insert(attrs.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT});
  // OpenAL reads key and value pairs until a zero key, so the terminator goes on after the
  // optional loopback pairs.
  attrs.push_back(0);
  return attrs;
}

// One source that plays the stereo buffers it is given, its two channels
// straight to the output's left and right.
ALuint make_stream_source() {
  ALuint source = 0;
  alGenSources(1, &source);
  alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
  alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
  alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
  return source;
}

// Takes the buffers the source has played off its queue, for reuse.
void unqueue_played(ALuint source, std::vector<ALuint>& into) {
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  // Only processed buffers may be taken off; asking for one more is an OpenAL error, so the count
  // just read bounds the loop.
  for (ALint i = 0; i < processed; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
    into.push_back(b);
  }
}

void play_if_stopped(ALuint source) {
  ALint state = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  // Playing a source that already plays would restart it from the head of its queue, so the state
  // is checked first.
  if (state != AL_PLAYING) alSourcePlay(source);
}

class AlPlayback final : public PlaybackDevice {
 public:
  static constexpr int kBuffers = 6;

  // A period is 10 ms but at least 64 frames: 480 at 48000 Hz, so the six buffers hold 60 ms. The
  // context must be current before the source and buffers are made.
  AlPlayback(ALCdevice* device, ALCcontext* context, int mix_rate)
      : device_(device), context_(context), rate_(mix_rate), period_(std::max(64, mix_rate / 100)) {
    use(context_);
    source_ = make_stream_source();
    alGenBuffers(kBuffers, buffers_.data());
    free_.assign(buffers_.begin(), buffers_.end());
  }
  ~AlPlayback() override {
    use(context_);
    alSourceStop(source_);
    // The source goes first because a buffer still queued on it cannot be deleted.
    alDeleteSources(1, &source_);
    alDeleteBuffers(kBuffers, buffers_.data());
    // The context stops being current before it is destroyed, and the device closes only after its
    // context is gone.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
  }

  std::string name() const override {
    const ALCchar* n = alcGetString(device_, ALC_ALL_DEVICES_SPECIFIER);
    return n ? n : "";
  }

  int frames_wanted() override {
    use(context_);
    unqueue_played(source_, free_);
    // Counts only the buffers off the queue: with two of the six free and a period of 480, the
    // answer is 960.
    return static_cast<int>(free_.size()) * period_;
  }

  void write(std::span<const Vec2> frames) override {
    use(context_);
    // Each period fills one buffer and the last may be shorter; frames beyond the free buffers are
    // not queued.
    for (std::size_t at = 0; at < frames.size() && !free_.empty(); at += period_) {
      const std::size_t n = std::min<std::size_t>(period_, frames.size() - at);
      ALuint b = free_.back();
      free_.pop_back();
      alBufferData(b, AL_FORMAT_STEREO_FLOAT32, frames.data() + at, static_cast<ALsizei>(n * sizeof(Vec2)), rate_);
      alSourceQueueBuffers(source_, 1, &b);
    }
    // Also restarts after an underrun (a frame that came too late).
    play_if_stopped(source_);
  }

  double latency() const override {
    use(context_);
    ALint queued = 0, offset = 0;
    alGetSourcei(source_, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
    // The offset counts from the start of the queue, played buffers not yet unqueued included, so
    // both terms cover the same buffers. Six periods of 480 less an offset of 600 leave 2280
    // frames, 47.5 ms at 48000 Hz.
    const std::int64_t pending = std::int64_t(queued) * period_ - offset;
    return pending > 0 ? double(pending) / rate_ : 0.0;
  }

 private:
  ALCdevice* device_;
  ALCcontext* context_;
  int rate_;
  int period_;
  ALuint source_ = 0;
  std::array<ALuint, kBuffers> buffers_{};
  std::vector<ALuint> free_;
};

class AlLoopback final : public LoopbackDevice {
 public:
  AlLoopback(ALCdevice* device, ALCcontext* context, LPALCRENDERSAMPLESSOFT render, int mix_rate)
      : device_(device), context_(context), render_(render), rate_(mix_rate) {
    use(context_);
    source_ = make_stream_source();
  }
  ~AlLoopback() override {
    use(context_);
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    alDeleteSources(1, &source_);
    if (!spare_.empty()) alDeleteBuffers(static_cast<ALsizei>(spare_.size()), spare_.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context_);
    alcCloseDevice(device_);
  }

  // The frames are queued whole and exactly as many are rendered, so the
  // source plays them out to the last one and the output is the input.
  std::vector<Vec2> render(std::span<const Vec2> frames) override {
    std::vector<Vec2> out(frames.size());
    if (frames.empty()) return out;
    use(context_);
    // Played buffers leave the queue first, since a stopped source starts again from the head and
    // would repeat them.
    unqueue_played(source_, spare_);
    ALuint b = 0;
    if (spare_.empty()) {
      alGenBuffers(1, &b);
    } else {
      b = spare_.back();
      spare_.pop_back();
    }
    alBufferData(b, AL_FORMAT_STEREO_FLOAT32, frames.data(), static_cast<ALsizei>(frames.size() * sizeof(Vec2)), rate_);
    alSourceQueueBuffers(source_, 1, &b);
    play_if_stopped(source_);
    render_(device_, out.data(), static_cast<ALCsizei>(frames.size()));
    unqueue_played(source_, spare_);
    return out;
  }

 private:
  ALCdevice* device_;
  ALCcontext* context_;
  LPALCRENDERSAMPLESSOFT render_;
  int rate_;
  ALuint source_ = 0;
  std::vector<ALuint> spare_;
};

class AlCapture final : public CaptureDevice {
 public:
  AlCapture(ALCdevice* device, int buffer_frames) : device_(device), buffer_frames_(buffer_frames) {
    alcCaptureStart(device_);
  }
  ~AlCapture() override {
    alcCaptureStop(device_);
    alcCaptureCloseDevice(device_);
  }

  int read(std::span<float> out) override {
    ALCint available = 0;
    alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &available);
    // Some drivers answer nonsense counts here: never take more than the
    // device can hold, nor more than was asked for.
    const int n = std::clamp<int>(available, 0, std::min<int>(buffer_frames_, static_cast<int>(out.size())));
    if (n == 0) return 0;
    pcm_.resize(n);
    alcCaptureSamples(device_, pcm_.data(), n);
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
    for (int i = 0; i < n; ++i) out[i] = float(pcm_[i]) / 32768.0f;
    return n;
  }

 private:
  ALCdevice* device_;
  int buffer_frames_;
  std::vector<std::int16_t> pcm_;
};

}  // namespace

std::vector<std::string> playback_device_names() {
  const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT");
  return split_names(alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER));
}

std::vector<std::string> capture_device_names() { return split_names(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER)); }

std::unique_ptr<PlaybackDevice> PlaybackDevice::open(const std::string& device, int mix_rate, std::string& why) {
  ALCdevice* dev = alcOpenDevice(device_arg(device));
  if (!dev) {
    why = device.empty() ? "the default output device did not open"
                         : "the output device \"" + log::escape(device) + "\" did not open";
    return nullptr;
  }
  const auto attrs = output_attributes(mix_rate, false);
  ALCcontext* context = alcCreateContext(dev, attrs.data());
  // The float extension is asked of the current context, so it can be tested only after the
  // context has been made current.
  if (!context || !alcMakeContextCurrent(context) || !alIsExtensionPresent("AL_EXT_FLOAT32")) {
    why = "the output device has no usable float mixing context";
    if (context) alcDestroyContext(context);
    alcCloseDevice(dev);
    return nullptr;
  }
  return std::make_unique<AlPlayback>(dev, context, mix_rate);
}

std::unique_ptr<LoopbackDevice> LoopbackDevice::open(int mix_rate, std::string& why) {
  // These entry points belong to an extension, so they are looked up at run time, and both are
  // checked before a device is opened.
  auto open_loopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!open_loopback || !render) {
    why = "the loopback device is not offered";
    return nullptr;
  }
  ALCdevice* dev = open_loopback(nullptr);
  if (!dev) {
    why = "the loopback device did not open";
    return nullptr;
  }
  const auto attrs = output_attributes(mix_rate, true);
  ALCcontext* context = alcCreateContext(dev, attrs.data());
  if (!context || !alcMakeContextCurrent(context)) {
    why = "the loopback device takes no float stereo context";
    if (context) alcDestroyContext(context);
    alcCloseDevice(dev);
    return nullptr;
  }
  return std::make_unique<AlLoopback>(dev, context, render, mix_rate);
}

std::unique_ptr<CaptureDevice> CaptureDevice::open(const std::string& device, int mix_rate, std::string& why) {
  // Half a second of room: drained every frame, it never fills.
  const int frames = std::max(1, mix_rate / 2);
  // The same frame count sizes the device's buffer and caps each read; at 48000 Hz it is 24000.
  ALCdevice* dev = alcCaptureOpenDevice(device_arg(device), static_cast<ALCuint>(mix_rate), AL_FORMAT_MONO16, frames);
  if (!dev) {
    why = device.empty() ? "the default capture device did not open"
                         : "the capture device \"" + log::escape(device) + "\" did not open";
    return nullptr;
  }
  return std::make_unique<AlCapture>(dev, frames);
}

}  // namespace orv::detail
