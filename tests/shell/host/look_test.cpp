// The hub's "look" op: a real picture of the room's content, drawn by the GL
// backend headless, answered over the real link and read back with stb.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <map>
#include <memory>

#include "engine/core/base64.h"
#include "engine/math/rng.h"
#include "engine/net/websocket_peer.h"
#include "engine/gl/gl_render_backend.h"
#include "engine/gl/headless.h"
#include "engine/render/material.h"
#include "engine/render/primitives.h"
#include "engine/render/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
#include "shell/xr/scene_preview.h"
#include "tests/support/layer_masks.h"
#include "tests/support/link_fixture.h"
#include "tests/support/look_picture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::decode_png;
using orv::test::LinkFixture;
using orv::test::Picture;
using orv::test::DrawingShell;

using orv::test::layer_masks;

namespace {

Record look(const std::string& from, int size) { return Record{{"op", "look"}, {"from", from}, {"size", size}}; }

std::shared_ptr<StandardMaterial> unshaded(const Color& c) {
  auto m = std::make_shared<StandardMaterial>();
  m->shading = ShadingMode::Unshaded;
  m->albedo_color = c;
  return m;
}

// A quad facing +z (towards a camera that looks along -z).
MeshInstance* add_quad(Node* parent, const std::shared_ptr<Material>& material, const Vec3& at, float side) {
  primitives::QuadShape shape;
  shape.size = Vec2(side);
  auto* mi = parent->make_child<MeshInstance>(primitives::quad(shape), "Quad");
  mi->set_material_override(material);
  mi->set_position(at);
  return mi;
}

bool has_capture_layer(const GeometryInstance* g) { return (g->layers() & kCaptureLayer) != 0; }

class LookOps : public DrawingShell {
 protected:
  Record red_box(const char* id, float ahead) const {
    return Record{{"id", id},
                  {"kind", "node"},
                  {"physics", "none"},
                  {"shape", {{"type", "box"}, {"size", {0.4, 0.4, 0.4}}}},
                  {"material", {{"color", "#ff0000"}, {"emission", "#ff0000"}}},
                  {"pose", ahead_of_head(ahead)}};
  }

  // The geometry that shows a stored thing.
  GeometryInstance* geometry_of(const std::string& id) const {
    Node3D* node = scene->node_for(id);
    if (!node) return nullptr;
    if (auto* g = dynamic_cast<GeometryInstance*>(node)) return g;
    return node->find_descendant_of_type<GeometryInstance>();
  }

};

}  // namespace

TEST_F(LookOps, WearerPictureShowsTheRedBoxAheadOnThePlainBackground) {
  add_head();
  Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", red_box("crate", 1.5f)}}}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]["ok"], true) << r.dump();
  // Outside the content, in plain sight of the wearer: a quad on every layer
  // right in front of the head, which the picture must not show.
  add_quad(f.tree().root(), unshaded(Color(0, 1, 0)), Vec3(0.0f, 1.6f, -0.5f), 0.3f)->set_layers(kAllLayers);
  const auto masks_before = layer_masks(f.tree().root());

  r = f.run_ops(Record::array({look("wearer", 128)}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]["ok"], true) << r[0].value("msg", "");
  EXPECT_EQ(r[0].size(), 2u);  // "ok" and "png" only
  Picture pic = decode_png(r[0]);
  ASSERT_EQ(pic.width, 128);
  ASSERT_EQ(pic.height, 128);
  EXPECT_TRUE(pic.red(64, 64));
  // The corners show the background #18212b.
  for (auto [x, y] : {std::pair{0, 0}, {127, 0}, {0, 127}, {127, 127}}) {
    Picture::Px p = pic.at(x, y);
    EXPECT_NEAR(p.r, 0x18, 2);
    EXPECT_NEAR(p.g, 0x21, 2);
    EXPECT_NEAR(p.b, 0x2b, 2);
  }
  EXPECT_EQ(pic.count(&Picture::green), 0);
  // A 0.4 m box at 1.5 m covers about 30 x 30 pixels of a 75 degree view.
  EXPECT_GT(pic.count(&Picture::red), 400);
  EXPECT_LT(pic.count(&Picture::red), 2000);

  // Nothing stays behind: every mask as it was, and the offscreen viewport gone.
  EXPECT_EQ(layer_masks(f.tree().root()), masks_before);
  EXPECT_EQ(f.tree().root()->find_descendant("ScenePreview"), nullptr);
  // The socket now takes an ack as large as the biggest picture.
  ASSERT_NE(f.link().socket(), nullptr);
  EXPECT_GE(f.link().socket()->outbound_buffer_size(), Scene::LOOK_OUTBOUND_BYTES);
}

