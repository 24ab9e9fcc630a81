#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/core/staged_build.h"
#include "engine/math/plane.h"
#include "engine/scene/node3d.h"
#include "shell/core/fun_mode.h"
#include "shell/core/pointer_zipper.h"
#include "shell/core/showcase_stage.h"
#include "shell/core/studio_view.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/matrix_couch.h"
#include "shell/showcase/matrix_rips.h"
#include "shell/showcase/matrix_study.h"
#include "shell/showcase/matrix_wave.h"
#include "shell/showcase/reach/matrix_hands.h"
#include "shell/showcase/study_table_anchor.h"

namespace orv {
class Camera;
class MeshInstance;
class MultiMesh;
class MultiMeshInstance;
class ShaderMaterial;
class Shader;
class Texture;
class SoundPlayer;
class XROrigin;
}  // namespace orv

namespace orv::shell {

class GravityCore;
class GlobeView;
class MatrixHands;
class Student;
class MatrixLounge;
class MatrixZipper;
class RoomMeshFeedback;
class VerithHologram;

// Fun Mode's parts made ahead of time and parked hidden under a guide as
// "MatrixAssets"; the next mode built with that guide takes them over.
class MatrixPrepared : public Node3D {
 public:
  static constexpr const char* NODE_NAME = "MatrixAssets";
  explicit MatrixPrepared(MatrixHands::Variant hands_variant = MatrixHands::Variant::Reach);
  MatrixHands* hands = nullptr;
  MatrixZipper* pull = nullptr;
  MatrixLounge* lounge = nullptr;
  GravityCore* ball = nullptr;
};

// Fun Mode: one node that turns the saved room mesh into a wave of falling
// glyphs, blacks out everything beyond the scan, swaps the hand cut-outs
// for glyph arms, seats the guide and raises the giant zipper. It ends by
// itself once its wave has receded, and always gives the room back.
class MatrixMode : public Node3D, public StudioHolder, public StudioView, public ZipperHolder, public FunMode {
 public:
  static constexpr const char* CAP = stage_name::MATRIX;
  // The answer to "enter-cell" from outside a study that dives only from
  // inside.
  static constexpr const char* DIVE_FROM_INSIDE = "Step through the zipper into the Creative Studio to enter the cell.";
  static constexpr double WAVE_SECONDS = 1.85;
  static constexpr double AD_WAVE_SECONDS = 3.25;
  static constexpr std::uint32_t ROOM_LAYER = 1;
  static constexpr std::array<const char*, 2> CUTOUT_NODES = {"HandOcclusion", "ForearmDepth"};
  static constexpr float ZIPPER_DISTANCE = 2.85f;
  static constexpr float ZIPPER_WALL_CLEARANCE = 0.35f;
  static constexpr float HEAD_TO_FLOOR = 1.65f;
  static constexpr const char* GLYPH_SHEET = "showcase/matrix_katakana_atlas.png";
  static constexpr const char* STUDIO_VARIABLE = "ORVANE_MATRIX_STUDIO";
  static constexpr double SPHERE_DURATION = 2.2;
  static constexpr double SPHERE_MANIFEST_START = 1.45;
  static constexpr float SPHERE_FALLBACK_DISTANCE = 0.48f;
  static constexpr double SPHERE_FINISH_HOLD = 0.35;
  static constexpr double PALM_MEMORY = 0.23;
  static constexpr double CELL_DURATION = 6.0;
  static constexpr double SEAM_START = 0.76;
  static constexpr double SEAM_READY = 2.42;
  static constexpr const char* BUILDING = "Building...";
  static constexpr const char* SPHERE_BUILDING = "Making the sphere…";
  static constexpr const char* READY = "Ready.";

  // `guide`: the one the shell prepared (it may carry "MatrixAssets"); a
  // null or dying one is replaced by a fresh guide. The arms are of
  // `hands_variant`; parked arms of another variant are not taken.
  explicit MatrixMode(VerithHologram* guide = nullptr,
                      MatrixHands::Variant hands_variant = MatrixHands::Variant::Reach);
  ~MatrixMode() override;

  // The shell's Fun Mode: a fresh guide, set up from the scene's start, with
  // the arms of the tree's flavour (the advert lesson hands in the advert).
  static std::unique_ptr<MatrixMode> make(const FunModeStart& start);

  Signal<std::string> build_status_changed;

