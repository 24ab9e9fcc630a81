#pragma once

// The orbital finale's mesh builder and the one step that turns each of its
// surfaces into a named child with a shader of its own, kept in `surfaces`.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/vector.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"

namespace orv::shell {

class QuantumOrvaneFinale : public Node3D {
 public:
  // Parallel vertex lists and a triangle list, open to callers that append
  // indices themselves or sample the triangles afterwards.
  class Geo {
   public:
    std::vector<Vec3> v;
    std::vector<Vec3> n;  // any length
    std::vector<Vec2> uv;
    std::vector<Vec2> uv2;
    std::vector<std::uint32_t> ix;

    // The new vertex's index.
    int point(const Vec3& p, const Vec3& normal, const Vec2& tag = Vec2(0.0f), const Vec2& landing = Vec2(0.0f));
    // Drops a triangle of (almost) no area; winds it so its front faces the
    // side its vertex normals point to, whatever order the corners come in.
    void tri(int a, int b, int c);
    void quad(int a, int b, int c, int d);
    // One surface of positions, normals, uv and uv2; null when the lists
    // disagree in length or an index points past them.
    std::shared_ptr<Mesh> mesh() const;
  };

  explicit QuantumOrvaneFinale(std::string name = "QuantumOrvaneFinale") : Node3D(std::move(name)) {}

  // Gives `node` a shader of its own compiled from `code` at `priority`,
  // names it, turns its shadows off, adopts it and lists it in `surfaces`.
  MeshInstance* _register(std::unique_ptr<MeshInstance> node, const std::string& label, const std::string& code,
                          int priority);
  MeshInstance* _surface(const std::string& label, std::shared_ptr<Mesh> mesh, const std::string& code,
                         int priority = 0);
  static std::shared_ptr<ShaderMaterial> _material(const GeometryInstance& node);
  // Triangles of every surface (vertices / 3 where a surface has no
  // indices), counted once per mesh.
  int _triangle_count(const std::shared_ptr<Mesh>& mesh);

  // A unit sphere of `radial` segments and `latitude_bands` pole-to-pole
  // bands, without the collapsed triangles at its poles.
  static std::shared_ptr<Mesh> _sphere_mesh(int radial, int latitude_bands);

  std::vector<MeshInstance*> surfaces;

 private:
  std::map<const Mesh*, int> _mesh_triangles;
  // Keeps the counted meshes alive so an address is never reused for another.
  std::vector<std::shared_ptr<Mesh>> counted_;
};

}  // namespace orv::shell
