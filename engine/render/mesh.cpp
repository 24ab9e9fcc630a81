/*
 * Stores a mesh's surfaces and refuses arrays or levels of detail that do not fit together. New or
 * replaced arrays pass check_blend_shapes and SurfaceArrays::validate before the mesh is touched;
 * then the surface's box is computed, primitive_ is cleared and changed() is called. Replacing
 * arrays also drops the surface's levels of detail, so levels have to be set after the arrays they
 * index. Totals and the merged box are worked out from the surfaces at each call.
 */
#include "engine/render/mesh.h"

#include <cstdio>

#include "engine/core/log.h"
#include "engine/render/material.h"

namespace orv {

namespace {

// An attribute may be absent, else it needs exactly `per` entries for each vertex: with n = 8 and
// per = 4, 0 or 32 entries pass and 31 do not.
template <class V>
bool per_vertex(const V& v, std::size_t n, std::size_t per = 1) {
  return v.empty() || v.size() == n * per;
}

// Returns the error so that a check can fail in one statement; `why` may be null when the caller
// wants no text.
Error fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return Error::InvalidParameter;
}

}  // namespace

// Integer division drops an incomplete primitive: 7 elements make 2 triangles or 3 lines. In a
// strip each element after the first two closes a triangle, so 7 make 5.
int primitive_count(PrimitiveType primitive, int elements) {
  switch (primitive) {
    case PrimitiveType::Triangles:
      return elements / 3;
    case PrimitiveType::TriangleStrip:
      return elements >= 3 ? elements - 2 : 0;
    case PrimitiveType::Lines:
      return elements / 2;
  }
  return 0;
}

// Stops at the first mismatch, so `why` names one problem, and it is left untouched on success.
Error SurfaceArrays::validate(PrimitiveType primitive, std::string* why) const {
  const std::size_t n = positions.size();
  if (n == 0) return fail(why, "a surface needs vertex positions");
  if (!per_vertex(normals, n)) return fail(why, "normals do not match the vertex count");
  if (!per_vertex(tangents, n)) return fail(why, "tangents do not match the vertex count");
  if (!per_vertex(colors, n)) return fail(why, "colors do not match the vertex count");
  if (!per_vertex(uvs, n)) return fail(why, "uvs do not match the vertex count");
  if (!per_vertex(uv2s, n)) return fail(why, "uv2s do not match the vertex count");
  for (int c = 0; c < 4; ++c) {
    const CustomChannel& ch = custom[c];
    // The range comes before the size test below, where a negative count cast to size_t would turn
    // into a huge number.
    if (ch.components < 0 || ch.components > 4) return fail(why, "custom channels hold 1 to 4 floats per vertex");
    if (ch.components == 0 && !ch.data.empty()) return fail(why, "custom channel data without a component count");
    if (ch.components > 0 && ch.data.size() != n * static_cast<std::size_t>(ch.components))
      return fail(why, "custom channel " + std::to_string(c) + " does not match the vertex count");
  }
  if (!per_vertex(bones, n, kBonesPerVertex)) return fail(why, "bones need 4 entries per vertex");
  if (!per_vertex(weights, n, kBonesPerVertex)) return fail(why, "weights need 4 entries per vertex");
  // Both have passed their size tests, so comparing emptiness is enough to know that they have
  // equal lengths.
  if (bones.empty() != weights.empty()) return fail(why, "bones and weights come together");
  // A shape may leave out its positions or normals. How many shapes there are is not checked here
  // but against the mesh's names, in Mesh::check_blend_shapes.
  for (std::size_t b = 0; b < blend_shapes.size(); ++b) {
    if (!per_vertex(blend_shapes[b].positions, n) || !per_vertex(blend_shapes[b].normals, n))
      return fail(why, "blend shape " + std::to_string(b) + " does not match the vertex count");
  }
  // Code that looks up vertices through the indices relies on this: with 100 vertices the highest
  // index accepted is 99.
  for (std::uint32_t i : indices)
    if (i >= n) return fail(why, "index " + std::to_string(i) + " is past the " + std::to_string(n) + " vertices");
  const int elements = element_count();
  switch (primitive) {
    case PrimitiveType::Triangles:
      if (elements % 3 != 0) return fail(why, "triangles need a multiple of 3 elements");
      break;
    case PrimitiveType::TriangleStrip:
      if (elements < 3) return fail(why, "a triangle strip needs at least 3 elements");
      break;
    case PrimitiveType::Lines:
      if (elements % 2 != 0) return fail(why, "lines need an even number of elements");
      break;
  }
  return Error::Ok;
}

