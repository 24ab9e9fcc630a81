// Models and pictures put by the hub: files served by the real test hub from
// a temporary folder, downloaded, checked, imported and shown.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/physics/collision_object.h"
#include "engine/render/image.h"
#include "engine/scene/animation_player.h"
#include "engine/scene/mesh_instance.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/room/room.h"
#include "shell/world/model_cache.h"
#include "shell/world/node_handler.h"
#include "shell/world/world_thing.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/link_fixture.h"
#include "scripts/sample_assets/rigged_gltf.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;
using orv::test::LinkFixture;

using orv::test::loading_markers;

namespace {

// Two opposite corners of the box used by most of the load tests: 0.2 wide, 0.4 tall and 0.3 deep,
// with its underside at y = 0. The expected bounds and the wall distances below are worked out
// from these numbers, so changing a corner means changing those checks as well.
const float kLo[3] = {-0.1f, 0.0f, -0.15f};
const float kHi[3] = {0.1f, 0.4f, 0.15f};

// The default position is the one the first test expects back in the answer's pose. The list is
// taken by value and moved into the record, so a caller can hand over a temporary.
Record model_thing(const std::string& id, const std::string& url, Record p = Record::array({0.5, 1.0, -1.5})) {
  return Record{{"id", id},
                {"kind", "node"},
                {"shape", {{"type", "model"}, {"url", url}}},
                {"pose", {{"p", std::move(p)}}}};
}

// Gives a width but no height: the height has to come from the picture's own aspect, which the
// picture test checks.
Record image_thing(const std::string& id, const std::string& url, double width) {
  return Record{{"id", id},
                {"kind", "node"},
                {"shape", {{"type", "image"}, {"url", url}, {"width", width}}},
                {"pose", {{"p", {0, 1.5, -1}}}}};
}

Record put(Record thing) { return Record{{"op", "put"}, {"thing", std::move(thing)}}; }

// A PNG signature and header claiming a size, with nothing decodable after it.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // The explicit length of 16 keeps the NUL bytes, at the first of which a plain C string would
  // end. It is made up of 8 signature bytes, 4 for the chunk length and 4 for the chunk type. The
  // length 0x0d is 13: two 4-byte sides and the 5 bytes appended last.
  std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores numbers with the highest byte first, so 9000 (0x2328) goes out as 00 00 23 28.
  for (std::uint32_t v : {w, h})
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 255));
  // Eight bits per channel, colour type 6 (RGBA), then zero for compression, filter and interlace.
  // The length is again explicit because of the NULs. The string ends here, without a checksum or
  // pixel data, so a reader can learn the size but has nothing to decode.
  s.append("\x08\x06\0\0\0", 5);
  return s;
}

// Collects borrowed pointers into the tree; they hold only as long as the nodes do. The callback
// returns true so that the walk goes on after a match and finds further meshes.
std::vector<const MeshInstance*> meshes_under(const Node* node) {
  std::vector<const MeshInstance*> out;
  node->walk_descendants([&](Node* n) {
    if (auto* m = dynamic_cast<MeshInstance*>(n)) out.push_back(m);
    return true;
  });
  return out;
}

// Fixture for a connected shell whose hub serves a folder of the test's own making. A test writes
// a file with write(), puts a thing whose URL is "/packs/" plus that name, and reads the answer.
// URLs elsewhere on the hub are left hanging, which gives the tests a download that stays pending
// for as long as they need.
class Models : public orv::test::ConnectedShell {
 protected:
  explicit Models(bool desktop_room = false) : ConnectedShell(desktop_room) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // lines below would run on a shell that never connected.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(scene->model_cache());
    ASSERT_EQ(room->state(), RoomState::Locked);
    // The folder must exist before it becomes the static root and before write() puts files in it.
    packs = fs::join(f.user_dir(), "packs");
    ASSERT_EQ(fs::make_dirs(packs), Error::Ok);
    f.hub().set_static_root(packs);
    // Paths outside "/packs/" never answer: a download that outlasts its deadline.
    f.hub().set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> { return std::nullopt; });
  }
  // A failed ASSERT here ends the helper, not the test; the test goes on with the failure
  // recorded.
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(fs::write_file(fs::join(packs, name), bytes), Error::Ok);
  }
  // Counts requests whose path matches exactly. The tests use it in two ways: to show that a
  // second put downloaded nothing, and to wait until a download has really begun.
  std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : f.hub().recorded_requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  std::string packs;
};

}  // namespace

