/*
 * Stores keyframed tracks, samples them at a given time, and groups the resulting animations by
 * name. Each track keeps its key times and values in two parallel vectors, which insert_key holds
 * sorted, equal in length and of one value kind. sample relies on those rules for its binary
 * search and for blending without further checks, and bake rebuilds keys through sample. The
 * index-based readers go through get, so a bad index yields a default instead of an out-of-bounds
 * read. Edits to tracks, keys, length or the set of animations end in changed().
 */
#include "engine/scene/animation.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// A value that leaves its target undisturbed: zero offset, identity rotation, unit scale. A value
// track without keys has no kind to go by, so it reads as the float 0.
AnimValue neutral(TrackType type) {
  switch (type) {
    case TrackType::Position3D: return Vec3(0.0f);
    case TrackType::Rotation3D: return Quat();
    case TrackType::Scale3D: return Vec3(1.0f);
    case TrackType::BlendShape:
    case TrackType::Value: return 0.0f;
  }
  return 0.0f;
}

// Tests the parts of whichever kind is held. A quaternion must also be longer than 1e-6, because
// insert_key normalizes it next and a near-zero length gives no usable direction.
bool finite(const AnimValue& v) {
  return std::visit(
      [](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, float>) return std::isfinite(x);
        else if constexpr (std::is_same_v<T, bool>) return true;
        else if constexpr (std::is_same_v<T, Vec3>) return is_finite(x);
        else if constexpr (std::is_same_v<T, Quat>) return x.is_finite() && x.length() > 1e-6f;
        else return std::isfinite(x.r) && std::isfinite(x.g) && std::isfinite(x.b) && std::isfinite(x.a);
      },
      v);
}

// The kind a track of `type` holds (for value tracks: the kind of its keys).
bool fits(TrackType type, const AnimValue& v, const std::vector<AnimValue>& existing) {
  switch (type) {
    case TrackType::Position3D:
    case TrackType::Scale3D: return std::holds_alternative<Vec3>(v);
    case TrackType::Rotation3D: return std::holds_alternative<Quat>(v);
    case TrackType::BlendShape: return std::holds_alternative<float>(v);
    // The first key of a value track fixes its kind, so after a float key a bool is refused. This
    // is what lets blend and close fetch the second value as the same type as the first.
    case TrackType::Value: return existing.empty() || existing.front().index() == v.index();
  }
  return false;
}

// Both values must hold the same kind, since std::get throws on a mismatch; keys of one track meet
// this through fits. A bool returns `a` whatever t is, so it switches only when the later key
// itself is reached.
AnimValue blend(const AnimValue& a, const AnimValue& b, float t) {
  return std::visit(
      [&](const auto& x) -> AnimValue {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, float>) return x + (y - x) * t;
        else if constexpr (std::is_same_v<T, bool>) return x;
        else if constexpr (std::is_same_v<T, Vec3>) return x + (y - x) * t;
        else if constexpr (std::is_same_v<T, Quat>) return x.slerp(y, t);
        else return x.lerp(y, t);
      },
      a);
}

// Compares per component for vectors and colors and as rotations for quaternions; bools ignore the
// tolerance. Like blend, it needs both values to be of one kind.
bool close(const AnimValue& a, const AnimValue& b, float tol) {
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, float>) return std::abs(x - y) <= tol;
        else if constexpr (std::is_same_v<T, bool>) return x == y;
        else if constexpr (std::is_same_v<T, Vec3>) return is_equal_approx(x, y, tol);
        else if constexpr (std::is_same_v<T, Quat>) return x.same_rotation(y, tol);
        else return std::abs(x.r - y.r) <= tol && std::abs(x.g - y.g) <= tol && std::abs(x.b - y.b) <= tol &&
                    std::abs(x.a - y.a) <= tol;
      },
      a);
}

}  // namespace

const char* track_type_name(TrackType type) {
  switch (type) {
    case TrackType::Position3D: return "position_3d";
    case TrackType::Rotation3D: return "rotation_3d";
    case TrackType::Scale3D: return "scale_3d";
    case TrackType::BlendShape: return "blend_shape";
    case TrackType::Value: return "value";
  }
  return "value";
}