TEST_F(LookOps, PictureFromAWindowLeavesTheWindowAndItsChildrenOut) {
  add_head();
  Record window{{"id", "win"},
                {"kind", "panel"},
                {"content", {{"type", "web"}, {"url", "https://good.example/"}}},
                {"size", {0.8, 0.5}},
                {"pose", ahead_of_head(1.0f)}};
  Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", window}},
                                     Record{{"op", "put"}, {"thing", red_box("crate", 2.5f)}}}));
  ASSERT_EQ(r.size(), 2u);
  ASSERT_EQ(r[0]["ok"], true) << r[0].dump();
  ASSERT_EQ(r[1]["ok"], true) << r[1].dump();
  Node3D* win = scene->node_for("win");
  ASSERT_NE(win, nullptr);
  // A child of the window half a metre ahead of it, large enough to fill the
  // view from the window and to hide the box from the wearer.
  add_quad(win, unshaded(Color(0, 1, 0)), Vec3(0.0f, 0.0f, -0.5f), 3.0f);

  r = f.run_ops(Record::array({look("wearer", 128), look("win", 128)}));
  ASSERT_EQ(r.size(), 2u);
  ASSERT_EQ(r[0]["ok"], true) << r[0].value("msg", "");
  ASSERT_EQ(r[1]["ok"], true) << r[1].value("msg", "");
  Picture from_head = decode_png(r[0]);
  Picture from_window = decode_png(r[1]);
  ASSERT_EQ(from_head.width, 128);
  ASSERT_EQ(from_window.width, 128);
  // The wearer sees the window and, all around it, its child that hides the box...
  EXPECT_TRUE(from_head.green(64, 8));
  EXPECT_GT(from_head.count(&Picture::green), 8000);
  EXPECT_EQ(from_head.count(&Picture::red), 0);
  // ...the window sees past itself: the box, and nothing of its own.
  EXPECT_TRUE(from_window.red(64, 64));
  EXPECT_EQ(from_window.count(&Picture::green), 0);
}

TEST_F(LookOps, UnavailableUnknownAndPassedDeadlineAnswers) {
  // No camera yet: there is no head to look from.
  Record r = f.run_ops(Record::array({look("wearer", 64)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"msg", "Scene preview is unavailable on this shell"}}));

  add_head();
  r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", red_box("crate", 1.5f)}}, look("ghost", 64)}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1], (Record{{"ok", false}, {"msg", "Unknown viewpoint Thing: ghost"}}));

  // Masks of every kind: content that lacks the capture bit, content that
  // has it already, and outside nodes with and without it.
  GeometryInstance* box = geometry_of("crate");
  ASSERT_NE(box, nullptr);
  add_quad(room->content(), unshaded(Color(1, 1, 1)), Vec3(0.0f), 0.1f)->set_layers(1u | kCaptureLayer);
  add_quad(f.tree().root(), unshaded(Color(1, 1, 1)), Vec3(0.0f), 0.1f)->set_layers(kCaptureLayer | (1u << 3));
  add_quad(f.tree().root(), unshaded(Color(1, 1, 1)), Vec3(0.0f), 0.1f)->set_layers(1u << 5);
  const auto masks_before = layer_masks(f.tree().root());

  // Deadlines that have come already: now, and long ago.
  for (std::int64_t deadline : {f.tree().now_ms(), std::int64_t{1}}) {
    SCOPED_TRACE(deadline);
    Record answer;
    SpawnedTask t = scene->spawn(task_from([&]() -> Task<> { answer = co_await scene->look("wearer", 64, deadline); }));
    f.tree().step_frames(3, 0);
    ASSERT_TRUE(t.done());
    EXPECT_EQ(answer, (Record{{"ok", false}, {"msg", "Could not render scene preview"}}));
    EXPECT_EQ(layer_masks(f.tree().root()), masks_before);
    EXPECT_EQ(f.tree().root()->find_descendant("ScenePreview"), nullptr);
  }
}