// Follows one file through the three ways of getting a model: downloaded for m1, shared from
// memory for m2, and read back from the cache file for m3. The request count stays at 1
// throughout.
TEST_F(Models, PutShowsTheModelAtItsBoundsAndASecondPutUsesTheLoadedAsset) {
  // The 0.1 lift sits on the node inside the file, so the bounds come out right only if the
  // importer applies node transforms: y runs from 0.1 to 0.5 instead of 0 to 0.4.
  Record node{{"name", "Crate"}, {"translation", {0, 0.1, 0}}};
  write("box.glb", GltfFixture::box(kLo, kHi, node).glb());

  Record r = f.run_ops(Record::array({put(model_thing("m1", "/packs/box.glb"))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["ok"], true) << r.dump();
  EXPECT_EQ(r[0]["model"], true);
  EXPECT_EQ(r[0]["pose"]["p"], Record::array({0.5, 1.0, -1.5}));
  Node3D* first = scene->node_for("m1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->get_meta("thing_id"), "m1");
  EXPECT_EQ(first->get_meta("hand_grabbable"), true);
  const auto meshes = meshes_under(first);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]->name(), "Crate");
  // Six faces of two triangles each.
  EXPECT_EQ(meshes[0]->mesh()->triangle_count(), 12);
  // The file's box, moved up by its node, in the thing's frame; the hit box matches.
  const Aabb expected(Vec3(-0.1f, 0.1f, -0.15f), Vec3(0.2f, 0.4f, 0.3f));
  EXPECT_TRUE(WorldThing::bounds(first).is_equal_approx(expected, 1e-5f));
  // It collides as its hull: the box's eight corners, where the model stands.
  auto* hit = dynamic_cast<CollisionShape*>(first->find_child("HitShape"));
  ASSERT_NE(hit, nullptr);
  ASSERT_EQ(hit->shape().kind, ShapeKind::ConvexHull);
  ASSERT_EQ(hit->shape().points.size(), 8u);
  // Starts as an empty box at the first point, not at the origin. The origin lies below this
  // model, whose lowest point is at y = 0.1, so including it would stretch the hull down to 0 and
  // fail the comparison.
  Aabb hull(hit->transform() * hit->shape().points[0], Vec3(0.0f));
  for (const Vec3& p : hit->shape().points) hull = hull.expand(hit->transform() * p);
  EXPECT_TRUE(hull.is_equal_approx(expected, 1e-5f));

  // The marker fades for 0.3 s above the pose, then goes.
  Node3D* marker = scene->model_marker("m1");
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(is_equal_approx(marker->position(), Vec3(0.5f, 1.06f, -1.5f), 1e-5f));
  auto* orb = dynamic_cast<MeshInstance*>(marker->find_child("Mesh"));
  ASSERT_NE(orb, nullptr);
  EXPECT_NE(orb->find_child("Halo"), nullptr) << "the marker is a build orb";
  auto faded = std::dynamic_pointer_cast<StandardMaterial>(orb->material_override());
  ASSERT_TRUE(faded);
  const float start_alpha = faded->albedo_color.a;
  // Half of the 0.3 s fade, so the alpha should be somewhere near half of where it started; the
  // limits of a quarter and three quarters leave room for time that passed before the first
  // reading. The next 200 ms bring the total to 350 and so past the end.
  f.tree().step(150);
  EXPECT_LT(faded->albedo_color.a, start_alpha * 0.75f);
  EXPECT_GT(faded->albedo_color.a, start_alpha * 0.25f);
  f.tree().step(200);
  EXPECT_EQ(scene->model_marker("m1"), nullptr);
  EXPECT_EQ(loading_markers(room), 0);

  r = f.run_ops(Record::array({put(model_thing("m2", "/packs/box.glb", Record::array({0, 1, -1})))}));
  EXPECT_EQ(r[0]["ok"], true) << r.dump();
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  ASSERT_NE(scene->node_for("m2"), nullptr);
  // Both things must hold the same asset, not two imports of the same file.
  EXPECT_EQ(WorldThing::model_asset(scene->node_for("m2")), WorldThing::model_asset(first));

  // Once no thing shows it, the asset leaves memory within a second; the
  // next put reads the cache file instead of downloading.
  const std::string file = scene->model_cache()->cache_file(f.hub().http_base() + "/packs/box.glb");
  EXPECT_TRUE(fs::exists(file)) << file;
  f.run_ops(Record::array({Record{{"op", "remove"}, {"id", "m1"}}, Record{{"op", "remove"}, {"id", "m2"}}}));
  // Two steps of 600 ms make 1.2 s, which is past the second that an unused asset may stay in
  // memory.
  f.tree().step(600);
  f.tree().step(600);
  EXPECT_EQ(scene->model_cache()->cached_count(), 0);
  r = f.run_ops(Record::array({put(model_thing("m3", "/packs/box.glb"))}));
  EXPECT_EQ(r[0]["ok"], true) << r.dump();
  // Memory was empty before this put, so a count that is still 1 means the bytes came from the
  // cache file.
  EXPECT_EQ(requests_for("/packs/box.glb"), 1u);
  ASSERT_NE(scene->node_for("m3"), nullptr);
  EXPECT_EQ(meshes_under(scene->node_for("m3")).size(), 1u);
}

// The grey desktop room, whose back wall stands at z = -2.
class ModelsInTheRoom : public Models {
 protected:
  ModelsInTheRoom() : Models(true) {}
};

// Takes both roads to a wall: "hung" is placed as part of its put, while "moved" is put at its
// default pose first and then placed by a patch. Both must end at the same spot, with the model's
// real depth taken into account.
TEST_F(ModelsInTheRoom, AModelPutOrMovedOntoAWallRestsOnItWithItsBack) {
  write("box.glb", GltfFixture::box(kLo, kHi).glb());
  // The near point floats 0.1 m in front of the wall at z = -2. Placement keeps its x of 0.3 but
  // replaces its z.
  const Record wall{{"at", "surface"}, {"surface", "wall"}, {"near", {0.3, 1.2, -1.9}}};
  Record on_wall = put(model_thing("hung", "/packs/box.glb"));
  on_wall["place"] = wall;
  Record r = f.run_ops(Record::array({on_wall, put(model_thing("moved", "/packs/box.glb"))}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  ASSERT_EQ(r[1]["ok"], true) << r[1];
  // The set is empty, so whatever moves the thing comes from "place" alone.
  r = f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "moved"}, {"set", Record::object()}, {"place", wall}}}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  // Its back (0.15 m behind its origin) on the wall's surface, SKIN off it.
  for (const char* id : {"hung", "moved"}) {
    SCOPED_TRACE(id);
    const Vec3 p = scene->node_for(id)->position();
    // The back is at kHi[2] = 0.15 from the origin, so the origin has to stand at -2 + 0.15 =
    // -1.85, plus SKIN.
    EXPECT_NEAR(p.z, -2.0f + Scene::SKIN + kHi[2], 1e-3f);
    EXPECT_NEAR(p.x, 0.3f, 1e-3f);
  }
  // By now r holds the patch's answer, so this compares the pose reported for "moved" with the
  // same distance.
  EXPECT_NEAR(ZMP::vec(r[0]["pose"]["p"]).z, -2.0f + Scene::SKIN + kHi[2], 1e-3f) << r[0];
}

