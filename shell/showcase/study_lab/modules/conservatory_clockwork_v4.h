#pragma once

#include <array>
#include <map>
#include <string>

#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace orv {
class Node3D;
}  // namespace orv

namespace orv::shell {

class ConservatoryHost;

// The clockwork regulator that works the conservatory's roof ventilation: a
// wheel train from a lantern pinion, an escapement with a compensated
// pendulum, and a line shaft whose crank opens a vent sash through a
// connecting rod. The mechanism is a model file; this dresses and lights
// it, adds the optional perimeter equipment with two ferns and steam, and
// poses it every frame from the room's clock alone. Static operations only:
// what it keeps lives on the room.
class ConservatoryClockworkV4 {
 public:
  // Seconds per beat of the escapement (a full swing takes two).
  static constexpr double BEAT = 0.8;
  static constexpr int ESCAPE_TEETH = 24;
  // Relative to the parent of the conservatory's asset folder.
  static constexpr const char* ASSET_SUBDIR = "conservatory_v4/clockwork";
  // Crank pin to sash lever tip, metres.
  static constexpr float ROD_LENGTH = 0.15f;
  static constexpr const char* kMetalShader = "showcase/study_lab/shaders/conservatory_mech_metal";
  static constexpr const char* kSteamShader = "showcase/study_lab/shaders/conservatory_mech_steam";
  static constexpr const char* kClocheShader = "showcase/study_lab/shaders/conservatory_cloche";
  // The room metadata holding the arbors.
  static constexpr const char* kTrainKey = "ventilation_train";
  // The ten arbors the regulator model holds, each turning about its own z.
  static const std::array<const char*, 10>& ARBORS();

  // The arbors found below the regulator, by name (the first node of each
  // name, depth first); a missing one has no entry.
  struct Train : Object {
    std::map<std::string, Ref<Node3D>, std::less<>> arbors;
  };

  static bool is_enabled() { return true; }
  // The clockwork has no sound of its own.
  static std::string get_audio_path() { return ""; }
  // The clockwork folder: ASSET_SUBDIR in the folder holding the
  // conservatory's asset variable (else the shared study folder).
  static std::string folder(const ConservatoryHost& room);
  // Loads and dresses the mechanism under `room`, lights it and stands it in
  // its time-zero pose. Without the regulator nothing is made.
  static void build(ConservatoryHost& room);
  // Poses the mechanism for the room clock `elapsed` (seconds); `delta` is
  // not used. A room without the train is left untouched.
  static void tick(ConservatoryHost& room, double delta, double elapsed);

  // The escape wheel's angle about z at `elapsed` (radians): 0.18 plus half
  // a tooth per beat, each step taken within its first 0.04 s.
  static float escape_angle(double elapsed);
  // The lantern arbor's steady angle at `elapsed`.
  static float input_angle(double elapsed);
};

}  // namespace orv::shell
