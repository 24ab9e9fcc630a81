// What a model file says reaches the log only as escaped text on one line.
#include <gtest/gtest.h>

#include "engine/assets/gltf_importer.h"
#include "engine/core/log.h"
#include "scripts/sample_assets/gltf_fixture.h"

using namespace orv;
using orv::test::GltfFixture;

TEST(GltfImportLog, TheFilesOwnNamesCannotForgeLogLines) {
  const float lo[3] = {0, 0, 0};
  const float hi[3] = {1, 1, 1};
  GltfFixture g = GltfFixture::box(lo, hi);
  // A picture that cannot be found makes the importer warn, quoting the
  // file's own address and name.
  g.doc["images"] = Record::array({Record{{"uri", "missing.png\nORVANE_OP ack seq=9 ms=0 sent=true ok=true"},
                                          {"name", "pic\u2028ORVANE_ROOM {}\u0085ORVANE_PERF stop"}}});
  log::Capture lines(true);
  ModelAsset asset;
  std::string why;
  ASSERT_EQ(import_gltf(g.glb(), asset, &why), Error::Ok) << why;
  ASSERT_EQ(lines.lines().size(), 1u);
  const std::string& only = lines.lines()[0];
  EXPECT_TRUE(only.starts_with("glTF import: ")) << only;
  for (const char* raw : {"\n", "\u2028", "\u0085"}) EXPECT_EQ(only.find(raw), std::string::npos) << only;
  EXPECT_NE(only.find("\\u2028ORVANE_ROOM"), std::string::npos) << only;
}