TEST_F(Models, AHiddenModelLoadsWithoutAMarker) {
  write("box.glb", GltfFixture::box(kLo, kHi).glb());
  Record thing = model_thing("ghost", "/packs/box.glb");
  thing["hidden"] = true;
  const std::int64_t seq = f.send_ops(Record::array({put(thing)}));
  bool marker_seen = false;
  Record ack;
  // The marker is looked for on each poll while the load runs, and before the ack is read.
  // Checking after the ack alone would miss a marker that had come and gone.
  ASSERT_TRUE(f.spin_until([&] {
    marker_seen = marker_seen || loading_markers(room) > 0;
    return !(ack = f.ack_of(seq)).is_null();
  }));
  EXPECT_EQ(ack["results"][0]["ok"], true);
  EXPECT_FALSE(marker_seen);
  ASSERT_NE(scene->node_for("ghost"), nullptr);
  EXPECT_FALSE(scene->node_for("ghost")->is_visible());
}

// Goes through the ways a load can be refused: a missing file, bytes that are no model, the JSON
// form of glTF, a container with an outside buffer, and addresses of the wrong form. After each
// one the scene must look as if the put had never been sent.
TEST_F(Models, FailedLoadsAnswerTheirTextAndLeaveNoMarkerOrThing) {
  GltfFixture external = GltfFixture::box(kLo, kHi);
  std::string with_uri = external.glb();
  write("plain.gltf", external.gltf());
  write("junk.glb", "this is not a model");
  Record doc = external.doc;
  // Replaces the buffer list with one entry that points to a separate file, keeping the byte
  // length truthful so that the URI is what gets the file refused.
  doc["buffers"] = Record::array({Record{{"byteLength", external.bin.size()}, {"uri", "box.bin"}}});
  GltfFixture linked = external;
  linked.doc = doc;
  // The container's JSON names its buffer by URI instead of the BIN chunk.
  std::string json = doc.dump();
  while (json.size() % 4) json.push_back(' ');
  // The container is put together by hand: magic and version 2 here, then the total size, the JSON
  // chunk's length, its type and its text. No BIN chunk follows.
  std::string glb("glTF\x02\0\0\0", 8);
  // 20 is the 12-byte file header plus the 8-byte chunk header. The JSON was padded with spaces
  // first, since GLB chunks end on a multiple of four, and both sizes count that padding.
  const std::uint32_t total = 20 + json.size(), length = json.size();
  glb.append(reinterpret_cast<const char*>(&total), 4);
  glb.append(reinterpret_cast<const char*>(&length), 4);
  glb += "JSON" + json;
  write("linked.glb", glb);

  const std::vector<std::pair<std::string, std::string>> cases{
      {"/packs/missing.glb", "model download failed (HTTP 404)"},
      {"/packs/junk.glb", "could not decode glTF model"},
      {"/packs/plain.gltf", "could not decode glTF model"},
      {"/packs/linked.glb", "model buffers must use the embedded GLB BIN chunk"},
      {"ftp://127.0.0.1/box.glb", "expected a /packs/ or HTTP(S) model URL"},
      {"file:///etc/passwd", "expected a /packs/ or HTTP(S) model URL"},
      {"packs/box.glb", "expected a /packs/ or HTTP(S) model URL"},
  };
  // The same id serves all the cases, which works because a refused put leaves nothing behind
  // under it. Comparing the whole record also shows that these answers carry no "detail".
  for (const auto& [url, msg] : cases) {
    Record r = f.run_ops(Record::array({put(model_thing("m", url))}));
    ASSERT_EQ(r.size(), 1u) << url;
    EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", msg}})) << url;
    EXPECT_EQ(scene->node_for("m"), nullptr) << url;
    EXPECT_EQ(scene->model_marker("m"), nullptr) << url;
    EXPECT_EQ(loading_markers(room), 0) << url;
  }
}

