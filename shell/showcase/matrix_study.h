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
  void follow_viewer() override;
  void split_open() override { ++splits; }
  bool enter_microscopic_world() override { return microscope_available; }
  // Its flight is given to it; no gate judges the eye on the way.
  bool dives_from_doorway() const override { return true; }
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

// A furnished study (the creative studio or the conservatory) as Fun Mode
// mounts it: this node stands at the door, the room under it at identity,
// and the room's own notifications are passed on as the study's.
class PortalStudy : public Node3D, public MatrixStudy {
 public:
  // `room` must be a StudioPortal; it is told to draw no door frame of its
  // own (the zipper stands in front of it) and to show only through the door.
  explicit PortalStudy(std::unique_ptr<Node3D> room);
  // A room that stays where its owner keeps it (the shell's prewarmed
  // portal): this node only speaks for it, and whoever mounts it poses,
  // shows and runs the room itself.
  static std::unique_ptr<PortalStudy> borrowing(Node3D& room);

  StudioPortal& portal() const { return *portal_; }
  // The room is not this node's child.
  bool borrowed() const { return borrowed_; }
  // False once a borrowed room was freed by its owner.
  bool room_alive() const { return !borrowed_ || room_ref_.get() != nullptr; }
  // The room itself, so that pausing, hiding and moving the study reach it.
  Node3D& study_node() override { return *room_; }
  PortalGate* gate() const override { return portal_->gate(); }
  float min_table_z() const override { return portal_->min_table_z(); }
  float table_z() const override { return portal_->table_z(); }
  float max_table_z() const override { return portal_->max_table_z(); }
  float cell_rest_height() const override { return portal_->cell_rest().y; }
  Vec3 cell_rest() const override { return portal_->cell_rest(); }
  Node3D* hands() const override { return portal_->hands(); }
  bool microscopic_visible() const override { return portal_->microscopic_visible(); }
  float transition_progress() const override { return portal_->transition_progress(); }
  std::shared_ptr<Environment> studio_environment() const override { return portal_->studio_environment(); }
  void set_table_depth(float depth) override { portal_->set_table_depth(depth); }
  void apply_table_match(const std::optional<TableMatch>& match) override;
  void bind_viewer(Camera* camera, XROrigin* origin) override;
  void bind_viewer(Camera* camera, Node3D* origin) override { portal_->bind_viewer(camera, origin); }
  void set_portal_open(float amount) override { portal_->set_portal_open(amount); }
  bool is_viewing_portal() const override { return portal_->is_viewing_portal(); }
  void follow_viewer() override { portal_->follow_viewer(); }
  void enter_studio() override { portal_->enter_studio(); }
  void exit_studio() override { portal_->exit_studio(); }
  void play_teaching_cue() override { portal_->play_teaching_cue(); }
  void split_open() override { portal_->split_open(); }
  bool enter_microscopic_world() override { return portal_->enter_microscopic_world(); }
  bool dives_from_doorway() const override { return portal_->dives_from_doorway(); }
  bool flight_building() const override { return portal_->flight_building(); }
  bool handle_voice(const std::string& transcript) override { return portal_->handle_voice(transcript); }
  void begin_doorway_audio() override;
  void set_lesson_shower(float amount) override;
  ConservatoryPortal* as_conservatory() override { return portal_->as_conservatory(); }
  std::optional<double> flight_frame() const override;
  // The conservatory makes its microscope on entering the tree, or with the
  // last stage of a build a stage a frame, after which its owner calls this.
  void relay_dive();

 protected:
  void _ready() override;

 private:
  PortalStudy(Node3D& room, bool borrowed);
  void relay_room_signals();

  Node3D* room_ = nullptr;
  StudioPortal* portal_ = nullptr;
  bool borrowed_ = false;
  bool dive_relayed_ = false;
  Ref<Node3D> room_ref_;
};

}  // namespace orv::shell
