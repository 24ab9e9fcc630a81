#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/rng.h"
#include "engine/scene/node3d.h"
#include "engine/scene/skeleton3d.h"
#include "shell/showcase/creative_studio/arkit_track.h"
#include "shell/showcase/waterfall/figure_behaviour.h"

namespace orv {
class Animation;
class AnimationPlayer;
class Camera;
class MeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

class GlyphLoom;

// The code-rain hologram figure: a rigged avatar imported at run time and
// drawn entirely by code-rain shaders, with the glyph loom skinned onto its
// surface. It stands, or sits when a seated motion library came with it and
// gestures with its left arm while it talks; it plays its clips live (by
// speaking state) or on a fixed timeline, freezes in a gust while it melts,
// and performs its face, gaze and small involuntary motions in the same
// per-frame step. The guide creates it under its body node (the figure's
// frame is the body's: origin at the feet standing, on the seat top seated,
// facing +z with +x its left), builds it once and ticks it every frame.
class WaterfallFigure : public Node3D {
 public:
  static constexpr float MODEL_SCALE = 0.878f;
  static constexpr float DEFAULT_SEAT_CONTACT_Y = 0.44f;
  static constexpr int MAX_BONES = 64;
  static constexpr std::uint64_t SEED = 42197;
  static constexpr double NOD_SECONDS = FigureBehaviour::NOD_SECONDS;
  static constexpr double GLANCE_SHARE = 0.6;
  // In the fixed timeline the body crossfades from the first talking clip
  // to the second at BLEND_START over BLEND_SECONDS.
  static constexpr double BLEND_START = 3.62;
  static constexpr double BLEND_SECONDS = 0.64;
  // Where the seated gesture starts in its clip.
  static constexpr double GESTURE_IN = 16.0 / 30.0;
  static constexpr const char* CORE_SHADER = "showcase/waterfall/core";
  static constexpr const char* LID_SHADER = "showcase/waterfall/lids";
  static constexpr const char* GLYPH_SHEET = "showcase/matrix_katakana_atlas.png";

  enum class Shading { Face, Core, Lids };
  struct PartRule {
    std::string_view mesh;
    int part;
    Shading shading;
    int priority;  // render priority
  };
  // The part number, shader and render priority of each mesh piece by its
  // node's name; any other name is an outfit piece (part number 1, the core shader, priority 0).
  static constexpr std::array<PartRule, 11> PARTS = {{{"Head_Mesh", 0, Shading::Face, 1},
                                                      {"avaturn_look_0", 1, Shading::Core, 0},
                                                      {"avaturn_hair_0", 2, Shading::Core, 0},
                                                      {"avaturn_hair_1", 2, Shading::Core, 0},
                                                      {"Body_Mesh", 3, Shading::Core, 0},
                                                      {"Eye_Mesh", 4, Shading::Core, 2},
                                                      {"Eyelash_Mesh", 5, Shading::Lids, 4},
                                                      {"Teeth_Mesh", 6, Shading::Core, 0},
                                                      {"Tongue_Mesh", 7, Shading::Core, 0},
                                                      {"avaturn_shoes_0", 8, Shading::Core, 0},
                                                      {"EyeAO_Mesh", 9, Shading::Lids, 3}}};
  static PartRule part_of(std::string_view mesh);
  // Extra culling margin of every piece (m): the shaders draw past the skin.
  static constexpr float CULL_MARGIN = 1.0f;

  WaterfallFigure() : Node3D("WaterfallFigure") {}

  // Imports the avatar (pictures kept, clips baked at 30 frames a second,
  // constant tracks dropped). False, leaving nothing under the figure and
  // the caller to free it, unless the model has a skeleton of 1 to 64
  // bones, an animation player with "standing_idle", "talking_01" and
  // "talking_04", and a bone "Head". `face` is the guide's code material
  // for "Head_Mesh", whose shader the other core pieces share; the track
  // file, when it exists and holds an object, is the default face track;
  // the seated library, when it holds "seated_idle" and "seated_talk", lets
  // the figure sit.
  // With `weave_later` the glyph loom, the dress and the face track wait
  // for `finish_build` (a build spread over frames); the figure is the same.
  bool build(const std::string& path, const std::string& track, const std::shared_ptr<ShaderMaterial>& face,
             const std::string& seated_library_path = "", bool weave_later = false);
  void finish_build();
  bool build_pending() const { return pending_.has_value(); }

  Skeleton3D* rig = nullptr;
  GlyphLoom* loom = nullptr;
  bool seated = false;
  bool has_seated_clips = false;
  // Height of the seat contact above the model's origin in the seated pose (m).
  float seat_contact_y = DEFAULT_SEAT_CONTACT_Y * MODEL_SCALE;
  float grounding = 0.0f;  // ground-contact strength this frame, 0..1
  std::vector<int> feet;   // "LeftFoot", "RightFoot" (those that exist)
  float melt = 0.0f;       // written by the guide while dissolving without the stream
  int _head = -1;
  // The requested glance's world point; Fun Mode carries it when it moves the guide.
  std::optional<Vec3>& _glance_world = behaviour_.glance_point;

