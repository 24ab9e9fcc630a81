/*
 * Plays animations from named libraries onto the nodes below a root, with crossfades between them.
 * A call to play picks the current animation, and advance moves its time, moves the fading ones,
 * and writes the result to the nodes. With nothing fading the samples are written directly;
 * otherwise they are first mixed per target by weight. The current animation has no stored weight:
 * it takes what the fading ones leave of 1. Times are stored wrapped into a loop period and folded
 * for ping-pong only when sampled. Targets that cannot be found are skipped silently.
 */
#include "engine/scene/animation_player.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "engine/scene/mesh_instance.h"
#include "engine/scene/skeleton3d.h"

namespace orv {

namespace {

constexpr std::string_view kBlendShapes = "blend_shapes/";
constexpr std::string_view kMetadata = "metadata/";

// Splits "library/animation"; a name without "/" is in the default library.
std::pair<std::string_view, std::string_view> split(std::string_view name) {
  // "ui/open" gives "ui" and "open", and "open" gives an empty library name. The views point into
  // the argument, so it must outlive them.
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

// With a bone name the node must be a Skeleton3D that has that bone, otherwise any Node3D will do;
// anything else is left untouched. The std::get calls depend on insert_key having admitted only
// the kind that belongs to the track type.
void write_transform_part(Node* node, const std::string& bone, TrackType type, const AnimValue& v) {
  if (!bone.empty()) {
    auto* s = dynamic_cast<Skeleton3D*>(node);
    const int b = s ? s->find_bone(bone) : -1;
    if (b < 0) return;
    if (type == TrackType::Position3D) s->set_bone_pose_position(b, std::get<Vec3>(v));
    else if (type == TrackType::Rotation3D) s->set_bone_pose_rotation(b, std::get<Quat>(v));
    else s->set_bone_pose_scale(b, std::get<Vec3>(v));
    return;
  }
  auto* n = dynamic_cast<Node3D*>(node);
  if (!n) return;
  if (type == TrackType::Position3D) n->set_position(std::get<Vec3>(v));
  else if (type == TrackType::Rotation3D) n->set_quaternion(std::get<Quat>(v));
  else n->set_scale(std::get<Vec3>(v));
}

// Value tracks may hold any kind, so the property and the kind must match before something is
// written; a float aimed at "position", for example, does nothing.
void write_property(Node* node, std::string_view property, const AnimValue& v) {
  if (property.starts_with(kMetadata)) {
    const std::string_view key = property.substr(kMetadata.size());
    // Floats are widened to double for the metadata, and bools are stored as they are. Vectors,
    // rotations and colors are not written as metadata.
    if (const float* f = std::get_if<float>(&v)) node->set_meta(key, double(*f));
    else if (const bool* b = std::get_if<bool>(&v)) node->set_meta(key, *b);
    return;
  }
  if (property.starts_with(kBlendShapes)) {
    auto* mi = dynamic_cast<MeshInstance*>(node);
    const float* f = std::get_if<float>(&v);
    // A shape the mesh lacks is skipped, like any missing target.
    if (mi && f) (void)mi->set_blend_shape_value(property.substr(kBlendShapes.size()), *f);
    return;
  }
  auto* n = dynamic_cast<Node3D*>(node);
  if (!n) return;
  const Vec3* v3 = std::get_if<Vec3>(&v);
  if (property == "position" && v3) n->set_position(*v3);
  else if (property == "rotation" && v3) n->set_rotation(*v3);
  else if (property == "scale" && v3) n->set_scale(*v3);
  else if (const Quat* q = std::get_if<Quat>(&v); property == "quaternion" && q) n->set_quaternion(*q);
  else if (const bool* b = std::get_if<bool>(&v); property == "visible" && b) n->set_visible(*b);
}

void write_track(Node* node, TrackType type, const std::string& sub, const AnimValue& v) {
  switch (type) {
    case TrackType::Position3D:
    case TrackType::Rotation3D:
    case TrackType::Scale3D: write_transform_part(node, sub, type, v); break;
    case TrackType::BlendShape:
      // A shape the mesh lacks is skipped, like any missing target.
      if (auto* mi = dynamic_cast<MeshInstance*>(node)) (void)mi->set_blend_shape_value(sub, std::get<float>(v));
      break;
    case TrackType::Value: write_property(node, sub, v); break;
  }
}

// One target's value in a crossfade, mixed so far from `total` weight.
struct Mixed {
  AnimValue value;
  double total;
  double heaviest;
};

// Mixes `v` of weight `w` in: a running weighted mean (spherical for
// rotations), so the order the animations come in does not matter for the
// mean; a switch takes the value of the heaviest.
void mix_in(Mixed& m, const AnimValue& v, double w) {
  // The skipped value adds no weight either, so the mean stays that of the accepted values.
  if (m.value.index() != v.index()) return;  // a target animated with two kinds: the first kind wins
  const double total = m.total + w;
  // The newcomer's share of the weight so far. A value of 4 with total 0.25, mixed with 8 at
  // weight 0.75, gives t = 0.75 and a result of 7, the same as (4 * 0.25 + 8 * 0.75) / 1. The
  // caller passes only positive weights, so the total is never zero.
  const float t = float(w / total);
  if (auto* f = std::get_if<float>(&m.value)) *f += (std::get<float>(v) - *f) * t;
  else if (auto* q = std::get_if<Quat>(&m.value)) *q = q->slerp(std::get<Quat>(v), t);
  else if (auto* p = std::get_if<Vec3>(&m.value)) *p += (std::get<Vec3>(v) - *p) * t;
  else if (auto* c = std::get_if<Color>(&m.value)) *c = c->lerp(std::get<Color>(v), t);
  else if (w > m.heaviest) m.value = v;
  m.total = total;
  m.heaviest = std::max(m.heaviest, w);
}

// Brings a raw time into the animation's range: [0, length] without a loop,
// [0, length) for a loop, [0, 2 length) for ping-pong (folded when sampled).
double wrap_time(const Animation& animation, double time) {
  const double length = animation.length();
  // A ping-pong period covers the way there and back, so a length of 2 repeats every 4 seconds.
  const double period = animation.loop_mode() == LoopMode::PingPong ? 2.0 * length : length;
  // A looping animation of length 0 also ends here, because fmod by zero would give NaN.
  if (animation.loop_mode() == LoopMode::None || period <= 0.0) return std::clamp(time, 0.0, length);
  double t = std::fmod(time, period);
  // fmod keeps the sign of the time, which goes negative in backward play or seeking: -0.25 in a
  // period of 2 becomes 1.75.
  return t < 0.0 ? t + period : t;
}

}  // namespace

AnimationPlayer::AnimationPlayer(std::string name) : Node(std::move(name)) {}

// ---- Libraries ---------------------------------------------------------------

Error AnimationPlayer::add_animation_library(std::string name, std::shared_ptr<AnimationLibrary> library) {
  // A name already in use is refused, unlike in AnimationLibrary, where adding replaces.
  if (!library || name.find('/') != std::string::npos || has_animation_library(name)) return Error::InvalidParameter;
  libraries_.emplace_back(std::move(name), std::move(library));
  // Sorting keeps animation_library_list and animation_list in library name order, whatever order
  // the libraries were added in.
  std::sort(libraries_.begin(), libraries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return Error::Ok;
}

void AnimationPlayer::remove_animation_library(std::string_view name) {
  auto it = std::find_if(libraries_.begin(), libraries_.end(), [&](const auto& l) { return l.first == name; });
  if (it == libraries_.end()) return;
  libraries_.erase(it);
  // Fading entries hold their own reference to the animation and would go on playing after the
  // library is gone. The current animation then takes over the weight they had.
  std::erase_if(fading_, [&](const Fading& f) { return split(f.name).first == name; });
  // An empty current_ would split into an empty library name and match the default library, hence
  // the first test.
  if (!current_.empty() && split(current_).first == name) {
    stop();
    // stop() keeps the current animation so that it can be played again, so it has to be forgotten
    // here as well; otherwise play("") would still start it.
    current_.clear();
    current_anim_.reset();
  }
}

bool AnimationPlayer::has_animation_library(std::string_view name) const { return animation_library(name) != nullptr; }

std::shared_ptr<AnimationLibrary> AnimationPlayer::animation_library(std::string_view name) const {
  for (const auto& [n, lib] : libraries_)
    if (n == name) return lib;
  return nullptr;
}

std::vector<std::string> AnimationPlayer::animation_library_list() const {
  std::vector<std::string> out;
  for (const auto& l : libraries_) out.push_back(l.first);
  return out;
}

bool AnimationPlayer::has_animation(std::string_view name) const { return animation(name) != nullptr; }

std::shared_ptr<Animation> AnimationPlayer::animation(std::string_view name) const {
  const auto [lib, anim] = split(name);
  const auto library = animation_library(lib);
  return library ? library->animation(anim) : nullptr;
}

std::vector<std::string> AnimationPlayer::animation_list() const {
  std::vector<std::string> out;
  // Names come out in the form that animation() accepts, with no slash for the default library.
  for (const auto& [lib, library] : libraries_)
    for (const std::string& anim : library->animation_names()) out.push_back(lib.empty() ? anim : lib + "/" + anim);
  return out;
}

// ---- Playback ------------------------------------------------------------------

void AnimationPlayer::set_speed_scale(float speed) { speed_ = std::isfinite(speed) ? speed : 1.0f; }

// An empty name or the current one continues with the animation already held, without a library
// lookup. Any other name is a hard cut that drops running fades. No node is written here; that
// happens at the next advance or seek.
Error AnimationPlayer::play(std::string_view name) {
  if (name.empty() || name == current_) {
    if (!current_anim_) return Error::InvalidParameter;
    // Only a stopped or finished animation rewinds; a paused one goes on from time_, and its fades
    // go on with it. Backward play starts at the end, so a length of 2 at speed -1 starts at 2.
    if (!playing_ && !paused_) time_ = speed_ < 0.0f ? current_anim_->length() : 0.0;
  } else {
    std::shared_ptr<Animation> anim = animation(name);
    if (!anim) return Error::InvalidParameter;
    current_ = std::string(name);
    current_anim_ = std::move(anim);
    time_ = speed_ < 0.0f ? current_anim_->length() : 0.0;
    fading_.clear();
  }
  playing_ = true;
  paused_ = false;
  // Emitted last, so a handler sees the new state and may itself call play or stop.
  animation_started.emit(current_);
  return Error::Ok;
}

// Fades only when something is playing; from a paused or stopped state, or with an unusable blend
// time, it is the plain cut.
Error AnimationPlayer::play(std::string_view name, double blend_seconds) {
  const bool sounding = playing_ && current_anim_;
  if (!sounding || !std::isfinite(blend_seconds) || blend_seconds <= 0.0) return play(name);
  if (name.empty() || name == current_) return Error::Ok;  // keeps playing as it was
  std::shared_ptr<Animation> anim = animation(name);
  if (!anim) return Error::InvalidParameter;
  // Every animation that sounds now fades from where it has got to.
  for (Fading& f : fading_) {
    f.start_weight = f.weight();
    f.blend = blend_seconds;
    f.elapsed = 0.0;
  }
  // The outgoing animation joins the fades with the weight they leave it: if they add up to 0.25,
  // it enters with 0.75. This must come before current_ and time_ are replaced below.
  fading_.push_back(Fading{current_, current_anim_, time_, current_weight(), blend_seconds, 0.0});
  // An animation with no weight at this moment has nothing to fade from, so it is not carried
  // along.
  std::erase_if(fading_, [](const Fading& f) { return f.start_weight <= 0.0; });
  current_ = std::string(name);
  current_anim_ = std::move(anim);
  time_ = speed_ < 0.0f ? current_anim_->length() : 0.0;
  animation_started.emit(current_);
  return Error::Ok;
}

double AnimationPlayer::current_weight() const {
  double faded = 0.0;
  for (const Fading& f : fading_) faded += f.weight();
  // Clamped at 0 in case the fading weights add up to slightly more than 1.
  return std::max(0.0, 1.0 - faded);
}

double AnimationPlayer::blend_weight(std::string_view name) const {
  double w = 0.0;
  // Sums over all entries because one name can occur several times: going from A to B and back to
  // A leaves A both fading and current.
  for (const Fading& f : fading_)
    if (f.name == name) w += f.weight();
  if (current_anim_ && (playing_ || paused_) && name == current_) w += current_weight();
  return w;
}

// Keeps the time and the fades, which is what allows play to resume in the middle of a crossfade.
void AnimationPlayer::pause() {
  if (!playing_) return;
  playing_ = false;
  paused_ = true;
}

// Nodes keep the pose last written. The current animation stays selected, so play with an empty
// name starts it again.
void AnimationPlayer::stop() {
  playing_ = false;
  paused_ = false;
  time_ = 0.0;
  fading_.clear();
}

double AnimationPlayer::current_animation_position() const {
  return current_anim_ ? position_in(*current_anim_, time_) : 0.0;
}

double AnimationPlayer::current_animation_length() const { return current_anim_ ? current_anim_->length() : 0.0; }

double AnimationPlayer::position_in(const Animation& animation, double time) const {
  const double length = animation.length();
  if (animation.loop_mode() != LoopMode::PingPong || time <= length) return time;
  // The second half of the period runs backward: with a length of 2, time 3 is position 1.
  return 2.0 * length - time;
}

// Works while paused or stopped too, and does not move fades along. Without `update` the nodes
// change only at the next write.
void AnimationPlayer::seek(double seconds, bool update) {
  if (!current_anim_ || !std::isfinite(seconds)) return;
  time_ = wrap_time(*current_anim_, seconds);
  if (update && active_) write_current();
}

void AnimationPlayer::advance(double delta) {
  if (!active_ || !playing_ || !current_anim_ || !std::isfinite(delta)) return;
  // Held, so a handler that plays another animation cannot free this one.
  const std::shared_ptr<Animation> anim = current_anim_;
  advance_fading(delta);
  const double raw = time_ + delta * double(speed_);
  bool finished = false;
  if (anim->loop_mode() == LoopMode::None) {
    // Decided from the raw time, before wrapping clamps it. With length 2, time 1.9 and a step of
    // 0.25, raw is 2.15, so it finishes, and time_ becomes 2.
    finished = speed_ >= 0.0f ? raw >= anim->length() : raw <= 0.0;
  }
  time_ = wrap_time(*anim, raw);
  const std::string name = current_;
  // Written before the finish is handled, so the end pose always reaches the nodes.
  write_current();
  if (!finished) return;
  // Playback is ended before the signal, so a handler that calls play starts a new run that
  // nothing here undoes. The signal carries the copied name because such a call changes current_.
  playing_ = false;
  fading_.clear();
  animation_finished.emit(name);
}

void AnimationPlayer::advance_fading(double delta) {
  // Fades run in scaled time like the animations: a blend of 0.5 at speed 2 is over after 0.25
  // seconds, and speed 0 freezes it. The absolute value lets fades progress in backward play too.
  const double step = delta * double(speed_);
  for (Fading& f : fading_) {
    f.elapsed += std::abs(step);
    // Each fading animation wraps by its own loop mode, so one without a loop holds its end pose
    // while it fades out.
    f.time = wrap_time(*f.animation, f.time + step);
  }
  std::erase_if(fading_, [](const Fading& f) { return f.elapsed >= f.blend; });
}

// Needs a current animation; seek and advance check for it first.
void AnimationPlayer::write_current() {
  if (fading_.empty()) apply(*current_anim_, position_in(*current_anim_, time_));
  else apply_mix();
}

void AnimationPlayer::_process(double delta) {
  // In any other mode the frame callback leaves time alone, and it moves only through calls to
  // advance.
  if (mode_ == AnimationCallbackMode::Process) advance(delta);
}

Node* AnimationPlayer::track_root() const {
  // Without a root path the player itself is the root. The cast is needed because this const
  // method hands out a node that will be written to.
  return root_node_.empty() ? const_cast<AnimationPlayer*>(this) : get_node(root_node_);
}

void AnimationPlayer::apply(const Animation& animation, double position) {
  Node* root = track_root();
  if (!root) return;
  for (int i = 0; i < animation.track_count(); ++i) {
    const std::string& path = animation.track_node_path(i);
    // Paths are looked up at every write, so nodes may be added, removed or renamed between
    // frames.
    Node* node = path.empty() ? root : root->get_node(path);
    if (!node) continue;
    write_track(node, animation.track_type(i), animation.track_subname(i), animation.sample(i, position));
  }
}

void AnimationPlayer::apply_mix() {
  Node* root = track_root();
  if (!root) return;
  using Target = std::tuple<Node*, TrackType, std::string>;
  // Tracks share a mix only when node, track type and subname all agree. A Position3D track and a
  // value track on "position" are separate targets, and the one met later is written last.
  std::map<Target, Mixed> mix;
  // The map sorts by node address, which differs between runs, so the write order is kept
  // separately. Map iterators stay valid while further targets are inserted.
  std::vector<std::map<Target, Mixed>::iterator> order;  // written in the order first met
  auto take = [&](const Animation& animation, double time, double weight) {
    if (weight <= 0.0) return;
    const double position = position_in(animation, time);
    for (int i = 0; i < animation.track_count(); ++i) {
      const std::string& path = animation.track_node_path(i);
      Node* node = path.empty() ? root : root->get_node(path);
      if (!node) continue;
      const AnimValue v = animation.sample(i, position);
      // The first value goes in whole along with its weight. A target that only one animation
      // drives therefore gets that animation's full value, not one scaled down by the fade.
      auto [it, fresh] = mix.try_emplace(Target{node, animation.track_type(i), animation.track_subname(i)},
                                         Mixed{v, weight, weight});
      if (fresh) order.push_back(it);
      else mix_in(it->second, v, weight);
    }
  };
  // Fading animations come before the current one, so they decide the value kind of a shared
  // target and win ties between bools.
  for (const Fading& f : fading_) take(*f.animation, f.time, f.weight());
  take(*current_anim_, time_, current_weight());
  for (const auto& it : order) {
    const auto& [node, type, sub] = it->first;
    write_track(node, type, sub, it->second.value);
  }
}

std::unique_ptr<Node> AnimationPlayer::_copy(DuplicateContext& copies) const {
  auto copy = std::make_unique<AnimationPlayer>(name());
  copy_into(*copy, copies);
  return copy;
}

// The libraries are shared with the copy, not duplicated, so an edit to an animation shows in both
// players. Playback state is left out, so the copy starts with nothing playing.
void AnimationPlayer::copy_into(AnimationPlayer& copy, DuplicateContext& copies) const {
  Node::copy_into(copy, copies);
  copy.libraries_ = libraries_;
  copy.root_node_ = root_node_;
  copy.active_ = active_;
  copy.mode_ = mode_;
  copy.speed_ = speed_;
}

}  // namespace orv
