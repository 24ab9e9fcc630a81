#pragma once

// Small glTF 2.0 files written by the tests themselves: a JSON document and
// one binary buffer, packed as a ".glb" container or as a ".gltf" text with
// the buffer embedded as base64 (or named by a relative URI).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base64.h"
#include "engine/core/record.h"

namespace orv::test {

class GltfFixture {
 public:
  GltfFixture() {
    doc = Record{{"asset", {{"version", "2.0"}}}};
    for (const char* key : {"buffers", "bufferViews", "accessors", "meshes", "nodes", "materials", "scenes"})
      doc[key] = Record::array();
  }

  Record doc;
  std::string bin;

  // Appends raw bytes (4-byte aligned) as a buffer view; its index.
  int add_view(const void* data, std::size_t size) {
    while (bin.size() % 4) bin.push_back('\0');
    const std::size_t offset = bin.size();
    bin.append(static_cast<const char*>(data), size);
    doc["bufferViews"].push_back(Record{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}});
    return static_cast<int>(doc["bufferViews"].size()) - 1;
  }
  int add_accessor(int view, int component_type, std::size_t count, const char* type) {
    doc["accessors"].push_back(
        Record{{"bufferView", view}, {"componentType", component_type}, {"count", count}, {"type", type}});
    return static_cast<int>(doc["accessors"].size()) - 1;
  }
  // Gives a float accessor the per-component "min" and "max" of its
  // elements (`per` floats each), as exporters write them; positions and
  // animation key times must have them.
  void set_bounds(int accessor, const std::vector<float>& v, std::size_t per) {
    Record lo = Record::array(), hi = Record::array();
    for (std::size_t k = 0; k < per && k < v.size(); ++k) {
      float a = v[k], b = v[k];
      for (std::size_t i = k; i < v.size(); i += per) {
        a = std::min(a, v[i]);
        b = std::max(b, v[i]);
      }
      lo.push_back(a);
      hi.push_back(b);
    }
    doc["accessors"][std::size_t(accessor)]["min"] = lo;
    doc["accessors"][std::size_t(accessor)]["max"] = hi;
  }
  int add_positions(const std::vector<float>& xyz) {
    const int view = add_view(xyz.data(), xyz.size() * sizeof(float));
    const int a = add_accessor(view, 5126, xyz.size() / 3, "VEC3");
    set_bounds(a, xyz, 3);
    return a;
  }
  int add_indices16(const std::vector<std::uint16_t>& idx) {
    const int view = add_view(idx.data(), idx.size() * 2);
    return add_accessor(view, 5123, idx.size(), "SCALAR");
  }
  int add_material(Record m) {
    doc["materials"].push_back(std::move(m));
    return static_cast<int>(doc["materials"].size()) - 1;
  }
  int add_mesh(int positions, int indices, int material = -1, int mode = 4) {
    Record prim{{"attributes", {{"POSITION", positions}}}, {"mode", mode}};
    if (indices >= 0) prim["indices"] = indices;
    if (material >= 0) prim["material"] = material;
    doc["meshes"].push_back(Record{{"primitives", Record::array({prim})}});
    return static_cast<int>(doc["meshes"].size()) - 1;
  }
  int add_node(Record node) {
    doc["nodes"].push_back(std::move(node));
    return static_cast<int>(doc["nodes"].size()) - 1;
  }
  void set_scene(std::vector<int> roots) { doc["scenes"] = Record::array({Record{{"nodes", roots}}}); }

