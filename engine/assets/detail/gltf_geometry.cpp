/*
 * Decodes the meshes, nodes, skins and animations of a parsed tinygltf model into a GltfDocument,
 * throwing ImportFailure for data it refuses. check_buffer_views has to pass first, because the
 * raw byte reads in Accessors rely on each view lying inside its buffer. read_geometry then runs
 * the stages in order: meshes through MeshReader, then nodes, skins and animation channels, where
 * later stages look up mesh and shape counts that earlier ones stored in the document. Accessor
 * data travels between them as plain vectors holding the accessor's count times its components.
 */
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "engine/assets/detail/gltf_reader.h"
#include "engine/render/mesh_deform.h"
#include "engine/render/tangents.h"

namespace orv::detail {

namespace {

// Throws by value and never returns, so code after a failed check may take the checked condition
// for granted. A refusal unwinds straight out of read_geometry and leaves the document filled only
// up to that point.
[[noreturn]] void refuse(std::string why) { throw ImportFailure{std::move(why)}; }

// One accessor's elements as floats (or integers for indices), after every
// offset and length has been checked against the buffer that holds them.
class Accessors {
 public:
  // Keeps a reference, so the model must outlive this object. The byte total of all buffers is the
  // ceiling for sparse accessors that have no buffer view to be measured against.
  explicit Accessors(const tinygltf::Model& m) : m_(m) {
    for (const tinygltf::Buffer& b : m.buffers) total_bytes_ += b.data.size();
  }

  // `components` per element; normalised integers map to 0..1 or -1..1.
  std::vector<float> floats(int index, int type, const char* what) const {
    const tinygltf::Accessor& a = accessor(index, what);
    if (a.type != type) refuse(std::string(what) + " accessor has the wrong type");
    return any_floats(a, what);
  }

  // Whatever its type: the element width comes back in `components`.
  std::vector<float> any_floats(int index, int& components, const char* what) const {
    const tinygltf::Accessor& a = accessor(index, what);
    // An unknown type gives a count that is not positive here; the private overload called next
    // refuses it before the caller can use the width.
    components = tinygltf::GetNumComponentsInType(a.type);
    return any_floats(a, what);
  }

  // Indices stay integers instead of going through floats(), since a float cannot hold every
  // 32-bit value exactly: 16777217 would come back as 16777216.
  std::vector<std::uint32_t> indices(int index) const {
    const tinygltf::Accessor& a = accessor(index, "index");
    if (a.type != TINYGLTF_TYPE_SCALAR) refuse("index accessor is not scalar");
    if (!is_index_type(a.componentType)) refuse("index accessor has a component type indices cannot have");
    if (a.sparse.isSparse) refuse("sparse index accessors are not supported");
    Span s = span(a, "index");
    std::vector<std::uint32_t> out(s.count);
    for (std::size_t i = 0; i < s.count; ++i) out[i] = integer(s.data + i * s.stride, s.comp_size);
    return out;
  }

  const tinygltf::Accessor& accessor(int index, const char* what) const {
    if (index < 0 || std::size_t(index) >= m_.accessors.size())
      refuse(std::string(what) + " accessor index out of range");
    return m_.accessors[std::size_t(index)];
  }

  // Reads only the declared count and touches no buffer data, so callers can compare lengths
  // before paying for a decode.
  std::size_t count(int index, const char* what) const { return accessor(index, what).count; }

 private:
  struct Span {
    const unsigned char* data = nullptr;
    std::size_t count = 0, stride = 0, comp_size = 0;
  };

  static bool is_index_type(int t) {
    return t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
  }

  // Any size other than 1 or 2 is read as four bytes, so callers must have passed the component
  // type through is_index_type first. The bytes may sit at any alignment, hence memcpy rather than
  // a cast.
  static std::uint32_t integer(const unsigned char* p, std::size_t size) {
    if (size == 1) return p[0];
    if (size == 2) return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }

  // The result always has count times components entries, whichever branch fills it. Callers index
  // into it on the strength of that, after comparing the count with their own.
  std::vector<float> any_floats(const tinygltf::Accessor& a, const char* what) const {
    const int comps = tinygltf::GetNumComponentsInType(a.type);
    if (comps <= 0) refuse(std::string(what) + " accessor has an unknown type");
    std::vector<float> out;
    // An accessor with neither a view nor sparse data also takes this branch, so that span()
    // refuses it unless its count is zero.
    if (a.bufferView >= 0 || !a.sparse.isSparse) {
      Span s = span(a, what);
      out.reserve(s.count * std::size_t(comps));
      for (std::size_t i = 0; i < s.count; ++i) {
        const unsigned char* p = s.data + i * s.stride;
        for (int c = 0; c < comps; ++c) out.push_back(component(p + c * s.comp_size, a.componentType, a.normalized));
      }
    } else {
      // Zeros replaced by the sparse values. No data backs these elements,
      // so their number is held to what the file could describe at all.
      if (a.count > total_bytes_) refuse(std::string(what) + " sparse accessor is larger than the file");
      out.assign(a.count * std::size_t(comps), 0.0f);
    }
    // Sparse values overwrite the base, so they go in after the base is complete, whether that
    // came from a view or is all zeros.
    if (a.sparse.isSparse) apply_sparse(a, comps, out, what);
    return out;
  }

