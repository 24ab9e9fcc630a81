#pragma once

#include <memory>
#include <vector>

#include "engine/math/transform.h"
#include "engine/scene/node3d.h"

namespace orv {
class Mesh;
class MeshInstance;
class MultiMesh;
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// The intro emblem that greets the wearer once per run: a cloud of cobalt
// stars swirls in 1.25 m in front of the eyes and gathers, a bevelled
// cradle forges around it and a glass orb condenses at its centre; it holds
// and breathes, then the stars drift away and it fades and frees itself,
// 3.2 s of real time after it began (whatever the tree's time scale).
//
// Nodes (top-level, in world space): "CobaltCradleEmblem", the group that
// bobs, holding "BeveledCradle", "GlassOrb" and "Starlight". Nothing is
// built before `start`.
class Riser : public Node3D {
 public:
  static constexpr double GATHER_END = 0.85;
  static constexpr double DONE = 1.65;
  static constexpr double SUNSET = 2.35;
  static constexpr double END = 3.2;
  static constexpr float DISTANCE = 1.25f;
  static constexpr float ORB_RADIUS = 0.0533f;
  static constexpr float ORB_Z = 0.018f;
  static constexpr int STAR_COUNT = 168;
  static constexpr float BEVEL = 0.0026f;
  // The band's outer edge measures this across.
  static constexpr float OUTER_DIAMETER = 0.24f;
  static constexpr float STAR_SIZE = 0.0024f;
  // Package paths of the emblem's shaders.
  static constexpr const char* CRADLE_SHADER = "ui/cobalt_cradle_arc";
  static constexpr const char* ORB_SHADER = "ui/cobalt_cradle_orb";
  static constexpr const char* STAR_SHADER = "ui/cobalt_cradle_stars";

  Riser();

  // True once an emblem has started in this run (per tree).
  static bool played(const SceneTree& tree);
  static void set_played(SceneTree& tree, bool on);

  // False, building nothing, when the intro already played or the node is
  // not in the scene; otherwise places and builds the emblem facing the
  // head, draws its first moment and starts the timeline.
  bool start(const Transform3D& head);
  // Jumps to the finished emblem on the next frame (before lockup only).
  void skip_to_lockup() { skip_ = true; }
  // Seconds into the timeline; -1 before `start`.
  double time() const { return t_; }
  // World up in the emblem's own frame.
  Vec3 emblem_up() const { return emblem_up_; }

  Node3D* group() const { return group_; }
  MeshInstance* cradle() const { return cradle_; }
  MeshInstance* orb() const { return orb_; }
  MultiMeshInstance* stars() const { return stars_; }

  // The cradle's outline in metres, centred on the band, counter-clockwise
  // with y up: 110 points.
  static std::vector<Vec2> cradle_outline();
  // The bevelled slab of that outline: four rings of one vertex per point.
  static std::shared_ptr<Mesh> cradle_mesh(const std::vector<Vec2>& outline);
  // The 168 stars: one small quad per instance, each carrying its point on
  // the unit sphere and a seed as custom data.
  static std::shared_ptr<MultiMesh> star_field();

 protected:
  void _process(double delta) override;

 private:
  void build();
  void animate(double t);

  double t_ = -1.0;
  bool skip_ = false;
  Vec3 emblem_up_{0.0f, 1.0f, 0.0f};
  Node3D* group_ = nullptr;
  MeshInstance* cradle_ = nullptr;
  MeshInstance* orb_ = nullptr;
  MultiMeshInstance* stars_ = nullptr;
  std::shared_ptr<ShaderMaterial> cradle_material_;
  std::shared_ptr<ShaderMaterial> orb_material_;
  std::shared_ptr<ShaderMaterial> star_material_;
};

}  // namespace orv::shell
