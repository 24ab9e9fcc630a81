#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "engine/core/object.h"
#include "engine/render/shader_value.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/teacher_face.h"
#include "shell/showcase/creative_studio/teacher_pose.h"

namespace orv {
class Light;
class Mesh;
class MeshInstance;
class Shader;
class ShaderMaterial;
class SoundPlayer3D;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class PortalGate;

// The alabaster teacher of the studies behind the portal: a life-size
// statue by the study table that points its right index finger at the
// lesson's subject, turns its head toward it, comes alive while its voice
// plays and moves its face from a recorded face track or the live face
// tracker. A rigged model imported at run time dressed in three shaders
// (stone, hair, silk), or, when none loads, a figure of primitive stone
// shapes. Three lights travel with it; every material it makes is clipped
// by the study's portal gate. Lengths in the teacher frame (origin at the
// feet, +y up, +z its front, +x its left).
class CobaltTeacher : public Node3D {
 public:
  static constexpr const char* MODEL = "verith_alabaster_muse.glb";
  static constexpr float HEIGHT = 1.65f;
  static constexpr std::uint32_t STUDIO_LAYER = 1u << 17;
  static constexpr float BACK_ENERGY = 1.15f;
  static constexpr const char* ARKIT_TRACK_PATH = "showcase/creative_studio/teaching_cue_arkit.json";
  static constexpr const char* LESSON_CLIP = "showcase/creative_studio/at_the_lens.ogg";
  static constexpr const char* LESSON_TRACK = "showcase/creative_studio/at_the_lens_arkit.json";

  enum class Dress { Stone, Hair, Silk };
  static constexpr const char* SHADERS[] = {"showcase/creative_studio/alabaster_stone",
                                            "showcase/creative_studio/alabaster_hair",
                                            "showcase/creative_studio/gossamer_silk"};

  // Surfaces that share a key share one material.
  struct MaterialKey {
    Dress dress = Dress::Stone;
    bool masks = false;
    bool baked = false;
    int mouth_interior = 0;  // the stone shader only
    bool operator<(const MaterialKey& o) const {
      return std::tie(dress, masks, baked, mouth_interior) < std::tie(o.dress, o.masks, o.baked, o.mouth_interior);
    }
  };

  CobaltTeacher() : Node3D("CobaltTeacher") {}

  // Once, after the owner added the teacher and its voice player: `gate`
  // clips the materials, `cell` is the node the cell light follows, `voice`
  // the teaching voice, `target` the world point to point at.
  void build(PortalGate* gate, Node3D* cell, SoundPlayer3D* voice, const Vec3& target);
  // Every frame while visible: `target` is the world point to look and
  // point at; a negative voice level is derived from the voice player.
  void tick_material(double delta, const Vec3& target, float voice_level = -1.0f);
  // The breath level at playback time `at`: 0 before the clip, then a
  // syllable-like pulse from 25 ms in.
  static float vocal_breath(double at);
  // The microscope lesson's clip on the voice player and, with it, its face track.
  void prepare_microscope_lesson();
  void set_arkit_frame(const ArkitWeights& weights) { face_.set_arkit_frame(weights); }
  void clear_arkit_frame() { face_.clear_arkit_frame(); }

  Node3D* fingertip = nullptr;  // "RightIndexTip"
  Node3D* actor = nullptr;      // the fitted model or the stone figure

  // Read by owners and tests.
  bool stone_figure() const { return stone_; }
  float fit() const { return fit_; }
  double time() const { return time_; }
  double speech_awake() const { return speech_awake_; }
  Light* back_light() const { return back_light_; }
  Light* cell_light() const { return cell_light_; }
  const std::map<MaterialKey, std::shared_ptr<ShaderMaterial>>& materials() const { return materials_; }
  const std::map<std::string, std::shared_ptr<Texture2D>, std::less<>>& baked_maps() const { return baked_maps_; }
  TeacherFace& face() { return face_; }
  TeacherPose& pose() { return pose_; }

  // The label's shader and material key for a surface (see `bind_materials`).
  static Dress dress_for(const std::string& low_label);

 private:
  bool load_model(const std::string& path, const Vec3& target);
  bool fit_model(Node3D& model);
  void load_baked_maps(const std::string& path, Node3D& model);
  void bind_materials(MeshInstance& piece, bool legacy_masks);
  void take_animation(Node3D& model, const Vec3& target);
  void build_stone_figure(const Vec3& target);
  MeshInstance* stone_oval(Node3D& parent, Dress dress, const Vec3& at, const Vec3& radii);
  void stone_arm(const Vec3& start, const Vec3& end, float radius);
  void add_lights();
  std::shared_ptr<ShaderMaterial> material(const MaterialKey& key);
  void set_uniforms(float breath);

  Ref<PortalGate> gate_;
  Ref<Node3D> cell_;
  Ref<SoundPlayer3D> voice_;
  Light* back_light_ = nullptr;
  Light* cell_light_ = nullptr;
  std::map<MaterialKey, std::shared_ptr<ShaderMaterial>> materials_;
  std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> baked_maps_;
  std::map<Dress, std::shared_ptr<Shader>> shaders_;
  std::shared_ptr<Mesh> oval_;
  TeacherFace face_;
  TeacherPose pose_;
  bool stone_ = false;
  float fit_ = 1.0f;
  double speech_awake_ = 0.0;
  double time_ = 0.0;
};

}  // namespace orv::shell
