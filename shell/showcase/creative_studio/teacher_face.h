#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "shell/showcase/creative_studio/arkit_track.h"

namespace orv {
class MeshInstance;
class Node;
class SceneTree;
class XRFaceModifier3D;
}  // namespace orv

namespace orv::shell {

// The teacher's face: the blend shapes of its model's face meshes driven by
// a recorded face track at the voice's playback time, by an override frame,
// by the XR runtime's live face tracker (through one live-face modifier per
// mesh), or, with none of these, by a procedural face that follows the
// voice level, blinks and lifts the brows as the teacher wakes.
class TeacherFace {
 public:
  static constexpr const char* TRACKER = "/user/face_tracker";

  struct FaceMesh {
    Ref<MeshInstance> mesh;
    std::map<std::string, int, std::less<>> shapes;  // normalised name -> index
  };

  // Installs the file's track when it is an object with both "channels" and
  // "frames"; anything else leaves the previous track.
  bool load_arkit_track(const std::string& path);
  const std::optional<ArkitTrack>& arkit_track() const { return track_; }
  // A frame that replaces the track while it is not empty.
  void set_arkit_frame(const ArkitWeights& weights) { override_ = weights; }
  void clear_arkit_frame() { override_.clear(); }
  const ArkitWeights& arkit_override() const { return override_; }
  // Any override weight other than the two blinks above 0.02.
  bool override_active() const;
  // The track at clip time s; empty without a track.
  ArkitWeights sample(double seconds) const;

  // Forgets every registered mesh (at the start of a model load).
  void clear_shapes() { meshes_.clear(); }
  // Registers a mesh that has blend shapes.
  void register_face_shapes(MeshInstance& mesh);
  const std::vector<FaceMesh>& face_shapes() const { return meshes_; }

  // The runtime's face tracker reports at least one finite weight above 0.001.
  static bool has_live_xr_face(SceneTree& tree);
  // Creates the modifiers the first time a live face is seen (one per
  // registered mesh, named "MuseFaceTracker_<n>", under `owner`) and
  // switches them on or off; they are never freed here.
  void sync_xr_face_modifiers(bool active, Node& owner);
  const std::vector<std::pair<Ref<XRFaceModifier3D>, Ref<MeshInstance>>>& face_modifiers() const {
    return modifiers_;
  }

  // The per-frame update: v the voice level, s the playback time (-1 while
  // the voice is stopped), w how awake the teacher is (0..1), t its clock.
  void update(float v, double s, double w, double t, Node& owner);

  // The gain a normalised channel name is applied with.
  static float gain(const std::string& normalised);

 private:
  void apply_weights(FaceMesh& face, const ArkitWeights& weights, float blink, float brow) const;
  void apply_procedural(FaceMesh& face, float syllable, double w, double t, float blink, float brow) const;

  std::optional<ArkitTrack> track_;
  ArkitWeights override_;
  std::vector<FaceMesh> meshes_;
  std::vector<std::pair<Ref<XRFaceModifier3D>, Ref<MeshInstance>>> modifiers_;
};

}  // namespace orv::shell
