/*
 * Mixes voices block by block into per-bus buffers, then folds those buses into the master at
 * index 0. Each voice reads its stream at a fractional position, and its owner is asked for gains,
 * pitch and bus anew in every block. Buses being retired keep their own buffers and fade out
 * beside the listed ones. A clip that runs out is only marked during the mix; `take_finished`
 * removes it afterwards and hands back its owner.
 */
#include "engine/audio/detail/mixer.h"

#include <algorithm>
#include <cmath>

namespace orv::detail {
namespace {

double stream_rate(const AudioStream& stream, int mix_rate) {
  switch (stream.kind()) {
    case AudioStream::Kind::Clip: return static_cast<const AudioClip&>(stream).sample_rate();
    case AudioStream::Kind::Generator: return static_cast<const AudioGenerator&>(stream).mix_rate();
    case AudioStream::Kind::Microphone: return mix_rate;
  }
  return mix_rate;
}

// The clip's next frame, linearly interpolated between its two neighbours
// (across the loop's seam when looping); false once a clip that does not
// loop has run out.
bool next_clip_frame(Voice& v, const AudioClip& clip, Vec2& out) {
  const std::int64_t frames = clip.frames();
  const bool looping = clip.is_looping();
  const std::int64_t begin = clip.loop_begin();
  const std::int64_t end = clip.loop_end();
  if (looping && v.position >= double(end)) {
    // The remainder keeps the overshoot, even when one step passes the whole loop: with a loop
    // from 100 to 300, position 350 becomes 150.
    v.position = double(begin) + std::fmod(v.position - double(begin), double(end - begin));
  } else if (!looping && v.position >= double(frames)) {
    return false;
  }
  const auto i = static_cast<std::int64_t>(v.position);
  const float t = float(v.position - double(i));
  out = clip.frame(i);
  if (t > 0.0f) {
    const Vec2 b = looping && i + 1 == end ? clip.frame(begin) : i + 1 < frames ? clip.frame(i + 1) : out;
    out += (b - out) * t;
  }
  v.position += v.step;
  return true;
}

// The generator's next frame; silence, without moving on, while it is dry.
// The frame after the front may not have been pushed yet: then the front
// is held rather than blended toward anything stale.
Vec2 next_generator_frame(Voice& v, AudioGenerator& gen) {
  const int queued = gen.frames_queued();
  if (queued == 0) return Vec2(0.0f);
  const Vec2 a = gen.peek(0);
  const Vec2 b = queued > 1 ? gen.peek(1) : a;
  const Vec2 out = a + (b - a) * float(v.position);
  v.position += v.step;
  const auto whole = static_cast<int>(v.position);
  // A step can pass several frames: 0.5 plus a step of 1.75 gives 2.25, so two frames are dropped
  // and 0.25 remains. No more are dropped than are queued.
  if (whole > 0) {
    gen.drop_front(std::min(whole, queued));
    v.position -= whole;
  }
  return out;
}

std::size_t bus_index(const std::vector<std::unique_ptr<AudioBus>>& buses, const std::string& name) {
  // The search skips the master, which is also the answer for a name that is not found.
  for (std::size_t i = 1; i < buses.size(); ++i)
    if (buses[i]->name() == name) return i;
  return 0;
}

// Effects, then volume, then capture, then mute, as AudioBus describes.
void finish_bus(AudioBus& bus, std::span<Vec2> frames) {
  bus.run_effects(frames);
  const float gain = bus.volume_linear();
  if (gain != 1.0f)
    for (Vec2& f : frames) f *= gain;
  // Capture comes before mute, so a muted bus still records its sound, while its peak reads the
  // silence.
  if (AudioCapture* capture = bus.capture()) capture->record(frames);
  if (bus.is_mute()) std::fill(frames.begin(), frames.end(), Vec2(0.0f));
  bus.note_peak(frames);
}

}  // namespace

std::uint64_t Mixer::add(VoiceOwner* owner, std::shared_ptr<AudioStream> stream, double from_frame, std::int64_t delay) {
  auto v = std::make_unique<Voice>();
  v->id = next_id_++;
  v->owner = owner;
  // A 44100 Hz clip in a 48000 Hz mix advances 0.91875 frames per output frame. The rate is read
  // before the stream is moved away.
  v->rate_step = stream_rate(*stream, rate_) / rate_;
  v->step = v->rate_step;
  v->stream = std::move(stream);
  v->position = v->stream->kind() == AudioStream::Kind::Clip ? from_frame : 0.0;
  v->delay = std::max<std::int64_t>(0, delay);
  const std::uint64_t id = v->id;
  voices_.push_back(std::move(v));
  return id;
}

void Mixer::remove(std::uint64_t id) {
  std::erase_if(voices_, [id](const auto& v) { return v->id == id; });
}

const Voice* Mixer::find(std::uint64_t id) const {
  for (const auto& v : voices_)
    if (v->id == id) return v.get();
  return nullptr;
}

bool Mixer::has_microphone_voice() const {
  return std::any_of(voices_.begin(), voices_.end(),
                     [](const auto& v) { return v->stream->kind() == AudioStream::Kind::Microphone; });
}

void Mixer::mix_voice(Voice& v, std::span<Vec2> out, std::span<const float> mic) {
  const VoiceGains target = v.owner->voice_gains();
  // A voice's first block starts on its gains; later changes (a moving
  // player, a new volume) glide across the block instead of clicking.
  const Vec2 from = v.has_gains ? v.gains : target.gain;
  v.gains = target.gain;
  v.has_gains = true;
  v.step = v.rate_step * double(v.owner->voice_pitch());
  const int n = static_cast<int>(out.size());
  // A delay longer than the block uses it up and carries over: 700 frames against a block of 512
  // leaves 188, and the next block starts at frame 188.
  const int start = static_cast<int>(std::min<std::int64_t>(v.delay, n));
  v.delay -= start;
  auto add = [&](int i, Vec2 f) {
    if (target.downmix) f = Vec2((f.x + f.y) * 0.5f);
    // Using i + 1 makes the last frame land exactly on the target, where the next block's ramp
    // begins.
    const Vec2 g = from + (target.gain - from) * (float(i + 1) / float(n));
    out[i] += f * g;
  };
  switch (v.stream->kind()) {
    case AudioStream::Kind::Clip: {
      const auto& clip = static_cast<const AudioClip&>(*v.stream);
      Vec2 f;
      for (int i = start; i < n; ++i) {
        if (!next_clip_frame(v, clip, f)) {
          v.finished = true;
          break;
        }
        add(i, f);
      }
      break;
    }
    case AudioStream::Kind::Generator: {
      auto& gen = static_cast<AudioGenerator&>(*v.stream);
      for (int i = start; i < n; ++i) add(i, next_generator_frame(v, gen));
      break;
    }
    case AudioStream::Kind::Microphone:
      // Microphone samples are indexed by block frame, so a delay skips the early ones instead of
      // shifting them later.
      for (int i = start; i < n && i < static_cast<int>(mic.size()); ++i) add(i, Vec2(mic[i]));
      break;
  }
}

void Mixer::retire(std::unique_ptr<AudioBus> bus) {
  retiring_.push_back({std::move(bus), bus_fade_frames_, {}});
}

Mixer::Retiring* Mixer::retiring(const std::string& name) {
  for (Retiring& r : retiring_)
    if (r.bus->name() == name) return &r;
  return nullptr;
}

// The voice is mixed once; frame i of the block goes to the retiring bus
// with the weight the fade has left there and to its new bus with the rest.
void Mixer::mix_leaving_voice(Voice& v, Retiring& from, std::span<Vec2> to, std::span<const float> mic) {
  scratch_.assign(to.size(), Vec2(0.0f));
  mix_voice(v, scratch_, mic);
  for (std::size_t i = 0; i < to.size(); ++i) {
    // The two weights sum to one. With a fade of 480 frames just begun, frame 0 keeps 479/480 on
    // the old bus and frame 479 keeps nothing.
    const float stay = std::max(0, from.frames_left - int(i) - 1) / float(bus_fade_frames_);
    from.buffer[i] += scratch_[i] * stay;
    to[i] += scratch_[i] * (1.0f - stay);
  }
}

void Mixer::finish_retiring(std::span<Vec2> master) {
  for (Retiring& r : retiring_) {
    r.bus->run_effects(r.buffer);
    const float gain = r.bus->is_mute() ? 0.0f : r.bus->volume_linear();
    for (std::size_t i = 0; i < master.size(); ++i) master[i] += r.buffer[i] * gain;
    // Counted down only here, after all voices are mixed, so that each voice leaving this bus sees
    // the same fade position in the block.
    r.frames_left -= static_cast<int>(master.size());
  }
  std::erase_if(retiring_, [](const Retiring& r) { return r.frames_left <= 0; });
}

void Mixer::mix(std::span<Vec2> out, const std::vector<std::unique_ptr<AudioBus>>& buses, std::span<const float> mic) {
  bus_buffers_.resize(buses.size());
  for (auto& b : bus_buffers_) b.assign(out.size(), Vec2(0.0f));
  for (Retiring& r : retiring_) r.buffer.assign(out.size(), Vec2(0.0f));
  for (auto& v : voices_) {
    // A voice that is not audible is skipped whole, so its position and delay stand still until it
    // is audible again.
    if (v->finished || !v->owner->voice_audible()) continue;
    const std::string& name = v->owner->voice_bus();
    std::vector<Vec2>& to = bus_buffers_[bus_index(buses, name)];
    if (Retiring* from = retiring_.empty() ? nullptr : retiring(name)) {
      mix_leaving_voice(*v, *from, to, mic);
    } else {
      mix_voice(*v, to, mic);
    }
  }
  for (std::size_t b = buses.size(); b-- > 1;) {
    finish_bus(*buses[b], bus_buffers_[b]);
    // A muted bus has already run its effects, capture and peak by now; only its sum into the
    // master is skipped.
    if (buses[b]->is_mute()) continue;
    for (std::size_t i = 0; i < out.size(); ++i) bus_buffers_[0][i] += bus_buffers_[b][i];
  }
  // Retiring buses join before the master is finished, so their tails pass through the master's
  // effects and volume too.
  finish_retiring(bus_buffers_[0]);
  finish_bus(*buses[0], bus_buffers_[0]);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = glm::clamp(bus_buffers_[0][i], Vec2(-1.0f), Vec2(1.0f));
}

std::vector<std::pair<std::uint64_t, VoiceOwner*>> Mixer::take_finished() {
  std::vector<std::pair<std::uint64_t, VoiceOwner*>> done;
  // Ids and owners are copied out first, because erasing the voices destroys them.
  for (const auto& v : voices_)
    if (v->finished) done.emplace_back(v->id, v->owner);
  std::erase_if(voices_, [](const auto& v) { return v->finished; });
  return done;
}

}  // namespace orv::detail
