#pragma once

// The hologram guide in a tree with a camera, and the small avatar files
// that let it build a code-rain figure: a humanoid with the figure's clips,
// a face mesh with ARKit shapes, and a seated motion library.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/scene/camera.h"
#include "shell/showcase/verith_hologram.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::test {

inline HumanoidBody figure_avatar() {
  HumanoidBody s;
  s.bones = standard_bones();
  s.surfaces = body_surfaces(1.7f);
  // Its one piece carries no bone weights, so the glyph loom leaves it bare
  // and a streaming guide flies its ribbon; code_rain_avatar() is the whole
  // avatar with a clothed loom.
  for (auto& surface : s.surfaces) surface.skinned = false;
  s.mesh_node = "Head_Mesh";
  s.shapes = {"jawOpen", "eyeBlinkLeft", "eyeBlinkRight", "mouthSmileLeft"};
  s.clips = {{"standing_idle", "Spine", 2.0f, 0.05f}, {"talking_01", "Spine", 2.0f, 0.1f},
             {"talking_04", "Spine", 2.0f, 0.15f}};
  return s;
}

inline HumanoidBody seated_library(double contact) {
  HumanoidBody s = figure_avatar();
  s.clips = {{"seated_idle", "LeftUpLeg", 2.0f, -1.5f}, {"seated_talk", "LeftUpLeg", 2.0f, -1.4f}};
  s.extras = Record{{"seat_contact_y", contact}};
  return s;
}

// 16-bit mono WAV of a quiet tone, `seconds` long at 16 kHz.
inline std::string tone_wav(double seconds) {
  const int rate = 16000;
  const int frames = int(seconds * rate);
  std::string pcm;
  for (int i = 0; i < frames; ++i) {
    const auto v = std::int16_t(2000.0 * std::sin(i * 0.05));
    pcm.push_back(char(v & 0xff));
    pcm.push_back(char((v >> 8) & 0xff));
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  return "RIFF" + u32(36 + std::uint32_t(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
         u32(rate * 2) + u16(2) + u16(16) + "data" + u32(std::uint32_t(pcm.size())) + pcm;
}

class GuideScene : public ShowcaseTree {
 public:
  Camera* camera = nullptr;
  shell::VerithHologram* guide = nullptr;

  GuideScene() {
    camera = tree().root()->make_child<Camera>("Camera");
    camera->set_position(Vec3(0.0f, 1.2f, 2.0f));
    camera->make_current();
  }
  // Writes the figure's avatar (and, when asked, its seated library) where
  // the variables name them.
  void with_figure(bool seated = false, double contact = 0.5) {
    const std::string avatar = write_model(home(), "avatar/figure.glb", humanoid_gltf(figure_avatar()));
    tree().os().set_env("ORVANE_MATRIX_AVATAR", avatar);
    if (seated) {
      const std::string lib = write_model(home(), "avatar/seated.glb", humanoid_gltf(seated_library(contact)));
      tree().os().set_env("ORVANE_MATRIX_SEATED_MOTION", lib);
    }
  }
  // The same with the complete code-rain avatar.
  void with_code_rain_figure() {
    const std::string avatar = write_model(home(), "avatar/figure.glb", humanoid_gltf(code_rain_avatar()));
    tree().os().set_env("ORVANE_MATRIX_AVATAR", avatar);
  }
  shell::VerithHologram* start() {
    guide = tree().root()->add_child(std::make_unique<shell::VerithHologram>());
    return guide;
  }
  // Steps the tree by frames of 10 ms.
  void run(double seconds) { tree().step_frames(int(seconds * 100.0 + 0.5), 10.0); }
};

}  // namespace orv::test
