#pragma once

#include <memory>
#include <string>

#include "engine/math/color.h"
#include "engine/math/vector.h"

namespace orv {
class Material;
class MeshInstance;
class Node;
class Node3D;
class StandardMaterial;
}  // namespace orv

namespace orv::shell {

// The naturalist's workbench of the conservatory. So far it builds the open
// walnut slide case: a baize-lined tray with rims, brass hinges and clasp, a
// lid thrown back past the vertical and four glass slides with stained mounts
// and pencilled labels, the middle slot empty. Made of bevelled boxes and
// discs at run time; it loads no file.
class ConservatoryTableV4 {
 public:
  // Footprint of the case (x along its long side, z across), metres.
  static inline const Vec2 CASE_SIZE{0.17f, 0.084f};
  // Turn of the case about the vertical under the props pivot.
  static constexpr float CASE_YAW = -0.16f;
  // Turn of the lid about its hinge line (x).
  static constexpr float LID_TURN_DEGREES = -112.0f;
  static constexpr const char* kCaseShader = "showcase/study_lab/shaders/conservatory_table_case";

  // Builds "SlideCase" as the last child of `props`, with its origin at the
  // bottom centre of the case, +z toward the clasp side.
  static void _build_slide_case(Node& props);
  // A bevelled box of full `size` centred at `at` under `case_node`, named
  // `label`, drawn with `finish`, turned `yaw` about the vertical, out of
  // global illumination. Its 64 triangles carry smooth normals averaged where
  // positions coincide, so the narrow bevels catch soft highlights.
  static MeshInstance* _case_box(Node& case_node, const std::string& label, const Vec3& size, const Vec3& at,
                                 std::shared_ptr<Material> finish, float bevel, float yaw = 0.0f);
  // A plain physically based material of that albedo, roughness and metal.
  static std::shared_ptr<StandardMaterial> _case_finish(const Color& tint, float roughness, float metal = 0.0f);
};

}  // namespace orv::shell