  // Seated only with seated clips; the model is lowered by seat_contact_y
  // and the next step jumps to the clip position.
  void set_seated(bool enable);
  // The line's track; an empty one (or none) brings back the default track.
  void set_arkit_track(const std::optional<ArkitTrack>& track);
  // Per spoken line; the gesture restarts when it has faded out.
  void begin_gesture(bool giving);
  // A nod of 0.72 s; strength clamped to 0.3..1.5.
  void trigger_nod(float strength = 1.0f);
  // For max(duration, 0.1) s the head and eyes turn toward the point; a
  // blink starts when none runs.
  void glance_toward(const Vec3& world_point, double duration = 1.15);
  void reset();
  // The left index fingertip when seated and present, else the figure-frame
  // point (0, 0.82, 0.12), in world space.
  Vec3 stream_origin() const;
  // One frame: clock t (s), the face track's position (-1: no line), the
  // viewer (may be null), the stream's travel 0..1 and end point (world),
  // the jaw opening without a covering track frame, and the mode: live
  // (conversational) or the fixed timeline.
  void tick(double t, double sample_time, const Camera* camera, float travel, const Vec3& destination, float fallback,
            bool is_speaking = false, bool live_mode = false);

  // (yaw, pitch) toward a direction in a figure's frame: yaw = atan2(x, z)
  // clamped to +-55 degrees (positive toward the figure's left), pitch =
  // -(atan2(y, horizontal) clamped to -24..25 degrees) (positive looks down).
  static Vec2 look_angles(const Vec3& direction);
  // Turns the bone by Euler angles (x, y, z) stated in the actor's frame,
  // on top of its present pose; nothing for bone -1.
  static void turn_bone(Skeleton3D& skeleton, const Node3D& actor, int bone, const Vec3& angles);

  // Read by the guide and its tests.
  bool glancing() const { return behaviour_.glancing(); }
  Vec3 glance_point() const { return behaviour_.glance_point.value_or(Vec3(0.0f)); }
  double glance_left() const { return behaviour_.glance_left; }
  bool nodding() const { return behaviour_.nod_elapsed >= 0.0; }
  float nod_strength() const { return behaviour_.nod_strength; }
  bool gesture_giving() const { return gesture_giving_; }
  double gesture_mix() const { return gesture_mix_; }
  double gesture_time() const { return gesture_time_; }
  const FigureBehaviour& behaviour() const { return behaviour_; }
  const std::optional<ArkitTrack>& current_track() const { return track_; }
  const std::optional<ArkitTrack>& default_track() const { return default_track_; }
  // The track's weights at this step's sample time, before the face rules.
  const ArkitWeights& face_weights() const { return face_weights_; }
  // What this step put on the blend shapes (face and eye-look weights).
  const ArkitWeights& shape_weights() const { return shape_weights_; }
  float voice() const { return voice_; }
  // The clip time of this step (the gust holds it back while melting).
  double pose_time() const { return pose_time_now_; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& materials() const { return materials_; }
  const std::vector<MeshInstance*>& pieces() const { return pieces_; }
  AnimationPlayer* player() const { return player_; }
  Node3D* model() const { return model_; }
  // World to the stance frame: the figure lowered by seat_contact_y + 0.4 m when seated.
  Transform3D world_to_stance() const;

 private:
  bool load_seated_library(const std::string& path);
  void find_bones();
  void dress(const std::shared_ptr<ShaderMaterial>& face);
  void dress_cloth(MeshInstance& outfit);
  void restore_live_poses();
  void keep_pose(int bone);
  void advance_gust(double t);
  void live_step(double t, bool speaking, const Camera* camera);
  void live_clip(bool speaking, bool jump);
  void seated_gesture(double dt, bool speaking);
  void live_aim(const Camera* camera, double dt, bool jump, bool speaking);
  void fixed_step(double t, const Camera* camera);
  void head_bias(const Camera* camera);
  void face_step(double t, double sample_time, const Camera* camera, float fallback, bool live, double dt);
  void eye_looks(const Camera* camera, bool live, double t, ArkitWeights& out) const;
  void set_uniforms(double t, float travel);

  // What `finish_build` still has to weave and dress with.
  struct Pending {
    std::string track;
    std::shared_ptr<ShaderMaterial> face;
  };
  std::optional<Pending> pending_;
  Node3D* model_ = nullptr;
  AnimationPlayer* player_ = nullptr;
  std::vector<MeshInstance*> pieces_;
  std::vector<std::shared_ptr<ShaderMaterial>> materials_;
  std::vector<MeshInstance*> faces_;
  std::vector<std::string> face_shape_names_;
  std::optional<ArkitTrack> default_track_, track_;
  ArkitWeights face_weights_, shape_weights_;
  float voice_ = 0.0f;
  Rng rng_{SEED};
  FigureBehaviour behaviour_;

  // Clip bookkeeping.
  double pose_time_ = -1.0;  // clip time last applied; -1: the next step jumps
  double live_time_ = -1.0;  // -1: no live step yet
  double pose_time_now_ = 0.0;
  std::string clip_;
  std::map<int, BonePose> live_poses_;

  // Bones (-1 when absent).
  Transform3D head_rest_;
  int spine_ = -1, spine1_ = -1, spine2_ = -1, neck_ = -1, wind_arm_ = -1;
  std::array<int, 2> eyes_{-1, -1};  // left, right

  // Seated gesture.
  std::shared_ptr<Animation> gesture_clip_;
  std::map<int, int> gesture_tracks_;  // bone -> rotation track of the clip
  double gesture_time_ = 0.0;
  double gesture_mix_ = 0.0;
  bool gesture_giving_ = false;
  int left_hand_ = -1, left_forearm_ = -1, left_index3_ = -1;

  // The gust: start (-1: none) and the head yaw kept during it.
  double gust_start_ = -1.0;
  double gust_yaw_ = 0.0;
  bool gust_began_ = false;
};

}  // namespace orv::shell