int Animation::add_track(TrackType type, std::string_view path) {
  Track t;
  t.type = type;
  t.path = std::string(path);
  // Splits at the first colon, so "Body:blink" gives node path "Body" and subname "blink", and
  // further colons stay in the subname. Without a colon the count is npos and the whole path
  // becomes the node path.
  const std::size_t colon = path.find(':');
  t.node_path = std::string(path.substr(0, colon));
  if (colon != std::string_view::npos) t.subname = std::string(path.substr(colon + 1));
  // Both spellings of the root end up as an empty node path, which the player tests for. `path`
  // keeps the spelling it was given, so find_track still tells ".:x" from ":x".
  if (t.node_path == ".") t.node_path.clear();
  // Rejected before the push, so a failed call leaves the tracks and their indices as they were.
  if ((type == TrackType::BlendShape || type == TrackType::Value) && t.subname.empty()) return -1;
  tracks_.push_back(std::move(t));
  changed();
  return track_count() - 1;
}

// Tracks after the removed one move down by one index, so indices held by a caller must be
// adjusted. An unknown index is ignored and does not report a change.
void Animation::remove_track(int track) {
  if (!get(track)) return;
  tracks_.erase(tracks_.begin() + track);
  changed();
}

int Animation::find_track(std::string_view path, TrackType type) const {
  for (int i = 0; i < track_count(); ++i)
    if (tracks_[std::size_t(i)].type == type && tracks_[std::size_t(i)].path == path) return i;
  return -1;
}

// The shared bounds check for track indices. The pointer goes into tracks_, so it must not be kept
// across adding or removing tracks.
const Animation::Track* Animation::get(int track) const {
  return track >= 0 && track < track_count() ? &tracks_[std::size_t(track)] : nullptr;
}

TrackType Animation::track_type(int track) const {
  const Track* t = get(track);
  return t ? t->type : TrackType::Value;
}

const std::string& Animation::track_path(int track) const {
  // The function returns a reference, so the empty result needs a string that outlives the call.
  static const std::string none;
  const Track* t = get(track);
  return t ? t->path : none;
}

const std::string& Animation::track_node_path(int track) const {
  static const std::string none;
  const Track* t = get(track);
  return t ? t->node_path : none;
}

const std::string& Animation::track_subname(int track) const {
  static const std::string none;
  const Track* t = get(track);
  return t ? t->subname : none;
}

TrackInterpolation Animation::track_interpolation(int track) const {
  const Track* t = get(track);
  return t ? t->interpolation : TrackInterpolation::Linear;
}

void Animation::set_track_interpolation(int track, TrackInterpolation interpolation) {
  if (!get(track)) return;
  tracks_[std::size_t(track)].interpolation = interpolation;
  changed();
}

int Animation::track_key_count(int track) const {
  const Track* t = get(track);
  return t ? static_cast<int>(t->times.size()) : 0;
}

double Animation::track_key_time(int track, int key) const {
  const Track* t = get(track);
  return t && key >= 0 && std::size_t(key) < t->times.size() ? t->times[std::size_t(key)] : 0.0;
}

AnimValue Animation::track_key_value(int track, int key) const {
  const Track* t = get(track);
  if (!t) return 0.0f;
  // A bad key on a valid track gives that track type's neutral value, so a scale track answers
  // with 1 rather than 0; only a bad track falls back to a plain float.
  return key >= 0 && std::size_t(key) < t->values.size() ? t->values[std::size_t(key)] : neutral(t->type);
}

Error Animation::insert_key(int track, double time, const AnimValue& value) {
  if (!get(track) || !std::isfinite(time) || time < 0.0) return Error::InvalidParameter;
  Track& t = tracks_[std::size_t(track)];
  // The kind is checked against the existing keys before anything is stored, so a refused key
  // changes nothing.
  if (!fits(t.type, value, t.values) || !finite(value)) return Error::InvalidParameter;
  AnimValue v = value;
  // Stored rotations are unit length, which slerp in blend expects.
  if (auto* q = std::get_if<Quat>(&v)) *q = q->normalized();
  // Finds the first key not earlier than `time`, which is either the key to replace or the place
  // to insert. With keys at 0, 1 and 2, a time of 1.5 gives index 2, while a time of 1 replaces
  // index 1. Only an exactly equal time counts as the same key.
  const auto at = std::lower_bound(t.times.begin(), t.times.end(), time);
  const std::size_t i = std::size_t(at - t.times.begin());
  if (at != t.times.end() && *at == time) {
    t.values[i] = v;
  } else {
    // Both vectors get the new entry at the same index; sample reads them side by side.
    t.times.insert(at, time);
    t.values.insert(t.values.begin() + std::ptrdiff_t(i), v);
  }
  changed();
  return Error::Ok;
}

