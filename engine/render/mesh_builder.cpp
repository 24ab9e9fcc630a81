/*
 * Collects vertices and an optional index list, derives normals and tangents from them, and turns
 * the result into the arrays of one mesh surface. An empty index list means "the vertices in
 * order", and element_list() hides that difference from the other methods. Attributes stay
 * optional per vertex until commit_to_arrays() decides which ones the surface carries and fills
 * the gaps. Tangents read the normals, so normals have to be set or generated before
 * generate_tangents(). Committing leaves the builder as it was; begin() empties it.
 */
#include "engine/render/mesh_builder.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/render/tangents.h"

namespace orv {

namespace {

// Bit pattern of a float with -0 folded into +0, for exact-match keys.
std::uint32_t bits(float f) {
  // Adding +0 turns -0 into +0 and leaves other numbers alone. Without it, two corners at x = 0
  // and x = -0 would fall into different smoothing groups.
  f += 0.0f;
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// Positions match only when all three bit patterns match; there is no tolerance, so corners that
// differ by a rounding error stay apart.
struct PosKey {
  std::uint32_t x, y, z;
  bool operator==(const PosKey&) const = default;
};
struct PosHash {
  std::size_t operator()(const PosKey& k) const {
    return (std::size_t(k.x) * 73856093u) ^ (std::size_t(k.y) * 19349663u) ^ (std::size_t(k.z) * 83492791u);
  }
};
PosKey key_of(const Vec3& p) { return {bits(p.x), bits(p.y), bits(p.z)}; }

// Appends the value's raw memory, so it suits only plain types without padding or pointers;
// padding bytes could make equal values give different keys.
template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void put_opt(std::string& out, const std::optional<T>& v) {
  // The flag byte keeps optional fields apart: a vertex with only uv and one with only uv2 hold
  // the same eight payload bytes, but their flags sit in different places.
  out.push_back(v ? 1 : 0);
  if (v) put(out, *v);
}

// Every attribute's bytes, so equal vertices give equal keys.
std::string vertex_key(const Vertex& v) {
  std::string k;
  put(k, v.position);
  put_opt(k, v.normal);
  put_opt(k, v.tangent);
  put_opt(k, v.color);
  put_opt(k, v.uv);
  put_opt(k, v.uv2);
  for (const auto& c : v.custom) put_opt(k, c);
  put_opt(k, v.bones);
  put_opt(k, v.weights);
  return k;
}

// The triangles of an element list, each clockwise seen from its front. A
// strip alternates its winding, so every odd triangle is turned back.
std::vector<std::array<std::uint32_t, 3>> triangles_of(PrimitiveType p, const std::vector<std::uint32_t>& e) {
  std::vector<std::array<std::uint32_t, 3>> out;
  if (p == PrimitiveType::Triangles) {
    // Testing i + 2 against the size, not i against size - 2, keeps the unsigned arithmetic from
    // wrapping on lists shorter than two. Leftover elements that make no whole triangle are
    // dropped.
    for (std::size_t i = 0; i + 2 < e.size(); i += 3) out.push_back({e[i], e[i + 1], e[i + 2]});
  } else if (p == PrimitiveType::TriangleStrip) {
    // The strip 0,1,2,3 gives (0,1,2) and then (2,1,3), so both face the same way.
    for (std::size_t i = 0; i + 2 < e.size(); ++i) {
      if (i % 2 == 0) out.push_back({e[i], e[i + 1], e[i + 2]});
      else out.push_back({e[i + 1], e[i], e[i + 2]});
    }
  }
  return out;
}

}  // namespace

// Also drops the material and the pending attributes, so set_material() and the attribute setters
// must come after it. Clearing the vectors keeps their capacity, so reserved room survives.
void MeshBuilder::begin(PrimitiveType primitive) {
  primitive_ = primitive;
  current_ = Vertex();
  custom_components_ = {0, 0, 0, 0};
  vertices_.clear();
  indices_.clear();
  material_.reset();
}

void MeshBuilder::set_custom(int channel, const Vec4& value, int components) {
  if (channel < 0 || channel > 3) return;
  current_.custom[channel] = value;
  set_custom_components(channel, components);
}

void MeshBuilder::set_custom_components(int channel, int components) {
  if (channel < 0 || channel > 3) return;
  components = std::clamp(components, 1, 4);
  // The width only grows until the next begin(): asking for 2, then 3, then 1 leaves 3. The clamp
  // makes 0 count as 1 and 9 as 4.
  custom_components_[channel] = std::max(custom_components_[channel], components);
}

void MeshBuilder::add_vertex(const Vec3& position) {
  // The pending attributes are copied, not consumed, so a colour set once applies to each later
  // vertex added this way until it is changed.
  vertices_.push_back(current_);
  vertices_.back().position = position;
}

void MeshBuilder::add_triangle(const Vertex& a, const Vertex& b, const Vertex& c) {
  if (!indices_.empty()) {
    // Keep an indexed list indexed.
    std::uint32_t base = static_cast<std::uint32_t>(vertices_.size());
    // base is read before the vertices are pushed: with 5 vertices present the new indices are 5,
    // 6, 7. An unindexed list needs nothing here, since its order already is the triangle.
    indices_.insert(indices_.end(), {base, base + 1, base + 2});
  }
  vertices_.push_back(a);
  vertices_.push_back(b);
  vertices_.push_back(c);
}

std::vector<std::uint32_t> MeshBuilder::element_list() const {
  if (!indices_.empty()) return indices_;
  std::vector<std::uint32_t> e(vertices_.size());
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<std::uint32_t>(i);
  return e;
}

void MeshBuilder::index() {
  // Taken before the vertices are merged, because without indices the list is made from the old
  // vertex count.
  std::vector<std::uint32_t> elements = element_list();
  std::unordered_map<std::string, std::uint32_t> seen;
  std::vector<Vertex> unique;
  std::vector<std::uint32_t> remap(vertices_.size());
  for (std::size_t i = 0; i < vertices_.size(); ++i) {
    // The candidate number is the next free place in unique and is kept only for a new key.
    // Vertices A, B, A, C give unique A, B, C and remap 0, 1, 0, 2.
    auto [it, fresh] = seen.emplace(vertex_key(vertices_[i]), static_cast<std::uint32_t>(unique.size()));
    if (fresh) unique.push_back(vertices_[i]);
    remap[i] = it->second;
  }
  // An index past the vertices is left alone. Merging never adds vertices, so it still points past
  // the end and validation at commit still refuses it.
  for (auto& e : elements)
    if (e < remap.size()) e = remap[e];
  vertices_ = std::move(unique);
  indices_ = std::move(elements);
}

// Does nothing without indices, as each element then already has its own vertex.
void MeshBuilder::deindex() {
  if (indices_.empty()) return;
  std::vector<Vertex> flat;
  flat.reserve(indices_.size());
  for (std::uint32_t i : indices_)
    if (i < vertices_.size()) flat.push_back(vertices_[i]);
  vertices_ = std::move(flat);
  indices_.clear();
}

Error MeshBuilder::generate_normals(NormalMode mode, bool flip) {
  if (primitive_ == PrimitiveType::Lines) return Error::InvalidParameter;
  if (mode == NormalMode::Flat) {
    // Checked before deindex(), so a refused call leaves the builder unchanged.
    if (primitive_ != PrimitiveType::Triangles || element_list().size() % 3 != 0) return Error::InvalidParameter;
    deindex();
  }
  // Must follow deindex(), which renumbers the vertices; a list made earlier would point at the
  // wrong ones.
  const auto triangles = triangles_of(primitive_, element_list());
  for (const auto& t : triangles)
    if (t[0] >= vertices_.size() || t[1] >= vertices_.size() || t[2] >= vertices_.size()) return Error::InvalidParameter;
  // Clockwise front faces: (c - a) x (b - a) points out of the front; its
  // length is twice the area, which weights big faces more.
  auto face = [&](const std::array<std::uint32_t, 3>& t) {
    const Vec3 &a = vertices_[t[0]].position, &b = vertices_[t[1]].position, &c = vertices_[t[2]].position;
    // For a = (0,0,0), b = (0,1,0), c = (1,0,0), clockwise seen from +z, this is (1,0,0) x (0,1,0)
    // = (0,0,1), towards the viewer.
    return glm::cross(c - a, b - a);
  };
  if (mode == NormalMode::Flat) {
    for (const auto& t : triangles) {
      const Vec3 n = normalized(face(t)) * (flip ? -1.0f : 1.0f);
      // After deindex() no vertex belongs to two triangles, so no normal is overwritten by a
      // neighbour's.
      for (std::uint32_t i : t) vertices_[i].normal = n;
    }
    return Error::Ok;
  }
  // One smoothing group per distinct position: an open-addressed table of
  // positions to group numbers (a node-based map costs an allocation per
  // position, which dominated big sculpted meshes). The sums add up in the
  // same order as before, so the normals come out bit for bit the same.
  const std::vector<std::uint32_t> groups = position_groups();
  // Sized by vertex and not by group, because a group's number is the index of its first vertex.
  std::vector<Vec3> sums(vertices_.size(), Vec3(0.0f));
  std::vector<char> touched(vertices_.size(), 0);
  for (const auto& t : triangles) {
    // A face of area 2 adds a vector of length 4 and one of area 0.5 a vector of length 1;
    // SmoothEqual makes both count 1.
    const Vec3 n = mode == NormalMode::SmoothEqual ? normalized(face(t)) : face(t);
    for (std::uint32_t i : t) {
      sums[groups[i]] += n;
      touched[groups[i]] = 1;
    }
  }
  for (std::size_t i = 0; i < vertices_.size(); ++i) {
    const std::uint32_t g = groups[i];
    // A position that no triangle uses gets a zero normal, replacing whatever normal its vertices
    // had.
    const Vec3 n = touched[g] ? normalized(sums[g]) : Vec3(0.0f);
    vertices_[i].normal = flip ? -n : n;
  }
  return Error::Ok;
}

std::vector<std::uint32_t> MeshBuilder::position_groups() const {
  const std::size_t n = vertices_.size();
  // At least twice as many slots as vertices, in a power of two: 20 vertices take 64 slots. The
  // table is at most half full, so each probe below ends at a match or an empty slot, and the
  // power of two lets a mask replace the modulo.
  std::size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  constexpr std::uint32_t kEmpty = ~0u;
  // Each slot holds the first vertex of its position; groups are numbered by
  // that vertex.
  std::vector<std::uint32_t> table(slots, kEmpty);
  std::vector<std::uint32_t> groups(n);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const PosKey k = key_of(vertices_[i].position);
    std::size_t h = PosHash{}(k) * 0x9E3779B97F4A7C15ull;
    // The mask keeps only low bits, yet floats such as 1.0 have 23 zero low bits, which the
    // multiplications preserve. Folding the high bits down stops such positions from crowding into
    // one slot.
    h ^= h >> 29;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      if (table[at] == kEmpty) {
        table[at] = static_cast<std::uint32_t>(i);
        groups[i] = static_cast<std::uint32_t>(i);
        break;
      }
      // Different positions can land on the same slot, so the full key is compared and the probe
      // moves on when it differs. Positions P, Q, P give groups 0, 1, 0.
      if (key_of(vertices_[table[at]].position) == k) {
        groups[i] = table[at];
        break;
      }
    }
  }
  return groups;
}