  void apply_sparse(const tinygltf::Accessor& a, int comps, std::vector<float>& out, const char* what) const {
    const std::string w(what);
    const auto& sp = a.sparse;
    // The replacements may not outnumber the elements they replace. This also refuses any sparse
    // data on an accessor whose count is zero.
    if (sp.count <= 0 || std::size_t(sp.count) > a.count) refuse(w + " sparse accessor has an unusable count");
    if (!is_index_type(sp.indices.componentType)) refuse(w + " sparse indices have an unusable type");
    const std::size_t n = std::size_t(sp.count);
    const std::size_t index_size = std::size_t(tinygltf::GetComponentSizeInBytes(sp.indices.componentType));
    const std::size_t comp_size = std::size_t(tinygltf::GetComponentSizeInBytes(a.componentType));
    const unsigned char* idx = packed(sp.indices.bufferView, sp.indices.byteOffset, n, index_size, w);
    const unsigned char* val = packed(sp.values.bufferView, sp.values.byteOffset, n, comp_size * comps, w);
    // Entries are applied in file order and need not be sorted; an index given twice keeps the
    // later value. With three components, entry 1 aimed at element 5 writes floats 15 to 17 from
    // source components 3 to 5.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t target = integer(idx + i * index_size, index_size);
      if (target >= a.count) refuse(w + " sparse index points past the accessor");
      for (int c = 0; c < comps; ++c)
        out[target * std::size_t(comps) + std::size_t(c)] =
            component(val + (i * std::size_t(comps) + std::size_t(c)) * comp_size, a.componentType, a.normalized);
    }
  }

  // `count` tightly packed elements of `size` bytes in a view, checked.
  const unsigned char* packed(int view_index, int offset, std::size_t count, std::size_t size,
                              const std::string& what) const {
    if (view_index < 0 || std::size_t(view_index) >= m_.bufferViews.size() || offset < 0)
      refuse(what + " sparse data has no buffer view");
    // Dividing the remaining bytes by the element size, rather than multiplying the count, keeps a
    // huge count from wrapping. A 100-byte view at offset 10 with 12-byte elements has room for
    // (100 - 10) / 12 = 7 of them.
    const tinygltf::BufferView& view = m_.bufferViews[std::size_t(view_index)];
    // check_buffer_views made sure the view lies inside its buffer.
    if (std::size_t(offset) > view.byteLength || count > (view.byteLength - std::size_t(offset)) / size)
      refuse(what + " sparse data runs past its buffer view");
    return m_.buffers[std::size_t(view.buffer)].data.data() + view.byteOffset + std::size_t(offset);
  }

