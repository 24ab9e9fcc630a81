#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/math/transform.h"
#include "engine/math/vector.h"
#include "shell/showcase/kit/portal_aperture.h"

namespace orv {
class Mesh;
class MeshBuilder;
}  // namespace orv

namespace orv::shell {

// Where the giant zipper's teeth and tape pieces stand after a redraw:
// every instance transform of the two instanced meshes (unused ones
// collapsed to zero scale) and how many are in use.
struct ZipperHardware {
  std::vector<Transform3D> teeth;  // TEETH_CAPACITY entries
  std::vector<Transform3D> tape;   // TAPE_CAPACITY entries
  int teeth_laid = 0;
  int left_teeth = 0;
  int tape_segments = 0;
  float rail_length = 0.0f;
};

// The giant zipper's shapes, all built from code, and the layout of its
// rail, teeth and tape. Zipper-local metres: origin at the foot on the
// floor, +y up, +z toward the wearer (the front); the left half mirrors the
// right. Plates are extruded from counter-clockwise 2D outlines between a
// back and a front depth with a bevel; every mesh is one surface of
// independent triangles with one flat normal each.
class ZipperGeometry {
 public:
  static constexpr float BOTTOM = 0.18f;
  static constexpr int MAX_TEETH = 108;
  static constexpr int TEETH_CAPACITY = MAX_TEETH * 2;
  static constexpr int TRACK_STEPS = 48;
  static constexpr int TAPE_CAPACITY = (2 * TRACK_STEPS + 1) * 2;
  static constexpr float TOOTH_PITCH = 0.026f;
  static constexpr float CLOSED_OFFSET = 0.0085f;
  static constexpr float SCOOP_REACH = 0.012f;
  static constexpr float TAPE_OFFSET = 0.017f;
  // Where the separated chain begins to run down to the fork when live.
  static constexpr float SEPARATED = 0.74f;

  // ---- Meshes -------------------------------------------------------------
  static std::shared_ptr<Mesh> build_tooth_mesh();
  static std::shared_ptr<Mesh> clasp_mesh(float width, float height, float depth, float bevel);
  static std::shared_ptr<Mesh> build_slider_body();
  static std::shared_ptr<Mesh> build_bail();
  static std::shared_ptr<Mesh> build_pull_tab();
  // The outlines the plates are made of.
  static std::vector<Vec2> tooth_outline();
  static std::vector<Vec2> clasp_outline(float width, float height, float bevel);
  static std::vector<Vec2> pull_tab_outline(bool window);

  // One bevelled plate into `mesh`; a window (same point count and order as
  // the outline) cuts a hole through it.
  static void plate(MeshBuilder& mesh, const std::vector<Vec2>& outline, float back, float front, float bevel,
                    const std::vector<Vec2>* window = nullptr);
  // The outline at depth z with every edge moved inward by `inset` (a
  // mitred offset; negative moves outward).
  static std::vector<Vec3> section(const std::vector<Vec2>& outline, float z, float inset);
  static void join_rings(MeshBuilder& mesh, const std::vector<Vec3>& a, const std::vector<Vec3>& b);
  // Emits a, c, b with the flat normal of (b - a) x (c - a), which the
  // renderer's clockwise front faces show along that normal.
  static void triangle(MeshBuilder& mesh, const Vec3& a, const Vec3& b, const Vec3& c);

  // ---- Rail, teeth and tape --------------------------------------------------
  // The line of the right-hand teeth for an opening's outline: its top,
  // arch span, fork (sill) height, mouth half-width and aperture. `live`
  // is the gate's aperture once a gate is attached; its edge is the outline.
  static std::vector<Vec3> track_curve(float top, float span, float sill, float spread, float aperture,
                                       const std::optional<PortalAperture>& live = std::nullopt);
  // The heights the rail is sampled at, the fork inserted once.
  static std::vector<float> track_heights(float bottom, float spring, float span, float fork);
  static Vec3 rail_normal(const std::vector<Vec3>& curve, int index);
  static Transform3D tooth_frame(const Vec3& point, const Vec3& tangent, int side);
  // The offset tape line without the small loops of tight inner bends.
  static std::vector<Vec3> trim_tape_loops(const std::vector<Vec3>& raw);
  static ZipperHardware lay_hardware(const std::vector<Vec3>& rail);
  // The same into `out`, whose instance lists keep their storage.
  static void lay_hardware(const std::vector<Vec3>& rail, ZipperHardware& out);
  static float polyline_length(const std::vector<Vec3>& line);
};

}  // namespace orv::shell