Error MeshBuilder::generate_tangents() {
  if (primitive_ == PrimitiveType::Lines) return Error::InvalidParameter;
  // Vertices that no triangle uses are checked too; the loop below relies on this when it
  // dereferences the optionals.
  for (const Vertex& v : vertices_)
    if (!v.normal || !v.uv) {
      log::warn("MeshBuilder: tangents need normals and uvs on every vertex");
      return Error::InvalidParameter;
    }
  std::vector<Vec3> positions, normals;
  std::vector<Vec2> uvs;
  for (const Vertex& v : vertices_) {
    positions.push_back(v.position);
    normals.push_back(*v.normal);
    uvs.push_back(*v.uv);
  }
  // Strips are unrolled into a plain triangle list, with odd triangles turned back, so both
  // primitives take the same path.
  std::vector<std::uint32_t> corners;
  for (const auto& t : triangles_of(primitive_, element_list())) corners.insert(corners.end(), t.begin(), t.end());
  const auto tangents = triangle_tangents(positions, normals, uvs, corners, BinormalDirection::AlongV);
  if (!tangents) return Error::InvalidParameter;
  // Written only once the whole computation has succeeded, so a failure keeps the old tangents.
  for (std::size_t i = 0; i < vertices_.size(); ++i) vertices_[i].tangent = (*tangents)[i];
  return Error::Ok;
}