  // ---- Parts ------------------------------------------------------------
  MatrixHands* matrix_hands = nullptr;
  MatrixZipper* zipper = nullptr;
  VerithHologram* verith = nullptr;
  bool use_legacy_studio = false;
  std::string build_status;

  // ---- Wave state -------------------------------------------------------
  float wave_radius = 0.0f;
  float blackout_radius = 0.0f;
  float blackout_strength = 0.0f;

  // Before the node enters the scene: the room mesh to paint, the head pose,
  // the floor plane and where the wave starts (none or not finite: the head).
  void setup(RoomMeshFeedback* feedback, const Transform3D& head, const Plane& floor,
             std::optional<Vec3> origin = std::nullopt);

  void set_enabled(bool enabled) override;
  // The bouncy ball condenses on the open palm (or ahead of the head);
  // false while disabled, during a hand-off, inside the study, without a
  // camera or for a duration that is not finite.
  bool start_sphere_build() override { return start_sphere_build(SPHERE_DURATION); }
  bool start_sphere_build(double duration_s);
  std::string sphere_refusal() const override;
  static constexpr const char* SPHERE_IN_STUDY = "Step out of the study to make a sphere.";
  static constexpr const char* SPHERE_DURING_HANDOFF = "The guide is on its way into the study; wait for it to arrive.";
  static constexpr const char* SPHERE_NO_HEAD = "Wearer head pose unavailable.";
  // The ball's notifications: an impact tears a rip, a roll leaves a mark.
  void record_impact(const Vec3& point, float strength = 1.0f);
  void record_roll(const Vec3& point, float speed);
  [[nodiscard]] static int rip_style_from_environment(const SceneTree& tree);
  // The slow way into the study: mounted behind the zipper, six seconds of
  // "Building...", then the guide streams into the zipper. False while
  // disabled, without a camera, for a duration that is not finite, or when
  // the study does not fit behind the zipper.
  bool start_cell_build() override { return start_cell_build(CELL_DURATION); }
  bool start_cell_build(double duration_s);
  // The zipper's seam is built as the guide streams into it; the study
  // attaches once the seam is whole.
  bool start_conservatory_handoff();
  // The wearer's snap ends the student's rain question (advert lesson);
  // false while disabled, without a student or before the question's line.
  bool snap_lesson() override;
  Student* student() const;
  bool has_student() const override { return student() != nullptr; }
  bool student_waiting() const override;
  bool handing_over() const override { return handoff_active_; }
  bool study_attached() const override { return studio_attached_; }
  Record split_studio_cell() override;
  Record enter_microscopic_world() override;
  bool dive_preparing() override;
  // A cell build asked now would mount a new conservatory: built ahead a
  // stage a frame (`build_study_ahead`), its mount finds it made.
  bool study_builds_ahead() override;
  void build_study_ahead() override;
  bool study_building() const override;
  // The table depth the study gets behind the zipper (moving the zipper
  // toward the wearer when a wall stands too close); below the study's
  // nearest depth it does not fit.
  float fit_study_depth();
  // Keeps the zipper, the study, the table box, the floor and the guide on
  // the matched table when the room's anchor moves (`forced`: even when it
  // did not).
  void sync_table_anchor(bool forced);
  // Moves the saved table match and fits everything to it again.
  Error nudge_table_match(const Vec3& translation_room, double yaw_deg = 0.0, double height_delta = 0.0,
                          double zipper_distance_delta = 0.0, const std::string& config_path = "");
  // Hands the mounted study back (its portal shut, its viewer and lesson
  // let go); the mode forgets it. Null without one.
  Node3D* release_study();
  const Transform3D& world_to_table() const { return world_to_table_; }
  const Vec3& table_half_extents() const { return table_half_extents_; }
  // How a study is made when one is mounted (the bare study unless set).
  std::function<std::unique_ptr<Node3D>()> make_study;
  // The shell's study portal built ahead, asked for first when a study is
  // mounted outside the legacy variant; null when it has none to give.
  std::function<Node3D*()> take_prewarmed_study;
  void set_origin(const Vec3& origin) override;
  // Ends the mode at once: the room is given back and `finished` emitted
  // once; the node goes at the end of the frame.
  void cancel() override;
  std::string current_build_status() const override { return build_status; }
  // Set before the node enters the tree: its dome and curtains, arms,
  // zipper, guide and wave are built one a frame from then on rather than
  // all at once (the node idles meanwhile); the result is the same.
  bool build_in_steps = false;
  bool building() const override { return !build_.done(); }
  void finish_build_now() override { build_.run_rest(); }

