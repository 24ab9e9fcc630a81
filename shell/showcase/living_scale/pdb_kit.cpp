/*
 * Turns a folder's JSON manifest into checked records and imported meshes, then answers by id with
 * reduced meshes, sizes, socket points and shader materials. The constructor does the loading:
 * each record goes through `read_pdb_record`, and only one that passes has its model imported.
 * `reduce_mesh` caches in two stages, the levels of a source in `lod_sources_` and the finished
 * mesh for one target in `variants`. Levels can also be made ahead: `unreduced` copies out the
 * vertex data, `lod_chain` works on it without the kit, and `adopt_lods` stores the result. Both
 * routes take their key from `chain_key`, which is what lets them meet.
 */
#include "shell/showcase/living_scale/pdb_kit.h"

#include <cstdio>

#include "engine/assets/gltf_importer.h"
#include "engine/assets/model_asset.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/render/lod_chain.h"
#include "engine/render/material.h"
#include "engine/render/shader.h"

namespace orv::shell {
namespace {

// Takes a pointer so that a `rec::find` result can go straight in: a missing key arrives as null
// and fails like a wrong type. Entries after the third are ignored.
bool is_vector(const Record* v) {
  if (!v || !v->is_array() || v->size() < 3) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (!rec::is_number((*v)[i])) return false;
  return true;
}

// The model's first mesh node, depth first; `array_only` skips nodes whose
// mesh has no surfaces to draw.
std::shared_ptr<Mesh> first_mesh(const ModelAsset& model, bool array_only) {
  // Roots, and children below, are pushed in reverse because the stack pops from the back; this
  // way the first listed is visited first.
  std::vector<int> stack(model.roots.rbegin(), model.roots.rend());
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    if (n < 0 || n >= static_cast<int>(model.nodes.size())) continue;
    const auto& node = model.nodes[n];
    if (node.kind == ModelAsset::NodeKind::Mesh && node.mesh >= 0 &&
        node.mesh < static_cast<int>(model.meshes.size())) {
      const auto& mesh = model.meshes[node.mesh];
      const bool array = mesh && mesh->surface_count() > 0;
      // The two callers part here. With `array_only` an empty mesh is passed over and its children
      // are still searched; without it the first mesh node decides, and an empty one ends the
      // search with null.
      if (array) return mesh;
      if (!array_only) return nullptr;
    }
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// An unreadable file, a failed import and a model without a fitting mesh all come back as the same
// null.
std::shared_ptr<Mesh> import_first(const std::string& path, bool array_only) {
  std::string bytes;
  if (fs::read_file(path, bytes) != Error::Ok) return nullptr;
  ModelAsset model;
  if (import_gltf(bytes, model) != Error::Ok) return nullptr;
  return first_mesh(model, array_only);
}

}  // namespace

std::variant<PdbRecord, std::string> read_pdb_record(const Record& r) {
  if (!r.is_object()) return std::string("the record is not an object");
  PdbRecord out;
  if (!rec::is_string(r, "file") || rec::get_string(r, "file").empty()) return std::string("file: missing");
  out.file = rec::get_string(r, "file");
  const std::string& file = out.file;
  // Refuses a leading slash or backslash and a drive prefix such as "C:", since the name is later
  // appended to the kit's folder.
  if (file.front() == '/' || file.front() == '\\' || (file.size() > 1 && file[1] == ':'))
    return std::string("file: absolute");
  std::size_t start = 0;
  while (true) {
    // Cuts at both kinds of slash and compares whole components: "a/../b.glb" is refused although
    // it would end up inside the folder, while "..b.glb" passes. The last component is tested
    // before the loop breaks.
    const std::size_t end = file.find_first_of("/\\", start);
    if (file.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..")
      return std::string("file: leaves the folder");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Writes `into` only once both vectors have been checked, so a refused hinge leaves it as it
  // was.
  const auto hinge = [](const Record* h, PdbRecord::Hinge& into) {
    if (!h || !h->is_object() || !is_vector(rec::find(*h, "pivot_nm")) || !is_vector(rec::find(*h, "axis")))
      return false;
    into = {Kit::vec(*rec::find(*h, "pivot_nm")), Kit::vec(*rec::find(*h, "axis"))};
    return true;
  };
  if (!hinge(rec::find(r, "hinge"), out.hinge)) return std::string("hinge: needs \"pivot_nm\" and \"axis\" vectors");
  const Record* bounds = rec::find(r, "bounds_nm");
  if (!bounds || !bounds->is_object() || !is_vector(rec::find(*bounds, "min")) ||
      !is_vector(rec::find(*bounds, "max")))
    return std::string("bounds_nm: needs \"min\" and \"max\" vectors");
  out.bounds_min = Kit::vec(*rec::find(*bounds, "min"));
  out.bounds_max = Kit::vec(*rec::find(*bounds, "max"));
  // Domain hinges are optional: without them, or without a "linker" entry, `linker` stays empty. A
  // linker that is present but malformed rejects the whole record.
  if (const Record* domains = rec::find(r, "domain_hinges")) {
    if (const Record* linker = domains->is_object() ? rec::find(*domains, "linker") : nullptr) {
      PdbRecord::Hinge h;
      if (!hinge(linker, h)) return std::string("domain_hinges.linker: needs \"pivot_nm\" and \"axis\" vectors");
      out.linker = h;
    }
  }
  if (const Record* sockets = rec::find(r, "sockets")) {
    if (!sockets->is_object()) return std::string("sockets: not an object");
    for (const auto& [name, members] : sockets->items()) {
      if (!members.is_object()) return "sockets." + name + ": not an object";
      for (const auto& [member, v] : members.items()) {
        if (!is_vector(&v)) return "sockets." + name + "." + member + ": not a vector";
        out.sockets[name][member] = Kit::vec(v);
      }
    }
  }
  return out;
}

std::string Kit::package_assets(const Paths& package) { return package.package(ASSETS); }

Kit::Kit(const Paths& package) : Kit(package_assets(package), package) {}

Kit::Kit(std::string folder, const Paths& package) : folder_(std::move(folder)) {
  // Paths are made by plain concatenation, so a folder name needs its closing slash.
  if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
  if (Shader::load(package.package_dir(), PROTEIN, protein_) != Error::Ok || !protein_ || !protein_->ok()) {
    log::warn("Living Scale PDB kit: the protein shader %s is missing or does not parse", std::string(PROTEIN).c_str());
    // Clearing the pointer gives `material` one state to test for; loading goes on, because the
    // meshes do not need the shader.
    protein_.reset();
  }
  std::string text;
  std::optional<Record> manifest;
  if (fs::read_file(folder_ + MANIFEST, text) == Error::Ok) manifest = rec::parse(text);
  const Record* assets = manifest && manifest->is_object() ? rec::find(*manifest, "assets") : nullptr;
  if (!assets || !assets->is_object()) {
    log::error("Could not read the Living Scale PDB manifest");
    return;
  }
  for (const auto& [id, record] : assets->items()) {
    auto read = read_pdb_record(record);
    if (const auto* why = std::get_if<std::string>(&read)) {
      log::error("Living Scale PDB kit: the record %s is skipped: %s", id.c_str(), why->c_str());
      continue;
    }
    // The record stays even when its mesh cannot be imported: sizes and sockets still answer for
    // the id, while `mesh` returns null and `mesh_count` leaves it out.
    const PdbRecord& kept = records_[id] = std::get<PdbRecord>(std::move(read));
    if (auto mesh = import_first(folder_ + kept.file, true)) meshes_[id] = std::move(mesh);
  }
}

std::shared_ptr<Mesh> Kit::mesh(const std::string& id, int triangle_target) {
  const auto it = meshes_.find(id);
  if (it == meshes_.end()) return nullptr;
  return reduce_mesh(id, it->second, triangle_target);
}

std::shared_ptr<Mesh> Kit::reduce_mesh(const std::string& id, const std::shared_ptr<Mesh>& source,
                                       int triangle_target) {
  // Here the caller gets the shared source itself and not a copy, so a change to the result would
  // show everywhere that mesh is used.
  if (!source || triangle_target <= 0 || triangles(*source) <= triangle_target) return source;
  // A chain is keyed by the id: another mesh under the id with the same
  // vertices shares it (the sheet's full ribosome and the kit's own are one
  // model), while one of another vertex count would be handed the first's
  // geometry, so it gets a chain of its own under "<id>@<vertices>".
  const std::string chain_id = chain_key(id, *source);
  auto lod = lod_sources_.find(chain_id);
  char key[256];
  // Keyed by target and not by level: id "x" at 2000 and at 2100 makes "x/2000" and "x/2100", even
  // if both choose the same level.
  std::snprintf(key, sizeof key, "%s/%d", chain_id.c_str(), triangle_target);
  if (const auto cached = variants.find(key); cached != variants.end()) return cached->second;
  if (lod == lod_sources_.end()) {
    LodSource made{source, {}, {}, source->aabb()};
    if (const Surface* first = source->surface(0)) {
      if (!first->lods.empty()) {
        made.arrays = first->arrays;
        made.lods = first->lods;
      } else {
        // Vertices and levels must come from the same chain, since the level indices may point at
        // split copies that the source's own arrays lack.
        if (std::optional<LodChain> chain = lod_chain(first->arrays)) {
          made.arrays = std::move(chain->arrays);
          made.lods = std::move(chain->lods);
        }
      }
    }
    // Stored even when no levels could be made, so a failed generation is not repeated on the next
    // call.
    lod = lod_sources_.emplace(chain_id, std::move(made)).first;
  }
  const LodSource& from = lod->second;
  const int level = lod_for_triangle_target(from.lods, triangle_target);
  if (level < 0 || from.lods[level].indices.empty()) return source;
  SurfaceArrays arrays = from.arrays;
  // Only the index list is swapped. All vertices stay, which keeps the level's indices valid but
  // means that a reduced mesh has fewer triangles, not fewer vertices.
  arrays.indices = from.lods[level].indices;
  auto reduced = std::make_shared<Mesh>();
  if (reduced->try_add_surface(PrimitiveType::Triangles, std::move(arrays)) != Error::Ok) return source;
  // Every level takes the box of the source, so bounds do not change with the chosen level.
  reduced->set_custom_aabb(from.bounds);
  variants[key] = reduced;
  return reduced;
}

// `reduce_mesh` uses these options too, so levels made ahead through this function match those
// made on demand.
std::optional<LodChain> Kit::lod_chain(const SurfaceArrays& arrays) {
  LodChain chain;
  LodOptions options;
  options.normal_merge_angle = 60.0f;
  options.normal_split_angle = 25.0f;
  if (generate_lods(arrays, options, chain) != Error::Ok) return std::nullopt;
  return chain;
}

std::vector<std::pair<std::string, SurfaceArrays>> Kit::unreduced() const {
  std::vector<std::pair<std::string, SurfaceArrays>> out;
  for (const auto& [id, mesh] : meshes_) {
    const Surface* first = mesh ? mesh->surface(0) : nullptr;
    // A surface that brings its own levels is left out because `reduce_mesh` takes those as they
    // are.
    if (first && first->lods.empty() && !lod_sources_.count(id)) out.emplace_back(id, first->arrays);
  }
  return out;
}

void Kit::adopt_lods(const std::string& id, std::optional<LodChain> chain) {
  const auto mesh = meshes_.find(id);
  if (mesh == meshes_.end()) return;
  adopt_lods_of(id, mesh->second, std::move(chain));
}

std::string Kit::chain_key(const std::string& id, const Mesh& source) const {
  const auto vertices_of = [](const Mesh& m) { return m.surface(0) ? m.surface(0)->arrays.vertex_count() : 0; };
  const auto lod = lod_sources_.find(id);
  // The plain id serves while nothing is stored under it, for the very mesh stored there, and for
  // a mesh of equal vertex count. If the first had 1200 vertices, one of 900 gets "<id>@900".
  if (lod == lod_sources_.end() || lod->second.source.get() == &source ||
      vertices_of(*lod->second.source) == vertices_of(source))
    return id;
  std::string own = id + "@" + std::to_string(vertices_of(source));
  // The warning stops once levels are stored under the new key.
  if (!lod_sources_.count(own))
    log::warn("Living Scale PDB kit: %s was first reduced from a mesh of another vertex count; this one gets its own "
              "levels as %s",
              id.c_str(), own.c_str());
  return own;
}

bool Kit::has_levels(const std::string& id, const std::shared_ptr<Mesh>& source) const {
  // An entry with empty levels counts too, since `reduce_mesh` would not try again for it.
  return source && lod_sources_.count(chain_key(id, *source)) > 0;
}

void Kit::adopt_lods_of(const std::string& id, const std::shared_ptr<Mesh>& source, std::optional<LodChain> chain) {
  if (!source) return;
  // Under the key `reduce_mesh` would look the levels up by, so the
  // reduction after is the one made at once.
  const std::string key = chain_key(id, *source);
  // The first entry wins, and a chain that arrives late is dropped. An empty `chain` is still
  // stored, and marks the id as tried.
  if (lod_sources_.count(key)) return;
  LodSource made{source, {}, {}, source->aabb()};
  if (chain) {
    made.arrays = std::move(chain->arrays);
    made.lods = std::move(chain->lods);
  }
  lod_sources_.emplace(key, std::move(made));
}

std::shared_ptr<Mesh> Kit::close_mesh(const std::string& id, const std::string& folder) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return import_first(dir + id + ".glb", false);
}

int Kit::triangles(const Mesh& mesh) {
  int total = 0;
  for (const Surface& s : mesh.surfaces())
    total += (s.arrays.indices.empty() ? s.arrays.vertex_count() : static_cast<int>(s.arrays.indices.size())) / 3;
  return total;
}

Vec3 Kit::vec(const Record& values) {
  if (!is_vector(&values)) return Vec3(0);
  return Vec3(static_cast<float>(rec::to_double(values[0])), static_cast<float>(rec::to_double(values[1])),
              static_cast<float>(rec::to_double(values[2])));
}

Vec3 Kit::size_nm(const std::string& id) const {
  const auto it = records_.find(id);
  return it == records_.end() ? Vec3(0) : it->second.bounds_max - it->second.bounds_min;
}

Vec3 Kit::socket(const std::string& id, const std::string& socket_name, const std::string& member) const {
  const auto it = records_.find(id);
  // Each miss gives the zero vector, so a caller cannot tell a missing socket from one at the
  // origin.
  if (it == records_.end()) return Vec3(0);
  const auto named = it->second.sockets.find(socket_name);
  if (named == it->second.sockets.end()) return Vec3(0);
  const auto value = named->second.find(member);
  return value == named->second.end() ? Vec3(0) : value->second;
}

std::shared_ptr<ShaderMaterial> Kit::material(const std::string& id, const Color& tone, float tint_weight,
                                              bool receptor, bool crowd) const {
  auto m = std::make_shared<ShaderMaterial>(protein_);
  // Without the protein shader (reported when the kit was read) the
  // material takes no values.
  if (!m->shader()) return m;
  // An id without a record leaves both hinge parameters unset, while the tone and the flags are
  // still passed.
  if (const auto it = records_.find(id); it != records_.end()) {
    // A linker between domains bends the protein where the whole-body hinge would not.
    const PdbRecord::Hinge& h = it->second.linker ? *it->second.linker : it->second.hinge;
    m->set_parameter("hinge_nm", h.pivot_nm);
    m->set_parameter("hinge_axis", h.axis);
  }
  m->set_parameter("tone", tone);
  m->set_parameter("tint_weight", tint_weight);
  m->set_parameter("receptor", receptor);
  m->set_parameter("crowd", crowd);
  return m;
}

}  // namespace orv::shell
