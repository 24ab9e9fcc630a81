#pragma once

#include <map>
#include <memory>
#include <string>

#include "shell/showcase/study_lab/study_room_base.h"

namespace orv {
class Material;
class MeshInstance;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

// A baroque observatory rotunda: an authored, lightmapped architecture with
// eight bays, the instruments on a round table under a spinning armillary,
// moonlight through a bay window and warm cabinet and gallery lights.
class ObservatoryRoom : public StudyRoomBase {
 public:
  static constexpr float TABLE_HEIGHT = 0.78f;
  static constexpr Vec3 INSTRUMENT{-0.15f, 0.78f, 0.34f};
  static constexpr float INSTRUMENT_YAW = -0.22f;
  static constexpr float INSTRUMENT_SCALE = 1.23f;
  static constexpr float WINDOW_ANGLE = 5.0f * kPiF / 8.0f;  // bay 0
  static constexpr float WALL = 4.01888f;                                  // radius of the wall

  ObservatoryRoom() : StudyRoomBase("ObservatoryRoom") {}
  std::string get_room_id() const override { return "observatory"; }
  std::string get_room_title() const override { return "Baroque Observatory Rotunda"; }
  CameraPresets get_camera_presets() const override;

  // "ORVANE_OBSERVATORY_ASSETS", else "observatory" beside the shared props
  // when it holds "rotunda.glb" and "amber_transmission.jpg", else the
  // project-relative folder.
  std::string asset_folder() const;
  // The point of bay `index` (45 degrees apart from bay 0): `radius` out
  // from the centre, `tangent` sideways, at `height`.
  static Vec3 bay(int index, float tangent, float radius, float height);
  // The slide under the objective, in room coordinates.
  static Vec3 slide_point();
  // Merges the single-surface, shadow-casting, opaque parts of `prop` into
  // one mesh per material (groups of two or more; the emptied parts stay).
  // Nothing for null.
  static void merge_rigid(Node3D* prop);
  // What the rotunda's environment changes of the study base: a cool
  // colour ambient, a brighter exposure, thinner fog, no indirect light.
  static void environment_over_base(Environment& env);

  std::string _assets;

 protected:
  void _build_world() override;

 private:
  void bind_materials(Node3D& rotunda);
  std::shared_ptr<Material> label_material(const std::string& label, const StandardMaterial& authored);
  void place_instruments();
  void light_the_room();

  std::map<std::string, std::shared_ptr<Material>, std::less<>> label_materials_;
};

}  // namespace orv::shell
