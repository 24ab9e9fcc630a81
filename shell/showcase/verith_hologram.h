#pragma once

#include <array>
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/guide_body.h"
#include "shell/showcase/guide_lines.h"

namespace orv {
class Camera;
class Light;
class Mesh;
class MeshInstance;
class ShaderMaterial;
class SoundPlayer3D;
}  // namespace orv

namespace orv::shell {

class StatusPill;
class WaterfallFigure;

// The talking hologram guide of Fun Mode: a body of glowing glyphs that
// sits on the couch (or stands beside it), looks at the wearer, says short
// lines with recorded voice and face animation, captions its two
// conversational lines, and, when the study opens, dissolves and travels
// into the zipper portal as a light ribbon or as glyphs poured from its
// hand. Fun Mode drives it on the tree's clock; it builds itself when it
// first enters the tree.
class VerithHologram : public Node3D {
 public:
  enum class Phase { SEATED = 0, DISSOLVING = 1, ENTERED = 2 };

  static constexpr const char* LINE_CELL_READY = GuideLines::LINE_CELL_READY;
  static constexpr const char* LINE_OPEN_CONSERVATORY = GuideLines::LINE_OPEN_CONSERVATORY;
  static constexpr const char* SPOKEN_REPORT = GuideLines::SPOKEN_REPORT;
  static constexpr double RIBBON_SECONDS = 1.42;
  static constexpr double STREAM_RIBBON_SECONDS = 1.85;
  static constexpr int RIBBON_POINTS = 42;
  static constexpr float SEAT_LIGHT_ENERGY = 0.45f;
  static constexpr float CAPTION_DEPTH = 2.15f;
  static constexpr const char* RIBBON_SHADER = "showcase/light_ribbon";
  static constexpr const char* RIBBON_GLYPHS = "showcase/matrix_glyphs.png";

  VerithHologram();

  // Set before it enters the tree: a code-rain body's weave waits for
  // `finish_body` (a build spread over frames); the guide is the same.
  bool weave_later = false;
  void finish_body();

  // Emitted at the end of every `speak`.
  Signal<std::string> line_spoken;

  Phase phase = Phase::SEATED;
  Light* seat_light = nullptr;

  // ---- Speech --------------------------------------------------------------
  void speak(const std::string& text);
  // Silences the line and fades the caption out.
  void stop_dialogue();
  bool is_speaking() const { return speech_left_ > 0.0; }

  // ---- Placement (world points) --------------------------------------------
  // Standing on the floor, facing the viewer; only with the figure.
  void place_on_floor(const Vec3& foot, const Vec3& viewer);
  // Seated on the seat top, facing the viewer.
  void place_seated(const Vec3& seat_top, const Vec3& viewer);

  // Passed to the figure; nothing without one.
  void trigger_nod(float strength = 1.0f);
  void glance_toward(const Vec3& world_point, double duration = 1.15);

  // ---- Travel --------------------------------------------------------------
  // Starts the travel into `portal` (entry: a point in its frame); only
  // while SEATED.
  void enter_portal(Node3D* portal, const Vec3& entry, bool stream_into_zipper = false);
  void reset_to_seat();

  // A scripted clock for the figure and the face (seconds); negative: live.
  void set_showcase_time(double seconds) { showcase_time_ = seconds; }
  // Says SPOKEN_REPORT on the scripted clock, set to `seconds`.
  void start_showcase_speech(double seconds);

  // ---- Read from outside -----------------------------------------------------
  WaterfallFigure* waterfall() const { return body_kind_.waterfall(); }
  GuideBody& body_parts() { return body_kind_; }
  Node3D* body() const { return body_; }
  SoundPlayer3D* audio() const { return audio_; }
  StatusPill* caption() const { return caption_; }
  const std::shared_ptr<ShaderMaterial>& hologram() const { return body_kind_.hologram(); }
  MeshInstance* ribbon_view() const { return ribbon_view_; }
  const std::shared_ptr<Mesh>& ribbon() const { return ribbon_; }
  const std::array<std::shared_ptr<ShaderMaterial>, 3>& ribbon_ink() const { return ribbon_ink_; }
  bool ribbon_shown() const { return ribbon_shown_; }
  float travel() const { return travel_; }
  double speech_length() const { return speech_length_; }
  double speech_left() const { return speech_left_; }
  double line_offset() const { return line_offset_; }
  double speech_delay() const { return speech_delay_; }
  double turn_delay() const { return turn_delay_; }
  double active_duration() const { return active_duration_; }
  float stance_yaw() const { return stance_yaw_; }
  float body_yaw() const { return body_yaw_; }
  double time() const { return time_; }
  // The stream's end in the destination's frame.
  Vec3 stream_target() const;

 protected:
  void _ready() override;
  void _process(double delta) override;

 private:
  void build_ribbon(const SceneTree& tree);
  void build_seat_light();
  void speak_conversational(const std::string& text, const GuideLines::Conversational& line);
  void speak_cue(const std::string& text);
  void travel_step(double delta, const Camera* camera);
  void animate_body(double delta, const Camera* camera);
  void turn_body(double delta, const Camera* camera);
  void animate_figure(WaterfallFigure& figure, const Camera* camera);
  void aim_stream(WaterfallFigure& figure, const Vec3& end);
  void draw_ribbon(const Camera* camera);
  void clear_ribbon();
  // Turns `node`'s +z along the horizontal direction from `at` to `viewer`.
  Transform3D facing(const Vec3& at, const Vec3& viewer) const;
  void place_parts(const Vec3& light, const Vec3& voice);

  GuideBody body_kind_;
  GuideLines lines_;
  Node3D* body_ = nullptr;
  SoundPlayer3D* audio_ = nullptr;
  StatusPill* caption_ = nullptr;
  std::shared_ptr<Mesh> ribbon_;
  MeshInstance* ribbon_view_ = nullptr;
  std::array<std::shared_ptr<ShaderMaterial>, 3> ribbon_ink_;
  bool ribbon_shown_ = false;

  double speech_length_ = 0.0;
  double speech_left_ = 0.0;
  double line_offset_ = -1.0;
  double cue_started_ = 0.0;
  double time_ = 0.0;
  double showcase_time_ = -1.0;

  Ref<Node3D> destination_;
  Vec3 portal_offset_{0.0f};
  bool stream_to_portal_ = false;
  double active_duration_ = RIBBON_SECONDS;
  double speech_delay_ = 0.0;
  double turn_delay_ = -1.0;
  float travel_ = 0.0f;

  float stance_yaw_ = 0.0f;
  float body_yaw_ = 0.0f;
  double first_visible_ = -1.0;
};

}  // namespace orv::shell