  // ---- Read back --------------------------------------------------------
  bool enabled() const { return enabled_; }
  float timeline() const { return timeline_; }
  const Vec3& origin() const { return origin_; }
  const Vec2& heading() const { return heading_; }
  float floor_height() const { return floor_height_; }
  bool room_hidden() const override { return room_hidden_; }
  bool studio_attached() const { return studio_attached_; }
  bool cutouts_suppressed() const { return cutouts_suppressed_; }
  XROrigin* xr_origin() const;
  RoomMeshFeedback* feedback() const;
  const std::optional<TableMatch>& table_match() const { return table_match_; }
  MeshInstance* void_dome() const { return dome_; }
  Node3D* rain_curtains() const { return curtains_; }
  MultiMeshInstance* table_letters() const { return table_letters_; }
  const std::vector<std::shared_ptr<ShaderMaterial>>& backdrops() const { return backdrops_; }
  std::shared_ptr<ShaderMaterial> room_material() const;
  // Whether the guide is to be shown now (the visibility rules).
  bool guide_shown() const;
  const std::optional<Vec3>& couch_position() const { return couch_position_; }
  const Transform3D& couch_frame() const { return couch_frame_; }
  const std::optional<Vec3>& console_seat() const { return console_seat_; }
  MatrixLounge* lounge() const { return lounge_; }
  bool fitted_lounge() const { return fitted_lounge_; }
  bool zipper_awaits_handoff() const { return zipper_awaits_handoff_; }
  const matrix_couch::CellPrompt& cell_prompt() const { return prompt_; }
  GravityCore* gravity_core() const;
  const MatrixRips& rips() const { return rips_; }
  int rip_style() const { return rip_style_; }
  double sphere_elapsed() const { return sphere_.elapsed; }
  bool sphere_manifested() const { return sphere_.manifested; }
  SoundPlayer* hum() const { return hum_; }
  // The world pose the recorded room's lounge is drawn at.
  Transform3D lounge_pose() const;

  // Makes the arms, the zipper, the lounge and the ball once per guide and
  // parks them hidden under it as "MatrixAssets"; with `draw` (and a drawing
  // renderer and a camera) every shader of the mode is drawn for one frame
  // behind a shield, with the guide, which then goes back where it was.
  static void prewarm_render(VerithHologram& guide, bool draw = true);
  // The pieces every mode of a run shares.
  [[nodiscard]] static std::shared_ptr<MultiMesh> shared_table_letters(const SceneTree& tree);
  [[nodiscard]] static std::shared_ptr<Shader> shared_dome_shader(const SceneTree& tree);

  // The legacy studio is asked for by the environment.
  [[nodiscard]] static bool legacy_from_environment(const SceneTree& tree);

  // ---- StudioHolder, StudioView, ZipperHolder, VoiceCommands -------------
  // The room itself, whose own signals are the study's.
  Node* studio() const override;
  // The wearer's eye is past the mounted study's portal door.
  bool inside_studio() const override;
  MatrixStudy* study() const;
  bool handoff_active() const { return handoff_active_; }
  float zipper_code_build() const { return zipper_code_build_; }
  PointerZipper* pointer_zipper() const override;
  bool voice_commands_enabled() const override { return enabled_; }
  bool sphere_active() const override { return sphere_.active; }
  bool try_voice_command(const std::string& text, bool contextual_only) override;
  [[nodiscard]] static bool is_conservatory_voice_intent(std::string_view text);

 protected:
  void _ready() override;
  void _process(double delta) override;
  void _exit_tree() override;