// A file that passes the preflight but that the importer refuses keeps the
// hub's fixed text; the importer's own words come along in "detail" and on
// the op's log line.
TEST_F(Models, AModelTheImporterRefusesAnswersWithTheImportersReason) {
  GltfFixture broken = GltfFixture::box(kLo, kHi);
  // The positions claim more points than their buffer view holds.
  broken.doc["accessors"][0]["count"] = 500;
  write("long.glb", broken.glb());
  // Starts before the op is sent, so that the refusal line falls within the capture.
  orv::log::Capture lines(true);
  Record r = f.run_ops(Record::array({put(model_thing("m", "/packs/long.glb"))}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Record{{"ok", false},
                          {"msg", "could not decode glTF model"},
                          {"detail", "position accessor runs past its buffer view"}}));
  EXPECT_EQ(scene->node_for("m"), nullptr);
  const auto refused = lines.matching("ORVANE_OP refused ");
  ASSERT_EQ(refused.size(), 1u) << lines.lines().size();
  // The log line joins the two parts that the answer keeps apart: the fixed text, a colon, then
  // the detail.
  EXPECT_NE(refused[0].find(" index=0 op=put why=could not decode glTF model: position accessor runs past its buffer view"),
            std::string::npos)
      << refused[0];
}

TEST_F(Models, ADownloadThatOutlastsTheDeadlineTimesOutAndDropsItsMarkerAtOnce) {
  const std::string url = f.hub().http_base() + "/slow.glb";
  // Sends without waiting for the answer, unlike run_ops, because the test has to act while the
  // load is pending. The path lies outside "/packs/", so the hub never replies.
  const std::int64_t seq = f.send_ops(Record::array({put(model_thing("slow", url))}));
  ASSERT_TRUE(f.spin_until([&] { return requests_for("/slow.glb") == 1; }));
  EXPECT_NE(scene->model_marker("slow"), nullptr);
  // The shell's clock runs only until the marker goes; the ack then crosses
  // a real socket, which must not cost test-clock time on a busy machine.
  const std::int64_t started = f.tree().now_ms();
  // The clock moves in steps of 100 ms, and some of the allowed time may have gone by before
  // "started" was read. The limits of 3300 and 3700 below leave room for both.
  ASSERT_TRUE(orv::test::poll_until([&] { return scene->model_marker("slow") == nullptr; }, [&] { f.tree().step(100); }));
  EXPECT_GE(f.tree().now_ms() - started, 3300);
  EXPECT_LE(f.tree().now_ms() - started, 3700);
  Record ack;
  ASSERT_TRUE(f.spin_until([&] { return !(ack = f.ack_of(seq)).is_null(); }));
  EXPECT_EQ(ack["results"][0], (Record{{"ok", false}, {"msg", "model load timed out"}}));
  EXPECT_EQ(loading_markers(room), 0);
  EXPECT_EQ(scene->node_for("slow"), nullptr);
}

