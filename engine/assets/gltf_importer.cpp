#include "engine/assets/gltf_importer.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/assets/image_header.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"

namespace orv {

namespace {

// What the loader's callbacks share for one import.
struct Context {
  const GltfImportOptions* options = nullptr;
  std::map<int, Image> images;  // decoded pictures by image index
};

// tinygltf's callbacks: no path expansion (the library's own runs the shell's
// word expansion on the URI) and no file access beyond what the caller hands in.
std::string expand_path(const std::string& path, void*) { return path; }

bool file_exists(const std::string& path, void* user) {
  auto* ctx = static_cast<Context*>(user);
  return ctx->options->load_uri && !path.empty();
}

bool read_file(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* ctx = static_cast<Context*>(user);
  std::optional<std::string> bytes;
  if (ctx->options->load_uri) bytes = ctx->options->load_uri(path);
  if (!bytes) {
    if (err) *err += "external file refused: " + path + "\n";
    return false;
  }
  out->assign(bytes->begin(), bytes->end());
  return true;
}

bool write_file(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not supported\n";
  return false;
}

// Keeps the picture for the material step. A picture that cannot be used is
// dropped with a warning instead of failing the whole model: the geometry is
// still worth showing.
bool load_image(tinygltf::Image* image, int index, std::string*, std::string* warn, int, int,
                const unsigned char* bytes, int size, void* user) {
  auto* ctx = static_cast<Context*>(user);
  const std::string_view data(reinterpret_cast<const char*>(bytes), size > 0 ? std::size_t(size) : 0);
  const Vec2i dims = ImageHeader::dimensions(data);
  Image decoded;
  if (dims.x <= 0 || dims.y <= 0 || dims.x > ctx->options->max_image_side || dims.y > ctx->options->max_image_side) {
    if (warn) *warn += "image " + std::to_string(index) + " left out (unreadable or oversized header)\n";
  } else if (Image::decode(data, decoded) != Error::Ok || decoded.is_empty()) {
    if (warn) *warn += "image " + std::to_string(index) + " could not be decoded\n";
  } else {
    image->width = decoded.width();
    image->height = decoded.height();
    ctx->images[index] = std::move(decoded);
  }
  return true;
}

struct Failure {
  std::string why;
};

// One accessor's elements as floats (or integers for indices), after every
// offset and length has been checked against the buffer that holds them.
class Accessors {
 public:
  explicit Accessors(const tinygltf::Model& m) : m_(m) {}

  // `components` per element; normalised integers map to 0..1 or -1..1.
  std::vector<float> floats(int index, int type, const char* what) const {
    const tinygltf::Accessor& a = accessor(index, what);
    if (a.type != type) throw Failure{std::string(what) + " accessor has the wrong type"};
    const int comps = tinygltf::GetNumComponentsInType(a.type);
    Span s = span(a, what);
    std::vector<float> out;
    out.reserve(s.count * comps);
    for (std::size_t i = 0; i < s.count; ++i) {
      const unsigned char* p = s.data + i * s.stride;
      for (int c = 0; c < comps; ++c) out.push_back(component(p + c * s.comp_size, a.componentType, a.normalized));
    }
    return out;
  }

  std::vector<std::uint32_t> indices(int index) const {
    const tinygltf::Accessor& a = accessor(index, "index");
    if (a.type != TINYGLTF_TYPE_SCALAR) throw Failure{"index accessor is not scalar"};
    if (a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
        a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
        a.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
      throw Failure{"index accessor has a component type indices cannot have"};
    Span s = span(a, "index");
    std::vector<std::uint32_t> out(s.count);
    for (std::size_t i = 0; i < s.count; ++i) {
      const unsigned char* p = s.data + i * s.stride;
      std::uint32_t v = 0;
      if (s.comp_size == 1) v = p[0];
      else if (s.comp_size == 2) v = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8);
      else std::memcpy(&v, p, 4);
      out[i] = v;
    }
    return out;
  }

  std::size_t count(int index, const char* what) const { return accessor(index, what).count; }

 private:
  struct Span {
    const unsigned char* data = nullptr;
    std::size_t count = 0, stride = 0, comp_size = 0;
  };

  const tinygltf::Accessor& accessor(int index, const char* what) const {
    if (index < 0 || std::size_t(index) >= m_.accessors.size())
      throw Failure{std::string(what) + " accessor index out of range"};
    return m_.accessors[index];
  }

