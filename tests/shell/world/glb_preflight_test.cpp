// The checks a downloaded model passes before the importer sees it.
#include "shell/world/glb_preflight.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/core/base64.h"
#include "engine/render/image.h"
#include "scripts/sample_assets/gltf_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;

namespace {

const float kLo[3] = {0, 0, 0};
const float kHi[3] = {1, 1, 1};

// A complete, decodable picture, unlike the bare header below.
std::string png(int w, int h) { return Image(w, h, ImageFormat::L8).encode_png(); }

// A PNG header claiming a size, nothing after it.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end. The 16 bytes are the 8 of the signature, the 4 of the chunk length and the 4 of its name.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 255));
  return s;
}

// A container around any JSON document, with an optional BIN chunk.
std::string container(const Record& doc, const std::string& bin = "", int total_delta = 0) {
  // The JSON chunk must be a multiple of four bytes long, and spaces can be appended without
  // changing the document.
  std::string json = doc.dump();
  while (json.size() % 4) json.push_back(' ');
  std::string out("glTF\x02\0\0\0", 8);
  // Appends the integer's bytes as they lie in memory, which on a little-endian machine is the
  // order the container uses.
  auto u32 = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  // 20 is the 12-byte file header plus the JSON chunk's own 8-byte header. With 16 bytes of JSON
  // and 4 of BIN the total is 20 + 16 + 8 + 4 = 48.
  u32(static_cast<std::uint32_t>(20 + json.size() + (bin.empty() ? 0 : 8 + bin.size()) + total_delta));
  u32(static_cast<std::uint32_t>(json.size()));
  out += "JSON" + json;
  if (!bin.empty()) {
    // The chunk is written as given, so a caller has to pad it to a multiple of four first, as the
    // picture test does.
    u32(static_cast<std::uint32_t>(bin.size()));
    out.append("BIN\0", 4);
    out += bin;
  }
  return out;
}

// One primitive of that mode counting accessor 0.
Record mesh_of(int mode) {
  // In glTF mode 1 is lines, 4 a triangle list, 5 a strip and 6 a fan.
  return Record{{"primitives", Record::array({Record{{"attributes", {{"POSITION", 0}}}, {"mode", mode}}})}};
}

Record accessors(std::size_t count, const char* type = "VEC3") {
  // Only declares a count, with no buffer view behind it. That lets the budget tests claim a
  // million elements in a document of a few bytes.
  return Record::array({Record{{"count", count}, {"type", type}, {"componentType", 5126}}});
}

}  // namespace

TEST(GlbPreflight, AValidModelPassesAndTheContainerRulesAreChecked) {
  const std::string good = GltfFixture::box(kLo, kHi).glb();
  EXPECT_EQ(GlbPreflight::check(good), "");
  std::string short_total = good;
  const std::uint32_t wrong = static_cast<std::uint32_t>(good.size() - 1);
  // Bytes 8 to 11 of the header hold the total length, here made one less than the real size.
  std::memcpy(short_total.data() + 8, &wrong, 4);
  std::string version3 = good;
  version3[4] = 3;
  // 19 bytes are one short of the two headers, and the array is valid JSON but not an object. The
  // last row is no container at all and still gets the geometry message, so the size is judged
  // before the contents are parsed.
  const std::vector<std::pair<std::string, std::string>> cases{
      {short_total, GlbPreflight::DECODE_ERROR},
      {version3, GlbPreflight::DECODE_ERROR},
      {good.substr(0, 19), GlbPreflight::DECODE_ERROR},
      {GltfFixture::box(kLo, kHi).gltf(), GlbPreflight::DECODE_ERROR},  // a text file, not the container
      {container(Record::array({1})), GlbPreflight::DECODE_ERROR},
      {std::string(GlbPreflight::GEOMETRY_LIMIT + 1, 'g'), GlbPreflight::GEOMETRY_ERROR},
  };
  for (const auto& [bytes, msg] : cases) EXPECT_EQ(GlbPreflight::check(bytes), msg) << bytes.size();
}