TEST_F(Models, LosingTheRoomDuringTheDownloadCancelsTheLoad) {
  const std::string url = f.hub().http_base() + "/slow.glb";
  const std::int64_t seq = f.send_ops(Record::array({put(model_thing("late", url))}));
  // The room may be locked again only after the request has reached the hub; otherwise the test
  // could cancel a load that had not begun its download.
  ASSERT_TRUE(f.spin_until([&] { return requests_for("/slow.glb") == 1; }));
  room->lock("manual");  // a new room generation while the download runs
  Record ack;
  ASSERT_TRUE(f.spin_until([&] { return !(ack = f.ack_of(seq)).is_null(); }));
  EXPECT_EQ(ack["results"][0], (Record{{"ok", false}, {"msg", "model load cancelled"}}));
  EXPECT_EQ(scene->node_for("late"), nullptr);
  EXPECT_EQ(loading_markers(room), 0);
}

// The shape gives the width and the picture gives the aspect, and the surface, the hit box and the
// texture must all agree with them.
TEST_F(Models, PicturesShowAtTheShapesWidthWithTheirAspect) {
  Image img(160, 90, ImageFormat::RGBA8);
  img.fill(Color(0.2f, 0.4f, 0.6f, 1));
  write("wide.png", img.encode_png());
  Record r = f.run_ops(Record::array({put(image_thing("pic", "/packs/wide.png", 0.8))}));
  ASSERT_EQ(r[0]["ok"], true) << r.dump();
  // The "model" flag belongs to the answers for models; a picture's answer goes without it.
  EXPECT_FALSE(r[0].contains("model"));
  Node3D* node = scene->node_for("pic");
  ASSERT_NE(node, nullptr);
  auto* mesh = dynamic_cast<MeshInstance*>(node->find_child("Mesh"));
  ASSERT_TRUE(mesh && mesh->mesh());
  const Aabb box = mesh->mesh()->aabb();
  EXPECT_NEAR(box.size.x, 0.8f, 1e-5f);
  // 0.8 * 90 / 160 = 0.45.
  EXPECT_NEAR(box.size.y, 0.45f, 1e-5f);
  auto* hit = dynamic_cast<CollisionShape*>(node->find_child("HitShape"));
  ASSERT_NE(hit, nullptr);
  EXPECT_TRUE(is_equal_approx(hit->shape().size, Vec3(0.8f, 0.45f, WorldThing::IMAGE_DEPTH), 1e-5f));
  // The picture itself is what the surface shows.
  auto mat = std::dynamic_pointer_cast<StandardMaterial>(mesh->material_override());
  ASSERT_TRUE(mat && mat->albedo_texture);
  EXPECT_EQ(mat->albedo_texture->width(), 160);
  EXPECT_EQ(mat->albedo_texture->height(), 90);
}

