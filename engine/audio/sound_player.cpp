#include "engine/audio/sound_player.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_bus.h"
#include "engine/audio/audio_server.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"

namespace orv {

template <class NodeBase>
BasicSoundPlayer<NodeBase>::BasicSoundPlayer(std::string name) : NodeBase(std::move(name)) {}

template <class NodeBase>
BasicSoundPlayer<NodeBase>::~BasicSoundPlayer() {
  stop();
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::set_stream(std::shared_ptr<AudioStream> stream) {
  stop();
  stream_ = std::move(stream);
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::set_volume_db(float db) {
  if (!std::isnan(db)) volume_db_ = db;
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::set_start_delay(double seconds) {
  start_delay_ = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::set_pitch_scale(float scale) {
  if (std::isfinite(scale) && scale > 0.0f) pitch_scale_ = std::clamp(scale, kMinPitch, kMaxPitch);
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::_enter_tree() {
  NodeBase::_enter_tree();
  if (autoplay_ && !is_playing()) play();
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::play(double from_position) {
  stop();
  if (!stream_ || !this->is_inside_tree()) return;
  server_ = &AudioServer::of(*this->tree());
  double from_frame = 0.0;
  if (stream_->kind() == AudioStream::Kind::Clip) {
    const auto& clip = static_cast<const AudioClip&>(*stream_);
    const double seconds = std::isfinite(from_position) ? std::clamp(from_position, 0.0, clip.length()) : 0.0;
    from_frame = seconds * clip.sample_rate();
  } else if (stream_->kind() == AudioStream::Kind::Generator) {
    static_cast<AudioGenerator&>(*stream_).clear();
  }
  const auto delay = static_cast<std::int64_t>(std::llround(start_delay_ * server_->mix_rate()));
  voice_ = server_->start_voice(this, stream_, from_frame, delay);
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::stop() {
  if (voice_ == 0) return;
  if (AudioServer* server = server_.get()) server->stop_voice(voice_);
  voice_ = 0;
  if (stream_ && stream_->kind() == AudioStream::Kind::Generator) static_cast<AudioGenerator&>(*stream_).clear();
}

template <class NodeBase>
double BasicSoundPlayer<NodeBase>::playback_position() const {
  if (voice_ == 0 || !server_ || stream_->kind() != AudioStream::Kind::Clip) return 0.0;
  return server_->voice_position(voice_) / static_cast<const AudioClip&>(*stream_).sample_rate();
}

template <class NodeBase>
void BasicSoundPlayer<NodeBase>::voice_finished() {
  voice_ = 0;
  const Ref<Node> self(this);
  finished.emit();
  if (one_shot_ && self) this->queue_free();
}

template class BasicSoundPlayer<Node>;
template class BasicSoundPlayer<Node3D>;

detail::VoiceGains SoundPlayer::voice_gains() const {
  const float g = db_to_linear(volume_db());
  return {Vec2(g), false};
}

void SoundPlayer3D::set_unit_size(float metres) {
  if (std::isfinite(metres) && metres > 0.0f) unit_size_ = metres;
}

void SoundPlayer3D::set_max_db(float db) {
  if (!std::isnan(db)) max_db_ = db;
}

void SoundPlayer3D::set_max_distance(float metres) {
  if (std::isfinite(metres) && metres >= 0.0f) max_distance_ = metres;
}

Transform3D SoundPlayer3D::listener_transform() const {
  for (Viewport* v = Viewport::of(this); v; v = v->parent_viewport())
    if (Camera* camera = v->camera()) return camera->global_transform().orthonormalized();
  return Transform3D();
}

detail::VoiceGains SoundPlayer3D::voice_gains() const {
  const Vec3 local = listener_transform().affine_inverse() * global_position();
  const float distance = length(local);
  if (max_distance_ > 0.0f && distance > max_distance_) return {Vec2(0.0f), true};
  // Closer than a millimetre counts as a millimetre: the cap decides there.
  const float level = std::min(volume_db() + 20.0f * std::log10(unit_size_ / std::max(distance, 1e-3f)), max_db_);
  const float gain = db_to_linear(level);
  // Constant-power pan by the sideways part of the direction.
  const float side = distance > 1e-6f ? std::clamp(local.x / distance, -1.0f, 1.0f) : 0.0f;
  const float angle = (side + 1.0f) * kPiF / 4.0f;
  return {Vec2(std::cos(angle), std::sin(angle)) * gain, true};
}

}  // namespace orv