  // Turns an accessor into a pointer, count and stride, and proves that the last element ends
  // inside the view. The pointer goes straight into the model's buffer, so it is good only while
  // that buffer is neither resized nor freed.
  Span span(const tinygltf::Accessor& a, const char* what) const {
    const int comp_size = tinygltf::GetComponentSizeInBytes(a.componentType);
    const int comps = tinygltf::GetNumComponentsInType(a.type);
    if (comp_size <= 0 || comps <= 0) refuse(std::string(what) + " accessor has an unknown type");
    // Must come before the arithmetic below, where count - 1 would wrap for zero. It also lets an
    // empty accessor through without a buffer view; the null pointer is never read because the
    // count is zero.
    if (a.count == 0) return Span{nullptr, 0, 0, std::size_t(comp_size)};
    if (a.bufferView < 0 || std::size_t(a.bufferView) >= m_.bufferViews.size())
      refuse(std::string(what) + " accessor has no buffer view");
    const tinygltf::BufferView& view = m_.bufferViews[std::size_t(a.bufferView)];
    const std::uint64_t elem = std::uint64_t(comp_size) * std::uint64_t(comps);
    // A view stride of zero means tightly packed, so the step is then the element size itself.
    const std::uint64_t stride = view.byteStride ? view.byteStride : elem;
    // A stride smaller than an element would make neighbours overlap. The upper limit also bounds
    // the multiplication that computes the bytes needed.
    if (stride < elem || stride > 252) refuse(std::string(what) + " buffer view has an unusable stride");
    // The view lies inside its buffer (check_buffer_views); every quantity
    // below is at most the view's length before it is multiplied, so nothing
    // overflows and nothing is allocated for data that is not there.
    if (a.byteOffset > view.byteLength || a.count > view.byteLength)
      refuse(std::string(what) + " accessor runs past its buffer view");
    // The last element needs only its own bytes, not a full stride. Ten 12-byte positions at
    // offset 12 with stride 32 need 12 + 9 * 32 + 12 = 312 bytes, although the interleaved
    // vertices span 320.
    const std::uint64_t needed = std::uint64_t(a.byteOffset) + (std::uint64_t(a.count) - 1) * stride + elem;
    if (needed > view.byteLength) refuse(std::string(what) + " accessor runs past its buffer view");
    Span s;
    s.data = m_.buffers[std::size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    s.count = a.count;
    s.stride = stride;
    s.comp_size = std::size_t(comp_size);
    return s;
  }

  // Converts one stored component to float. The pointer may be unaligned, so wider types are
  // copied out with memcpy. Floats and 32-bit integers ignore the normalized flag, and integers
  // above 2^24 may be rounded.
  static float component(const unsigned char* p, int type, bool normalized) {
    switch (type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0f : p[0];
      case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const auto v = static_cast<std::int8_t>(p[0]);
        // Two's complement has one more negative value than positive: -128 / 127 is about -1.008,
        // so the result is clamped to keep the range symmetric. The 16-bit case does the same for
        // -32768.
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? v / 65535.0f : v;
      }
      case TINYGLTF_COMPONENT_TYPE_SHORT: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? std::max(v / 32767.0f, -1.0f) : v;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return float(v);
      }
      default: return 0.0f;
    }
  }

  const tinygltf::Model& m_;
  std::size_t total_bytes_ = 0;
};

bool all_finite(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

// Groups a flat list in threes; one or two floats left over at the end would be dropped.
std::vector<Vec3> vec3s(const std::vector<float>& xyz) {
  std::vector<Vec3> out;
  out.reserve(xyz.size() / 3);
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3) out.emplace_back(xyz[i], xyz[i + 1], xyz[i + 2]);
  return out;
}

// A full matrix wins over separate rotation, scale and translation, and its bottom row is ignored.
// Parts that are absent leave their defaults. read_nodes checks that the result is finite.
Transform3D node_transform(const tinygltf::Node& n) {
  if (n.matrix.size() == 16) {
    const auto& m = n.matrix;  // column-major
    return Transform3D(Basis(Vec3(float(m[0]), float(m[1]), float(m[2])), Vec3(float(m[4]), float(m[5]), float(m[6])),
                             Vec3(float(m[8]), float(m[9]), float(m[10]))),
                       Vec3(float(m[12]), float(m[13]), float(m[14])));
  }
  Basis basis;
  if (n.rotation.size() == 4) {
    Quat q(float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]), float(n.rotation[3]));
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Normalises the file's quaternion before building the basis. A length near zero has no
    // direction to keep, and a NaN length fails the comparison too, so in both cases the basis
    // stays as constructed.
    if (len > 1e-6f) basis = Basis::from_quat(Quat(q.x / len, q.y / len, q.z / len, q.w / len));
  }
  // glTF composes translation * rotation * scale, so the scale belongs on the local side of the
  // rotation, applied before it.
  if (n.scale.size() == 3) basis = basis.scaled_local(Vec3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2])));
  Vec3 origin(0.0f);
  if (n.translation.size() == 3) origin = Vec3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
  return Transform3D(basis, origin);
}

// Reads one mesh into the engine's form: a surface per triangle primitive.
class MeshReader {
 public:
  // Both references must outlive the reader. The materials have to be in the document before
  // read() is called, since material() looks them up there by index.
  MeshReader(const GltfDocument& doc, const Accessors& acc) : doc_(doc), acc_(acc) {}

