/*
 * Reads a GLB's header, JSON chunk and optional BIN chunk and returns a message for the first rule
 * the file breaks. Each length is checked before it is used as an offset, and later steps lean on
 * earlier ones: nodes look up the triangle counts gathered per mesh, and pictures are bounded by
 * the buffer size already matched to the BIN chunk. File numbers are held to 32 bits and summed in
 * 64, with each running total tested as it grows, so sums cannot wrap. A stop request ends the
 * walk with the same empty string as a pass, so the caller has to tell the two apart.
 */
#include "shell/world/glb_preflight.h"

#include <cstring>
#include <optional>

#include "engine/assets/image_header.h"
#include "engine/core/base64.h"
#include "engine/core/record.h"

namespace orv::shell {

namespace {

// The caller must have checked that four bytes exist at `at`. memcpy allows any alignment, which
// matters because the JSON length shifts later offsets.
std::uint32_t le32(std::string_view d, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// A whole JSON number from 0 to 2^32 - 1.
std::optional<std::uint64_t> unsigned_number(const Record* v) {
  if (!v || !rec::is_whole(*v)) return std::nullopt;
  // A double holds whole numbers of this size exactly, so the cast loses nothing.
  const double d = rec::to_double(*v);
  if (d < 0 || d > 4294967295.0) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

// A missing key or a value of another type reads as an empty array. The result refers either into
// `doc` or to the static, so `doc` must outlive it.
const Record& array_of(const Record& doc, const char* key) {
  static const Record empty = Record::array();
  const Record* v = rec::find(doc, key);
  return v && v->is_array() ? *v : empty;
}

// An index into `array`.
std::optional<std::size_t> index_into(const Record* v, const Record& array) {
  auto n = unsigned_number(v);
  if (!n || *n >= array.size()) return std::nullopt;
  return static_cast<std::size_t>(*n);
}


}  // namespace

std::string GlbPreflight::check(std::string_view bytes, const std::function<bool()>& stopped) {
  auto stop = [&] { return stopped && stopped(); };
  try {
    if (bytes.size() > GEOMETRY_LIMIT) return GEOMETRY_ERROR;
    // 20 bytes are the 12-byte file header and the first chunk's 8-byte header. The size test
    // comes first so that the reads after it stay inside, and the stored total must match exactly:
    // trailing bytes fail.
    if (bytes.size() < 20 || bytes.substr(0, 4) != "glTF" || le32(bytes, 4) != 2 || le32(bytes, 8) != bytes.size())
      return DECODE_ERROR;
    const std::uint64_t json_length = le32(bytes, 12);
    if (json_length > bytes.size() - 20 || bytes.substr(16, 4) != "JSON") return DECODE_ERROR;
    std::optional<Record> parsed = rec::parse(bytes.substr(20, json_length));
    if (!parsed || !parsed->is_object()) return DECODE_ERROR;
    const Record& doc = *parsed;

    std::string_view bin;
    // The second chunk has its length at 20 + json_length, its type four bytes on and its data at
    // 28 + json_length. For 100 bytes of JSON these are 120, 124 and 128.
    const std::uint64_t bin_at = 28 + json_length;
    // Another chunk type, or too few bytes for a chunk header, leaves `bin` empty. That fails
    // later only if a buffer claims bytes. The view's explicit length keeps the zero byte in the
    // comparison.
    if (bin_at <= bytes.size() && bytes.substr(24 + json_length, 4) == std::string_view("BIN\0", 4)) {
      const std::uint64_t bin_length = le32(bytes, 20 + json_length);
      if (bin_length > bytes.size() - bin_at) return DECODE_ERROR;
      bin = bytes.substr(bin_at, bin_length);
    }

    // Buffers: only the BIN chunk.
    std::uint64_t buffer_total = 0;
    const Record& buffers = array_of(doc, "buffers");
    for (const Record& b : buffers) {
      auto length = b.is_object() ? unsigned_number(rec::find(b, "byteLength")) : std::nullopt;
      if (!length) return DECODE_ERROR;
      buffer_total += *length;
      if (buffer_total > GEOMETRY_LIMIT) return GEOMETRY_ERROR;
      if (rec::has(b, "uri")) return "model buffers must use the embedded GLB BIN chunk";
    }
    // The chunk may be longer than its buffer, as padding makes it: 10 bytes in a chunk of 12
    // pass.
    if (buffers.size() > 1 || buffer_total > bin.size()) return DECODE_ERROR;

    // Triangles per mesh and over all meshes.
    const Record& accessors = array_of(doc, "accessors");
    const Record& meshes = array_of(doc, "meshes");
    std::vector<std::uint64_t> mesh_triangles;
    std::uint64_t all = 0;
    for (const Record& mesh : meshes) {
      if (stop()) return "";
      if (!mesh.is_object()) return DECODE_ERROR;
      std::uint64_t triangles = 0;
      for (const Record& p : array_of(mesh, "primitives")) {
        const Record* attributes = p.is_object() ? rec::find(p, "attributes") : nullptr;
        if (!attributes || !attributes->is_object()) return DECODE_ERROR;
        // Mode 4, separate triangles, is glTF's default; 5 is a strip and 6 a fan. Points and
        // lines add nothing.
        std::uint64_t mode = 4;
        if (const Record* m = rec::find(p, "mode")) {
          auto v = unsigned_number(m);
          if (!v) continue;
          mode = *v;
        }
        if (mode != 4 && mode != 5 && mode != 6) continue;
        // Indices, when present, decide the count. A bad index there is an error and does not fall
        // back to POSITION.
        const Record* counted = rec::has(p, "indices") ? rec::find(p, "indices") : rec::find(*attributes, "POSITION");
        auto a = index_into(counted, accessors);
        if (!a || !accessors[*a].is_object()) return DECODE_ERROR;
        auto count = unsigned_number(rec::find(accessors[*a], "count"));
        if (!count) return DECODE_ERROR;
        // A count of 36 makes 12 separate triangles, or 34 in a strip or fan. The test for 2 keeps
        // the unsigned subtraction from wrapping.
        triangles += mode == 4 ? *count / 3 : (*count >= 2 ? *count - 2 : 0);
      }
      if (triangles > TRIANGLE_LIMIT) return TRIANGLE_ERROR;
      all += triangles;
      if (all > TRIANGLE_LIMIT) return TRIANGLE_ERROR;
      // One entry per mesh in file order, so an index valid for `meshes` is valid here too.
      mesh_triangles.push_back(triangles);
    }

    // Triangles as placed: a mesh shown by several nodes counts each time.
    std::uint64_t placed = 0;
    for (const Record& node : array_of(doc, "nodes")) {
      if (stop()) return "";
      if (!node.is_object()) return DECODE_ERROR;
      if (!rec::has(node, "mesh")) continue;
      auto m = index_into(rec::find(node, "mesh"), meshes);
      if (!m) return DECODE_ERROR;
      // A mesh of 25,000 triangles on three nodes makes 75,000 and fails, though the mesh alone
      // passes. Nodes count whether or not a scene uses them.
      placed += mesh_triangles[*m];
      if (placed > TRIANGLE_LIMIT) return TRIANGLE_ERROR;
    }

    // Accessors as the importer expands them, four bytes a component.
    std::uint64_t expanded = 0;
    for (const Record& a : accessors) {
      if (stop()) return "";
      auto count = a.is_object() ? unsigned_number(rec::find(a, "count")) : std::nullopt;
      if (!count) return DECODE_ERROR;
      const std::string type = rec::get_string(a, "type");
      const int lanes = type == "SCALAR" ? 1
                        : type == "VEC2" ? 2
                        : type == "VEC3" ? 3
                        : type == "VEC4" || type == "MAT2" ? 4
                        : type == "MAT3" ? 9
                        : type == "MAT4" ? 16
                                         : 0;
      if (!lanes) return DECODE_ERROR;
      // The stored component type does not matter: 100,000 VEC3 entries count as 1,200,000 bytes
      // even if packed smaller in the file.
      expanded += *count * lanes * 4;
      if (expanded > GEOMETRY_LIMIT) return GEOMETRY_ERROR;
    }

    // Embedded pictures only, within their budgets.
    const Record& images = array_of(doc, "images");
    if (images.size() > IMAGE_COUNT) return "model exceeds the 8 image limit";
    const Record& views = array_of(doc, "bufferViews");
    std::uint64_t pixels = 0;
    for (const Record& image : images) {
      if (stop()) return "";
      if (!image.is_object()) return DECODE_ERROR;
      std::string data;
      if (const Record* uri = rec::find(image, "uri")) {
        const std::string text = uri->is_string() ? uri->get<std::string>() : "";
        const std::size_t comma = text.find(',');
        const std::string head = text.substr(0, comma);
        if (!text.starts_with("data:image/") || comma == std::string::npos || !head.ends_with(";base64"))
          return "model images must be embedded";
        // Base64 that does not decode becomes empty data and is left to the dimension check below.
        data = base64::decode(std::string_view(text).substr(comma + 1)).value_or("");
      } else {
        auto v = index_into(rec::find(image, "bufferView"), views);
        if (!v || !views[*v].is_object()) return DECODE_ERROR;
        const Record& view = views[*v];
        auto buffer = unsigned_number(rec::find(view, "buffer"));
        // A missing offset means 0, but one that is present and unreadable is an error.
        auto offset = rec::has(view, "byteOffset") ? unsigned_number(rec::find(view, "byteOffset")) : std::optional<std::uint64_t>(0);
        auto length = unsigned_number(rec::find(view, "byteLength"));
        // Both terms are below 2^32, so the sum cannot wrap. buffer_total is no larger than `bin`,
        // which keeps the substr inside it.
        if (!buffer || *buffer != 0 || !offset || !length || *offset + *length > buffer_total) return DECODE_ERROR;
        data = std::string(bin.substr(*offset, *length));
      }
      const Vec2i size = ImageHeader::dimensions(data);
      if (size.x <= 0 || size.y <= 0) return "could not read embedded model image dimensions (expected PNG, JPEG or WebP)";
      if (size.x > IMAGE_SIDE || size.y > IMAGE_SIDE) return "model image exceeds the 2048 pixels per side limit";
      // Two pictures of 2048 by 2048 come to exactly 8,388,608 pixels and still pass; one more
      // pixel fails.
      pixels += std::uint64_t(size.x) * std::uint64_t(size.y);
      if (pixels > IMAGE_PIXELS) return "model exceeds the 8 megapixel embedded image budget";
    }
    return "";
  } catch (const std::exception&) {
    return DECODE_ERROR;
  }
}

}  // namespace orv::shell
