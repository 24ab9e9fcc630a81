#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/record.h"

#include "engine/math/transform.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv {
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

// A foot of a prop standing on the floor, stamped into the floor's contact
// shadow: `at` in the coordinates of `root`, radii in metres along x and z.
struct FloorFoot {
  Ref<Node3D> root;
  Vec3 at{0.0f};
  Vec2 r{0.0f};
  float yaw = 0.0f;
  bool square = false;
};

// What the moonlit conservatory lends the modules that dress it (the
// workbench, the clockwork, the house helpers): its folders, loaders and the
// lists they append to. The conservatory room derives from it; the modules
// see only this. Nodes, materials and textures the modules keep on the room
// live in its typed metadata (`set_meta_node`, `set_meta_object`) under the
// keys the modules name; plain values in its Record metadata.
class ConservatoryHost : public StudyRoomBase {
 public:
  // Height of the workbench's table top, metres.
  static constexpr float BENCH = 0.8f;
  // The microscope's place in room space, and the bench's turn about the
  // vertical line through it.
  static constexpr Vec3 SCOPE{-0.3f, 0.8f, 0.19f};
  static constexpr float BENCH_YAW = -0.38f;

  explicit ConservatoryHost(std::string name) : StudyRoomBase(std::move(name)) {}

  // The conservatory's main asset folder; the modules reach their sibling
  // folders from its parent.
  std::string _asset_dir;
  // Room-local positions of the practical flames, the workbench's first.
  std::vector<Vec3> _practical_positions;
  // Floor feet collected while props are placed, stamped later in the build.
  std::vector<FloorFoot> _floor_feet;
  // Materials that follow the glasshouse's orientation in the world.
  std::vector<std::shared_ptr<ShaderMaterial>> _curved_glass;
  // The glasshouse's rain glass, or null without the glasshouse.
  std::shared_ptr<ShaderMaterial> _rain_glass;

  // The workbench's frame in room coordinates: a turn of BENCH_YAW about
  // the vertical line through SCOPE.
  static Transform3D _bench_frame();
  // `load_texture_cached` of `_asset_dir`/`dir`/`file`.
  std::shared_ptr<Texture2D> _map(const std::string& dir, const std::string& file);
  // A new material of the package shader at `shader_path`, with the
  // shader loader's warning and no shader when it is missing.
  std::shared_ptr<ShaderMaterial> module_material(const char* shader_path) { return study_material(shader_path); }

  // A point as the Record the modules publish it in ([x, y, z]), and back:
  // none for anything that is not three numbers.
  static Record point_record(const Vec3& p);
  static std::optional<Vec3> record_point(const Record& r);

  // The room's prop loader: the library prop `id` as a new group under the
  // room (readably named), its parts matching the glob `only` (all when
  // empty), turned `yaw` about the vertical times `pitch` about x times
  // `roll` about z, scaled, with the parts' joint bounds centred on `at` in
  // x and z and resting on at.y; null when it has no meshes. Props set on
  // the floor add their feet to `_floor_feet`.
  virtual Node3D* _prop(const std::string& id, const Vec3& at, float yaw, const Vec3& size = Vec3(1.0f),
                        const std::string& only = "", float pitch = 0.0f, float roll = 0.0f) = 0;
  Node3D* _dressing(const std::string& id, const Vec3& at, float yaw = 0.0f, float size = 1.0f,
                    const std::string& only = "") {
    return _prop(id, at, yaw, Vec3(size), only);
  }
  // A glass cloche over a moss specimen and the plant `species`, as direct
  // children of the room at `at`.
  virtual void _cloche(const Vec3& at, float size, const std::string& species) = 0;
  // A paper plate `width` wide showing `illustration`, a direct child of the
  // room at `at`, turned `yaw`.
  virtual void _plate(const Vec3& at, float yaw, float width, const std::string& illustration) = 0;

  // The room's plant dressing: the model `id` + ".glb" of the asset folder
  // as a group named `id` with its bottom centre at `at`; null when missing.
  virtual Node3D* _plant(const std::string& id, const Vec3& at, float yaw, float size) = 0;
};

}  // namespace orv::shell