Aabb SurfaceArrays::compute_aabb() const {
  if (positions.empty()) return Aabb();
  // Starts from the first vertex rather than zero, which would pull the origin into every box.
  Vec3 lo = positions[0], hi = positions[0];
  for (const Vec3& p : positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  return Aabb(lo, hi - lo);
}

Error Mesh::try_add_surface(PrimitiveType primitive, SurfaceArrays arrays, std::shared_ptr<Material> material,
                        std::string name) {
  std::string why;
  if (Error e = check_blend_shapes(arrays); e != Error::Ok) return e;
  if (Error e = arrays.validate(primitive, &why); e != Error::Ok) {
    log::warn("Mesh: surface rejected: %s", why.c_str());
    return e;
  }
  Surface s;
  s.primitive = primitive;
  // Has to come before the move below, which takes the positions out of `arrays`.
  s.aabb = arrays.compute_aabb();
  s.arrays = std::move(arrays);
  s.material = std::move(material);
  s.name = std::move(name);
  surfaces_.push_back(std::move(s));
  // Cleared by every change to the list of surfaces or to their arrays; a new method that changes
  // either needs the same.
  primitive_.clear();
  changed();
  return Error::Ok;
}

// The pointer leads into surfaces_, so it must not be kept across calls that add or remove
// surfaces.
const Surface* Mesh::surface(int index) const {
  if (index < 0 || index >= surface_count()) return nullptr;
  return &surfaces_[index];
}

// Refuses a bad index without a log line; surface_set_material adds the warning. A null material
// is accepted and leaves the surface without one.
Error Mesh::try_surface_set_material(int index, std::shared_ptr<Material> material) {
  if (index < 0 || index >= surface_count()) return Error::InvalidParameter;
  surfaces_[index].material = std::move(material);
  changed();
  return Error::Ok;
}

void Mesh::surface_set_material(int index, std::shared_ptr<Material> material) {
  if (try_surface_set_material(index, std::move(material)) != Error::Ok)
    log::warn("Mesh: no surface %d for a material (%d surfaces)", index, surface_count());
}

std::shared_ptr<Material> Mesh::surface_material(int index) const {
  const Surface* s = surface(index);
  return s ? s->material : nullptr;
}

Error Mesh::surface_set_arrays(int index, SurfaceArrays arrays) {
  if (index < 0 || index >= surface_count()) return Error::InvalidParameter;
  std::string why;
  if (Error e = check_blend_shapes(arrays); e != Error::Ok) return e;
  // Checked against the primitive type the surface already has, which this call cannot change.
  if (Error e = arrays.validate(surfaces_[index].primitive, &why); e != Error::Ok) {
    log::warn("Mesh: surface arrays rejected: %s", why.c_str());
    return e;
  }
  surfaces_[index].aabb = arrays.compute_aabb();
  surfaces_[index].arrays = std::move(arrays);
  // The old levels index the old vertices and could point past the end of a shorter array. This is
  // why generate_lods sets the arrays first and the levels second.
  surfaces_[index].lods.clear();
  primitive_.clear();
  changed();
  return Error::Ok;
}

Error Mesh::remove_surface(int index) {
  if (index < 0 || index >= surface_count()) return Error::InvalidParameter;
  // Later surfaces move down by one: after removing 1, the former surface 2 answers to index 1.
  surfaces_.erase(surfaces_.begin() + index);
  primitive_.clear();
  changed();
  return Error::Ok;
}

void Mesh::clear_surfaces() {
  // A mesh that is already empty returns without reporting a change.
  if (surfaces_.empty()) return;
  surfaces_.clear();
  primitive_.clear();
  changed();
}

// A surface has either no blend shapes or exactly one for each name of the mesh: with 3 names, 0
// or 3 pass and 2 is refused.
Error Mesh::check_blend_shapes(const SurfaceArrays& arrays) const {
  if (arrays.blend_shapes.empty() || arrays.blend_shapes.size() == blend_shape_names_.size()) return Error::Ok;
  log::warn("Mesh: surface rejected: %zu blend shapes for a mesh with %zu", arrays.blend_shapes.size(),
            blend_shape_names_.size());
  return Error::InvalidParameter;
}

// Names have to be declared before the first surface that carries shapes. Once one does, a further
// name would leave that surface a shape short, so it is refused, as are empty and repeated names.
Error Mesh::add_blend_shape(std::string name) {
  if (name.empty() || find_blend_shape(name) >= 0) return Error::InvalidParameter;
  for (const Surface& s : surfaces_)
    if (!s.arrays.blend_shapes.empty()) return Error::InvalidParameter;
  blend_shape_names_.push_back(std::move(name));
  changed();
  return Error::Ok;
}

const std::string& Mesh::blend_shape_name(int index) const {
  // Static, so the reference returned for a bad index stays valid after the call.
  static const std::string none;
  return index >= 0 && index < blend_shape_count() ? blend_shape_names_[std::size_t(index)] : none;
}

int Mesh::find_blend_shape(std::string_view name) const {
  for (std::size_t i = 0; i < blend_shape_names_.size(); ++i)
    if (blend_shape_names_[i] == name) return static_cast<int>(i);
  return -1;
}

Aabb Mesh::aabb() const {
  // A custom box replaces the surfaces' boxes altogether; it is not merged with them.
  if (custom_aabb_) return *custom_aabb_;
  if (surfaces_.empty()) return Aabb();
  Aabb box = surfaces_[0].aabb;
  for (std::size_t i = 1; i < surfaces_.size(); ++i) box = box.merge(surfaces_[i].aabb);
  return box;
}

void Mesh::set_custom_aabb(std::optional<Aabb> box) {
  custom_aabb_ = box;
  changed();
}

int Mesh::vertex_count() const {
  int n = 0;
  for (const Surface& s : surfaces_) n += s.arrays.vertex_count();
  return n;
}

int Mesh::triangle_count() const {
  int n = 0;
  for (const Surface& s : surfaces_)
    if (s.primitive != PrimitiveType::Lines) n += s.primitive_count();
  return n;
}

// The surfaces are copied but their materials stay shared with this mesh; deep_copy then exchanges
// those for the ones `copies` gives.
std::shared_ptr<Mesh> Mesh::duplicate() const {
  auto copy = std::make_shared<Mesh>();
  copy->surfaces_ = surfaces_;
  copy->custom_aabb_ = custom_aabb_;
  copy->primitive_ = primitive_;
  copy->blend_shape_names_ = blend_shape_names_;
  copy->set_resource_name(resource_name());
  return copy;
}

std::shared_ptr<Object> Mesh::deep_copy(DuplicateContext& copies) const {
  std::shared_ptr<Mesh> copy = duplicate();
  for (Surface& s : copy->surfaces_) s.material = copies.share(s.material);
  return copy;
}

Error Mesh::surface_set_lods(int index, std::vector<SurfaceLod> lods) {
  if (index < 0 || index >= surface_count()) return Error::InvalidParameter;
  Surface& s = surfaces_[std::size_t(index)];
  // Counts the vertices of the arrays now stored, including any that split normals appended, since
  // levels may point at those.
  const auto n = static_cast<std::uint32_t>(s.arrays.vertex_count());
  const char* why = s.primitive != PrimitiveType::Triangles ? "levels of detail are for triangle surfaces" : nullptr;
  // An empty list skips the loop and, on a triangle surface, removes the levels it had.
  for (const SurfaceLod& l : lods) {
    if (why) break;
    if (l.indices.empty() || l.indices.size() % 3 != 0) why = "a level is not whole triangles";
    for (std::uint32_t i : l.indices)
      if (i >= n) why = "a level points past the vertices";
  }
  if (why) {
    log::warn("Mesh: levels of detail refused: %s", why);
    return Error::InvalidParameter;
  }
  // Reached only when every level has passed, so a refusal leaves the earlier levels in place.
  s.lods = std::move(lods);
  changed();
  return Error::Ok;
}

}  // namespace orv
