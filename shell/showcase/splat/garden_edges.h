#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/math/rng.h"
#include "engine/math/vector.h"
#include "engine/render/image.h"
#include "engine/scene/node3d.h"

namespace orv {
class Mesh;
class MultiMesh;
class MultiMeshInstance;
class ShaderMaterial;
}  // namespace orv

namespace orv::shell {

// The foliage sprays and turf strips that frame the splat garden: one
// instanced draw of 43 instances (beds, hedge, crowns, then four turf
// strips) of one spray mesh, all from a fixed seed so every run grows the
// same garden. Coordinates are the garden's scene frame: metres, origin at
// the capture eye, +y up, -z ahead. The beds sit at fixed heights from the
// eye; only the turf strips follow the floor.
//
// Made by the toss once per bake that has a photo; hidden until `land`.
class GardenEdges : public Node3D {
 public:
  static constexpr std::uint64_t SEED = 8129;
  static constexpr const char* SHADER = "showcase/splat/garden_edges";
  static constexpr int QUADS = 1200;
  static constexpr int QUADS_PER_TWIG = 5;
  static constexpr int BEDS = 39;  // everything but the turf strips
  static constexpr int TURF_STRIPS = 4;
  static constexpr int RENDER_PRIORITY = -1;

  explicit GardenEdges(std::string name = "GardenEdges") : Node3D(std::move(name)) {}

  // Builds the mesh, the instances and the material from the photo and the
  // floor's height in the scene frame, and leaves the node hidden. The shader
  // comes from the package when the node is in a tree. An empty photo builds
  // nothing and answers false: a garden without its photo has no edges.
  bool setup(const Image& photo, float floor_y);
  // Shows the edges only past half bloom, and hands the bloom to the shader.
  // `bloom` is 0..1.
  void land(float bloom);

  bool is_set_up() const { return view_ != nullptr; }
  MultiMeshInstance* view() const { return view_; }
  const std::shared_ptr<MultiMesh>& multimesh() const { return multimesh_; }
  const std::shared_ptr<Mesh>& spray() const { return spray_; }
  const std::shared_ptr<ShaderMaterial>& material() const { return material_; }

  // One instance as placed: where, how far it spans and its yaw.
  struct Placement {
    Vec3 centre;
    Vec3 span;
    float yaw = 0.0f;
    Vec4 custom;
  };
  const std::vector<Placement>& placements() const { return placements_; }

 private:
  struct Bed {
    Vec3 centre;
    Vec3 span;
  };
  std::shared_ptr<Mesh> build_spray();
  std::vector<Bed> build_beds();
  void place_all(const std::vector<Bed>& beds, float floor_y);
  void place(int index, const Vec3& centre, const Vec3& span, float yaw, const Vec4& custom);

  Rng rng_;
  std::shared_ptr<Mesh> spray_;
  std::shared_ptr<MultiMesh> multimesh_;
  std::shared_ptr<ShaderMaterial> material_;
  MultiMeshInstance* view_ = nullptr;
  std::vector<Placement> placements_;
};

}  // namespace orv::shell