// Covers refusals by size in pixels, by size in bytes, by file ending and by content, then calls
// load_image directly for two failures of the download itself that a put over a working link does
// not reach.
TEST_F(Models, PicturesThatCannotBeShownAnswerTheirText) {
  // One side over 8192 is enough, and the header alone must decide it: decoding first would give
  // the other message. The 64 by 64 file has the same empty body but passes the limit, so it does
  // reach the decoder.
  write("huge.png", png_header(9000, 10));
  write("broken.png", png_header(64, 64));
  write("noise.jpg", "not a jpeg at all");
  Image img(8, 8, ImageFormat::RGBA8);
  // These two hold proper PNG bytes, so the ending is the sole ground for refusing them. The
  // second shows that upper case does not count as a match.
  write("real.gif", img.encode_png());
  write("upper.PNG", img.encode_png());
  // One byte over the limit. The content is no picture either, so the size has to be checked
  // before any decoding for the expected text to come back.
  write("big.png", std::string(std::size_t(NodeHandler::MAX_IMAGE_BYTES) + 1, 'x'));
  struct Case {
    const char* url;
    const char* msg;
    const char* detail;  // "" when the answer has none
  };
  const Case cases[] = {
      {"/packs/huge.png", "image exceeds the 8192 pixels per side limit", ""},
      {"/packs/broken.png", "could not decode image", "the bytes do not read as a .png picture"},
      {"/packs/noise.jpg", "could not decode image", "the bytes do not read as a .jpg picture"},
      {"/packs/real.gif", "could not decode image",
       "url: the file ending \".gif\" is not one of .png, .jpg, .jpeg, .webp"},
      {"/packs/upper.PNG", "could not decode image",
       "url: the file ending \".PNG\" is not one of .png, .jpg, .jpeg, .webp"},
      {"/packs/missing.png", "could not download image", ""},
      {"/packs/big.png", "image exceeds the 20 MB limit", ""},
  };
  for (const auto& [url, msg, detail] : cases) {
    Record r = f.run_ops(Record::array({put(image_thing("pic", url, 0.5))}));
    ASSERT_EQ(r.size(), 1u) << url;
    // The detail is added only where a case names one, so an answer with an unexpected detail
    // fails too.
    Record expected{{"ok", false}, {"msg", msg}};
    if (*detail) expected["detail"] = detail;
    EXPECT_EQ(r[0], expected) << url;
    EXPECT_EQ(scene->node_for("pic"), nullptr) << url;
  }

  // The download itself: out of time before it starts, or no address the
  // HTTP client can ask (an empty hub address leaves no host).
  write("fine.png", img.encode_png());
  ThingShape shape;
  shape.type = ShapeType::Image;
  shape.url = "/packs/fine.png";
  // Pins down what the second load below relies on: with an empty hub address the URL has three
  // slashes and no host.
  ASSERT_EQ(NodeHandler::asset_url(shape.url, ""), "http:///packs/fine.png");
  struct Load {
    const char* name;
    std::int64_t deadline_from_now;
    std::string hub_url;
    const char* msg;
  };
  // An offset of 0 makes the deadline the current time, which already counts as past. The 5000 ms
  // of the other case keep a timeout from hiding the address failure.
  const Load loads[] = {
      {"a deadline already past", 0, f.hub().ws_url(), "image download timed out"},
      {"no hub address", 5000, "", "could not request image"},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE(l.name);
    auto* node = f.tree().root()->make_child<Node3D>("Picture");
    std::optional<NodeHandler::ImageFailure> answer;
    const std::int64_t deadline = f.tree().now_ms() + l.deadline_from_now;
    Node* root = f.tree().root();
    // The task reports through the reference to "answer", which the loop below waits on. The node
    // is freed only once the answer is there, because the load is given a pointer to it.
    root->spawn(task_from([&answer, root, node, shape, deadline, hub = l.hub_url]() -> Task<> {
      answer = co_await NodeHandler::load_image(root, node, shape, deadline, hub);
    }));
    ASSERT_TRUE(f.spin_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, l.msg);
    node->free_now();
  }
  EXPECT_EQ(f.tree().root()->find_child("ImageDownload"), nullptr) << "no request is left behind";
}

