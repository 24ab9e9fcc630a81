#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/arkit_track.h"

namespace orv {
class AnimationPlayer;
class Camera;
class MeshInstance;
class ShaderMaterial;
class Skeleton3D;
}  // namespace orv

namespace orv::shell {

class GlyphLoom;

// The code-rain hologram figure: a motion-captured avatar imported at run
// time and drawn by code-rain shaders, the body the guide prefers. It
// stands, or sits when a seated motion library came with it, plays its
// idle and talking clips, turns its head toward the viewer or a glance
// point, nods, blinks, and moves its face from the line's face track.
//
// What this build offers is what the guide calls: the build, the clips by
// state, head aim, glance, nod, blink, face weights, the stream origin and
// the per-frame uniforms. The fine motion layer (breathing, saccades, the
// gust, the seated arm gestures' offering turn) is not here.
class WaterfallFigure : public Node3D {
 public:
  static constexpr float MODEL_SCALE = 0.878f;
  static constexpr float DEFAULT_SEAT_CONTACT_Y = 0.44f;
  static constexpr int MAX_BONES = 64;
  static constexpr double NOD_SECONDS = 0.72;
  static constexpr double GLANCE_SHARE = 0.6;
  // Where the seated gesture starts in its clip.
  static constexpr double GESTURE_IN = 16.0 / 30.0;
  static constexpr const char* CORE_SHADER = "showcase/waterfall/core";
  static constexpr const char* LID_SHADER = "showcase/waterfall/lids";

  WaterfallFigure() : Node3D("WaterfallFigure") {}

  // Imports the avatar (pictures kept, clips baked at 30 frames a second).
  // False, leaving the caller to free the figure, unless the model has a
  // skeleton of 1 to 64 bones, an animation player with "standing_idle",
  // "talking_01" and "talking_04", and a bone "Head". `face` is the guide's
  // hologram material, given to "Head_Mesh"; the other pieces get their own
  // material of its shader (the eyelash and eye-occlusion pieces the lid
  // shader) and the shades are hidden. The track file, when it exists and
  // holds an object, is the default face track; the seated library, when it
  // holds "seated_idle" and "seated_talk", lets the figure sit.
  bool build(const std::string& path, const std::string& track, const std::shared_ptr<ShaderMaterial>& face,
             const std::string& seated_library_path = "");

  Skeleton3D* rig = nullptr;
  bool seated = false;
  bool has_seated_clips = false;
  float seat_height = 0.0f;  // metres the seated model is lowered
  float melt = 0.0f;         // written by the guide
  float grounding = 0.0f;
  int _head = -1;
  GlyphLoom* loom = nullptr;

  // Seated only with seated clips; restarts the live motion.
  void set_seated(bool enable);
  // A line's track; nothing restores the default one.
  void set_arkit_track(const std::optional<ArkitTrack>& track);
  void begin_gesture(bool giving);
  // A nod of 0.72 s; strength clamped to 0.3..1.5.
  void trigger_nod(float strength = 1.0f);
  // For max(duration, 0.1) s the head aims 60 % of the way from the camera
  // toward the point; a blink starts when none runs.
  void glance_toward(const Vec3& world_point, double duration = 1.15);
  void reset();
  // The left index fingertip when seated and present, else the figure-frame
  // point (0, 0.82, 0.12), in world space.
  Vec3 stream_origin() const;
  // Poses and animates the figure for clock t (see the class comment) and
  // sets its materials' uniforms; samples the face track at `sample_time`:
  // inside the track its weights; outside it, in live mode or without a
  // track, every channel 0 and "jawOpen" at `fallback`.
  void tick(double t, double sample_time, const Camera* camera, float travel, const Vec3& destination, float fallback,
            bool is_speaking = false, bool live_mode = false);

  // (yaw, pitch) toward a direction in a figure's frame: yaw = atan2(x, z)
  // clamped to +-55 degrees, pitch = -(atan2(y, horizontal) clamped to
  // -24..25 degrees).
  static Vec2 look_angles(const Vec3& direction);
  // Turns the bone by Euler angles (x, y, z) stated in the actor's frame,
  // before its local pose rotation; nothing for bone -1.
  static void turn_bone(Skeleton3D& skeleton, const Node3D& actor, int bone, const Vec3& angles);

  // Read by the guide and its tests.
  bool glancing() const { return glance_left_ > 0.0; }
  const Vec3& glance_point() const { return glance_point_; }
  double glance_left() const { return glance_left_; }
  bool nodding() const { return nod_elapsed_ >= 0.0; }
  float nod_strength() const { return nod_strength_; }
  bool gesture_giving() const { return gesture_giving_; }
  bool gesture_running() const { return gesture_running_; }
  const std::optional<ArkitTrack>& current_track() const { return track_; }
  const std::optional<ArkitTrack>& default_track() const { return default_track_; }
  const ArkitWeights& face_weights() const { return face_weights_; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& materials() const { return materials_; }
  AnimationPlayer* player() const { return player_; }

 private:
  bool load_seated_library(const std::string& path);
  void dress(const std::shared_ptr<ShaderMaterial>& face);
  void play_motion(double t, double dt, bool speaking, bool live);
  void aim_head(const Camera* camera, double dt);
  void apply_face(double sample_time, float fallback, bool live, double dt);
  void set_uniforms(double t, float travel);

  Node3D* model_ = nullptr;
  AnimationPlayer* player_ = nullptr;
  std::vector<std::shared_ptr<ShaderMaterial>> materials_;
  std::vector<MeshInstance*> faces_;
  std::optional<ArkitTrack> default_track_, track_;
  ArkitWeights face_weights_;
  std::string clip_;
  double last_t_ = -1.0;
  std::optional<Quat> head_base_;
  Vec3 glance_point_{0.0f};
  double glance_left_ = 0.0;
  double nod_elapsed_ = -1.0;
  float nod_strength_ = 1.0f;
  double blink_elapsed_ = -1.0;
  bool gesture_running_ = false;
  bool gesture_giving_ = false;
};

}  // namespace orv::shell
