#include "engine/assets/gltf_importer.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "engine/assets/detail/gltf_reader.h"
#include "engine/assets/detail/model_assembly.h"
#include "engine/assets/image_header.h"
#include "engine/core/log.h"
#include "engine/render/image.h"
#include "engine/render/texture.h"

namespace orv {

namespace {

using detail::ImportFailure;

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

// Keeps a usable picture for the material step. A picture that cannot be
// used is dropped with a warning instead of failing the whole model: the
// geometry is still worth showing.
void decode_image(Context& ctx, int index, std::string_view data, std::string* warn) {
  const Vec2i dims = ImageHeader::dimensions(data);
  Image decoded;
  const int max_side = ctx.options->max_image_side;
  if (dims.x <= 0 || dims.y <= 0 || dims.x > max_side || dims.y > max_side) {
    if (warn) *warn += "image " + std::to_string(index) + " left out (unreadable or oversized header)\n";
  } else if (Image::decode(data, decoded) != Error::Ok || decoded.is_empty()) {
    if (warn) *warn += "image " + std::to_string(index) + " could not be decoded\n";
  } else {
    ctx.images[index] = std::move(decoded);
  }
}

// Called while the file is parsed. Pictures inside a buffer view are not
// touched here: tinygltf hands their bytes over before any view has been
// checked against its buffer, so they are decoded after the load, from
// checked views. A data URI arrives decoded, with its own length.
bool load_image(tinygltf::Image* image, int index, std::string*, std::string* warn, int, int,
                const unsigned char* bytes, int size, void* user) {
  auto* ctx = static_cast<Context*>(user);
  if (image->bufferView >= 0 || ctx->options->drop_images) return true;
  decode_image(*ctx, index, std::string_view(reinterpret_cast<const char*>(bytes), size > 0 ? std::size_t(size) : 0),
               warn);
  return true;
}

void decode_view_images(const tinygltf::Model& m, Context& ctx, std::string* warn) {
  if (ctx.options->drop_images) return;
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    const int v = m.images[i].bufferView;
    if (v < 0 || std::size_t(v) >= m.bufferViews.size()) continue;
    // check_buffer_views has made sure the view lies inside its buffer.
    const tinygltf::BufferView& view = m.bufferViews[std::size_t(v)];
    const auto& data = m.buffers[std::size_t(view.buffer)].data;
    decode_image(ctx, int(i), std::string_view(reinterpret_cast<const char*>(data.data()) + view.byteOffset, view.byteLength),
                 warn);
  }
}

Color factor_color(const std::vector<double>& f, const Color& fallback) {
  if (f.size() < 3) return fallback;
  // glTF factors are linear; the engine's material colours are sRGB.
  const Color linear = Color(static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2]), f.size() > 3 ? static_cast<float>(f[3]) : 1.0f);
  Color c = linear.linear_to_srgb();
  c.a = linear.a;
  return c;
}

class Materials {
 public:
  Materials(const tinygltf::Model& m, Context& ctx) : m_(m), ctx_(ctx) {}

  std::shared_ptr<StandardMaterial> material(int index) {
    const tinygltf::Material& g = m_.materials[std::size_t(index)];
    auto mat = std::make_shared<StandardMaterial>();
    mat->set_resource_name(g.name);
    const auto& pbr = g.pbrMetallicRoughness;
    mat->albedo_color = factor_color(pbr.baseColorFactor, Color(1, 1, 1, 1));
    if (pbr.baseColorTexture.index >= 0) {
      mat->albedo_texture = texture(pbr.baseColorTexture.index);
      const int ti = pbr.baseColorTexture.index;
      if (ti < int(m_.textures.size())) {
        const int si = m_.textures[std::size_t(ti)].sampler;
        if (si >= 0 && std::size_t(si) < m_.samplers.size()) {
          const auto& s = m_.samplers[std::size_t(si)];
          if (s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) mat->texture_filter = TextureFilter::NearestMipmap;
          mat->texture_repeat = s.wrapS != TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
        }
      }
    }
    mat->metallic = float(std::clamp(pbr.metallicFactor, 0.0, 1.0));
    mat->roughness = float(std::clamp(pbr.roughnessFactor, 0.0, 1.0));
    surface_maps(g, *mat);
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
      mat->emission_operator = EmissionOperator::Multiply;  // glTF scales the texture by the factor
    }
    return mat;
  }

 private:
  // The pictures that shape the lit surface. One picture holds roughness in
  // green and metalness in blue, each scaling its factor; occlusion is the
  // red of its own (often the same) picture. A picture that did not decode
  // leaves its map off.
  void surface_maps(const tinygltf::Material& g, StandardMaterial& mat) {
    if (auto normal = texture(g.normalTexture.index)) {
      mat.normal_enabled = true;
      mat.normal_texture = std::move(normal);
      mat.normal_scale = float(g.normalTexture.scale);
    }
    if (auto mr = texture(g.pbrMetallicRoughness.metallicRoughnessTexture.index)) {
      mat.roughness_texture = mr;
      mat.roughness_texture_channel = TextureChannel::Green;
      mat.metallic_texture = std::move(mr);
      mat.metallic_texture_channel = TextureChannel::Blue;
    }
    if (auto occlusion = texture(g.occlusionTexture.index)) {
      mat.ao_enabled = true;
      mat.ao_texture = std::move(occlusion);
      mat.ao_texture_channel = TextureChannel::Red;
      mat.ao_strength = float(std::clamp(g.occlusionTexture.strength, 0.0, 1.0));
    }
  }

  std::shared_ptr<Texture2D> texture(int index) {
    if (index < 0 || std::size_t(index) >= m_.textures.size()) return nullptr;
    const int source = m_.textures[std::size_t(index)].source;
    if (auto it = textures_.find(source); it != textures_.end()) return it->second;
    std::shared_ptr<Texture2D> tex;
    if (auto it = ctx_.images.find(source); it != ctx_.images.end()) tex = Texture2D::from_image(it->second);
    textures_[source] = tex;
    return tex;
  }

  const tinygltf::Model& m_;
  Context& ctx_;
  std::map<int, std::shared_ptr<Texture2D>> textures_;
};

