#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/staged_build.h"
#include "engine/core/task.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/study_lab/study_room_link.h"

namespace orv {
class Camera;
class CameraAttributes;
class Environment;
class GeometryInstance;
class Material;
class Mesh;
class MeshInstance;
class Shader;
class ShaderMaterial;
class StandardMaterial;
class Viewport;
class World3D;
}  // namespace orv

namespace orv::shell {

class CobaltHands;

// The study Fun Mode opens behind its zipper by default: a door through
// which the wearer sees, and can step into, the moonlit conservatory that
// stands at the real table, with the microscope dive into the living-scale
// flight. It takes over the viewer's camera, world environment, viewport
// quality, XR blend mode and passthrough cut-outs while the wearer previews,
// stands in the study or flies, and puts every value back on leaving.
// While the wearer is outside a live portal, every material of the room is
// clipped at the door's opening.
//
// The room and the dive come from the tree's StudyRooms; without them the
// portal is a door with nothing behind it.
class ConservatoryPortal : public Node3D, public StudioPortal {
 public:
  static constexpr std::uint32_t OPTICS_LAYER = 1u << 12;
  static constexpr std::uint32_t FINALE_UI_LAYER = 1u << 16;
  static constexpr std::uint32_t STUDIO_LAYER = 1u << 17;
  static constexpr std::uint32_t CONSERVATORY_CAPTURE_LAYER = 1u << 18;
  static constexpr std::uint32_t LIVING_SCALE_LAYER = 1u << 19;
  static constexpr float MIN_TABLE_Z = 0.95f;
  static constexpr float TABLE_Z = 1.95f;
  static constexpr float MAX_TABLE_Z = 2.38f;
  static constexpr float CONSERVATORY_X_OFFSET = -0.36f;
  static constexpr float CONSERVATORY_NEAR = 0.04f;
  static constexpr float CONSERVATORY_FAR = 65.0f;
  static constexpr float LIVING_SCALE_NEAR = 0.03f;
  static constexpr float LIVING_SCALE_FAR = 25000.0f;
  static constexpr float LIVING_SCALE_VR_SCALE = 0.76f;
  static constexpr int STUDY_TARGET_WIDTH = 2160;
  static constexpr const char* TEACHING_AUDIO = "showcase/creative_studio/teaching_cue.ogg";
  static constexpr const char* PORTAL_CLIP_INCLUDE = "showcase/creative_studio/portal_clip";
  static constexpr float PREVIEW_SKY_RADIUS = 52.0f;
  // Lesson beats (seconds).
  static constexpr float FOCUS_HOLD = 0.18f;
  static constexpr float QUESTION_AT = FOCUS_HOLD + 3.05f;
  static constexpr float PAGE_HOLD = 0.42f;
  static constexpr int PREWARM_SIZE = 256;

  ConservatoryPortal();
  ~ConservatoryPortal() override;

  // ---- Settings --------------------------------------------------------------
  // Table centre in portal space: x sideways, y the depth behind the door.
  Vec2 table_center{0.0f, TABLE_Z};
  bool prewarm_on_enter = true;
  // The wearer starts inside (the launcher): the door is never sampled.
  bool direct_entry = false;
  // Floor of the doorway sound mix, written by Fun Mode every frame.
  float lesson_shower = 0.0f;
  // Fun Mode's arm rig; while set it replaces the portal's own hands.
  CobaltHands* tracked_hands = nullptr;
  // Advert lesson mode; the default follows the "pcvr_ad" flavour when the
  // portal enters the tree unless set before.
  bool student_enabled() const { return student_enabled_.value_or(false); }
  void set_student_enabled(bool on);

  // Lesson beats of the advert flavour.
  Signal<> folio_in_view;
  Signal<> nucleus_in_focus;
  Signal<> student_question;