  // An axis-aligned box from `lo` to `hi` (8 corners, 12 triangles) with one
  // material of that base colour, placed by one node with `node` fields.
  static GltfFixture box(const float lo[3], const float hi[3], Record node = Record::object(),
                         Record material = Record{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}}}}) {
    GltfFixture g;
    std::vector<float> xyz;
    for (int i = 0; i < 8; ++i)
      for (int axis = 0; axis < 3; ++axis) xyz.push_back((i >> axis) & 1 ? hi[axis] : lo[axis]);
    const std::vector<std::uint16_t> idx{0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                         2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    const int mat = g.add_material(std::move(material));
    const int positions = g.add_positions(xyz);  // accessor 0
    const int indices = g.add_indices16(idx);    // accessor 1
    const int mesh = g.add_mesh(positions, indices, mat);
    node["mesh"] = mesh;
    if (!node.contains("name")) node["name"] = "Box";
    g.set_scene({g.add_node(node)});
    return g;
  }

  // `count` unit-free cubes of side `side` in a row along +x, `step` apart
  // (origin to origin), all in one mesh of one node: a concave model when
  // the step is much larger than the side.
  static GltfFixture cubes(int count, float side, float step) {
    GltfFixture g;
    std::vector<float> xyz;
    std::vector<std::uint16_t> idx;
    const std::uint16_t faces[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    for (int c = 0; c < count; ++c) {
      const auto base = static_cast<std::uint16_t>(c * 8);
      for (int i = 0; i < 8; ++i) {
        xyz.push_back(c * step + ((i & 1) ? side : 0.0f));
        xyz.push_back((i & 2) ? side : 0.0f);
        xyz.push_back((i & 4) ? side : 0.0f);
      }
      for (std::uint16_t f : faces) idx.push_back(static_cast<std::uint16_t>(base + f));
    }
    const int mat = g.add_material(Record{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 1, 1, 1}}}}});
    const int positions = g.add_positions(xyz);
    const int indices = g.add_indices16(idx);
    const int mesh = g.add_mesh(positions, indices, mat);
    g.set_scene({g.add_node(Record{{"mesh", mesh}, {"name", "Cubes"}})});
    return g;
  }

  // A square of side 2 * `half` in the xy plane facing +z, its base colour
  // the picture `image` (PNG or JPEG bytes, named by `mime`) sampled with
  // mipmaps, a plain dielectric as exported assets usually are. The square
  // is the front of a slab `depth` thick (behind it, every face with the same
  // picture): a model needs some volume to collide with.
  static GltfFixture textured_quad(const std::string& image, float half, const char* mime = "image/png",
                                   float depth = 0.01f) {
    GltfFixture g;
    std::vector<float> xyz, normals, uvs;
    std::vector<std::uint16_t> idx;
    // Each face: its normal and two axes across it, so that (a x b) = n.
    const float faces[6][9] = {{0, 0, 1, 1, 0, 0, 0, 1, 0},  {0, 0, -1, -1, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0},
                               {-1, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 0, 0, 0, -1},  {0, -1, 0, 1, 0, 0, 0, 0, 1}};
    const float size[3] = {half, half, depth * 0.5f};
    const float centre[3] = {0, 0, -depth * 0.5f};
    for (const auto& f : faces) {
      const auto base = static_cast<std::uint16_t>(xyz.size() / 3);
      const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
      for (const auto& c : corners) {
        for (int k = 0; k < 3; ++k)
          xyz.push_back(centre[k] + (f[k] + c[0] * f[3 + k] + c[1] * f[6 + k]) * size[k]);
        normals.insert(normals.end(), {f[0], f[1], f[2]});
        uvs.insert(uvs.end(), {(c[0] + 1) * 0.5f, (1 - c[1]) * 0.5f});
      }
      for (int i : {0, 1, 2, 0, 2, 3}) idx.push_back(static_cast<std::uint16_t>(base + i));
    }
    const auto vertices = xyz.size() / 3;
    const int positions = g.add_positions(xyz);
    const int normal =
        g.add_accessor(g.add_view(normals.data(), normals.size() * sizeof(float)), 5126, vertices, "VEC3");
    const int uv = g.add_accessor(g.add_view(uvs.data(), uvs.size() * sizeof(float)), 5126, vertices, "VEC2");
    const int indices = g.add_indices16(idx);
    g.doc["images"] = Record::array({Record{{"bufferView", g.add_view(image.data(), image.size())}, {"mimeType", mime}}});
    g.doc["samplers"] = Record::array({Record{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
    g.doc["textures"] = Record::array({Record{{"sampler", 0}, {"source", 0}}});
    const int mat = g.add_material(Record{{"pbrMetallicRoughness",
                                           {{"baseColorTexture", {{"index", 0}}}, {"metallicFactor", 0.0}, {"roughnessFactor", 1.0}}}});
    const int mesh = g.add_mesh(positions, indices, mat);
    g.doc["meshes"][mesh]["primitives"][0]["attributes"]["NORMAL"] = normal;
    g.doc["meshes"][mesh]["primitives"][0]["attributes"]["TEXCOORD_0"] = uv;
    g.set_scene({g.add_node(Record{{"mesh", mesh}, {"name", "Quad"}})});
    return g;
  }

  // The document as written: a top-level array left empty is dropped (a
  // file may not hold one), and so is the buffer when no data was added.
  Record written(Record buffer) const {
    Record d = doc;
    for (auto it = d.begin(); it != d.end();) {
      if (it->is_array() && it->empty()) it = d.erase(it);
      else ++it;
    }
    if (!bin.empty()) d["buffers"] = Record::array({std::move(buffer)});
    return d;
  }

  // The ".glb" container: header, JSON chunk, BIN chunk.
  std::string glb() const {
    std::string json = written(Record{{"byteLength", bin.size()}}).dump();
    while (json.size() % 4) json.push_back(' ');
    std::string data = bin;
    while (data.size() % 4) data.push_back('\0');
    std::string out;
    auto u32 = [&out](std::uint32_t v) {
      char b[4];
      std::memcpy(b, &v, 4);
      out.append(b, 4);
    };
    const std::uint32_t total = 12 + 8 + json.size() + (data.empty() ? 0 : 8 + data.size());
    out.append("glTF");
    u32(2);
    u32(total);
    u32(static_cast<std::uint32_t>(json.size()));
    out.append("JSON");
    out.append(json);
    if (!data.empty()) {
      u32(static_cast<std::uint32_t>(data.size()));
      out.append(std::string("BIN\0", 4));
      out.append(data);
    }
    return out;
  }
  // The ".gltf" text; the buffer is embedded as base64 unless `buffer_uri`
  // names a file for it.
  std::string gltf(const std::string& buffer_uri = "") const {
    const std::string uri =
        buffer_uri.empty() ? "data:application/octet-stream;base64," + base64::encode(bin) : buffer_uri;
    return written(Record{{"byteLength", bin.size()}, {"uri", uri}}).dump();
  }
};

}  // namespace orv::test