// A replayed scene does not wait for its models. Each one still loading holds a ticket that later
// ops can look at: above 0 while it loads, 0 once it has failed, and gone after it has loaded or a
// newer replay has dropped it.
TEST_F(Models, ReplayedModelsLoadInTheBackgroundWithTickets) {
  write("box.glb", GltfFixture::box(kLo, kHi).glb());
  log::Capture lines(true);
  const std::string slow = f.hub().http_base() + "/slow.glb";
  f.hub().send_to_all(rec::dump(Record{{"t", "scene"},
                                       {"room", "orvane-room-1"},
                                       {"things", Record::array({model_thing("fast", "/packs/box.glb"),
                                                                 model_thing("stuck", slow)})}}));
  ASSERT_TRUE(f.spin_until([&] { return f.link().scene_ready(); }));
  // The replay has returned; the slow one still loads, with its marker.
  EXPECT_EQ(scene->replay_ticket("stuck").value_or(-1) > 0, true);
  EXPECT_NE(scene->model_marker("stuck"), nullptr);
  // An op on a model still loading is refused straight away instead of waiting for it.
  Record r = f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "stuck"}, {"set", {{"hidden", true}}}}}));
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "model is still loading"}}));
  ASSERT_TRUE(f.spin_until([&] { return scene->node_for("fast") != nullptr; }));
  EXPECT_FALSE(scene->replay_ticket("fast").has_value());

  // The slow one runs out of time: its ticket turns 0 and the wearer is told.
  ASSERT_TRUE(orv::test::poll_until([&] { return scene->replay_ticket("stuck") == 0; }, [&] { f.tree().step(100); }));
  // The same patch as before now gets another text, because the ticket says failed and no longer
  // pending.
  r = f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "stuck"}, {"set", {{"hidden", true}}}}}));
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "model is unavailable"}}));
  EXPECT_EQ(lines.matching("WARNING: Could not restore stuck: model load timed out").size(), 1u);
  EXPECT_EQ(scene->model_marker("stuck"), nullptr);

  // A replay that leaves a loading model out cancels it silently.
  f.hub().send_to_all(rec::dump(Record{{"t", "scene"},
                                       {"room", "orvane-room-1"},
                                       {"things", Record::array({model_thing("again", slow)})}}));
  // The load must be under way before the next replay leaves it out, or there would be nothing to
  // cancel.
  ASSERT_TRUE(f.spin_until([&] { return scene->replay_ticket("again").has_value(); }));
  f.hub().send_to_all(rec::dump(Record{{"t", "scene"}, {"room", "orvane-room-1"}, {"things", Record::array()}}));
  ASSERT_TRUE(f.spin_until([&] { return !scene->replay_ticket("again").has_value() && f.link().scene_ready(); }));
  // Gives a cancelled load some time in which a late node or warning could still turn up before
  // both are ruled out.
  f.tree().step(100);
  EXPECT_EQ(scene->node_for("again"), nullptr);
  EXPECT_TRUE(lines.matching("WARNING: Could not restore again").empty());
}