  // ---- The contract -----------------------------------------------------------
  PortalGate* gate() const override { return gate_; }
  float min_table_z() const override { return MIN_TABLE_Z; }
  float table_z() const override { return TABLE_Z; }
  float max_table_z() const override { return MAX_TABLE_Z; }
  Vec3 cell_rest() const override { return Vec3(0.0f, 1.22f, TABLE_Z); }
  Node3D* hands() const override;
  bool microscopic_visible() const override { return microscopic_visible_; }
  float transition_progress() const override { return transition_progress_; }
  std::shared_ptr<Environment> studio_environment() const override { return studio_environment_; }
  void set_table_depth(float depth_m) override;
  void bind_viewer(Camera* camera, Node3D* xr_origin = nullptr) override;
  void set_portal_open(float amount) override;
  bool is_viewing_portal() const override;
  // Not while the wearer entered directly, dives or is in the cell.
  void follow_viewer() override;
  void enter_studio() override;
  void exit_studio() override;
  void play_teaching_cue() override;
  void split_open() override;
  bool enter_microscopic_world() override;
  // The gate is left alone while diving (see follow_viewer).
  bool dives_from_doorway() const override { return true; }
  bool flight_building() const override;
  bool handle_voice(const std::string& transcript) override;
  ConservatoryPortal* as_conservatory() override { return this; }

  // ---- The conservatory's own members -------------------------------------------
  // The room node (null before the build or without a registered room).
  Node3D* conservatory() const { return room_node_.get(); }
  ConservatoryRoomLink* room() const;
  MicroscopeDiveLink* microscope_transition() const;
  const Record& table_match_request() const { return table_match_request_; }
  // Fits the bench to a real table and stands the room at it; empty clears.
  void apply_table_match(const Record& request);
  // The room's sound, muffled behind the door, before the door opens.
  void begin_doorway_audio();
  // The per-frame work (the portal's own process step calls it).
  void tick(float delta);
  bool prewarm_living_scale();
  // The dive's stepwise build and its key-frame drawing; false without a
  // dive.
  Task<bool> prewarm_ad_flight(std::function<void(const std::string&)> progress);
  // The dive's world built a step a frame; then what `prewarm_living_scale()` answers.
  Task<bool> build_living_scale_stepped();
  Task<bool> prewarm_flight_render();
  Vec3 get_eyepiece_world_position() const;
  // Draws the preview and the room once, so their shaders compile before
  // the wearer opens the door; answers after two drawn frames.
  Task<bool> prewarm_study_render();
  bool prewarm_running() const { return prewarm_.active; }
  // Set before the portal enters the tree: it builds itself a stage a frame
  // from then on (the door and the room's node at once), the same portal
  // one build makes, and runs its frame step from the frame after the last.
  bool build_in_steps = false;
  // False: such a build leaves the frame step off (a portal kept for later).
  bool run_once_built = true;
  // A build a stage a frame is under way.
  bool building() const { return building_; }
  // Runs the stages such a build has left, now.
  void finish_build_now();

  // ---- Readable state for hosts and tests ------------------------------------------
  bool hearing_door() const { return hearing_door_; }
  float door_mix() const { return door_mix_; }
  bool clip_on() const { return clip_on_; }
  MeshInstance* preview_sky() const { return preview_sky_.get(); }
  Camera* viewer() const { return camera_.get(); }
  float standing_height() const { return standing_height_; }
  bool fit_pending() const { return fit_pending_; }
  float focus_clock() const { return focus_clock_; }
  float page_clock() const { return page_clock_; }
  // Clip records.
  int slot_swap_count() const { return static_cast<int>(swaps_.size()); }
  int proxy_shader_count() const { return static_cast<int>(proxy_shaders_.size()); }
  const std::vector<Ref<Node3D>>& hidden_outside() const { return hidden_outside_; }
  std::shared_ptr<ShaderMaterial> proxy_for(const StandardMaterial* material) const;
  // The clipped copy of a room shader's source, or none when it cannot be
  // patched ("cannot patch" is cached like a copy).
  static std::optional<std::string> clipped_source(const std::string& source);
  // The generated proxy shader's source for a flag combination.
  static std::string proxy_source(bool transparent, bool unshaded, bool blend_add, int cull_mode);
  static Vec4 texture_channel_vec(int channel);