  // Returns a mesh even when no primitive yields a surface, so that positions in the document's
  // mesh list match the file's. max_joint receives the highest joint with a positive weight, or
  // -1. One reader serves many meshes, so that running maximum restarts here.
  std::shared_ptr<Mesh> read(const tinygltf::Mesh& g, int& max_joint) {
    auto mesh = std::make_shared<Mesh>();
    mesh->set_resource_name(g.name);
    max_joint_ = -1;
    // Shapes are registered before the first primitive is read, because blend_shape_count() is
    // what read_arrays checks the morph targets against.
    add_shape_names(g, *mesh);
    for (const tinygltf::Primitive& p : g.primitives) {
      if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
          p.mode != TINYGLTF_MODE_TRIANGLE_FAN)
        continue;
      SurfaceArrays arrays = read_arrays(p, mesh->blend_shape_count());
      // Happens for fewer than three indices, or for no vertices at all. Such a primitive is
      // dropped instead of refusing the file.
      if (arrays.indices.empty()) continue;
      std::shared_ptr<Material> surface_material = material(p);
      // Needs the finished triangle list and the resolved material, and must precede validation so
      // that the generated tangents are checked along with the rest.
      add_missing_tangents(*surface_material, arrays);
      std::string why;
      if (arrays.validate(PrimitiveType::Triangles, &why) != Error::Ok) refuse("unusable primitive: " + why);
      if (mesh->try_add_surface(PrimitiveType::Triangles, std::move(arrays), std::move(surface_material)) != Error::Ok)
        refuse("unusable primitive");
    }
    max_joint = max_joint_;
    return mesh;
  }

 private:
  // Every triangle primitive of a mesh has the same number of targets; the
  // names come from the mesh's "targetNames" extra where it has them.
  void add_shape_names(const tinygltf::Mesh& g, Mesh& mesh) {
    std::size_t targets = 0;
    bool first = true;
    // Uses the same mode filter as read(), so targets on point or line primitives neither count
    // nor conflict.
    for (const tinygltf::Primitive& p : g.primitives) {
      if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
          p.mode != TINYGLTF_MODE_TRIANGLE_FAN)
        continue;
      if (!first && p.targets.size() != targets) refuse("the primitives of a mesh have different morph targets");
      targets = p.targets.size();
      first = false;
    }
    const tinygltf::Value& names = g.extras.IsObject() ? g.extras.Get("targetNames") : tinygltf::Value();
    for (std::size_t t = 0; t < targets; ++t) {
      std::string name;
      if (names.IsArray() && t < names.ArrayLen() && names.Get(int(t)).IsString())
        name = names.Get(int(t)).Get<std::string>();
      if (name.empty()) name = "target_" + std::to_string(t);
      // Shape names must be unique within a mesh. Names a, a, a become a, a2, a3; names a, a2, a
      // also end as a, a2, a3, because the counter moves on while a candidate is taken.
      std::string unique = name;
      for (int k = 2; mesh.find_blend_shape(unique) >= 0; ++k) unique = name + std::to_string(k);
      (void)mesh.add_blend_shape(unique);  // new and not empty, before any surface
    }
  }

  // A normal map needs a tangent frame. A file may leave its tangents out;
  // they are then made from the positions, normals and uvs, the binormal
  // running up the picture as the file's own would. Without normals or uvs
  // there is no frame to make, and the map tilts nothing.
  static void add_missing_tangents(const Material& m, SurfaceArrays& arrays) {
    const auto* standard = dynamic_cast<const StandardMaterial*>(&m);
    // The dynamic_cast gives null for a material of another kind, which then gets no generated
    // tangents.
    if (!standard || !standard->normal_enabled || !standard->normal_texture) return;
    if (!arrays.tangents.empty() || arrays.normals.empty() || arrays.uvs.empty()) return;
    if (auto tangents = triangle_tangents(arrays.positions, arrays.normals, arrays.uvs, arrays.indices,
                                          BinormalDirection::AgainstV))
      arrays.tangents = std::move(*tangents);
  }

  // Primitives without a material share one default, created on first use and kept for the life of
  // the reader. A change made through one surface's pointer therefore shows on every other surface
  // using it.
  std::shared_ptr<Material> material(const tinygltf::Primitive& p) {
    if (p.material < 0) {
      if (!default_material_) default_material_ = std::make_shared<StandardMaterial>();
      return default_material_;
    }
    if (std::size_t(p.material) >= doc_.materials.size()) refuse("a primitive names no material");
    return doc_.materials[std::size_t(p.material)];
  }

  SurfaceArrays read_arrays(const tinygltf::Primitive& p, int shapes) {
    auto pos = p.attributes.find("POSITION");
    if (pos == p.attributes.end()) refuse("a primitive has no positions");
    SurfaceArrays arrays;
    const std::vector<float> xyz = acc_.floats(pos->second, TINYGLTF_TYPE_VEC3, "position");
    if (!all_finite(xyz)) refuse("a vertex position is not a finite number");
    arrays.positions = vec3s(xyz);
    // Sets the vertex count that attribute() and the read_ helpers compare with and loop over, so
    // positions must be decoded before any other attribute.
    n_ = arrays.positions.size();
    if (const int a = attribute(p, "NORMAL", "normal"); a >= 0)
      arrays.normals = vec3s(acc_.floats(a, TINYGLTF_TYPE_VEC3, "normal"));
    if (const int a = attribute(p, "TEXCOORD_0", "texture coordinate"); a >= 0) {
      const std::vector<float> uv = acc_.floats(a, TINYGLTF_TYPE_VEC2, "texture coordinate");
      for (std::size_t i = 0; i < n_; ++i) arrays.uvs.emplace_back(uv[2 * i], uv[2 * i + 1]);
    }
    if (const int a = attribute(p, "TANGENT", "tangent"); a >= 0) {
      const std::vector<float> t = acc_.floats(a, TINYGLTF_TYPE_VEC4, "tangent");
      for (std::size_t i = 0; i < n_; ++i) arrays.tangents.emplace_back(t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3]);
    }
    read_colors(p, arrays);
    read_custom(p, arrays);
    read_skinning(p, arrays);
    read_targets(p, shapes, arrays);
    std::vector<std::uint32_t> elements;
    if (p.indices >= 0) {
      elements = acc_.indices(p.indices);
    } else {
      // Without an index accessor the vertices are taken in order, as if the indices were 0, 1, 2
      // and so on.
      elements.resize(n_);
      for (std::size_t i = 0; i < n_; ++i) elements[i] = std::uint32_t(i);
    }
    // Checked before the triangles are built, so both tangent generation and the finished surface
    // see only indices that exist.
    for (std::uint32_t e : elements)
      if (e >= n_) refuse("an index points past the vertices");
    arrays.indices = triangles(elements, p.mode);
    return arrays;
  }

  // The accessor of an attribute, after checking it has one entry per vertex; -1 without it.
  int attribute(const tinygltf::Primitive& p, const char* key, const char* what) const {
    auto it = p.attributes.find(key);
    if (it == p.attributes.end()) return -1;
    // A negative accessor index is refused inside count(), so a return of -1 can only mean that
    // the attribute is absent. The equal count is what makes per-vertex indexing of the decoded
    // data valid.
    if (acc_.count(it->second, what) != n_) refuse(std::string(what) + " count differs from the vertex count");
    return it->second;
  }

  void read_colors(const tinygltf::Primitive& p, SurfaceArrays& arrays) {
    const int a = attribute(p, "COLOR_0", "colour");
    if (a < 0) return;
    int comps = 0;
    const std::vector<float> c = acc_.any_floats(a, comps, "colour");
    if (comps != 3 && comps != 4) refuse("colour accessor has the wrong type");
    for (std::size_t i = 0; i < n_; ++i) {
      const float* v = &c[i * std::size_t(comps)];
      // glTF vertex colours are linear; the engine's colours are sRGB.
      Color linear(v[0], v[1], v[2], comps == 4 ? v[3] : 1.0f);
      Color srgb = linear.linear_to_srgb();
      // Alpha is coverage, not light, so the unconverted value is put back.
      srgb.a = linear.a;
      arrays.colors.push_back(srgb);
    }
  }

  // Attributes of the application's own ("_NAME") become the custom
  // channels, in name order, up to four.
  void read_custom(const tinygltf::Primitive& p, SurfaceArrays& arrays) {
    int channel = 0;
    for (const auto& [key, index] : p.attributes) {
      // Once four channels are filled, further application attributes are passed over without
      // being checked.
      if (key.empty() || key[0] != '_' || channel >= 4) continue;
      const int a = attribute(p, key.c_str(), "custom attribute");
      int comps = 0;
      std::vector<float> data = acc_.any_floats(a, comps, "custom attribute");
      if (comps < 1 || comps > 4) refuse("custom attribute " + key + " has more than four components");
      CustomChannel& ch = arrays.custom[std::size_t(channel++)];
      ch.components = comps;
      ch.data = std::move(data);
      ch.name = key;
    }
  }

  // Every JOINTS_n / WEIGHTS_n pair, folded into the four strongest.
  void read_skinning(const tinygltf::Primitive& p, SurfaceArrays& arrays) {
    std::vector<std::vector<float>> joints, weights;
    // Sets are expected to be numbered without a gap: the loop ends at the first number for which
    // both halves are missing, and one half alone is refused.
    for (int set = 0;; ++set) {
      const std::string j = "JOINTS_" + std::to_string(set), w = "WEIGHTS_" + std::to_string(set);
      const int ja = attribute(p, j.c_str(), "joint"), wa = attribute(p, w.c_str(), "weight");
      if (ja < 0 && wa < 0) break;
      if (ja < 0 || wa < 0) refuse(j + " and " + w + " come together");
      // floats() would accept any component type, and the cast to an integer below would cut off
      // fractions. Restricting the type to 8 or 16 bits also means the trip through float loses
      // nothing.
      const int type = acc_.accessor(ja, "joint").componentType;
      if (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
        refuse("joint accessor has a component type joints cannot have");
      joints.push_back(acc_.floats(ja, TINYGLTF_TYPE_VEC4, "joint"));
      weights.push_back(acc_.floats(wa, TINYGLTF_TYPE_VEC4, "weight"));
    }
    if (joints.empty()) return;
    arrays.bones.resize(n_ * kBonesPerVertex);
    arrays.weights.resize(n_ * kBonesPerVertex);
    std::vector<std::uint32_t> b(joints.size() * 4);
    std::vector<float> w(joints.size() * 4);
    for (std::size_t v = 0; v < n_; ++v) {
      // Lays all sets of one vertex side by side. With two sets there are eight candidates, and
      // component 2 of set 1 lands in slot 1 * 4 + 2 = 6. The two scratch vectors are refilled for
      // each vertex.
      for (std::size_t s = 0; s < joints.size(); ++s)
        for (std::size_t k = 0; k < 4; ++k) {
          b[s * 4 + k] = std::uint32_t(joints[s][v * 4 + k]);
          w[s * 4 + k] = weights[s][v * 4 + k];
        }
      fold_influences(b, w, &arrays.bones[v * kBonesPerVertex], &arrays.weights[v * kBonesPerVertex]);
      // Only influences with a positive weight count, so a stray joint number in an unused slot
      // does not raise the maximum.
      for (int k = 0; k < kBonesPerVertex; ++k)
        if (arrays.weights[v * kBonesPerVertex + std::size_t(k)] > 0.0f)
          max_joint_ = std::max(max_joint_, int(arrays.bones[v * kBonesPerVertex + std::size_t(k)]));
    }
  }

  void read_targets(const tinygltf::Primitive& p, int shapes, SurfaceArrays& arrays) {
    // add_shape_names has already refused meshes whose triangle primitives disagree, so an empty
    // list here means the mesh has no shapes.
    if (p.targets.empty()) return;
    if (int(p.targets.size()) != shapes) refuse("the primitives of a mesh have different morph targets");
    for (const auto& target : p.targets) {
      BlendShapeArrays shape;
      for (const auto& [key, index] : target) {
        // Other target attributes, such as tangents, are ignored. A target with neither key still
        // adds an empty shape, which keeps shape numbers in step with the registered names.
        if (key != "POSITION" && key != "NORMAL") continue;
        if (acc_.count(index, "morph target") != n_) refuse("morph target count differs from the vertex count");
        std::vector<float> d = acc_.floats(index, TINYGLTF_TYPE_VEC3, "morph target");
        if (!all_finite(d)) refuse("a morph target offset is not a finite number");
        (key == "POSITION" ? shape.positions : shape.normals) = vec3s(d);
      }
      arrays.blend_shapes.push_back(std::move(shape));
    }
  }

  // Triangle lists in the engine's winding (clockwise from the front; glTF
  // faces are counter-clockwise).
  static std::vector<std::uint32_t> triangles(const std::vector<std::uint32_t>& e, int mode) {
    std::vector<std::uint32_t> out;
    // Swapping the last two corners reverses the winding, and every mode goes through this one
    // place.
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
      out.push_back(a);
      out.push_back(c);
      out.push_back(b);
    };
    if (mode == TINYGLTF_MODE_TRIANGLES) {
      out.reserve(e.size() / 3 * 3);
      for (std::size_t i = 0; i + 2 < e.size(); i += 3) add(e[i], e[i + 1], e[i + 2]);
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      // Each odd triangle of a strip runs the other way round, so its first two corners are
      // exchanged before the common flip. Strip 0 1 2 3 gives 0 2 1 and then 2 3 1.
      for (std::size_t i = 0; i + 2 < e.size(); ++i) {
        if (i % 2 == 0) add(e[i], e[i + 1], e[i + 2]);
        else add(e[i + 1], e[i], e[i + 2]);
      }
    } else {
      // All triangles of a fan share the first index: 0 1 2 3 gives 0 2 1 and then 0 3 2. Writing
      // the bound as i + 1 keeps an empty list from wrapping the unsigned size.
      for (std::size_t i = 1; i + 1 < e.size(); ++i) add(e[0], e[i], e[i + 1]);
    }
    return out;
  }

  const GltfDocument& doc_;
  const Accessors& acc_;
  std::shared_ptr<StandardMaterial> default_material_;
  std::size_t n_ = 0;
  int max_joint_ = -1;
};