TEST_F(Models, AnAnimatedSkinnedModelPutByTheHubPlaysItsFirstAnimation) {
  write("arm.glb", orv::test::rigged_box().glb());
  Record r = f.run_ops(Record::array({put(model_thing("arm", "/packs/arm.glb"))}));
  ASSERT_EQ(r[0]["ok"], true) << r.dump();
  Node3D* node = scene->node_for("arm");
  ASSERT_NE(node, nullptr);
  // The path shows where an imported scene hangs below the thing's own node.
  auto* player = node->get_node_as<AnimationPlayer>("Model/Scene/AnimationPlayer");
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->current_animation(), "wave");
  // The renderer draws the skinned mesh as its instance deforms it; the
  // deformed outline is what changes between two frames.
  const MeshInstance* mesh = nullptr;
  for (const MeshInstance* m : meshes_under(node))
    if (m->skin()) mesh = m;
  ASSERT_NE(mesh, nullptr);
  auto outline = [&] {
    Aabb box;
    bool first = true;
    // The first point starts the box, for the same reason as with the hull above: the origin must
    // not count unless a vertex lies there.
    for (const Vec3& p : mesh->deformed_surface(0).positions) {
      box = first ? Aabb(p, Vec3(0.0f)) : box.expand(p);
      first = false;
    }
    return box;
  };
  // One short step comes first, so that the outline to compare with is already posed by the
  // animation and is not the rest pose.
  f.tree().step(16);
  const Aabb before = outline();
  f.tree().step(250);
  const Aabb after = outline();
  // The wave lifts the arm: the outline grows taller by more than 0.1 and narrower. Checking both
  // directions rules out a mesh that is merely scaled.
  EXPECT_GT(after.size.y, before.size.y + 0.1f);
  EXPECT_LT(after.size.x, before.size.x);
}

// A quit asked for during a model job has to wait for the job, and must then still happen without
// being asked for again. Both ways of asking go through the same steps by way of a member pointer.
TEST_F(Models, ClosingTheWindowOrGoingBackQuitsOnlyOnceTheModelJobHasEnded) {
  // 2000 cubes make the job long enough for the poll below to catch it running.
  write("heavy.glb", orv::test::GltfFixture::cubes(2000, 0.1f, 0.3f).glb());
  struct Case {
    const char* name;
    void (SceneTree::*request)();
  };
  for (const Case& c : {Case{"the window's close button", &SceneTree::notify_close_request},
                        Case{"the system's back request", &SceneTree::notify_go_back}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a shell of its own, since the tree has been told to quit by the end. The
    // files still come from the folder that the outer fixture made.
    orv::test::LinkFixture own(true);
    own.welcome_on_hello();
    ASSERT_TRUE(own.wait_connected());
    own.hub().set_static_root(packs);
    Scene* s = own.tree().singleton<Scene>();
    const std::int64_t seq = own.send_ops(Record::array({put(model_thing("heavy", "/packs/heavy.glb"))}));
    // The request must arrive while the job runs; before or after it, there would be no job for
    // the quit to wait for.
    ASSERT_TRUE(own.spin_until([&] { return s->model_cache()->job_running(); }));
    (own.tree().*c.request)();
    EXPECT_FALSE(own.tree().quit_requested());
    ASSERT_TRUE(orv::test::poll_until(
        [&] {
          if (s->model_cache()->job_running()) {
            EXPECT_FALSE(own.tree().quit_requested());
          }
          return own.tree().quit_requested();
        },
        [&] { own.tree().step(0); }));
    // Steps of 0 run frames without moving the test clock, so the wait above ended because the job
    // finished and not because a deadline passed.
    EXPECT_FALSE(s->model_cache()->job_running());
    (void)seq;
  }
}