TEST(GlbPreflight, BuffersMustBeTheBinChunk) {
  EXPECT_EQ(GlbPreflight::check(container(Record{{"buffers", {{{"byteLength", 0}}}}})), "");
  EXPECT_EQ(GlbPreflight::check(container(Record{{"buffers", {{{"byteLength", 4}}}}})), GlbPreflight::DECODE_ERROR);
  EXPECT_EQ(GlbPreflight::check(container(Record{{"buffers", {{{"byteLength", 4}, {"uri", "x.bin"}}}}}, "abcd")),
            "model buffers must use the embedded GLB BIN chunk");
  // The bad length is reported rather than the outside file, so the length is checked before the
  // uri.
  EXPECT_EQ(GlbPreflight::check(container(Record{{"buffers", {{{"byteLength", -1}, {"uri", "x.bin"}}}}})),
            GlbPreflight::DECODE_ERROR);
  // A second buffer is refused even when it is empty and the first one matches the chunk.
  EXPECT_EQ(GlbPreflight::check(container(Record{{"buffers", {{{"byteLength", 4}}, {{"byteLength", 0}}}}}, "abcd")),
            GlbPreflight::DECODE_ERROR);
}

TEST(GlbPreflight, TriangleAndGeometryBudgets) {
  struct Case {
    const char* name;
    Record doc;
    std::string msg;
  };
  // The budget is 60,000 triangles: 180003 / 3 is 60001 and fails, with no node placing the mesh.
  // Placed three times, 90000 / 3 = 30000 becomes 90000. The geometry budget is separate and
  // counts every accessor: a million VEC3 floats, 12 million bytes, pass, and 1.4 million, 16.8
  // million bytes, do not.
  const std::vector<Case> cases{
      {"a list of 5 counts 1", Record{{"meshes", {mesh_of(4)}}, {"accessors", accessors(5)}}, ""},
      {"lines are not triangles", Record{{"meshes", {mesh_of(1)}}, {"accessors", accessors(1000000)}}, ""},
      {"one mesh over the budget", Record{{"meshes", {mesh_of(4)}}, {"accessors", accessors(180003)}},
       GlbPreflight::TRIANGLE_ERROR},
      {"a strip of 60002 is 60000", Record{{"meshes", {mesh_of(5)}}, {"accessors", accessors(60002)}}, ""},
      {"placed three times",
       Record{{"meshes", {mesh_of(4)}},
              {"accessors", accessors(90000)},
              {"nodes", {{{"mesh", 0}}, {{"mesh", 0}}, {{"mesh", 0}}}}},
       GlbPreflight::TRIANGLE_ERROR},
      {"node names no mesh", Record{{"nodes", {{{"mesh", 2}}}}}, GlbPreflight::DECODE_ERROR},
      {"primitive names no accessor", Record{{"meshes", {mesh_of(4)}}}, GlbPreflight::DECODE_ERROR},
      {"expanded accessors", Record{{"accessors", accessors(1400000)}}, GlbPreflight::GEOMETRY_ERROR},
      {"unknown accessor type", Record{{"accessors", accessors(1, "VEC7")}}, GlbPreflight::DECODE_ERROR},
      {"fractional count", Record{{"accessors", {{{"count", 1.5}, {"type", "SCALAR"}}}}}, GlbPreflight::DECODE_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(GlbPreflight::check(container(c.doc)), c.msg) << c.name;
}

TEST(GlbPreflight, StripsAndFansCountAllButTwoAndListsEveryThird) {
  // A counted primitive and a list of `rest` indices in one mesh: the mesh
  // is at 60,000 triangles exactly when the first counts as said.
  auto mesh = [](int mode, std::size_t count, std::size_t rest) {
    // Each primitive reads its own accessor, so the count under test and the filler list are added
    // up independently.
    Record prims = Record::array({Record{{"attributes", {{"POSITION", 0}}}, {"mode", mode}},
                                  Record{{"attributes", {{"POSITION", 1}}}, {"mode", 4}}});
    Record acc = Record::array({Record{{"count", count}, {"type", "VEC3"}}, Record{{"count", rest}, {"type", "VEC3"}}});
    return Record{{"meshes", {{{"primitives", prims}}}}, {"accessors", acc}};
  };
  struct Case {
    const char* name;
    int mode;
    std::size_t count;
    std::size_t rest;  // a list of this many indices beside it
    std::string msg;
  };
  // 179991 / 3 is 59997, so a strip of 5 brings the mesh to 60000 and one of 6 to 60001. Beside a
  // list the filler gives 59999, leaving room for one triangle. In the last row the filler alone
  // fills the budget: a strip of 1 has to count zero, where an unsigned 1 - 2 would wrap to a huge
  // number.
  const std::vector<Case> cases{
      {"a strip of 5 counts 3", 5, 5, 179991, ""},
      {"a strip of 6 counts 4", 5, 6, 179991, GlbPreflight::TRIANGLE_ERROR},
      {"a fan of 5 counts 3", 6, 5, 179991, ""},
      {"a list of 5 counts 1", 4, 5, 179997, ""},
      {"a list of 6 counts 2", 4, 6, 179997, GlbPreflight::TRIANGLE_ERROR},
      {"a strip of 1 counts none", 5, 1, 180000, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GlbPreflight::check(container(mesh(c.mode, c.count, c.rest))), c.msg) << c.name;
}

TEST(GlbPreflight, PicturesMustBeEmbeddedReadableAndWithinBudget) {
  auto data_uri = [](const std::string& bytes) {
    return Record{{"uri", "data:image/png;base64," + base64::encode(bytes)}};
  };
  const std::string small = png(4, 4);
  struct Case {
    const char* name;
    Record images;
    std::string msg;
  };
  Record nine = Record::array();
  for (int i = 0; i < 9; ++i) nine.push_back(data_uri(small));
  // The oversized pictures are headers with no pixels, so these rows pass or fail on the claimed
  // dimensions alone. Two of 2048 by 2048 make 8,388,608 pixels, exactly 8 * 1024 * 1024, which is
  // still allowed; the 16 pixels of the small one go over.
  const std::vector<Case> cases{
      {"embedded", Record::array({data_uri(small)}), ""},
      {"nine", nine, "model exceeds the 8 image limit"},
      {"a file name", Record::array({Record{{"uri", "tex.png"}}}), "model images must be embedded"},
      {"not base64", Record::array({Record{{"uri", "data:image/png,abc"}}}), "model images must be embedded"},
      {"unreadable", Record::array({Record{{"uri", "data:image/png;base64,AAAA"}}}),
       "could not read embedded model image dimensions (expected PNG, JPEG or WebP)"},
      {"too wide", Record::array({data_uri(png_header(2049, 4))}), "model image exceeds the 2048 pixels per side limit"},
      {"two full ones", Record::array({data_uri(png_header(2048, 2048)), data_uri(png_header(2048, 2048))}), ""},
      {"and a third", Record::array({data_uri(png_header(2048, 2048)), data_uri(png_header(2048, 2048)), data_uri(small)}),
       "model exceeds the 8 megapixel embedded image budget"},
  };
  for (const Case& c : cases) EXPECT_EQ(GlbPreflight::check(container(Record{{"images", c.images}})), c.msg) << c.name;

  // A picture in the BIN chunk through its buffer view, and one that runs past it.
  std::string bin = small;
  while (bin.size() % 4) bin.push_back('\0');
  // The buffer has the padded length and the view the picture's own. With no byteOffset the view
  // starts at 0.
  Record doc{{"buffers", {{{"byteLength", bin.size()}}}},
             {"bufferViews", {{{"buffer", 0}, {"byteLength", small.size()}}}},
             {"images", {{{"bufferView", 0}}}}};
  EXPECT_EQ(GlbPreflight::check(container(doc, bin)), "");
  // Padding adds at most 3 bytes, so a view moved by 8 must end beyond the buffer.
  doc["bufferViews"][0]["byteOffset"] = 8;
  EXPECT_EQ(GlbPreflight::check(container(doc, bin)), GlbPreflight::DECODE_ERROR);
}

TEST(GlbPreflight, AStopTestEndsTheCheckQuietly) {
  Record doc{{"accessors", accessors(1400000)}};
  // The same document gets the geometry error in the budget test. An empty answer can therefore
  // mean passed or stopped, and a caller that passes a stop test has to ask it again to tell
  // which.
  EXPECT_EQ(GlbPreflight::check(container(doc), [] { return true; }), "");
}
