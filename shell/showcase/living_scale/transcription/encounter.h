#pragma once

// The transcription interlude of the advert flavour: from public frame 480
// to 768 the camera leaves the flight's path, rides along a duplex that a
// polymerase is reading and lands back on the hero atom. Built by the
// flight's host after the world; each shown frame it bends the camera
// sample before the world applies it and re-mounts the atomic root after.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/color.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/living_scale/living_journey.h"
#include "shell/showcase/living_scale/transcription/transcription_link.h"

namespace orv::shell {

class LivingScaleWorld;
class TranscriptionDuplex;
class ActiveChromatin;

class TranscriptionInterlude : public TranscriptionLink {
 public:
  static constexpr double ANGSTROM = (0.054 / 3.38) * 0.001;
  static constexpr double UNIT = LivingJourney::INNER_UNIT * ANGSTROM;
  static constexpr double REGISTER = 4.0;
  static constexpr double CELL_UNIT = REGISTER * UNIT;
  static constexpr Triple ATOM = LivingJourney::ATOM_ANCHOR;
  static constexpr Triple MOUNT{ATOM.x + 65 * CELL_UNIT, ATOM.y + 18 * CELL_UNIT, ATOM.z};
  static constexpr double FIRST = 480, END = 768;
  static constexpr const char* POLYMERASE_FILE = "showcase/living_scale/assets/pol_ii_1y1w.bin";
  static constexpr const char* POLYMERASE_SHADER = "showcase/living_scale/transcription/polymerase";
  // [public frame, x, y, z, distance, yaw°, pitch°]
  using Key = std::array<double, 7>;
  static const std::array<Key, 21> TRACK;
  static const std::array<std::uint32_t, 12> GROUP_COLORS;
  static constexpr std::uint32_t BELOW_COLOR = 0x768acf;
  static constexpr std::uint32_t ABOVE_COLOR = 0x548ba5;

  struct Atom {
    Vec3 position{0.0f};
    Vec3 values{0.0f};
    int group = 0;
    float alpha = 1.0f;
  };

  TranscriptionInterlude();
  ~TranscriptionInterlude() override;

  // The flavour the interlude plays in, an OS feature of the running build.
  static constexpr const char* FLAVOUR = "pcvr_ad";
  // Made and built under the world's atomic root in the advert flavour
  // only (the world must have run its build); none otherwise.
  static TranscriptionInterlude* attach(LivingScaleWorld& world);
  void build(LivingScaleWorld& world) override;
  static bool covers(double f) { return f >= FIRST - 0.5 && f < END - 0.5; }
  void frame_pose(double f, LivingJourney::Sample& sample) override;
  void present(double f, const LivingJourney::Sample& sample) override;

  // One track column (1..6) at a public frame: a centripetal-form
  // Catmull-Rom through the keys at their frames, distance in logarithm.
  static double _key(double frame, int column);
  // The group id's linear colour; ids outside 0..11 take the edge colours.
  static Color group_color(int id);
  // The atoms of a polymerase file's bytes: whole groups of eight floats,
  // rows with a value that is not finite skipped.
  static std::vector<Atom> parse_polymerase(const std::string& bytes);
  void _load_polymerase(const std::string& package);

  LivingScaleWorld* world = nullptr;
  TranscriptionDuplex* strand = nullptr;
  ActiveChromatin* neighbours = nullptr;
  std::shared_ptr<ShaderMaterial> clamp_skin;
  MultiMeshInstance* _polymerase = nullptr;
  bool _active = false;
};

}  // namespace orv::shell