  // ---- Override records (study view) ---------------------------------------------------
  bool camera_record_held() const { return camera_record_.has_value(); }
  bool viewport_record_held() const { return viewport_record_.has_value(); }
  bool blend_record_held() const { return blend_record_.has_value(); }
  int widened_visuals() const { return static_cast<int>(layer_record_.size()); }
  // The 3D scale for an XR render target of `target` pixels per eye.
  static float xr_scale(const Vec2i& target, float incoming);

 protected:
  void _enter_tree() override;
  void _ready() override;
  void _exit_tree() override;
  void _process(double delta) override;
  void _transform_changed() override;

 private:
  struct CameraRecord {
    std::shared_ptr<Environment> environment;
    std::shared_ptr<CameraAttributes> attributes;
    std::uint32_t cull_mask = 0;
    float near = 0.05f, far = 4000.0f;
  };
  struct ViewportRecord {
    Ref<Viewport> viewport;
    int scaling_mode = 0;
    bool transparent = false;
    int vrs_mode = 0;
    float scale = 1.0f;
    int msaa = 0;
    int anisotropic = 0;
    float lod_threshold = 1.0f;
    int shadow_size = 0;
    bool shadow_16_bits = true;
    std::vector<int> quadrants;
  };
  struct BlendRecord {
    std::string interface_name;
    int mode = 0;
  };
  struct SlotSwap {
    enum class Kind { Override, Surface, MeshSurface } kind = Kind::Override;
    Ref<GeometryInstance> node;
    std::weak_ptr<Mesh> mesh;
    int index = 0;
    std::weak_ptr<Material> before;
    bool had_before = false;
    std::shared_ptr<ShaderMaterial> proxy;
  };
  struct PrewarmState {
    bool active = false;
    std::uint64_t serial = 0;
    bool stereo = false;
    Ref<Viewport> target;
    Ref<Camera> viewport_camera;
    std::uint32_t camera_mask = 0;
    std::shared_ptr<Environment> camera_environment;
    Ref<Camera> render_camera;
    Transform3D portal_before;
    Ref<Node3D> shield;
    Ref<Viewport> offscreen;
  };

  // Host.
  void build();
  // The door and the room's node, then the room's stages to run.
  std::vector<std::function<void()>> begin_build();
  // After the room: its lesson and the hands, then the dive and the clip.
  std::vector<std::function<void()>> finish_stages();
  Task<> build_a_stage_a_frame();
  void place_room();
  void refit_table();
  void on_crossed(bool inside);
  void leave_studio(bool from_sample);
  void on_dive_started();
  void on_handoff(std::shared_ptr<Environment> living_env);
  void on_dive_completed();
  void tick_room_view(float delta, bool in_cell, bool diving);
  void tick_hands(float delta, bool in_cell, bool diving);
  bool inside() const;
  Vec3 eye_world() const;
  Vec3 gaze_world() const;
  Viewport* viewer_viewport() const;
  bool headset_viewer() const;

  // Study view overrides.
  void apply_study_quality();
  void make_opaque(Viewport& vp);
  void apply_conservatory_camera();
  void apply_living_scale_camera(std::shared_ptr<Environment> living_env);
  void set_camera(std::shared_ptr<Environment> environment, std::shared_ptr<CameraAttributes> attributes,
                  std::uint32_t layers = 0);
  void set_world_environment(std::shared_ptr<Environment> env);
  void refresh_conservatory_probes();
  void restore_camera();
  void save_viewport(Viewport* vp);
  void restore_blend(Viewport& vp);
  void restore_viewport();
  void include_layer(Node* node, std::uint32_t layer = FINALE_UI_LAYER);
  void set_passthrough_suppressed(bool value);
  static void set_render_layer(Node& node, std::uint32_t layer);
  std::shared_ptr<CameraAttributes> xr_attributes();

