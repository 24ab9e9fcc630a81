#pragma once

// What the microscope transition asks of the transcription interlude of the
// advert flavour: built once on the flight's world (it hangs itself under
// the world's "AtomOrigin", hidden), it reshapes the flight's pose before
// the world's frame and presents itself after it.
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/living_journey.h"

namespace orv::shell {

class LivingScaleWorld;

class TranscriptionLink : public Node3D {
 public:
  explicit TranscriptionLink(std::string name = "Transcription") : Node3D(std::move(name)) {}
  virtual void build(LivingScaleWorld& world) = 0;
  // Before the world's frame; may change the pose.
  virtual void frame_pose(double frame, LivingJourney::Sample& pose) = 0;
  // After the world's frame.
  virtual void present(double frame, const LivingJourney::Sample& pose) = 0;
};

}  // namespace orv::shell