AnimValue Animation::sample(int track, double time) const {
  const Track* t = get(track);
  if (!t) return 0.0f;
  if (t->times.empty()) return neutral(t->type);
  // Finds the first key strictly later than `time`, so a time exactly on a key makes that key the
  // lower neighbor. The two early returns then guarantee that a key exists on both sides.
  const auto after = std::upper_bound(t->times.begin(), t->times.end(), time);
  if (after == t->times.begin()) return t->values.front();
  if (after == t->times.end()) return t->values.back();
  const std::size_t hi = std::size_t(after - t->times.begin()), lo = hi - 1;
  if (t->interpolation == TrackInterpolation::Nearest) return t->values[lo];
  const double span = t->times[hi] - t->times[lo];
  // The fraction of the way between the neighbors: keys at 1 and 3 sampled at 1.5 give 0.5 / 2 =
  // 0.25. The subtraction is done in double and only the small ratio is narrowed to float.
  const float f = span > 0.0 ? float((time - t->times[lo]) / span) : 0.0f;
  return blend(t->values[lo], t->values[hi], f);
}

void Animation::set_length(double seconds) {
  // Negative and non-finite lengths become 0, so the player can clamp to [0, length] without an
  // inverted range. Keys past the new length are kept.
  length_ = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
  changed();
}

Error Animation::bake(double fps) {
  if (!std::isfinite(fps) || fps <= 0.0) return Error::InvalidParameter;
  // Bounds the loop below before any memory is taken; a product that overflows to infinity is
  // refused here too.
  if (length_ * fps > double(kMaxBakedFrames)) return Error::InvalidParameter;
  // Frame times as k / fps, so long clips gather no rounding drift; the
  // length itself closes the range when it falls between two frames.
  const double frames = std::floor(length_ * fps + 1e-6);
  std::vector<double> times;
  for (double k = 0.0; k <= frames; k += 1.0) times.push_back(k / fps);
  if (length_ - times.back() > 1e-6) times.push_back(length_);
  for (int i = 0; i < track_count(); ++i) {
    Track& t = tracks_[std::size_t(i)];
    if (t.times.empty()) continue;
    std::vector<AnimValue> values;
    values.reserve(times.size());
    // sample reads this track's old keys, so the new times and values may replace them only after
    // the loop has finished.
    for (double at : times) values.push_back(sample(i, at));
    t.times = times;
    t.values = std::move(values);
  }
  changed();
  return Error::Ok;
}

// Compares each key with the first rather than with its neighbor, so a slow drift made of small
// steps still counts as movement.
bool Animation::is_constant(const Track& t, float tolerance) {
  for (const AnimValue& v : t.values)
    if (!close(v, t.values.front(), tolerance)) return false;
  return true;
}

int Animation::remove_constant_tracks(float tolerance) {
  const std::size_t before = tracks_.size();
  std::erase_if(tracks_, [&](const Track& t) { return t.values.empty() || is_constant(t, tolerance); });
  if (tracks_.size() != before) changed();
  return static_cast<int>(before - tracks_.size());
}

Error AnimationLibrary::add_animation(std::string name, std::shared_ptr<Animation> animation) {
  // A slash would make the name unreachable through a player, which splits qualified names at the
  // first one.
  if (!animation || name.empty() || name.find('/') != std::string::npos) return Error::InvalidParameter;
  // Replacing drops only the library's own reference; a player that holds the former animation as
  // its current one keeps it alive and goes on playing it.
  animations_.insert_or_assign(std::move(name), std::move(animation));
  changed();
  return Error::Ok;
}

void AnimationLibrary::remove_animation(std::string_view name) {
  if (auto it = animations_.find(name); it != animations_.end()) {
    animations_.erase(it);
    changed();
  }
}

bool AnimationLibrary::has_animation(std::string_view name) const { return animations_.find(name) != animations_.end(); }

std::shared_ptr<Animation> AnimationLibrary::animation(std::string_view name) const {
  auto it = animations_.find(name);
  return it == animations_.end() ? nullptr : it->second;
}

std::vector<std::string> AnimationLibrary::animation_names() const {
  std::vector<std::string> out;
  for (const auto& [name, anim] : animations_) out.push_back(name);
  return out;
}

void AnimationLibrary::set_meta(std::string_view key, Record value) { meta_[std::string(key)] = std::move(value); }

Record AnimationLibrary::get_meta(std::string_view key, const Record& fallback) const {
  const Record* v = rec::find(meta_, key);
  return v ? *v : fallback;
}

bool AnimationLibrary::has_meta(std::string_view key) const { return rec::has(meta_, key); }

void AnimationLibrary::remove_meta(std::string_view key) { meta_.erase(std::string(key)); }

}  // namespace orv