Error MeshBuilder::append_from(const Mesh& mesh, int surface, const Transform3D& xform) {
  const Surface* s = mesh.surface(surface);
  if (!s) return Error::InvalidParameter;
  // Only the arrays and the primitive are handed on; the surface's material is not taken over.
  return append_from(s->arrays, s->primitive, xform);
}

Error MeshBuilder::append_from(const SurfaceArrays& src, PrimitiveType primitive, const Transform3D& xform) {
  // A strip can be unrolled into a triangle list, but a triangle list cannot join a strip. The
  // refusals come before the first change, so a failed append adds nothing.
  bool ok_kind = primitive == primitive_ ||
                 (primitive_ == PrimitiveType::Triangles && primitive == PrimitiveType::TriangleStrip);
  if (!ok_kind || src.validate(primitive) != Error::Ok) return Error::InvalidParameter;
  // Two strips cannot be joined into one without stitching; a strip starts fresh.
  if (primitive_ == PrimitiveType::TriangleStrip && !vertices_.empty()) return Error::InvalidParameter;

  // Under a scale of (2,1,1) the surface direction (1,-1,0) becomes (2,-1,0), and the normal
  // (1,1,0) has to become (0.5,1,0) to stay perpendicular. The plain basis would give (2,1,0).
  const Basis normal_basis = xform.basis.inverse().transposed();
  const bool mirrors = xform.basis.determinant() < 0.0f;
  const std::uint32_t base = static_cast<std::uint32_t>(vertices_.size());
  const int n = src.vertex_count();
  for (int i = 0; i < n; ++i) {
    Vertex v;
    v.position = xform.xform(src.positions[i]);
    if (!src.normals.empty()) v.normal = normalized(normal_basis.xform(src.normals[i]));
    if (!src.tangents.empty()) {
      const Vec4& t = src.tangents[i];
      // A mirror turns the binormal around relative to n x t, so the sign follows.
      v.tangent = Vec4(normalized(xform.basis.xform(Vec3(t))), mirrors ? -t.w : t.w);
    }
    if (!src.colors.empty()) v.color = src.colors[i];
    if (!src.uvs.empty()) v.uv = src.uvs[i];
    if (!src.uv2s.empty()) v.uv2 = src.uv2s[i];
    for (int c = 0; c < 4; ++c) {
      const CustomChannel& ch = src.custom[c];
      if (ch.components == 0) continue;
      Vec4 value(0.0f);
      // Vertex 3 of a two-component channel reads data[6] and data[7]; the remaining components
      // stay 0.
      for (int k = 0; k < ch.components; ++k) value[k] = ch.data[std::size_t(i) * ch.components + k];
      v.custom[c] = value;
      set_custom_components(c, ch.components);
    }
    if (!src.bones.empty()) {
      std::array<std::uint32_t, kBonesPerVertex> b;
      std::array<float, kBonesPerVertex> w;
      for (int k = 0; k < kBonesPerVertex; ++k) {
        b[k] = src.bones[std::size_t(i) * kBonesPerVertex + k];
        w[k] = src.weights[std::size_t(i) * kBonesPerVertex + k];
      }
      v.bones = b;
      v.weights = w;
    }
    vertices_.push_back(std::move(v));
  }

  // The source's elements, as triangles when a strip joins a triangle list.
  std::vector<std::uint32_t> elements;
  for (int i = 0; i < src.element_count(); ++i) elements.push_back(src.element(i));
  if (primitive == PrimitiveType::TriangleStrip && primitive_ == PrimitiveType::Triangles) {
    std::vector<std::uint32_t> tris;
    for (const auto& t : triangles_of(primitive, elements)) tris.insert(tris.end(), t.begin(), t.end());
    elements = std::move(tris);
  }
  // Mirroring reverses how a triangle winds, so (0,1,2) becomes (0,2,1). This runs after the strip
  // was unrolled, so it covers those triangles as well.
  if (mirrors && primitive_ == PrimitiveType::Triangles)
    for (std::size_t i = 0; i + 2 < elements.size(); i += 3) std::swap(elements[i + 1], elements[i + 2]);
  // Repeating a strip's first element shifts every triangle's parity, which
  // turns each one around (at the cost of one empty triangle).
  if (mirrors && primitive_ == PrimitiveType::TriangleStrip) elements.insert(elements.begin(), elements.front());

  // Indices can be skipped only when the new elements are simply the new vertices in order. An
  // unrolled strip or a mirrored list is reordered, so it needs them.
  const bool need_indices = !indices_.empty() || !src.indices.empty() || primitive != primitive_ || mirrors;
  if (need_indices) {
    // Once indices exist, unlisted vertices are no longer drawn, so the earlier ones are listed
    // first. With 3 vertices present and new elements 0, 2, 1 the list becomes 0, 1, 2, 3, 5, 4.
    if (indices_.empty())
      for (std::uint32_t i = 0; i < base; ++i) indices_.push_back(i);
    for (std::uint32_t e : elements) indices_.push_back(base + e);
  }
  return Error::Ok;
}

