// The town's roofs beyond the belfry windows and the tower clock's bronze
// gear train with escape wheel, anchor and pendulum, stepped every frame
// from the room's clock alone.
#include <cmath>
#include <numbers>

#include "engine/core/file_io.h"
#include "engine/math/scalar_float.h"
#include "engine/render/material.h"
#include "engine/scene/mesh_instance.h"
#include "shell/showcase/study_lab/rooms/belfry_room.h"
#include "shell/showcase/study_lab/rooms/room_parts.h"

namespace orv::shell {

namespace {

constexpr float kTrainZ = -2.4f;
constexpr int kTeeth[3] = {52, 34, 20};
constexpr const char* kWheelFiles[3] = {"gear_large.glb", "gear_mid.glb", "gear_small.glb"};
constexpr double kBeat = 1.46;   // seconds per tick of the escapement
constexpr double kSwing = 2.92;  // the pendulum's period, two beats

// Centres lie 0.018 times the summed tooth counts apart: (52 + 34) * 0.018 = 1.548 and (34 + 20) *
// 0.018 = 0.972. A change in kTeeth must move them too, or the wheels no longer mesh.
std::array<Vec2, 3> wheel_centres() {
  const Vec2 c0(0.54f, 4.0f), c1(-1.008f, 4.0f);
  const float a = -138.0f * kPiF / 180.0f;
  return {c0, c1, c1 + 0.972f * Vec2(std::cos(a), std::sin(a))};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a short name and substr would
  // throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Wheel 0 keeps phase zero and the others build on the phase before, so the order matters. For i =
// 1 theta is π and the phase 3.5π; the side facing wheel 0 is then 8.5 tooth steps from the
// wheel's own zero, which is a gap.
std::array<float, 3> BelfryRoom::wheel_phases() {
  const auto c = wheel_centres();
  std::array<float, 3> phase{0.0f, 0.0f, 0.0f};
  for (int i = 1; i < 3; ++i) {
    const Vec2 d = c[i] - c[i - 1];
    const float theta = std::atan2(d.y, d.x);
    // Turned so a tooth of this wheel meets a gap of the one before.
    phase[i] = theta + kPiF - (kPiF - float(kTeeth[i - 1]) * (theta - phase[i - 1])) / float(kTeeth[i]);
  }
  return phase;
}

// One beat turns the arbor 6 degrees, all within its first 5.6 percent, about 0.08 s; then it
// rests. At t = 2.19 beat is 1.5, release is 2 and the angle is -12 degrees. During the rest
// release is a whole number, so the result repeats exactly, as the comparison in move_clock needs.
float BelfryRoom::arbor_angle(double t) {
  const double beat = t / kBeat;
  const double whole = std::floor(beat);
  const double release = whole + double(smoothstep_edges(0.0f, 0.056f, float(beat - whole)));
  return float(-release * 2.0 * std::numbers::pi / 60.0);
}

void BelfryRoom::_build_skyline() {
  Node3D* skyline = v3_model("veruz_skyline.glb", Vec3(0.0f));
  if (skyline == nullptr) return;
  auto windows = belfry_material("belfry_town_windows");
  _animated_materials.push_back(windows);
  each_mesh_part(*skyline, [&windows](MeshInstance& part) {
    part.set_gi_mode(GiMode::Disabled);
    part.set_cast_shadow(ShadowCasting::Off);
    if (part.name() == "Veruz_CandleQuarries") {
      part.set_material_override(windows);
    } else if (part.name() == "Veruz_Masonry" || part.name() == "Veruz_WetSlate") {
      // This changes the part's material itself, not an override, so other meshes sharing that
      // material change with it.
      if (auto* stone = dynamic_cast<StandardMaterial*>(part.active_material(0).get()))
        stone->vertex_color_use_as_albedo = true;
    }
  });
}

void BelfryRoom::_clockwork() {
  const auto centres = wheel_centres();
  const auto phases = wheel_phases();
  for (int i = 0; i < 3; ++i) {
    Node3D* wheel = load_glb(fs::join(_asset_dir, kWheelFiles[i]), *this, Vec3(centres[i].x, centres[i].y, kTrainZ),
                             Vec3(0.0f, 0.0f, phases[i]), 1.0f);
    if (wheel == nullptr) continue;
    auto bronze = belfry_material("belfry_wheel");
    bronze->set_parameter("pitch_m", float(kTeeth[i]) * 0.018f);
    bronze->set_parameter("teeth", float(kTeeth[i]));
    each_mesh_part(*wheel, [&bronze](MeshInstance& part) {
      part.set_gi_mode(GiMode::Disabled);
      if (ends_with(part.name(), "_Bronze")) part.set_material_override(bronze);
    });
    // Neighbours turn in opposite directions, at speeds inverse to their teeth. The 20-tooth wheel
    // gets 1 and follows the arbor, the 34-tooth one -0.588, the 52-tooth one 0.385.
    const float ratio = (i % 2 == 0 ? 20.0f : -20.0f) / float(kTeeth[i]);
    _train.push_back({wheel, phases[i], ratio});
  }
  _pendulum = load_glb(fs::join(_asset_dir, "pendulum.glb"), *this, Vec3(-0.365f, 3.245f, -2.78f));
  const Vec3 escape(centres[2].x, centres[2].y, -2.275f);
  _escapement = v3_model("escape_wheel.glb", escape);
  _anchor = v3_model("escape_anchor.glb", escape + Vec3(0.0f, 0.352f, -0.012f));
}

// Poses are computed from _time, never accumulated, so skipped or uneven frames cause no drift.
void BelfryRoom::move_clock() {
  const double t = _time;
  if (!_train.empty() || _escapement.valid()) {
    const float s = arbor_angle(t);
    // While the arbor rests nothing is written.
    if (s != _shaft_angle) {
      _shaft_angle = s;
      for (const Wheel& w : _train) {
        if (Node3D* node = w.wheel.get()) node->set_rotation(Vec3(0.0f, 0.0f, w.phase + w.ratio * s));
      }
      if (Node3D* escape = _escapement.get()) escape->set_rotation(Vec3(0.0f, 0.0f, s));
    }
  }
  // The swing crosses zero at multiples of 1.46 s, the moment the arbor is released. Anchor and
  // pendulum share it and stay in phase.
  const auto swing = float(std::sin(2.0 * std::numbers::pi * t / kSwing));
  if (Node3D* anchor = _anchor.get()) anchor->set_rotation(Vec3(0.0f, 0.0f, 0.068f * swing));
  if (Node3D* pendulum = _pendulum.get()) pendulum->set_rotation(Vec3(0.0f, 0.0f, 0.105f * swing));
}

void BelfryRoom::tick(double delta) {
  // The base runs first, so rain and clock read the same _time after it.
  StudyRoomBase::tick(delta);
  if (_rain) _rain->set_parameter("elapsed", float(_time));
  move_clock();
}

}  // namespace orv::shell
