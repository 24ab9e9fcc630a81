#pragma once

#include <functional>
#include <string>

#include "engine/core/record.h"
#include "engine/core/signal.h"
#include "engine/math/plane.h"
#include "engine/math/transform.h"
#include "shell/core/voice_commands.h"

namespace orv {
class Node;
class Node3D;
class SceneTree;
}

namespace orv::shell {

class RoomMeshFeedback;

// What the scene asks of Fun Mode, which the scene holds under
// "SessionWindows" while it runs. Its voice commands come with it.
class FunMode : public VoiceCommands {
 public:
  // The tree's running Fun Mode (the node of its stage), or null.
  static FunMode* of(const SceneTree* tree);
  // What the rain draws the room mesh with: the mesh's drawing node loads
  // it when the mode begins, and the mode compiles it ahead.
  static constexpr const char* ROOM_SHADER = "showcase/matrix_room.shader";

  // Switched on; off means the code rain recedes and Fun Mode then cancels
  // itself.
  bool enabled() const { return voice_commands_enabled(); }
  virtual void set_enabled(bool on) = 0;
  // Restarts the wave at a world point.
  virtual void set_origin(const Vec3& origin) = 0;
  // Hides Fun Mode, leaves its study, restores the room and emits `finished`.
  virtual void cancel() = 0;
  virtual bool start_sphere_build() = 0;
  // Why a sphere build would not start now, in the words the hub shows; empty
  // when it would.
  virtual std::string sphere_refusal() const { return ""; }
  virtual bool start_cell_build() = 0;
  virtual std::string current_build_status() const = 0;
  virtual Record split_studio_cell() = 0;
  virtual Record enter_microscopic_world() = 0;
  // Whether a dive asked now would be taken, but waits on the flight still
  // being built a step a frame: its answer is better given once that ends.
  virtual bool dive_preparing() { return false; }
  // Whether a cell build asked now would first build its study, which may
  // be built ahead a stage a frame (`build_study_ahead`); `study_building`
  // while that runs. The cell build asked after finds the study made.
  virtual bool study_builds_ahead() { return false; }
  virtual void build_study_ahead() {}
  virtual bool study_building() const { return false; }
  // Started with `FunModeStart::build_in_steps`: its pieces are still being
  // built, one a frame, until this turns false; `finish_build_now` builds
  // what is left at once (what anything asked of it mid-build first does).
  virtual bool building() const { return false; }
  virtual void finish_build_now() {}
  // The advert lesson's remote student: whether one exists and whether it
  // waits for the wearer's snap.
  virtual bool has_student() const { return false; }
  virtual bool student_waiting() const { return false; }
  // The guide is streaming into the zipper on the way to the study.
  virtual bool handing_over() const { return false; }
  // The study is mounted and the guide has passed into it.
  virtual bool study_attached() const { return false; }
  // The wearer has gone into the study through its portal.
  virtual bool room_hidden() const { return false; }
  // The wearer's snap answers the student's rain question; false when Fun
  // Mode refuses it.
  virtual bool snap_lesson() { return false; }
  // Once, when Fun Mode ends.
  Signal<> finished;
};

// What a new Fun Mode starts from: the room mesh's drawing node, the head
// (world, orthonormal), the floor (world) and the op's "origin" unchanged
// (used only when it is a finite 3D point in world coordinates).
struct FunModeStart {
  RoomMeshFeedback* feedback = nullptr;
  Transform3D head;
  Plane floor;
  Record origin;
  // The guide the shell prepared ahead (hidden, with Fun Mode's pieces
  // parked under it), or null; the new Fun Mode adopts it.
  Node* guide = nullptr;
  // Hands over the study portal the shell built ahead (it stays where the
  // shell keeps it), or null; unset: the shell keeps none.
  std::function<Node3D*()> take_prewarmed_study;
  // Builds its pieces one a frame once it enters the tree (`building`),
  // rather than all at once; what it ends up as is the same.
  bool build_in_steps = false;
};

}  // namespace orv::shell
