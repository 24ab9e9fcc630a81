#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "engine/render/render_settings.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "shell/showcase/creative_studio/nuclear_voyage.h"
#include "shell/showcase/kit/portal_gate.h"

namespace orv {
class Camera;
class CameraAttributes;
class Environment;
class GeometryInstance;
class Light;
class MeshInstance;
class ReflectionProbe;
class ShaderMaterial;
class SoundPlayer3D;
}  // namespace orv

namespace orv::shell {

class CobaltHands;
class CobaltTeacher;
class LivingCell;
class StudyFurnishings;

// The older study behind a portal door: a candle-lit room with the tabletop
// living cell, whose split and pull-apart (or a hub request) dives 9.6 s down
// into the molecular cathedral. While the wearer is inside it owns the
// viewer camera's environment, attributes, cull mask and clip planes and the
// passthrough cut-outs, and gives all of them back when the wearer leaves.
//
// Room frame: the door plane at z = 0 with the study on +z, y up from the
// floor. The door, the cell, the cathedral and the voyage are siblings of
// the room node "StudioInterior", so scaling the room during the dive leaves
// them alone.
class StudioRoom : public Node3D, public StudioPortal {
 public:
  static inline const Vec3 ROOM_SIZE{5.62f, 2.67f, 5.4f};
  static inline const Vec3 TABLE_SIZE{1.4f, 0.78f, 0.85f};
  static constexpr float MIN_TABLE_Z = 0.95f;
  static constexpr float TABLE_Z = 2.38f;
  static inline const Vec3 CELL_REST{0.08f, 1.13f, 2.38f};
  static constexpr std::uint32_t FINALE_UI_LAYER = 1u << 16;
  static constexpr std::uint32_t STUDIO_LAYER = NuclearVoyage::STUDIO_LAYER;
  static constexpr std::uint32_t MOLECULAR_LAYER = NuclearVoyage::MOLECULAR_LAYER;
  static constexpr float TRANSITION_SECONDS = 2.8f;
  static constexpr float STUDY_EXIT_SCALE = 18.0f;
  static constexpr float VOYAGE_NEAR = 0.045f;
  static constexpr float VOYAGE_FAR = 115.0f;
  static constexpr float ARRIVAL_FAR = 140.0f;
  static constexpr const char* TEACHING_AUDIO = "showcase/creative_studio/teaching_cue.ogg";
  static constexpr float STUDY_SKY_ENERGY = 0.025f;
  static constexpr float WINDOW_MOONLIGHT_ENERGY = 3.2f;
  static constexpr const char* MatrixRainShader = "showcase/creative_studio/studio_matrix_rain";
  static constexpr const char* VeilShader = "showcase/creative_studio/membrane_transition";
  static constexpr const char* GlyphAtlas = "showcase/matrix_glyphs.png";

  StudioRoom();
  ~StudioRoom() override;

  // ---- Set before the room enters a tree (with the contract's settings) -------
  Vec3 room_dimensions = ROOM_SIZE;
  // (x, z) of the table centre on the floor.
  Vec2 table_center{0.0f, TABLE_Z};
  // What the cathedral is built from (its optional layout resources may be
  // taken away); handed to the cathedral when the room is built.
  CathedralResources cathedral_resources;

  // ---- Built with the room ------------------------------------------------------
  LivingCell* cell = nullptr;
  MolecularCathedral* cathedral = nullptr;
  NuclearVoyage* voyage = nullptr;
  CobaltHands* cobalt_hands() const { return _hands; }

  // ---- The study contract ----------------------------------------------------------
  PortalGate* gate() const override { return _gate; }
  float min_table_z() const override { return MIN_TABLE_Z; }
  float table_z() const override { return TABLE_Z; }
  float max_table_z() const override { return TABLE_Z; }
  Vec3 cell_rest() const override { return CELL_REST; }
  Node3D* hands() const override;
  bool microscopic_visible() const override { return _microscopic_visible; }
  float transition_progress() const override { return _transition_progress; }
  // The cathedral's atmosphere, restyled as the study's air.
  std::shared_ptr<Environment> studio_environment() const override { return _studio_environment; }
  // Clamped to [MIN_TABLE_Z, TABLE_Z]; the room is placed from it when built,
  // afterwards only the cell's rest point after a dive follows it.
  void set_table_depth(float depth_m) override;
  // Gives back what the previous binding overrode, then binds; a null camera
  // unbinds (no override, no veil).
  void bind_viewer(Camera* camera, Node3D* xr_origin = nullptr) override;
  void set_portal_open(float amount) override;
  [[nodiscard]] bool is_viewing_portal() const override;
  void follow_viewer() override;
  void enter_studio() override;
  void exit_studio() override;
  void play_teaching_cue() override;
  void split_open() override;
  // True when a dive runs or ran (or was asked for and starts); false when
  // it cannot start because the cathedral is unavailable.
  bool enter_microscopic_world() override;
  bool handle_voice(const std::string& transcript) override;
  // The per-frame work; a negative voice level lets the teacher breathe with
  // the clip it plays.
  void tick(float delta, float teacher_voice_level = -1.0f);
  void apply_study_scale(const Transform3D& room_xform, float scale_mag, float study_light_factor);

