#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/showcase/study_lab/modules/brasswork.h"

namespace orv {
class Material;
class Node;
class Node3D;
class SceneTree;
}  // namespace orv

namespace orv::shell {

// The conservatory's brass microscope, built entirely in code: an enamelled
// horseshoe foot with a fixed pillar and a movable upper stand (draw column,
// cast limb, inclined body tube, squarish stage with slide and coverslip,
// mirror, two engraved focus wheels). Static operations and constants only.
//
// Frame: metres, y up, the viewer on the +z side looking toward -z, +x the
// viewer's right. At rest the draw stand's frame is the instrument's.
class ConservatoryInstrument {
 public:
  using Brasswork = shell::Brasswork;

  // The finish slots the finish shader tells apart; the builder stores them
  // as numbers in `finish_uv.x`.
  enum : int { ENAMEL, BRASS, BRONZE, BLUE_STEEL, BLACK, SILVER, INCISED, BOTANICAL, OPTICAL, SPRING };

  // Centre of the eyecup's top face, in the draw stand's frame.
  static inline const Vec3 EYE{0.0f, 0.695f, 0.255f};
  // Unit optical axis out of the eyepiece, up and toward the viewer.
  static inline const Vec3 AXIS{0.0f, 0.5809543969f, 0.8139361085f};
  // Render layer of every mesh when a room is given.
  static constexpr std::uint32_t STUDIO_LAYER = 1u << 17;

  static constexpr const char* kFinishShader = "showcase/study_lab/shaders/conservatory_instrument_finish";
  static constexpr const char* kGlassShader = "showcase/study_lab/shaders/conservatory_instrument_glass";

  // One stroke of a glyph: points of the 8-unit grid (x 0..7, y 0..7).
  using Stroke = std::vector<Vec2>;
  // The stroke font of the lettering: 23 glyphs keyed by their UTF-8 text.
  static const std::map<std::string, std::vector<Stroke>>& CUTS();

  // Builds the instrument as the last child "Microscope" of `parent` and
  // returns it. `room` only selects the layers: STUDIO_LAYER with a room,
  // layer 1 (mask 1) without. The shaders come from the tree's package.
  static Node3D* build(const Node* room, Node& parent);

  // Engraves `line` centred at `center` (lifted off the surface by the
  // caller), glyphs `height` tall, baseline along `right`, glyph up along
  // `up`; marks face right x up. A character without a glyph (the space)
  // draws nothing and still takes its cell.
  static void _engrave(Brasswork& mesh, const std::string& line, const Vec3& center, const Vec3& right, const Vec3& up,
                       float height, int material);
  // A slotted cheese-head screw on the pose's y axis, its flat top 0.3 R
  // above the pose's origin, the slot turned `twist` about the axis from the
  // pose's x; the slot floor is always `INCISED`.
  static void _screw(Brasswork& mesh, const Transform3D& pose, float radius, float twist, int material);
  // Origin at `at`, y along `axis`, x along +y when |axis.x| > 0.9 else +x,
  // z = x cross y.
  static Transform3D _axis_transform(const Vec3& at, const Vec3& axis);

  // The fixed parts and the upper stand's pieces, each filled into a builder
  // in the instrument's (or the draw stand's) frame.
  static void _build_foot(Brasswork& foot);
  static void _build_stand(Brasswork& stand);
  static void _build_optics(Brasswork& stand);
  static void _build_stage(Brasswork& stand);
  static void _build_mirror(Brasswork& stand);
  // Side -1 the left wheel, +1 the right, in the wheel node's frame.
  static void _build_wheel(Brasswork& wheel, int side);

  // The working frames of the tables.
  static Transform3D tube_frame();
  static Transform3D stage_frame();
  static Transform3D mirror_frame();
  static Transform3D plate_frame();
  // Side +1 right, -1 left.
  static Transform3D hinge_frame(int side);
  static Transform3D bearing_frame(int side);
  static Transform3D wheel_frame(int side);
  // The positions of the wheel nodes in the draw stand.
  static Vec3 wheel_origin(int side) { return Vec3(0.085f * float(side), 0.406f, 0.091f); }
};

}  // namespace orv::shell