// Runs after the meshes are read, since it checks mesh indices and shape counts against the
// document. Node positions match the file's, which children, joints and channels depend on.
void read_nodes(const tinygltf::Model& m, GltfDocument& doc) {
  doc.nodes.resize(m.nodes.size());
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& g = m.nodes[i];
    GltfNode& n = doc.nodes[i];
    n.name = g.name;
    n.transform = node_transform(g);
    if (!n.transform.is_finite()) refuse("a node transform is not finite");
    if (g.mesh >= 0) {
      if (std::size_t(g.mesh) >= doc.meshes.size()) refuse("a node names no mesh");
      n.mesh = g.mesh;
    }
    if (g.skin >= 0) {
      if (std::size_t(g.skin) >= m.skins.size()) refuse("a node names no skin");
      n.skin = g.skin;
    }
    for (int c : g.children) {
      if (c < 0 || std::size_t(c) >= m.nodes.size()) refuse("the node hierarchy is not a tree");
      n.children.push_back(c);
    }
    // The node's own weights come before the mesh's defaults. A list whose length differs from the
    // shape count is dropped, not refused: three weights on a two-shape mesh leave the node's list
    // empty.
    const std::vector<double>& w = !g.weights.empty() || n.mesh < 0 ? g.weights : m.meshes[std::size_t(n.mesh)].weights;
    if (n.mesh >= 0 && int(w.size()) == doc.meshes[std::size_t(n.mesh)]->blend_shape_count())
      for (double x : w) n.weights.push_back(std::isfinite(x) ? float(x) : 0.0f);
  }
  if (!m.scenes.empty()) {
    // A default scene that is missing or out of range falls back to the first. Without any scene
    // the roots stay empty here and roots_from_scene stays false.
    const int s = m.defaultScene >= 0 && std::size_t(m.defaultScene) < m.scenes.size() ? m.defaultScene : 0;
    doc.roots = m.scenes[std::size_t(s)].nodes;
    doc.roots_from_scene = true;
  }
}

