#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/record.h"
#include "engine/math/color.h"
#include "engine/math/quat.h"
#include "engine/render/resource.h"

namespace orv {

// What a track writes:
// - Position3D, Rotation3D, Scale3D: a bone's pose (the path's subname names
//   a bone of the Skeleton3D at the node path) or, without a subname, the
//   node's own position, rotation or scale;
// - BlendShape: the weight of the blend shape named by the subname on the
//   MeshInstance at the node path;
// - Value: the property named by the subname (see AnimationPlayer).
enum class TrackType { Position3D, Rotation3D, Scale3D, BlendShape, Value };
// Nearest holds each key's value until the next key.
enum class TrackInterpolation { Nearest, Linear };
enum class LoopMode { None, Linear, PingPong };

// A key's value: Vec3 for positions and scales, Quat for rotations, float for
// blend shapes; a value track holds one kind throughout (bools always step).
using AnimValue = std::variant<float, bool, Vec3, Quat, Color>;

const char* track_type_name(TrackType type);

// Timed keys on tracks addressed by node paths relative to a player's root
// node ("Armature/Skeleton3D:LeftHand", "Body:blink").
class Animation : public Resource {
 public:
  // The new track's index. The path is the node path, then ":" and the
  // subname; an empty node path (or ".") is the root node itself. -1 for a
  // blend shape or value track without a subname.
  int add_track(TrackType type, std::string_view path);
  void remove_track(int track);
  int track_count() const { return static_cast<int>(tracks_.size()); }
  // The first track of that path and type, -1 for none.
  int find_track(std::string_view path, TrackType type) const;

  // Out-of-range tracks read as a Value track with no path and no keys.
  TrackType track_type(int track) const;
  const std::string& track_path(int track) const;
  const std::string& track_node_path(int track) const;
  const std::string& track_subname(int track) const;
  TrackInterpolation track_interpolation(int track) const;
  void set_track_interpolation(int track, TrackInterpolation interpolation);

  int track_key_count(int track) const;
  // 0 and the track kind's neutral value for a key out of range.
  double track_key_time(int track, int key) const;
  AnimValue track_key_value(int track, int key) const;
  // Keeps keys in time order; a key at the same time is replaced.
  // InvalidParameter for an unknown track, a time that is negative or not
  // finite, a value of the wrong kind or with parts that are not finite.
  [[nodiscard]] Error insert_key(int track, double time, const AnimValue& value);
  // The track's value at `time`: before the first key the first, after the
  // last the last; the neutral value without keys.
  AnimValue sample(int track, double time) const;

  double length() const { return length_; }
  void set_length(double seconds);
  LoopMode loop_mode() const { return loop_; }
  void set_loop_mode(LoopMode mode) { loop_ = mode; }

  // Resamples every track with keys at `fps` frames a second from 0 to the
  // length (both included, leading time kept), with the track's own
  // interpolation. InvalidParameter unless fps is finite and positive and
  // the length holds at most kMaxBakedFrames frames.
  static constexpr double kMaxBakedFrames = 1e7;
  [[nodiscard]] Error bake(double fps);
  // Drops tracks without keys and tracks whose keys all hold one value
  // (within `tolerance`); the number dropped.
  int remove_constant_tracks(float tolerance = 1e-5f);

 private:
  struct Track {
    TrackType type = TrackType::Value;
    std::string path, node_path, subname;
    TrackInterpolation interpolation = TrackInterpolation::Linear;
    std::vector<double> times;
    std::vector<AnimValue> values;
  };
  const Track* get(int track) const;
  static bool is_constant(const Track& t, float tolerance);

  std::vector<Track> tracks_;
  double length_ = 0.0;
  LoopMode loop_ = LoopMode::None;
};

// Named animations. Names hold no "/" (the player qualifies them by library).
class AnimationLibrary : public Resource {
 public:
  // Replaces an animation of the same name. InvalidParameter for a null
  // animation or a name that is empty or holds "/".
  [[nodiscard]] Error add_animation(std::string name, std::shared_ptr<Animation> animation);
  void remove_animation(std::string_view name);
  bool has_animation(std::string_view name) const;
  // Null when absent.
  std::shared_ptr<Animation> animation(std::string_view name) const;
  // In name order.
  std::vector<std::string> animation_names() const;
  const std::map<std::string, std::shared_ptr<Animation>, std::less<>>& animations() const { return animations_; }

  // Values carried with the library (what its file measured, such as the
  // seat height of a seated pose), as Records by key.
  void set_meta(std::string_view key, Record value);
  // The fallback when the key is absent.
  Record get_meta(std::string_view key, const Record& fallback = nullptr) const;
  bool has_meta(std::string_view key) const;
  void remove_meta(std::string_view key);
  const Record& meta() const { return meta_; }

 private:
  std::map<std::string, std::shared_ptr<Animation>, std::less<>> animations_;
  Record meta_ = Record::object();
};

}  // namespace orv