// tinygltf's JSON values as a Record, for the extensions read later.
Record to_record(const tinygltf::Value& v) {
  if (v.IsBool()) return v.Get<bool>();
  if (v.IsInt()) return v.Get<int>();
  if (v.IsReal()) return v.Get<double>();
  if (v.IsString()) return v.Get<std::string>();
  if (v.IsArray()) {
    Record out = Record::array();
    for (std::size_t i = 0; i < v.ArrayLen(); ++i) out.push_back(to_record(v.Get(int(i))));
    return out;
  }
  if (v.IsObject()) {
    Record out = Record::object();
    for (const std::string& key : v.Keys()) out[key] = to_record(v.Get(key));
    return out;
  }
  return nullptr;
}

Error refuse(std::string* why, std::string reason) {
  if (why) *why = std::move(reason);
  return Error::ParseError;
}

bool load(std::string_view bytes, tinygltf::TinyGLTF& loader, tinygltf::Model& model, std::string& err,
          std::string& warn) {
  const bool binary = bytes.size() >= 4 && bytes.substr(0, 4) == "glTF";
  if (binary)
    return loader.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<unsigned int>(bytes.size()), "");
  return loader.LoadASCIIFromString(&model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()), "");
}

}  // namespace

Error import_gltf(std::string_view bytes, ModelAsset& out, std::string* why, const GltfImportOptions& options) {
  out = ModelAsset();
  if (bytes.size() > std::size_t(std::numeric_limits<unsigned int>::max())) return refuse(why, "file too large");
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
    ok = load(bytes, loader, model, err, warn);
  } catch (const std::exception& e) {
    return refuse(why, std::string("malformed glTF: ") + e.what());
  }
  if (!ok) {
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return refuse(why, err.empty() ? "malformed glTF" : err);
  }
  try {
    detail::check_buffer_views(model);
    decode_view_images(model, ctx, &warn);
    while (!warn.empty() && warn.back() == '\n') warn.pop_back();
    // The warnings quote the file's own names: one escaped line, never several.
    if (!warn.empty()) log::print("glTF import: %s", log::escape(warn).c_str());
    detail::GltfDocument doc;
    Materials materials(model, ctx);
    for (std::size_t i = 0; i < model.materials.size(); ++i) doc.materials.push_back(materials.material(int(i)));
    detail::read_geometry(model, doc);
    if (!model.extensions.empty()) {
      doc.extensions = Record::object();
      for (const auto& [key, value] : model.extensions) doc.extensions[key] = to_record(value);
    }
    detail::assemble_model(std::move(doc), options, out);
    if (model.extras.IsObject()) out.extras = to_record(model.extras);
    // What an animation file measured travels with its library.
    if (out.animations)
      for (auto it = out.extras.begin(); it != out.extras.end(); ++it) out.animations->set_meta(it.key(), it.value());
  } catch (const ImportFailure& f) {
    out = ModelAsset();
    return refuse(why, f.why);
  } catch (const std::exception& e) {
    out = ModelAsset();
    return refuse(why, std::string("malformed glTF: ") + e.what());
  }
  return Error::Ok;
}

}  // namespace orv
