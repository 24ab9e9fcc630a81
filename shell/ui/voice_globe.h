#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/signal.h"
#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "engine/scene/node3d.h"
#include "shell/core/globe_view.h"

namespace orv {
class MeshInstance;
class MultiMeshInstance;
class ShaderMaterial;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

class StatusPill;

// The shell's visible voice in XR: a cobalt dot with a ring at the fingertip
// while the wearer speaks (a waveform strip in the advert flavour), a slowly
// spinning wire globe of the coastlines while the request is worked on, a
// short pulse and fade when it is done, each with a one-line status pill.
//
// The scene of things owns exactly one, as its child "VoiceGlobe"; the voice
// service drives listening, working and finishing, the scene's toasts land
// on its status line while it works, and Fun Mode borrows it. Every part is
// a child of this top-level node, so where it stands does not depend on its
// parent. The globe's meshes are built once, at the first work phase, from
// the coastline file of the package; a file that is missing or malformed
// leaves them empty with one warning line.
//
// Times are seconds of the tree's frames; positions are world metres.
class VoiceGlobe : public Node3D, public GlobeView {
 public:
  using State = GlobeView::State;

  static constexpr const char* COASTLINES = "assets/globe/coastlines-full.json";
  static constexpr const char* WIRE_SHADER = "shaders/ui/voice_globe_wire";
  static constexpr const char* POINTS_SHADER = "shaders/ui/voice_globe_points";
  static constexpr const char* MIC_SHADER = "shaders/ui/voice_globe_mic";
  static constexpr float RADIUS = 0.055f;
  static constexpr float DISTANCE = 0.75f;
  static constexpr float FINGERTIP_LIFT = 0.028f;
  static constexpr float PALM_FORWARD = 0.095f;
  static constexpr float PALM_UP = 0.012f;
  static constexpr float PALM_SCALE = 0.46f;
  static constexpr float PALM_PILL_SCALE = 0.56f;
  static constexpr const char* COBALT = "#0d53ff";
  static constexpr const char* COBALT_LIT = "#5b89ff";
  static constexpr double PULSE_SECONDS = 0.25;
  static constexpr double SUNSET_SECONDS = 1.1;
  static constexpr int ENVELOPE_SIZE = 13;
  // Longest listening line shown whole; longer ones keep their end.
  static constexpr std::size_t LINE_LIMIT = 150;

  VoiceGlobe();
  ~VoiceGlobe() override;

  // Every change of state, after it took effect (the scene shows held
  // toasts once the globe is idle again).
  Signal<State> state_changed;

  // ---- Driving it ----------------------------------------------------------------
  // Enters or stays in listening. `head` is the camera's world transform,
  // `finger` the fingertip (none: the fallback point ahead of the head).
  void listen(const Transform3D& head, std::optional<Vec3> finger, const std::string& line,
              bool waveform = false) override;
  // Moves the dot; only while listening.
  void update_finger(std::optional<Vec3> finger) override;
  // The drained chunk's peak over full scale (0..1); only while listening.
  void set_voice_level(double level) override;
  // Enters or stays in working. `fallback_when_closed` keeps the globe at
  // the fallback point while tracked hands show no open palm.
  void work(const Transform3D& head, const std::string& line, bool fallback_when_closed = false) override;
  // Replaces the status line; only while working.
  void update_status(const std::string& line);
  // Only from working: starts finishing; a non-empty line replaces the
  // pill's text, which stays at least `hold_pill` seconds.
  void finish(const std::string& line = "", double hold_pill = 0.0) override;
  // Back to idle at once, everything hidden and the pill's text forgotten.
  void reset() override;
  // The hand the globe follows while working: "left", "right" or "" for none.
  std::string open_palm_hand() const;
  // The globe shaders' wave: "phase" from the spin time, "pulse" and
  // "exit_progress" as given.
  void _set_wave(double pulse, double progress);
  std::string pill_text() const override;
  void set_wave(double pulse, double progress) override { _set_wave(pulse, progress); }
  std::string palm_hand() const override { return open_palm_hand(); }

  // ---- What it shows ---------------------------------------------------------------
  State state() const override { return state_; }
  // The pill shows a line now (it has text and is not fading out).
  bool shows_line() const;
  StatusPill* _pill() const { return pill_; }
  MeshInstance* dot() const { return dot_; }
  MeshInstance* ring() const { return ring_; }
  MeshInstance* wave() const { return wave_; }
  Node3D* globe() const { return globe_; }
  MeshInstance* wire() const { return wire_; }
  MultiMeshInstance* points() const { return points_; }
  const std::shared_ptr<StandardMaterial>& dot_material() const { return dot_material_; }
  const std::shared_ptr<StandardMaterial>& ring_material() const { return ring_material_; }
  const std::shared_ptr<ShaderMaterial>& wave_material() const { return wave_material_; }
  const std::shared_ptr<ShaderMaterial>& wire_material() const { return wire_material_; }
  const std::shared_ptr<ShaderMaterial>& points_material() const { return points_material_; }
  bool built() const { return built_; }

  double voice_target() const { return voice_target_; }
  double voice_hold() const { return voice_hold_; }
  double voice_level() const { return voice_level_; }
  bool heard_sound() const { return heard_; }
  double reveal() const { return reveal_; }
  const std::array<double, ENVELOPE_SIZE>& envelope() const { return envelope_; }
  const Vec3& fallback() const { return fallback_; }
  bool fallback_when_closed() const { return fallback_when_closed_; }
  bool palm_following() const { return palm_following_; }
  double elapsed() const { return elapsed_; }
  double since_finish() const { return finish_time_; }
  double hold_pill() const { return hold_pill_; }
  bool waveform() const { return waveform_; }

  // The point 0.75 m ahead of the head along its horizontal facing, then
  // 0.075 m down; a head looking straight down faces along its own -x cross up.
  static Vec3 point_ahead(const Transform3D& head);
  // The level's voice target: smoothstep from -47 to -13 dB.
  static double level_target(double level);

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void build_parts();
  void build_globe();
  void set_state(State s);
  void step_listening(double delta);
  void draw_level(double delta);
  void step_working(double delta);
  void step_finishing(double delta);
  void place(double delta, bool jump);
  void layout_pill();
  void face_viewer();
  void show_line(const std::string& line);
  std::optional<Vec3> eye() const;
  bool advert() const;

  State state_ = State::Idle;
  MeshInstance* dot_ = nullptr;
  MeshInstance* ring_ = nullptr;
  MeshInstance* wave_ = nullptr;
  StatusPill* pill_ = nullptr;
  Node3D* globe_ = nullptr;
  MeshInstance* wire_ = nullptr;
  MultiMeshInstance* points_ = nullptr;
  std::shared_ptr<StandardMaterial> dot_material_;
  std::shared_ptr<StandardMaterial> ring_material_;
  std::shared_ptr<ShaderMaterial> wave_material_;
  std::shared_ptr<ShaderMaterial> wire_material_;
  std::shared_ptr<ShaderMaterial> points_material_;
  bool built_ = false;

  double voice_target_ = 0.0;
  double voice_hold_ = 0.0;
  double voice_level_ = 0.0;
  bool heard_ = false;
  double reveal_ = 0.0;
  std::array<double, ENVELOPE_SIZE> envelope_{};
  bool waveform_ = false;

  Vec3 fallback_{0.0f};
  bool fallback_when_closed_ = false;
  bool palm_following_ = false;
  std::string palm_hand_;
  std::optional<Vec3> head_eye_;
  double elapsed_ = 0.0;
  double finish_time_ = 0.0;
  double hold_pill_ = 0.0;
};

}  // namespace orv::shell
