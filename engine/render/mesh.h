#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/duplicate.h"
#include "engine/core/error.h"
#include "engine/math/aabb.h"
#include "engine/math/color.h"
#include "engine/render/resource.h"

namespace orv {

class Material;

enum class PrimitiveType { Triangles, TriangleStrip, Lines };

// One free vertex channel of up to four floats per vertex (CUSTOM0..3 in
// shaders). `components` 0 means the channel is not used. `name` says what an
// imported channel held in its file ("_ARM_WEIGHT"); "" for made ones.
struct CustomChannel {
  int components = 0;
  std::vector<float> data;  // components floats per vertex
  std::string name;
  bool operator==(const CustomChannel&) const = default;
};

inline constexpr int kBonesPerVertex = 4;

// One blend shape of a surface: what it adds to each vertex at weight 1
// (relative offsets). Either array may be empty (that attribute does not move).
struct BlendShapeArrays {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  bool operator==(const BlendShapeArrays&) const = default;
};

// The vertex arrays of one surface. `positions` sets the vertex count; every
// other array is either empty (not used) or holds one entry per vertex.
// Tangents carry the binormal's sign in w: binormal = cross(normal, tangent.xyz) * w.
// Triangles wind clockwise seen from their front.
struct SurfaceArrays {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<Vec4> tangents;
  std::vector<Color> colors;
  std::vector<Vec2> uvs;
  std::vector<Vec2> uv2s;
  std::array<CustomChannel, 4> custom;
  // Skinning: kBonesPerVertex bind indices and weights per vertex. Weights of
  // a vertex sum to 1, strongest first; a vertex whose weights are all 0 is
  // left where it is.
  std::vector<std::uint32_t> bones;
  std::vector<float> weights;
  // One entry per blend shape of the mesh, in the mesh's order (or none).
  std::vector<BlendShapeArrays> blend_shapes;
  std::vector<std::uint32_t> indices;  // empty: the vertices in order

  int vertex_count() const { return static_cast<int>(positions.size()); }
  // The number of indices a draw takes (the vertex count without indices).
  int element_count() const { return indices.empty() ? vertex_count() : static_cast<int>(indices.size()); }
  // The vertex index of element i.
  std::uint32_t element(int i) const { return indices.empty() ? static_cast<std::uint32_t>(i) : indices[i]; }
  // InvalidParameter (with the reason in `why`) when arrays disagree in length,
  // an index points past the vertices or the element count does not suit the
  // primitive. A backend may trust a surface that passed this.
  Error validate(PrimitiveType primitive, std::string* why = nullptr) const;
  Aabb compute_aabb() const;
  bool operator==(const SurfaceArrays&) const = default;
};

// Primitives of that type an element count makes: triangles n/3, strips n-2, lines n/2.
int primitive_count(PrimitiveType primitive, int elements);

// A coarser index list of a triangle surface over the same vertices, for
// drawing it from afar.
struct SurfaceLod {
  // How far this level strays from the full surface, in the mesh's units:
  // a renderer switches to it once that error covers less than its pixel
  // threshold on screen.
  float threshold = 0.0f;
  std::vector<std::uint32_t> indices;
  bool operator==(const SurfaceLod&) const = default;
};

struct Surface {
  PrimitiveType primitive = PrimitiveType::Triangles;
  SurfaceArrays arrays;
  std::shared_ptr<Material> material;
  Aabb aabb;
  std::string name;
  // Finest first; empty when the surface has no levels of detail.
  std::vector<SurfaceLod> lods;

  int primitive_count() const { return orv::primitive_count(primitive, arrays.element_count()); }
};

// A mesh: surfaces, each with its own arrays and material. Read by a backend
// surface by surface; `version()` changes with every edit.
class Mesh : public Resource, public DeepCopyable {
 public:
  // Adds a surface after validating its arrays (the reason is logged on failure).
  // The plain form is for a caller with nothing to do on a refusal but the
  // line already logged.
  Error try_add_surface(PrimitiveType primitive, SurfaceArrays arrays, std::shared_ptr<Material> material = nullptr,
                        std::string name = "");
  void add_surface(PrimitiveType primitive, SurfaceArrays arrays, std::shared_ptr<Material> material = nullptr,
                   std::string name = "") {
    static_cast<void>(try_add_surface(primitive, std::move(arrays), std::move(material), std::move(name)));
  }
  int surface_count() const { return static_cast<int>(surfaces_.size()); }
  // Null for an index out of range.
  const Surface* surface(int index) const;
  const std::vector<Surface>& surfaces() const { return surfaces_; }
  // InvalidParameter (logged by the plain form) for a surface it does not have.
  Error try_surface_set_material(int index, std::shared_ptr<Material> material);
  void surface_set_material(int index, std::shared_ptr<Material> material);
  std::shared_ptr<Material> surface_material(int index) const;
  // Replaces the arrays of a surface (same rules as add_surface); its levels
  // of detail, made for the old vertices, are dropped.
  Error surface_set_arrays(int index, SurfaceArrays arrays);
  // InvalidParameter (nothing changes) for a surface that is not triangles or
  // a level whose indices are not whole triangles of its vertices.
  Error surface_set_lods(int index, std::vector<SurfaceLod> lods);
  Error remove_surface(int index);
  void clear_surfaces();

  // Culling bounds: the custom box when one is set, else the union of the surfaces'.
  Aabb aabb() const;
  const std::optional<Aabb>& custom_aabb() const { return custom_aabb_; }
  void set_custom_aabb(std::optional<Aabb> box);

  int vertex_count() const;
  // Triangles of all triangle and strip surfaces.
  int triangle_count() const;

  // ---- Blend shapes ------------------------------------------------------
  // Names are the mesh's; every surface holds one BlendShapeArrays per name
  // (or none, when it has no shapes). Names are set before surfaces with
  // shapes are added: InvalidParameter once a surface holds shapes, or for a
  // name that is empty or taken.
  [[nodiscard]] Error add_blend_shape(std::string name);
  int blend_shape_count() const { return static_cast<int>(blend_shape_names_.size()); }
  // "" for an index out of range.
  const std::string& blend_shape_name(int index) const;
  // -1 when the mesh has no shape of that name.
  int find_blend_shape(std::string_view name) const;
  const std::vector<std::string>& blend_shape_names() const { return blend_shape_names_; }

  // A deep copy of the arrays; materials are shared.
  std::shared_ptr<Mesh> duplicate() const;
  // For a deep duplicate: the same with the surfaces' materials from `copies`.
  std::shared_ptr<Object> deep_copy(DuplicateContext& copies) const override;

  // The primitive builder that made this mesh ("box", "sphere", ...), so
  // readers can tell a box from any other mesh; "" once the surfaces change.
  const std::string& primitive() const { return primitive_; }
  void set_primitive(std::string kind) { primitive_ = std::move(kind); }

 private:
  Error check_blend_shapes(const SurfaceArrays& arrays) const;

  std::string primitive_;
  std::vector<std::string> blend_shape_names_;
  std::vector<Surface> surfaces_;
  std::optional<Aabb> custom_aabb_;
};

}  // namespace orv