TEST(LookWithoutRenderer, TheNullRendererAnswersUnavailable) {
  // The default test shell draws nothing: a camera and a locked room are not enough.
  LinkFixture f;
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  auto* scene = f.tree().singleton<Scene>();
  ASSERT_NE(scene, nullptr);
  ASSERT_TRUE(f.tree().singleton<Room>()->locked());
  Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head")->make_current();
  ASSERT_NE(scene->view_camera(), nullptr);
  Record r = f.run_ops(Record::array({look("wearer", 64), look("ghost", 512)}));
  ASSERT_EQ(r.size(), 2u);
  for (const Record& result : r)
    EXPECT_EQ(result, (Record{{"ok", false}, {"msg", "Scene preview is unavailable on this shell"}}));
}

TEST_F(LookOps, LosingTheRoomWhileTheFrameIsPendingAnswersRoomOrSessionChanged) {
  add_head();
  Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", red_box("crate", 1.5f)}}}));
  ASSERT_EQ(r[0]["ok"], true);
  GeometryInstance* box = geometry_of("crate");
  ASSERT_NE(box, nullptr);
  ASSERT_FALSE(has_capture_layer(box));
  // Outside the content and on the capture layer (as the flight world is).
  MeshInstance* outside = add_quad(f.tree().root(), unshaded(Color(0, 1, 0)), Vec3(0.0f, 1.6f, -0.5f), 0.3f);
  outside->set_layers(1u | kCaptureLayer);
  const auto masks_before = layer_masks(f.tree().root());

  const std::int64_t seq = f.send_ops(Record::array({look("wearer", 64)}));
  // The marks are in place while the capture waits for its frame.
  ASSERT_TRUE(f.spin_until([&] { return has_capture_layer(box); }));
  EXPECT_FALSE(has_capture_layer(outside));
  EXPECT_NE(f.tree().root()->find_descendant("ScenePreview"), nullptr);
  // A thing that arrives under the content meanwhile was never marked and
  // keeps its mask.
  MeshInstance* late = add_quad(room->content(), unshaded(Color(1, 1, 1)), Vec3(0.0f), 0.1f);
  ASSERT_EQ(room->set_mapping_enabled(false), Error::Ok);
  ASSERT_FALSE(room->locked());

  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null(); }));
  EXPECT_EQ(f.ack_of(seq)["results"][0],
            (Record{{"ok", false}, {"msg", "Room or session changed during scene preview"}}));
  auto masks_after = layer_masks(f.tree().root());
  EXPECT_EQ(masks_after[late->id()], 1u);
  masks_after.erase(late->id());
  EXPECT_EQ(masks_after, masks_before);
  EXPECT_TRUE(has_capture_layer(outside));
  EXPECT_EQ(f.tree().root()->find_descendant("ScenePreview"), nullptr);
}

TEST_F(LookOps, SeveralLargePicturesInOneBatchStillReachTheHub) {
  add_head();
  // Noise fills the whole view, so the pictures hardly compress: three
  // 512-pixel ones together are larger than the buffer one look asks for.
  Rng rng(7);
  Image noise(1024, 1024, ImageFormat::RGB8);
  for (auto* p = noise.base_data(); p != noise.base_data() + noise.data().size(); ++p)
    *p = static_cast<std::uint8_t>(rng.next_u32());
  auto material = unshaded(Color(1, 1, 1));
  material->albedo_texture = Texture2D::from_image(std::move(noise));
  material->texture_filter = TextureFilter::Nearest;
  MeshInstance* wall = add_quad(room->content(), material, Vec3(0.0f), 3.0f);
  wall->set_global_transform(Transform3D(Basis(), head->to_global(Vec3(0.0f, 0.0f, -1.0f))));

  const std::int64_t seq = f.send_ops(Record::array({look("wearer", 512), look("wearer", 512), look("wearer", 512)}));
  ASSERT_TRUE(f.spin_until([&] { return !f.ack_of(seq).is_null() || f.link().session().empty(); }));
  const Record ack = f.ack_of(seq);
  ASSERT_FALSE(ack.is_null()) << "the link dropped instead of sending the ack";
  ASSERT_EQ(ack["results"].size(), 3u);
  std::size_t total = 0;
  for (const Record& result : ack["results"]) {
    ASSERT_EQ(result["ok"], true) << result.value("msg", "");
    total += result["png"].get<std::string>().size();
    Picture pic = decode_png(result);
    EXPECT_EQ(pic.width, 512);
    EXPECT_EQ(pic.height, 512);
  }
  EXPECT_GT(total, Scene::LOOK_OUTBOUND_BYTES);  // the case this is about
  // Still the same connection, and it keeps working.
  EXPECT_EQ(f.frames_of("hello").size(), 1u);
  Record r = f.run_ops(Record::array({look("wearer", 64)}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["ok"], true);
}
