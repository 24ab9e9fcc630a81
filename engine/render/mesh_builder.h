#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engine/math/transform.h"
#include "engine/render/mesh.h"

namespace orv {

// One vertex with every attribute a surface can carry. Unused attributes are
// left unset; a committed surface carries an attribute when any vertex has it
// (the others get white, zero or the unit tangent).
struct Vertex {
  Vec3 position{0.0f};
  std::optional<Vec3> normal;
  std::optional<Vec4> tangent;
  std::optional<Color> color;
  std::optional<Vec2> uv;
  std::optional<Vec2> uv2;
  std::array<std::optional<Vec4>, 4> custom;
  std::optional<std::array<std::uint32_t, kBonesPerVertex>> bones;
  std::optional<std::array<float, kBonesPerVertex>> weights;
};

// Builds one surface vertex by vertex or triangle by triangle, derives normals
// and tangents, appends other meshes, and commits the result to a mesh.
//
// Two ways to feed it: set the attributes of the next vertex (`set_normal`,
// `set_color`, ...) and then `add_vertex(position)`, which takes the current
// attributes; or pass whole vertices to `add_triangle`. Indices are optional
// (`add_index`, or `index()` to merge equal vertices).
class MeshBuilder {
 public:
  explicit MeshBuilder(PrimitiveType primitive = PrimitiveType::Triangles) { begin(primitive); }

  void begin(PrimitiveType primitive);
  void clear() { begin(primitive_); }
  PrimitiveType primitive() const { return primitive_; }

  void set_normal(const Vec3& n) { current_.normal = n; }
  void set_tangent(const Vec4& t) { current_.tangent = t; }
  void set_color(const Color& c) { current_.color = c; }
  void set_uv(const Vec2& uv) { current_.uv = uv; }
  void set_uv2(const Vec2& uv) { current_.uv2 = uv; }
  // Channel 0..3; `components` (1..4) sets how many floats the channel keeps
  // per vertex (the channel's widest use wins; 4 when never said).
  void set_custom(int channel, const Vec4& value, int components = 4);
  void set_custom_components(int channel, int components);
  void set_bones(const std::array<std::uint32_t, kBonesPerVertex>& b) { current_.bones = b; }
  void set_weights(const std::array<float, kBonesPerVertex>& w) { current_.weights = w; }
  void add_vertex(const Vec3& position);
  void add_vertex(const Vertex& v) { vertices_.push_back(v); }
  void add_index(std::uint32_t index) { indices_.push_back(index); }
  // Three vertices of one triangle, clockwise seen from its front.
  void add_triangle(const Vertex& a, const Vertex& b, const Vertex& c);
  void set_material(std::shared_ptr<Material> m) { material_ = std::move(m); }

  int vertex_count() const { return static_cast<int>(vertices_.size()); }
  // Room for this many vertices and indices: a large build growing over
  // several frames then never copies what it has laid so far.
  void reserve(std::size_t vertices, std::size_t indices) {
    vertices_.reserve(vertices);
    indices_.reserve(indices);
  }
  const std::vector<Vertex>& vertices() const { return vertices_; }
  const std::vector<std::uint32_t>& indices() const { return indices_; }

  // Merges vertices whose attributes are all equal and indexes them.
  void index();
  // Gives every element its own vertex and drops the indices.
  void deindex();

  // Normals for triangles, pointing out of the front faces (`flip` turns them
  // inward). Smooth: every vertex gets the area-weighted mean of the faces
  // around its position, so vertices that share a position (seams,
  // duplicated corners) share one normal. SmoothEqual: the same with every
  // face counting alike (the normalised sum of unit face normals). Flat:
  // every triangle gets its own three vertices with its own normal (the
  // builder is de-indexed first); InvalidParameter for a strip, whose
  // triangles share their vertices by construction.
  enum class NormalMode { Smooth, SmoothEqual, Flat };
  Error generate_normals(NormalMode mode, bool flip = false);
  Error generate_normals(bool flip = false) { return generate_normals(NormalMode::Smooth, flip); }
  // Tangents from the uvs (normals and uvs required): xyz along growing u,
  // w the sign that makes cross(normal, tangent) * w run along growing v.
  Error generate_tangents();

  // Appends a surface of `mesh` moved by `xform`: positions and tangents by
  // the transform, normals by its inverse transpose; a mirroring transform
  // also flips the winding and the tangent signs so faces stay front faces.
  Error append_from(const Mesh& mesh, int surface, const Transform3D& xform);
  Error append_from(const SurfaceArrays& arrays, PrimitiveType primitive, const Transform3D& xform);

  // The arrays of what was built; the surface rules of SurfaceArrays::validate
  // apply (an index past the vertices, a partial triangle: InvalidParameter).
  Error commit_to_arrays(SurfaceArrays& out) const;
  // Adds the surface to `mesh`, or to a new mesh when null; null on failure.
  std::shared_ptr<Mesh> commit(std::shared_ptr<Mesh> mesh = nullptr) const;

 private:
  std::vector<std::uint32_t> element_list() const;
  // For every vertex, the first vertex at exactly its position.
  std::vector<std::uint32_t> position_groups() const;

  PrimitiveType primitive_ = PrimitiveType::Triangles;
  Vertex current_;
  std::array<int, 4> custom_components_{0, 0, 0, 0};
  std::vector<Vertex> vertices_;
  std::vector<std::uint32_t> indices_;
  std::shared_ptr<Material> material_;
};

}  // namespace orv