void read_skins(const tinygltf::Model& m, const Accessors& acc, GltfDocument& doc) {
  for (const tinygltf::Skin& g : m.skins) {
    GltfSkin skin;
    if (g.joints.empty()) refuse("a skin has no joints");
    // Fresh for each skin: a joint may serve several skins but appear only once in each.
    std::vector<char> seen(m.nodes.size(), 0);
    for (int j : g.joints) {
      if (j < 0 || std::size_t(j) >= m.nodes.size()) refuse("a skin names a joint out of range");
      if (seen[std::size_t(j)]) refuse("a skin names a joint twice");
      seen[std::size_t(j)] = 1;
      skin.joints.push_back(j);
    }
    // Sized up front so there is one entry per joint even when the file gives no matrices; those
    // entries then keep their default value.
    skin.inverse_binds.resize(skin.joints.size());
    if (g.inverseBindMatrices >= 0) {
      if (acc.count(g.inverseBindMatrices, "inverse bind matrix") != skin.joints.size())
        refuse("a skin has inverse bind matrices of the wrong count");
      const std::vector<float> mats = acc.floats(g.inverseBindMatrices, TINYGLTF_TYPE_MAT4, "inverse bind matrix");
      if (!all_finite(mats)) refuse("an inverse bind matrix is not finite");
      for (std::size_t i = 0; i < skin.joints.size(); ++i) {
        const float* c = &mats[i * 16];  // column-major
        skin.inverse_binds[i] = Transform3D(Basis(Vec3(c[0], c[1], c[2]), Vec3(c[4], c[5], c[6]), Vec3(c[8], c[9], c[10])),
                                            Vec3(c[12], c[13], c[14]));
      }
    }
    doc.skins.push_back(std::move(skin));
  }
}