  Span span(const tinygltf::Accessor& a, const char* what) const {
    if (a.sparse.isSparse) throw Failure{"sparse accessors are not supported"};
    const int comp_size = tinygltf::GetComponentSizeInBytes(a.componentType);
    const int comps = tinygltf::GetNumComponentsInType(a.type);
    if (comp_size <= 0 || comps <= 0) throw Failure{std::string(what) + " accessor has an unknown type"};
    if (a.count == 0) return Span{nullptr, 0, 0, std::size_t(comp_size)};
    if (a.bufferView < 0 || std::size_t(a.bufferView) >= m_.bufferViews.size())
      throw Failure{std::string(what) + " accessor has no buffer view"};
    const tinygltf::BufferView& view = m_.bufferViews[a.bufferView];
    if (view.buffer < 0 || std::size_t(view.buffer) >= m_.buffers.size())
      throw Failure{std::string(what) + " buffer view names no buffer"};
    const std::uint64_t buffer_size = m_.buffers[view.buffer].data.size();
    const std::uint64_t elem = std::uint64_t(comp_size) * std::uint64_t(comps);
    const std::uint64_t stride = view.byteStride ? view.byteStride : elem;
    if (stride < elem || stride > 252) throw Failure{std::string(what) + " buffer view has an unusable stride"};
    // Every quantity below is at most the buffer's size before it is multiplied,
    // so nothing overflows and nothing is allocated for data that is not there.
    if (view.byteOffset > buffer_size || view.byteLength > buffer_size - view.byteOffset)
      throw Failure{std::string(what) + " buffer view runs past its buffer"};
    if (a.byteOffset > view.byteLength || a.count > view.byteLength)
      throw Failure{std::string(what) + " accessor runs past its buffer view"};
    const std::uint64_t needed = std::uint64_t(a.byteOffset) + (std::uint64_t(a.count) - 1) * stride + elem;
    if (needed > view.byteLength) throw Failure{std::string(what) + " accessor runs past its buffer view"};
    Span s;
    s.data = m_.buffers[view.buffer].data.data() + view.byteOffset + a.byteOffset;
    s.count = a.count;
    s.stride = stride;
    s.comp_size = comp_size;
    return s;
  }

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
};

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
    if (len > 1e-6f) basis = Basis::from_quat(Quat(q.x / len, q.y / len, q.z / len, q.w / len));
  }
  if (n.scale.size() == 3) basis = basis.scaled_local(Vec3(float(n.scale[0]), float(n.scale[1]), float(n.scale[2])));
  Vec3 origin(0.0f);
  if (n.translation.size() == 3) origin = Vec3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
  return Transform3D(basis, origin);
}

Color factor_color(const std::vector<double>& f, const Color& fallback) {
  if (f.size() < 3) return fallback;
  // glTF factors are linear; the engine's material colours are sRGB.
  const Color linear = Color(static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2]), f.size() > 3 ? static_cast<float>(f[3]) : 1.0f);
  Color c = linear.linear_to_srgb();
  c.a = linear.a;
  return c;
}

class Builder {
 public:
  Builder(const tinygltf::Model& m, Context& ctx) : m_(m), ctx_(ctx), acc_(m) {}

  void run(ModelAsset& out) {
    for (std::size_t i = 0; i < m_.materials.size(); ++i) out.materials.push_back(material(int(i)));
    for (const tinygltf::Mesh& mesh : m_.meshes) out.meshes.push_back(build_mesh(mesh, out));
    build_nodes(out);
  }

 private:
  std::shared_ptr<Texture2D> texture(int index) {
    if (index < 0 || std::size_t(index) >= m_.textures.size()) return nullptr;
    const int source = m_.textures[index].source;
    if (auto it = textures_.find(source); it != textures_.end()) return it->second;
    std::shared_ptr<Texture2D> tex;
    if (auto it = ctx_.images.find(source); it != ctx_.images.end()) tex = Texture2D::from_image(it->second);
    textures_[source] = tex;
    return tex;
  }

  std::shared_ptr<StandardMaterial> material(int index) {
    const tinygltf::Material& g = m_.materials[index];
    auto mat = std::make_shared<StandardMaterial>();
    mat->set_resource_name(g.name);
    const auto& pbr = g.pbrMetallicRoughness;
    mat->albedo_color = factor_color(pbr.baseColorFactor, Color(1, 1, 1, 1));
    if (pbr.baseColorTexture.index >= 0) {
      mat->albedo_texture = texture(pbr.baseColorTexture.index);
      const int ti = pbr.baseColorTexture.index;
      if (ti < int(m_.textures.size())) {
        const int si = m_.textures[ti].sampler;
        if (si >= 0 && std::size_t(si) < m_.samplers.size()) {
          const auto& s = m_.samplers[si];
          if (s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) mat->texture_filter = TextureFilter::NearestMipmap;
          mat->texture_repeat = s.wrapS != TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
        }
      }
    }
    mat->metallic = float(std::clamp(pbr.metallicFactor, 0.0, 1.0));
    mat->roughness = float(std::clamp(pbr.roughnessFactor, 0.0, 1.0));
    if (g.alphaMode == "BLEND") {
      mat->transparency = Transparency::Alpha;
    } else if (g.alphaMode == "MASK") {
      mat->transparency = Transparency::AlphaScissor;
      mat->alpha_scissor_threshold = float(g.alphaCutoff);
    }
    if (g.doubleSided) mat->cull = CullMode::Disabled;
    const Color emission = factor_color(g.emissiveFactor, Color(0, 0, 0, 1));
    if (emission.r > 0 || emission.g > 0 || emission.b > 0 || g.emissiveTexture.index >= 0) {
      mat->emission_enabled = true;
      mat->emission = emission;
      mat->emission_texture = texture(g.emissiveTexture.index);
    }
    return mat;
  }

