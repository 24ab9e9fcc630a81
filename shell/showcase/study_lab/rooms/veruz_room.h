#pragma once

#include <string>

#include "shell/showcase/study_lab/study_room_base.h"

namespace orv {
class MeshInstance;
}  // namespace orv

namespace orv::shell {

// A seventeenth-century glassworks interior at night: an authored,
// lightmapped chamber with the shared instruments on its table, each prop's
// brass merged into one mesh per material.
class VeruzRoom : public StudyRoomBase {
 public:
  static constexpr float TABLE_Y = 0.789f;
  static constexpr Vec3 INSTRUMENT{-0.73f, 0.789f, -0.68f};
  // The slide, looked at by the muse and aimed at by the condenser globe.
  static constexpr Vec3 SLIDE{-0.722f, 0.901f, -0.677f};

  VeruzRoom() : StudyRoomBase("VeruzRoom") {}
  std::string get_room_id() const override { return "veruz"; }
  std::string get_room_title() const override { return "Durevel's Veruz Glassworks (1674)"; }
  CameraPresets get_camera_presets() const override;

  // The folder the room reads: "VERUZ_ASSET_DIR", else "veruz" beside the
  // shared props when it holds "veruz.glb", else the project-relative one.
  std::string asset_folder() const;
  // Merges the brass-shaded leaf parts of `prop` into one mesh per brass
  // material (groups of two or more; the merged parts are freed); a bead
  // lens gets its authored material back and stays out. Nothing for null.
  static void merge_brass(Node3D* prop);
  // What the glassworks' environment changes of the study base: a dim
  // colour ambient, thin fog, softer occlusion, no indirect light.
  static void environment_over_base(Environment& env);

 protected:
  void _build_world() override;

 private:
  void finish_chamber(Node3D& chamber, const std::string& folder);
  void finish_surface(MeshInstance& part, int surface, const std::string& folder);
  void place_instruments();
  void light_the_room();
};

}  // namespace orv::shell
