#pragma once

#include <optional>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/study_table_anchor.h"

namespace orv {
class Camera;
class XROrigin;
}  // namespace orv

namespace orv::shell {

// What Fun Mode asks of the study it mounts behind its zipper, whichever
// room stands there. Depths in metres behind the door's plane.
class MatrixStudy : public StudioPortal {
 public:
  ~MatrixStudy() override = default;

  Signal<> studio_entered;
  Signal<> studio_exited;
  Signal<> teaching_cue;
  // The lesson's moments, for the remote student of the advert lesson.
  Signal<> folio_in_view;
  Signal<> nucleus_in_focus;
  Signal<> student_question;
  Signal<> microscopic_entered;
  Signal<> dive_started;

  virtual Node3D& study_node() = 0;
  // The nearest and the default table depth, and the height of the lesson
  // object's rest point in portal space.
  virtual float min_table_z() const = 0;
  virtual float table_z() const = 0;
  virtual float cell_rest_height() const = 0;

  virtual void set_table_depth(float depth) = 0;
  virtual void apply_table_match(const std::optional<TableMatch>& /*match*/) {}
  virtual void bind_viewer(Camera* camera, XROrigin* origin) = 0;
  virtual void set_portal_open(float amount) = 0;
  virtual void exit_studio() = 0;
  // The wearer, outside, looks into the study through the open door.
  virtual bool is_viewing_portal() const = 0;
  virtual void split_open() = 0;
  // Whether the microscope transition started.
  virtual bool enter_microscopic_world() = 0;
  virtual void play_teaching_cue() {}
  virtual void begin_doorway_audio() {}
  // How much the student's rain question swells the doorway's rain, 0..1.
  virtual void set_lesson_shower(float /*amount*/) {}
  virtual bool microscopic_visible() const { return false; }
  // The flight's frame while the microscope transition is in the living
  // scale; none otherwise.
  virtual std::optional<double> flight_frame() const { return std::nullopt; }
};

// The bare study: a live gate with the door and nothing yet behind it, for
// builds that carry no furnished room. Its crossings are the gate's; it
// reports splits and the microscope as asked of it.
class BareStudy : public Node3D, public MatrixStudy {
 public:
  static constexpr float MIN_TABLE_Z = 0.95f;
  static constexpr float TABLE_Z = 1.95f;
  static constexpr float CELL_REST_HEIGHT = 1.22f;

  BareStudy();

  Node3D& study_node() override { return *this; }
  PortalGate* gate() const override { return gate_; }
  float min_table_z() const override { return MIN_TABLE_Z; }
  float table_z() const override { return TABLE_Z; }
  float cell_rest_height() const override { return CELL_REST_HEIGHT; }
  void set_table_depth(float depth) override;
  void bind_viewer(Camera* camera, XROrigin* origin) override;
  void set_portal_open(float amount) override;
  void exit_studio() override;
  bool is_viewing_portal() const override;
  void split_open() override { ++splits; }
  bool enter_microscopic_world() override { return microscope_available; }
  void set_lesson_shower(float amount) override { lesson_shower = amount; }
  bool microscopic_visible() const override { return flight.has_value(); }
  std::optional<double> flight_frame() const override { return flight; }

  float table_depth() const { return table_depth_; }
  Camera* viewer() const { return viewer_.get(); }
  int splits = 0;
  // A bare study has no microscope to show, and no flight until one is
  // given to it.
  bool microscope_available = false;
  float lesson_shower = 0.0f;
  std::optional<double> flight;

 protected:
  void _process(double delta) override;

 private:
  PortalGate* gate_ = nullptr;
  Ref<Camera> viewer_;
  float table_depth_ = TABLE_Z;
};

}  // namespace orv::shell