// Needs nodes and meshes already in the document: a weights channel takes its width from the shape
// count of the target node's mesh. The node index is checked against the model, whose node list
// has the same length as the document's.
GltfChannel read_channel(const tinygltf::Model& m, const tinygltf::Animation& a, const tinygltf::AnimationChannel& c,
                         const Accessors& acc, const GltfDocument& doc) {
  GltfChannel ch;
  if (c.target_node < 0 || std::size_t(c.target_node) >= m.nodes.size()) refuse("an animation targets no node");
  if (c.sampler < 0 || std::size_t(c.sampler) >= a.samplers.size()) refuse("an animation channel names no sampler");
  ch.node = c.target_node;
  std::size_t width = 0;
  if (c.target_path == "translation") ch.path = ChannelPath::Translation, width = 3;
  else if (c.target_path == "rotation") ch.path = ChannelPath::Rotation, width = 4;
  else if (c.target_path == "scale") ch.path = ChannelPath::Scale, width = 3;
  else if (c.target_path == "weights") {
    ch.path = ChannelPath::Weights;
    const int mesh = doc.nodes[std::size_t(ch.node)].mesh;
    width = mesh < 0 ? 0 : std::size_t(doc.meshes[std::size_t(mesh)]->blend_shape_count());
    if (width == 0) refuse("an animation drives weights of a node without morph targets");
  } else {
    refuse("an animation channel has an unknown path");
  }
  const tinygltf::AnimationSampler& s = a.samplers[std::size_t(c.sampler)];
  const bool cubic = s.interpolation == "CUBICSPLINE";
  // Cubic spline channels become linear, because only their key values are kept further down. Any
  // unrecognised interpolation name is treated as linear too.
  ch.interpolation = s.interpolation == "STEP" ? TrackInterpolation::Nearest : TrackInterpolation::Linear;
  const std::vector<float> times = acc.floats(s.input, TINYGLTF_TYPE_SCALAR, "animation time");
  // Width is floats per key in the result, per_key floats per key in the file. A cubic rotation
  // has width 4 and per_key 12, so 5 keys need 15 output elements of four components, 60 floats.
  const std::size_t keys = times.size(), per_key = width * (cubic ? 3 : 1);
  // Counts first: the output is read only once it is known to fit the keys.
  if (keys == 0 || acc.count(s.output, "animation value") != keys * (ch.path == ChannelPath::Weights ? width : 1) * (cubic ? 3 : 1))
    refuse("an animation sampler has a value count that does not match its times");
  for (std::size_t k = 0; k < keys; ++k)
    if (!std::isfinite(times[k]) || times[k] < 0.0f || (k > 0 && times[k] <= times[k - 1]))
      refuse("animation times must be finite, non-negative and increasing");
  int comps = 0;
  const std::vector<float> values = acc.any_floats(s.output, comps, "animation value");
  // The count alone does not fix the element type. This catches, for example, three-component
  // values on a rotation channel, and guarantees that the copy loop stays inside the array.
  if (std::size_t(comps) * acc.count(s.output, "animation value") != keys * per_key)
    refuse("an animation sampler has values of the wrong type");
  if (!all_finite(values)) refuse("an animation value is not finite");
  ch.times.assign(times.begin(), times.end());
  // Cubic spline keys are (in-tangent, value, out-tangent): keep the values.
  ch.values.reserve(keys * width);
  // For cubic keys the middle third is taken: with width 3, key 1 starts at 9, skips the
  // in-tangent and copies floats 12 to 14.
  for (std::size_t k = 0; k < keys; ++k)
    for (std::size_t i = 0; i < width; ++i) ch.values.push_back(values[k * per_key + (cubic ? width : 0) + i]);
  return ch;
}

