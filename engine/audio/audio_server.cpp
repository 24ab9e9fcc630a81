/*
 * Drives the mix and owns the devices, buses and input around it. At the end of a tree frame the
 * server works out how many frames are due, mixes them block by block with fresh microphone input,
 * hands them to the device or loopback, and only then tells the owners of finished voices. A
 * Loopback server runs the same path from a direct call instead. A device may still be opening on
 * another thread, so code that depends on the output kind first collects that result, which can
 * turn the server into a null one.
 */
#include "engine/audio/audio_server.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "engine/audio/detail/al_devices.h"
#include "engine/audio/detail/mixer.h"
#include "engine/core/log.h"

namespace orv {

const char* audio_output_kind_name(AudioOutputKind kind) {
  switch (kind) {
    case AudioOutputKind::Device: return "device";
    case AudioOutputKind::Null: return "null";
    case AudioOutputKind::Loopback: return "loopback";
  }
  return "?";
}

namespace {
bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
// "Default" is the system's default device, which OpenAL opens by no name.
std::string system_name(const std::string& choice) { return choice == AudioServer::kDefaultDevice ? "" : choice; }
}  // namespace

AudioServer& AudioServer::of(SceneTree& tree) {
  if (auto* server = tree.service<AudioServer>()) return *server;
  // The tree takes ownership, so later calls find this same server.
  return *tree.add_service(std::make_unique<AudioServer>(tree, AudioServerOptions{}));
}

AudioServer& AudioServer::start(SceneTree& tree, const AudioServerOptions& options) {
  if (auto* server = tree.service<AudioServer>()) {
    log::warn("audio: the tree has its audio server already (%s output)", audio_output_kind_name(server->output_kind()));
    return *server;
  }
  return *tree.add_service(std::make_unique<AudioServer>(tree, options));
}

// The rate is clamped before the mixer and the buses are built from it, so they all run at one
// rate.
AudioServer::AudioServer(SceneTree& tree, const AudioServerOptions& options)
    : tree_(tree),
      kind_(options.output),
      wants_device_(options.output == AudioOutputKind::Device),
      open_in_background_(options.open_in_background),
      output_device_(options.output_device),
      mix_rate_(std::clamp(options.mix_rate, 8000, 192000)),
      simulated_latency_(std::isfinite(options.simulated_latency) ? std::max(0.0, options.simulated_latency) : 0.0),
      mixer_(std::make_unique<detail::Mixer>(mix_rate_)),
      last_mix_us_(tree.now_us()) {
  // Master has to be the first bus, since index 0 stands for it everywhere else.
  buses_.push_back(std::make_unique<AudioBus>(kMasterBus, mix_rate_));
  open_output();
  // Set after opening, so that time spent opening a device is not counted as frames due.
  pace_origin_us_ = tree_.now_us();
  // A Loopback server is left unconnected, so the tree's frames never advance its mix.
  if (kind_ != AudioOutputKind::Loopback) tree_.frame_ended.connect(this, [this] { mix_step(); });
}

// What a device opened in the background came to: it, or why not.
struct AudioServer::OpenedOutput {
  std::unique_ptr<detail::PlaybackDevice> device;
  std::string why;
};

// Collects a device still opening, which waits for its thread. Defined here because the owned
// detail types are only forward-declared in the header.
AudioServer::~AudioServer() { take_opened_output(); }

// ---- Output ----------------------------------------------------------------

void AudioServer::open_output() {
  if (kind_ == AudioOutputKind::Device && open_in_background_) {
    // The thread gets copies of the name and rate and touches no member, so the server can be used
    // meanwhile.
    opening_ = std::async(std::launch::async, [name = system_name(output_device_), rate = mix_rate_] {
      auto out = std::make_unique<OpenedOutput>();
      out->device = detail::PlaybackDevice::open(name, rate, out->why);
      return out;
    });
    return;
  }
  if (kind_ == AudioOutputKind::Device) {
    std::string why;
    // The reason is filled in by the open call and ends up in the warning line.
    device_ = detail::PlaybackDevice::open(system_name(output_device_), mix_rate_, why);
    if (!device_) fall_back_to_null(why);
    return;
  }
  open_loopback();
}

void AudioServer::open_loopback() {
  std::string why;
  loopback_ = detail::LoopbackDevice::open(mix_rate_, why);
  // Without it the mix still runs; only the device stage is skipped.
  if (!loopback_) log::warn("audio: %s; the mix is not rendered through a device", why.c_str());
}

void AudioServer::take_opened_output() const {
  // Taking the result leaves the future invalid, so the work below runs once and later calls
  // return here at once.
  if (!opening_.valid()) return;
  // Blocks until the opening thread is done.
  const std::unique_ptr<OpenedOutput> opened = opening_.get();
  // Not the server's visible state that changes here: only when the answer
  // came, the answer being the same whoever asked first.
  auto& self = const_cast<AudioServer&>(*this);
  if (opened->device)
    self.device_ = std::move(opened->device);
  else
    self.fall_back_to_null(opened->why);
}

void AudioServer::fall_back_to_null(const std::string& why) {
  // Dropped first because the mix step writes to a device whenever one is held.
  device_.reset();
  kind_ = AudioOutputKind::Null;
  // The null output starts counting from now; with the old origin, all the time spent on the
  // device would fall due at once.
  pace_origin_us_ = tree_.now_us();
  paced_frames_ = 0;
  log::warn("audio: %s; mixing to the null output", why.c_str());
  // A loopback left from an earlier fallback is used again.
  if (!loopback_) open_loopback();
}

std::vector<std::string> AudioServer::output_device_list() const {
  std::vector<std::string> names = {kDefaultDevice};
  for (auto& n : detail::playback_device_names()) names.push_back(std::move(n));
  return names;
}

std::string AudioServer::output_name() const {
  // Has to come before the switch: it may change the kind, and it fills in the device that the
  // Device case dereferences.
  take_opened_output();
  switch (kind_) {
    case AudioOutputKind::Device: return device_->name();
    case AudioOutputKind::Null: return "Null Output";
    case AudioOutputKind::Loopback: return "Loopback";
  }
  return "";
}

const char* AudioServer::driver_name() const {
  take_opened_output();
  return kind_ == AudioOutputKind::Device ? "OpenAL Soft" : audio_output_kind_name(kind_);
}

Error AudioServer::set_output_device(std::string name) {
  if (name != kDefaultDevice && !listed(output_device_list(), name)) return Error::InvalidParameter;
  // Collects a pending background device before opening another; otherwise its late result would
  // replace the new choice.
  take_opened_output();
  // Kept even when the device below fails to open.
  output_device_ = std::move(name);
  // Tests what was asked for at the start, not the present kind, so a server that fell back to
  // null can still move to a real device.
  if (!wants_device_) return Error::Ok;
  std::string why;
  // Opened into a local, so the old device stays in place until the result is known.
  auto device = detail::PlaybackDevice::open(system_name(output_device_), mix_rate_, why);
  if (!device) {
    fall_back_to_null(why);
    return Error::Unavailable;
  }
  device_ = std::move(device);
  // The loopback only served the null fallback and is not needed beside a device.
  loopback_.reset();
  kind_ = AudioOutputKind::Device;
  return Error::Ok;
}

double AudioServer::output_latency() const {
  take_opened_output();
  return kind_ == AudioOutputKind::Device ? device_->latency() : simulated_latency_;
}

double AudioServer::time_since_last_mix() const { return double(tree_.now_us() - last_mix_us_) / 1e6; }

double AudioServer::time_to_next_mix() const {
  const std::int64_t block_us = std::int64_t{detail::Mixer::kBlock} * 1'000'000 / mix_rate_;
  // Before a second mix the measured period may be 0, so one block's duration is the least used.
  const std::int64_t period = std::max(mix_period_us_, block_us);
  // With a period of 20,000 us and 5,000 us gone since the last mix, the answer is 0.015 seconds.
  return double(std::max<std::int64_t>(0, period - (tree_.now_us() - last_mix_us_))) / 1e6;
}

// ---- Mixing ----------------------------------------------------------------

int AudioServer::frames_due() {
  take_opened_output();
  if (kind_ == AudioOutputKind::Device) return device_->frames_wanted();
  // The null output plays as fast as the clock runs; after a stall of more
  // than a quarter second the lost time is skipped, not caught up.
  const std::int64_t due = (tree_.now_us() - pace_origin_us_) * mix_rate_ / 1'000'000 - paced_frames_;
  // Counts the full amount before the cap below, which is what skips lost time. At 48000, a
  // one-second stall makes 48,000 frames due: 12,000 are mixed, and the other 36,000 are marked as
  // paced and never come back.
  paced_frames_ += due;
  return static_cast<int>(std::min<std::int64_t>(due, mix_rate_ / 4));
}

// One step for the Device and Null outputs, run as each tree frame ends.
void AudioServer::mix_step() {
  const int frames = frames_due();
  if (frames <= 0) return;
  std::vector<Vec2> mixed = mix(frames);
  // Tested after the due frames were computed, since that call may have just taken or dropped the
  // device.
  if (device_) {
    device_->write(mixed);
  } else if (loopback_) {
    (void)loopback_->render(mixed);
  }
  notify_finished();
}

std::vector<Vec2> AudioServer::render(int frames) {
  if (kind_ != AudioOutputKind::Loopback || frames <= 0) return {};
  std::vector<Vec2> mixed = mix(frames);
  // Without a loopback device the caller gets the mixer's own frames.
  if (loopback_) mixed = loopback_->render(mixed);
  notify_finished();
  return mixed;
}

std::vector<Vec2> AudioServer::mix(int frames) {
  std::vector<Vec2> out(frames);
  std::vector<float> mic(detail::Mixer::kBlock);
  // Cleared once per call rather than per block, so the peak covers all the blocks mixed here.
  for (const auto& b : buses_) b->clear_peak();
  for (int at = 0; at < frames; at += detail::Mixer::kBlock) {
    // The last block is shorter when the count is not a multiple of the block size.
    const int n = std::min(detail::Mixer::kBlock, frames - at);
    std::span<float> block_mic(mic.data(), n);
    // Input is consumed in step with the output, one sample per mixed frame.
    read_input(block_mic);
    mixer_->mix(std::span<Vec2>(out.data() + at, n), buses_, block_mic);
  }
  mixed_frames_ += frames;
  // Has to be computed before the time of the last mix is overwritten on the next line.
  mix_period_us_ = tree_.now_us() - last_mix_us_;
  last_mix_us_ = tree_.now_us();
  return out;
}

void AudioServer::notify_finished() {
  // Moved into a member, not a local list, so that stopping a voice from within a handler can
  // still remove its entry.
  for (auto& done : mixer_->take_finished()) pending_finished_.push_back(done);
  // One at a time: a handler may stop (and so unlist) any other voice.
  while (!pending_finished_.empty()) {
    // Copied out and erased before the call, because the handler may change the list and a
    // reference into it would dangle.
    auto [id, owner] = pending_finished_.front();
    pending_finished_.erase(pending_finished_.begin());
    voice_gone(id);
    owner->voice_finished();
  }
}

// ---- Buses -----------------------------------------------------------------

AudioBus* AudioServer::bus(std::string_view name) const {
  for (const auto& b : buses_)
    if (b->name() == name) return b.get();
  return nullptr;
}

AudioBus* AudioServer::bus_at(int index) const {
  return index >= 0 && index < bus_count() ? buses_[index].get() : nullptr;
}

std::optional<int> AudioServer::bus_index(std::string_view name) const {
  for (int i = 0; i < bus_count(); ++i)
    if (buses_[i]->name() == name) return i;
  return std::nullopt;
}

Error AudioServer::remove_bus(std::string_view name) {
  const std::optional<int> index = bus_index(name);
  // An unknown name ends here, while Master is refused by index in the method below.
  return index ? remove_bus_at(*index) : Error::DoesNotExist;
}

Error AudioServer::remove_bus_at(int index) {
  if (index == 0) return Error::InvalidParameter;
  if (!bus_at(index)) return Error::DoesNotExist;
  // The mixer takes ownership so it can fade the bus out; the emptied slot is erased right after,
  // before anything can read a null bus.
  mixer_->retire(std::move(buses_[index]));
  buses_.erase(buses_.begin() + index);
  return Error::Ok;
}

AudioBus& AudioServer::add_bus(std::string_view name) {
  if (AudioBus* existing = bus(name)) return *existing;
  buses_.push_back(std::make_unique<AudioBus>(std::string(name), mix_rate_));
  return *buses_.back();
}

std::vector<std::string> AudioServer::bus_names() const {
  std::vector<std::string> names;
  for (const auto& b : buses_) names.push_back(b->name());
  return names;
}

// ---- Input -----------------------------------------------------------------

std::vector<std::string> AudioServer::input_device_list() const {
  std::vector<std::string> names = {kDefaultDevice};
  for (auto& n : detail::capture_device_names()) names.push_back(std::move(n));
  // Listed only once when a real device has the same name.
  if (feed_ && !feed_->device_name().empty() && !listed(names, feed_->device_name())) names.push_back(feed_->device_name());
  return names;
}

bool AudioServer::is_input_capturing() const { return capture_ || (feed_ && feed_->is_capturing()); }

Error AudioServer::open_input() {
  // A feed takes precedence, and no capture device is opened while one is set.
  if (feed_) {
    if (feed_->set_capturing(true)) return Error::Ok;
    log::warn("audio: the microphone feed is unavailable; the microphone is silent");
    return Error::Unavailable;
  }
  std::string why;
  capture_ = detail::CaptureDevice::open(system_name(input_device_), mix_rate_, why);
  if (capture_) return Error::Ok;
  log::warn("audio: %s; the microphone is silent", why.c_str());
  return Error::Unavailable;
}

void AudioServer::close_input() {
  capture_.reset();
  if (feed_) (void)feed_->set_capturing(false);
}

// Switching on twice is harmless, while switching off when nothing captures is reported as
// Unavailable.
Error AudioServer::set_input_capture(bool on) {
  if (on) return is_input_capturing() ? Error::Ok : open_input();
  if (!is_input_capturing()) return Error::Unavailable;
  close_input();
  return Error::Ok;
}

Error AudioServer::set_input_device(std::string name) {
  if (name != kDefaultDevice && !listed(input_device_list(), name)) return Error::InvalidParameter;
  input_device_ = std::move(name);
  // With a feed set or the input closed, only the name is kept, for the next time a device opens.
  if (!capture_) return Error::Ok;
  // The old device is closed before the new one opens; if that fails, the input stays closed.
  capture_.reset();
  return open_input();
}

void AudioServer::set_input_feed(std::shared_ptr<AudioInputFeed> feed) {
  // Read before closing, as the close makes it false. The old source is shut while it is still
  // held, then the new one opens only if input was on.
  const bool was_capturing = is_input_capturing();
  close_input();
  feed_ = std::move(feed);
  if (was_capturing) (void)open_input();
}

void AudioServer::read_input(std::span<float> out) {
  std::size_t got = 0;
  if (capture_) {
    got = static_cast<std::size_t>(capture_->read(out));
  } else if (feed_) {
    got = feed_->read(out);
  }
  // Whatever the source could not supply becomes silence, and with no source the whole block does.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0.0f);
}

// ---- Voices ----------------------------------------------------------------

std::uint64_t AudioServer::start_voice(detail::VoiceOwner* owner, std::shared_ptr<AudioStream> stream,
                                       double from_frame, std::int64_t delay_frames) {
  // Asked before the stream is moved into the mixer, after which the pointer is empty.
  const bool microphone = stream->kind() == AudioStream::Kind::Microphone;
  const std::uint64_t id = mixer_->add(owner, std::move(stream), from_frame, delay_frames);
  // A failure to open does not stop the voice: it has its id and plays silence.
  if (microphone && !is_input_capturing()) (void)open_input();
  return id;
}

void AudioServer::stop_voice(std::uint64_t id) {
  const detail::Voice* v = mixer_->find(id);
  // Noted before the removal, since the voice may not be used after it.
  const bool microphone = v && v->stream->kind() == AudioStream::Kind::Microphone;
  mixer_->remove(id);
  // Also drops a finish notice still waiting, so the owner is not called for a voice it has
  // stopped.
  voice_gone(id);
  // The microphone is released with its last player.
  if (microphone && !mixer_->has_microphone_voice() && is_input_capturing()) close_input();
}

void AudioServer::voice_gone(std::uint64_t id) {
  std::erase_if(pending_finished_, [id](const auto& p) { return p.first == id; });
}

double AudioServer::voice_position(std::uint64_t id) const {
  const detail::Voice* v = mixer_->find(id);
  return v ? v->position : 0.0;
}

}  // namespace orv