  std::shared_ptr<StandardMaterial> default_material() {
    if (!default_material_) default_material_ = std::make_shared<StandardMaterial>();
    return default_material_;
  }

  std::shared_ptr<Mesh> build_mesh(const tinygltf::Mesh& g, const ModelAsset& out) {
    auto mesh = std::make_shared<Mesh>();
    mesh->set_resource_name(g.name);
    for (const tinygltf::Primitive& p : g.primitives) {
      if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
          p.mode != TINYGLTF_MODE_TRIANGLE_FAN)
        continue;
      auto pos = p.attributes.find("POSITION");
      if (pos == p.attributes.end()) throw Failure{"a primitive has no positions"};
      SurfaceArrays arrays;
      const std::vector<float> xyz = acc_.floats(pos->second, TINYGLTF_TYPE_VEC3, "position");
      const std::size_t n = xyz.size() / 3;
      arrays.positions.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        Vec3 v(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
          throw Failure{"a vertex position is not a finite number"};
        arrays.positions.push_back(v);
      }
      if (auto it = p.attributes.find("NORMAL"); it != p.attributes.end()) {
        if (acc_.count(it->second, "normal") != n) throw Failure{"normal count differs from the vertex count"};
        const std::vector<float> nv = acc_.floats(it->second, TINYGLTF_TYPE_VEC3, "normal");
        for (std::size_t i = 0; i < n; ++i) arrays.normals.emplace_back(nv[3 * i], nv[3 * i + 1], nv[3 * i + 2]);
      }
      if (auto it = p.attributes.find("TEXCOORD_0"); it != p.attributes.end()) {
        if (acc_.count(it->second, "texture coordinate") != n)
          throw Failure{"texture coordinate count differs from the vertex count"};
        const std::vector<float> uv = acc_.floats(it->second, TINYGLTF_TYPE_VEC2, "texture coordinate");
        for (std::size_t i = 0; i < n; ++i) arrays.uvs.emplace_back(uv[2 * i], uv[2 * i + 1]);
      }
      std::vector<std::uint32_t> elements;
      if (p.indices >= 0) {
        elements = acc_.indices(p.indices);
      } else {
        elements.resize(n);
        for (std::size_t i = 0; i < n; ++i) elements[i] = std::uint32_t(i);
      }
      for (std::uint32_t e : elements)
        if (e >= n) throw Failure{"an index points past the vertices"};
      arrays.indices = triangles(elements, p.mode);
      if (arrays.indices.empty()) continue;

      std::shared_ptr<Material> material;
      if (p.material >= 0) {
        if (std::size_t(p.material) >= out.materials.size()) throw Failure{"a primitive names no material"};
        material = out.materials[p.material];
      } else {
        material = default_material();
      }
      std::string why;
      if (arrays.validate(PrimitiveType::Triangles, &why) != Error::Ok) throw Failure{"unusable primitive: " + why};
      if (mesh->add_surface(PrimitiveType::Triangles, std::move(arrays), material) != Error::Ok)
        throw Failure{"unusable primitive"};
    }
    return mesh;
  }

  // Triangle lists in the engine's winding (clockwise from the front; glTF
  // faces are counter-clockwise).
  static std::vector<std::uint32_t> triangles(const std::vector<std::uint32_t>& e, int mode) {
    std::vector<std::uint32_t> out;
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
      out.push_back(a);
      out.push_back(c);
      out.push_back(b);
    };
    if (mode == TINYGLTF_MODE_TRIANGLES) {
      out.reserve(e.size() / 3 * 3);
      for (std::size_t i = 0; i + 2 < e.size(); i += 3) add(e[i], e[i + 1], e[i + 2]);
    } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
      for (std::size_t i = 0; i + 2 < e.size(); ++i) {
        if (i % 2 == 0) add(e[i], e[i + 1], e[i + 2]);
        else add(e[i + 1], e[i], e[i + 2]);
      }
    } else {
      for (std::size_t i = 1; i + 1 < e.size(); ++i) add(e[0], e[i], e[i + 1]);
    }
    return out;
  }

  void build_nodes(ModelAsset& out) {
    const std::size_t count = m_.nodes.size();
    std::vector<int> parent(count, -1);
    out.nodes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const tinygltf::Node& g = m_.nodes[i];
      ModelAsset::ModelNode& n = out.nodes[i];
      n.name = g.name;
      n.transform = node_transform(g);
      if (!n.transform.is_finite()) throw Failure{"a node transform is not finite"};
      if (g.mesh >= 0) {
        if (std::size_t(g.mesh) >= out.meshes.size()) throw Failure{"a node names no mesh"};
        n.mesh = g.mesh;
      }
      for (int c : g.children) {
        if (c < 0 || std::size_t(c) >= count || parent[c] != -1 || std::size_t(c) == i)
          throw Failure{"the node hierarchy is not a tree"};
        parent[c] = int(i);
        n.children.push_back(c);
      }
    }
    if (!m_.scenes.empty()) {
      const int s = m_.defaultScene >= 0 && std::size_t(m_.defaultScene) < m_.scenes.size() ? m_.defaultScene : 0;
      for (int r : m_.scenes[s].nodes) {
        if (r < 0 || std::size_t(r) >= count || parent[r] != -1) throw Failure{"a scene names an unusable root node"};
        out.roots.push_back(r);
      }
    } else {
      for (std::size_t i = 0; i < count; ++i)
        if (parent[i] == -1) out.roots.push_back(int(i));
    }
    // Each node has at most one parent, so a walk from the roots that meets a
    // node twice has found a cycle.
    std::vector<char> seen(count, 0);
    struct Item {
      int node;
      Transform3D global;
    };
    std::vector<Item> stack;
    for (int r : out.roots) stack.push_back({r, out.nodes[r].transform});
    bool any = false;
    Aabb box;
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      if (seen[item.node]) throw Failure{"the node hierarchy is not a tree"};
      seen[item.node] = 1;
      const ModelAsset::ModelNode& n = out.nodes[item.node];
      if (n.mesh >= 0 && out.meshes[n.mesh]->surface_count() > 0) {
        const Aabb placed = out.meshes[n.mesh]->aabb().transformed(item.global);
        box = any ? box.merge(placed) : placed;
        any = true;
      }
      for (int c : n.children) stack.push_back({c, item.global * out.nodes[c].transform});
    }
    // A cycle that no root reaches leaves nodes unseen with a parent each.
    for (std::size_t i = 0; i < count; ++i)
      if (!seen[i] && parent[i] != -1) {
        int walk = int(i);
        for (std::size_t steps = 0; walk != -1 && steps <= count; ++steps) walk = parent[walk];
        if (walk != -1) throw Failure{"the node hierarchy is not a tree"};
      }
    out.bounds = box;
    out.has_geometry = any;
  }

  const tinygltf::Model& m_;
  Context& ctx_;
  Accessors acc_;
  std::map<int, std::shared_ptr<Texture2D>> textures_;
  std::shared_ptr<StandardMaterial> default_material_;
};