 private:
  bool advert() const;
  void place_zipper_ahead(const Transform3D& head);
  void fit_couch();
  void place_guide();
  void place_lounge();
  void apply_guide_settings();
  void companion_beat(double delta);
  void set_status(const std::string& text);
  bool owns_globe(const std::string& line) const;
  void step_sphere_build(double delta);
  void look_for_palm();
  std::optional<Hand> open_palm_hand() const;
  void spawn_manifesting_ball(const Transform3D& head, double manifest_s);
  void replace_ball();
  void cancel_builds();
  void apply_rips(double delta);
  const MatrixStudy* mounted_study_for_fit() const;
  bool mount_study(Camera* camera, float depth);
  // The study mounted once, fitted to the room behind the zipper; false
  // when there is no room for it or it cannot be mounted.
  bool mount_study_behind_zipper(Camera* camera);
  void step_cell_build(double delta);
  void step_seam(double delta);
  void step_study(double delta);
  void cut_room_portal();
  void apply_portal_settings(float opening);
  void on_studio_entered();
  void on_studio_exited();
  void make_student(MatrixStudy& study);
  bool step_lesson(double delta);
  Record study_refusal();
  void begin_wave();
  void configure_room_rain(ShaderMaterial& material);
  void configure_table_wave();
  void apply_phase();
  void apply_visibility();
  void find_xr_origin(Camera* camera);
  void set_cutouts(XROrigin* origin, bool suppressed);
  void restore_room();
  Camera* current_camera() const;
  // What the start builds after its first settings, in order.
  void build_backdrop();
  void add_arms();
  void add_zipper();
  void add_guide();
  void weave_guide();
  void start_wave();
  // A piece added while the build goes on waits, idle, for the rest.
  void hold_idle(Node& piece);

  Ref<RoomMeshFeedback> feedback_;
  bool feedback_held_ = false;
  float timeline_ = 0.0f;
  bool enabled_ = true;
  bool ending_ = false;
  Vec3 origin_{0.0f};
  Vec2 heading_{0.0f, -1.0f};
  Vec3 approach_{0.0f};
  Plane floor_;
  float floor_height_ = 0.0f;
  std::optional<TableMatch> table_match_;
  bool table_wave_ = false;
  bool fitted_lounge_ = false;
  Transform3D world_to_table_;
  Vec3 table_half_extents_{0.0f};
  bool zipper_awaits_handoff_ = false;
  float zipper_code_build_ = 1.0f;
  // Where the guide sits; none until a couch is fitted.
  std::optional<Vec3> couch_position_;
  Transform3D couch_frame_;
  Vec3 couch_facing_{0.0f};
  std::optional<Vec3> console_seat_;
  MatrixLounge* lounge_ = nullptr;
  std::unique_ptr<MatrixLounge> own_lounge_;
  matrix_couch::CellPrompt prompt_;
  bool handoff_active_ = false;
  Ref<Node3D> table_room_;
  Ref<MatrixPrepared> prepared_;
  struct SphereBuild {
    bool active = false;
    double duration = 0.0, elapsed = 0.0, manifest_start = 0.0;
    bool manifested = false;
    std::optional<Hand> palm_hand;
    double palm_age = 0.0;
    std::optional<Vec3> palm_position;
    Vec3 palm_normal{0.0f, 1.0f, 0.0f};
  } sphere_;
  Ref<GravityCore> ball_;
  SoundPlayer* hum_ = nullptr;
  MatrixRips rips_;
  int rip_style_ = 1;
  double cell_remaining_ = 0.0;
  double cell_elapsed_ = 0.0;
  Ref<Node3D> study_node_;
  // A study built ahead for the mount to come, and the depth fitted
  // for it, which the mount takes rather than fitting again.
  Ref<Node3D> ahead_study_;
  std::optional<float> ahead_depth_;
  Ref<Student> student_;
  std::optional<Transform3D> last_room_pose_;
  std::vector<Connection> study_links_;
  double seam_time_ = 0.0;
  bool room_was_visible_ = true;
  bool room_hidden_ = false;
  bool studio_attached_ = false;
  bool cutouts_suppressed_ = false;
  std::vector<std::shared_ptr<ShaderMaterial>> backdrops_;
  std::shared_ptr<Texture> glyphs_;
  MeshInstance* dome_ = nullptr;
  Node3D* curtains_ = nullptr;
  MultiMeshInstance* table_letters_ = nullptr;
  std::shared_ptr<ShaderMaterial> letters_material_;
  Ref<Camera> xr_camera_;
  Ref<XROrigin> xr_origin_;
  bool camera_searched_ = false;
  // Parts owned until they join the node at start.
  std::unique_ptr<MatrixHands> own_hands_;
  std::unique_ptr<MatrixZipper> own_zipper_;
  std::unique_ptr<VerithHologram> own_guide_;
  // The start's pieces still to build, one a frame (`build_in_steps`).
  StagedBuild build_;
  std::vector<std::pair<Ref<Node>, ProcessMode>> idle_pieces_;
};

}  // namespace orv::shell