Error MeshBuilder::commit_to_arrays(SurfaceArrays& out) const {
  out = SurfaceArrays();
  bool has_n = false, has_t = false, has_c = false, has_uv = false, has_uv2 = false, has_b = false;
  std::array<bool, 4> has_custom{};
  for (const Vertex& v : vertices_) {
    has_n |= v.normal.has_value();
    has_t |= v.tangent.has_value();
    has_c |= v.color.has_value();
    has_uv |= v.uv.has_value();
    has_uv2 |= v.uv2.has_value();
    // Either one switches on both arrays, and a vertex lacking one gets zeros for it.
    has_b |= v.bones.has_value() || v.weights.has_value();
    for (int c = 0; c < 4; ++c) has_custom[c] = has_custom[c] || v.custom[c].has_value();
  }
  // Whole vertices passed to add_vertex() or add_triangle() never state a width, so a channel they
  // alone fill has 0 here and keeps all four floats.
  for (int c = 0; c < 4; ++c)
    if (has_custom[c]) out.custom[c].components = custom_components_[c] > 0 ? custom_components_[c] : 4;
  const std::size_t n = vertices_.size();
  out.positions.reserve(n);
  if (has_n) out.normals.reserve(n);
  if (has_t) out.tangents.reserve(n);
  if (has_c) out.colors.reserve(n);
  if (has_uv) out.uvs.reserve(n);
  if (has_uv2) out.uv2s.reserve(n);
  for (int c = 0; c < 4; ++c)
    if (has_custom[c]) out.custom[c].data.reserve(n * static_cast<std::size_t>(out.custom[c].components));
  if (has_b) {
    out.bones.reserve(n * kBonesPerVertex);
    out.weights.reserve(n * kBonesPerVertex);
  }
  // An attribute found on one vertex is written for all of them, which keeps each used array at
  // one entry per vertex.
  for (const Vertex& v : vertices_) {
    out.positions.push_back(v.position);
    if (has_n) out.normals.push_back(v.normal.value_or(Vec3(0.0f)));
    if (has_t) out.tangents.push_back(v.tangent.value_or(Vec4(1, 0, 0, 1)));
    if (has_c) out.colors.push_back(v.color.value_or(Color(1, 1, 1, 1)));
    if (has_uv) out.uvs.push_back(v.uv.value_or(Vec2(0.0f)));
    if (has_uv2) out.uv2s.push_back(v.uv2.value_or(Vec2(0.0f)));
    for (int c = 0; c < 4; ++c) {
      if (!has_custom[c]) continue;
      Vec4 value = v.custom[c].value_or(Vec4(0.0f));
      for (int k = 0; k < out.custom[c].components; ++k) out.custom[c].data.push_back(value[k]);
    }
    if (has_b) {
      auto b = v.bones.value_or(std::array<std::uint32_t, kBonesPerVertex>{});
      auto w = v.weights.value_or(std::array<float, kBonesPerVertex>{});
      out.bones.insert(out.bones.end(), b.begin(), b.end());
      out.weights.insert(out.weights.end(), w.begin(), w.end());
    }
  }
  out.indices = indices_;
  std::string why;
  // Runs after out is filled, so on failure out holds the refused arrays and the caller must go by
  // the returned error.
  if (Error e = out.validate(primitive_, &why); e != Error::Ok) {
    log::warn("MeshBuilder: cannot commit: %s", why.c_str());
    return e;
  }
  return Error::Ok;
}

std::shared_ptr<Mesh> MeshBuilder::commit(std::shared_ptr<Mesh> mesh) const {
  SurfaceArrays arrays;
  // Checked before a mesh is made or touched, so arrays that fail leave the caller's mesh without
  // a new surface.
  if (commit_to_arrays(arrays) != Error::Ok) return nullptr;
  if (!mesh) mesh = std::make_shared<Mesh>();
  if (mesh->try_add_surface(primitive_, std::move(arrays), material_) != Error::Ok) return nullptr;
  return mesh;
}

}  // namespace orv