Error refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return Error::ParseError;
}

}  // namespace

Error import_gltf(std::string_view bytes, ModelAsset& out, std::string* why, const GltfImportOptions& options) {
  out = ModelAsset();
  Context ctx;
  ctx.options = &options;
  tinygltf::TinyGLTF loader;
  tinygltf::FsCallbacks fs;
  fs.FileExists = &file_exists;
  fs.ExpandFilePath = &expand_path;
  fs.ReadWholeFile = &read_file;
  fs.WriteWholeFile = &write_file;
  fs.user_data = &ctx;
  loader.SetFsCallbacks(fs);
  loader.SetImageLoader(&load_image, &ctx);

  tinygltf::Model model;
  std::string err, warn;
  bool ok = false;
  try {
    const bool binary = bytes.size() >= 4 && bytes.substr(0, 4) == "glTF";
    if (binary) {
      if (bytes.size() > std::size_t(std::numeric_limits<unsigned int>::max()))
        return refuse(why, "file too large");
      ok = loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<unsigned int>(bytes.size()), "");
    } else {
      ok = loader.LoadASCIIFromString(&model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()), "");
    }
  } catch (const std::exception& e) {
    return refuse(why, std::string("malformed glTF: ") + e.what());
  }
  if (!ok) {
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return refuse(why, err.empty() ? "malformed glTF" : err);
  }
  while (!warn.empty() && warn.back() == '\n') warn.pop_back();
  // The warnings quote the file's own names: one escaped line, never several.
  if (!warn.empty()) log::print("glTF import: %s", log::escape(warn).c_str());
  try {
    Builder(model, ctx).run(out);
  } catch (const Failure& f) {
    out = ModelAsset();
    return refuse(why, f.why);
  } catch (const std::exception& e) {
    out = ModelAsset();
    return refuse(why, std::string("malformed glTF: ") + e.what());
  }
  return Error::Ok;
}

}  // namespace orv