  // Portal clip.
  void install_portal_clip();
  // What the installed clip's first showing needs, made ahead: the proxies'
  // programs, the room's shadow maps, the door's linear view.
  void prepare_portal_clip();
  // The viewer's view draws the room in linear light once the door opens:
  // its images for that are made ahead (see RenderBackend::reserve_linear_view).
  void reserve_preview_target();
  void sync_portal_clip();
  void apply_portal_clip(bool clip);
  void register_portal_shader_mat(const std::shared_ptr<ShaderMaterial>& material);
  std::shared_ptr<Shader> portal_clipped_shader(const std::shared_ptr<Shader>& shader);
  std::shared_ptr<ShaderMaterial> portal_std_proxy(const std::shared_ptr<StandardMaterial>& material);
  std::shared_ptr<Shader> portal_std_shader(bool transparent, bool unshaded, bool blend_add, int cull_mode);
  bool scan_material(GeometryInstance& visual, const std::shared_ptr<Material>& material, SlotSwap swap);
  void install_preview_sky();
  void sync_preview_sky();
  std::shared_ptr<Environment> preview_environment() const;
  std::shared_ptr<ShaderMaterial> room_sky_material() const;

  // Prewarm, fit, lesson.
  void finish_study_render();
  void fit_eyepiece(float delta);
  void set_lesson_mode();
  void reset_lesson();
  void look_at_folio(float dt);
  void tick_lesson(float delta);
  Task<bool> run_study_render(std::uint64_t serial);
  bool begin_study_render();
  void pose_study_render(int pass);

  PortalGate* gate_ = nullptr;
  Ref<Node3D> room_node_;
  Ref<CobaltHands> own_hands_;
  Ref<Node3D> dive_node_;
  Ref<Camera> camera_;
  Ref<Node3D> origin_;
  std::shared_ptr<Environment> studio_environment_;
  mutable std::shared_ptr<Environment> preview_environment_;  // see preview_environment()
  std::optional<bool> student_enabled_;
  bool microscopic_visible_ = false;
  float transition_progress_ = 0.0f;
  Record table_match_request_;
  bool match_held_ = false;
  std::optional<Record> fit_;
  Vec2 unmatched_table_center_{0.0f, TABLE_Z};
  bool hearing_door_ = false;
  float door_mix_ = 0.0f;
  float room_glow_ = 0.0f;
  bool sampling_gate_ = false;
  bool built_ = false;
  bool building_ = false;
  StagedBuild stages_;

  // Fit and lesson.
  float standing_height_ = 0.0f;
  float held_height_ = 0.0f;
  float stable_clock_ = 0.0f;
  bool fit_pending_ = false;
  Ref<Node3D> folio_;
  float page_clock_ = 0.0f;
  float focus_clock_ = 0.0f;
  PrewarmState prewarm_;
  std::uint64_t prewarm_serial_ = 0;

  // View overrides.
  std::optional<CameraRecord> camera_record_;
  bool world_record_held_ = false;
  std::shared_ptr<Environment> world_record_;
  std::optional<ViewportRecord> viewport_record_;
  std::optional<BlendRecord> blend_record_;
  std::vector<std::pair<Ref<Node>, std::uint32_t>> layer_record_;
  std::shared_ptr<CameraAttributes> xr_attributes_;

  // Clip records.
  std::map<const Shader*, std::shared_ptr<Shader>> clipped_shaders_;  // null: cannot patch
  std::vector<std::pair<std::weak_ptr<ShaderMaterial>, std::shared_ptr<Shader>>> unclipped_;
  std::map<std::string, std::shared_ptr<Shader>> proxy_shaders_;
  std::map<const StandardMaterial*, std::shared_ptr<ShaderMaterial>> proxies_;
  std::vector<SlotSwap> swaps_;
  // Nodes whose shader materials go back to their own shader once the clip
  // is off, each with a material of that shader to prepare them with.
  std::vector<std::pair<Ref<GeometryInstance>, std::shared_ptr<ShaderMaterial>>> unclipped_draws_;
  std::vector<Ref<Node3D>> hidden_outside_;
  bool clip_on_ = false;
  bool clip_installed_ = false;
  Ref<MeshInstance> preview_sky_;
};

}  // namespace orv::shell