  // ---- Steps and state, public for their tests -------------------------------------
  struct StudyLight {
    Ref<Light> light;
    float reach = 0.0f;
    float energy = 0.0f;
  };
  struct Lent {
    Ref<GeometryInstance> node;
    std::uint32_t layers = 0;
  };
  void _set_camera(std::shared_ptr<Environment> environment, std::shared_ptr<CameraAttributes> attributes,
                   std::uint32_t layers = 0);
  void _restore_camera();
  void _set_window_projection(bool active);
  void _reset_study_air();
  void _set_study_visible(bool active);
  static void _set_render_layer(Node& node, std::uint32_t layer);
  Node3D* room() const { return _room; }
  MeshInstance* veil() const { return _veil.get(); }
  Light* window_moonlight() const { return _moonlight; }
  CobaltTeacher* teacher() const { return _teacher; }
  SoundPlayer3D* teaching_voice() const { return _voice; }
  StudyFurnishings* furnishings() const { return _furnishings.get(); }
  MeshInstance* matrix_view() const { return _matrix_view; }
  ReflectionProbe* probe() const { return _probe; }
  const std::shared_ptr<Environment>& study_air() const { return _study_air; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& study_materials() const { return _study_materials; }
  const std::vector<StudyLight>& study_lights() const { return _study_lights; }
  const std::map<ObjectId, Lent>& finale_ui() const { return _finale_ui; }
  bool camera_overridden() const { return _overridden; }
  bool transitioning() const { return _transitioning; }
  float study_light_factor() const { return _light_factor; }
  // How many times the room handed an opening to the gate.
  int portal_calls() const { return _portal_calls; }

 protected:
  void _ready() override;
  void _exit_tree() override;
  void _process(double delta) override;

 private:
  // The look (studio_look.cpp).
  void _build_environment();
  void _build_condenser();
  void _build_lighting();
  Light* _spot(const std::string& name, const Vec3& at, const Vec3& target, const char* color, float energy,
               float reach, float angle, bool shadows);
  void _build_teacher();
  void _build_matrix_view();
  Vec3 _table() const { return Vec3(table_center.x, 0.0f, table_center.y); }
  Vec3 _cell_rest() const { return _table() + Vec3(0.08f, 1.13f, 0.0f); }

  // The room (studio_room.cpp).
  void _cache_study();
  void _suppress_passthrough(bool on);
  void _build_veil();
  void _free_veil();
  void _lend_finale_ui(Node* root);
  void _crossed(bool inside);
  void _leave_studio();
  void _start_transition();
  void _advance_transition(const NuclearVoyage::ScaleState& state);
  bool _diving() const;
  bool _viewer_valid() const;

  PortalGate* _gate = nullptr;
  Node3D* _room = nullptr;
  CobaltHands* _hands = nullptr;
  std::shared_ptr<Environment> _studio_environment;
  bool _microscopic_visible = false;
  float _transition_progress = 0.0f;
  std::unique_ptr<StudyFurnishings> _furnishings;
  CobaltTeacher* _teacher = nullptr;
  SoundPlayer3D* _voice = nullptr;
  Light* _moonlight = nullptr;
  ReflectionProbe* _probe = nullptr;
  MeshInstance* _matrix_view = nullptr;
  // Under the viewer camera, which may be freed before the room.
  Ref<MeshInstance> _veil;
  std::shared_ptr<ShaderMaterial> _veil_material;
  std::shared_ptr<Environment> _study_air;

  Ref<Camera> _camera;
  Ref<Node3D> _origin;
  bool _overridden = false;
  std::shared_ptr<Environment> _saved_environment;
  std::shared_ptr<CameraAttributes> _saved_attributes;
  std::uint32_t _saved_mask = 0;
  float _saved_near = 0.05f, _saved_far = 4000.0f;
  std::map<ObjectId, Lent> _finale_ui;

  float _lighting_time = 0.0f;
  std::map<ObjectId, float> _animated_energy;
  float _light_factor = 1.0f;
  std::vector<StudyLight> _study_lights;
  std::vector<std::shared_ptr<ShaderMaterial>> _study_materials;

  bool _transitioning = false;
  Transform3D _room_at_entry, _cell_at_entry, _room_rest;
  int _portal_calls = 0;
  // The renderer's subsurface scattering before the studio set its own; put
  // back when the studio leaves the tree.
  struct SubsurfaceScattering {
    RenderSettings::Quality quality;
    float scale, depth_scale;
  };
  std::optional<SubsurfaceScattering> _saved_sss;
};

}  // namespace orv::shell