void read_animations(const tinygltf::Model& m, const Accessors& acc, GltfDocument& doc) {
  for (const tinygltf::Animation& a : m.animations) {
    GltfAnimation anim;
    anim.name = a.name;
    for (const tinygltf::AnimationChannel& c : a.channels) anim.channels.push_back(read_channel(m, a, c, acc, doc));
    doc.animations.push_back(std::move(anim));
  }
}

}  // namespace

// Must succeed before read_geometry is called on the same model.
void check_buffer_views(const tinygltf::Model& model) {
  for (std::size_t i = 0; i < model.bufferViews.size(); ++i) {
    const tinygltf::BufferView& v = model.bufferViews[i];
    if (v.buffer < 0 || std::size_t(v.buffer) >= model.buffers.size())
      refuse("buffer view " + std::to_string(i) + " names no buffer");
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With 100 bytes and offset 90, a length of 10 passes and 11 is refused.
    const std::size_t size = model.buffers[std::size_t(v.buffer)].data.size();
    if (v.byteOffset > size || v.byteLength > size - v.byteOffset)
      refuse("buffer view " + std::to_string(i) + " runs past its buffer");
  }
}

// Appends to the document's lists, so it expects them empty except for the materials, which
// primitives refer to by index.
void read_geometry(const tinygltf::Model& model, GltfDocument& doc) {
  Accessors acc(model);
  MeshReader meshes(doc, acc);
  for (const tinygltf::Mesh& g : model.meshes) {
    int max_joint = -1;
    doc.meshes.push_back(meshes.read(g, max_joint));
    doc.mesh_max_joint.push_back(max_joint);
  }
  read_nodes(model, doc);
  read_skins(model, acc, doc);
  read_animations(model, acc, doc);
}

}  // namespace orv::detail
