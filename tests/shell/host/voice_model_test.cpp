// Models the wearer made by voice, put by the real test hub into the grey
// desktop room: where they land, the marker at the previewed spot, and the
// refusals when the spot cannot be trusted.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/room/room.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::GltfFixture;

using orv::test::loading_markers;

namespace {

// The declared size of the made model: 0.2 m wide and deep, 0.3 m tall.
const Record kSize = Record::array({0.2, 0.3, 0.2});

Record made_model(const std::string& id, const std::string& url, Record place) {
  Record thing{{"id", id}, {"kind", "node"}, {"owner", "system1"}, {"shape", {{"type", "model"}, {"url", url}, {"size", kSize}}}};
  return Record{{"op", "put"}, {"thing", std::move(thing)}, {"place", std::move(place)}};
}

Record in_front() { return Record{{"at", "placement"}, {"placement", {{"kind", "in_front"}}}}; }

const Record kChanged{{"ok", false}, {"reason", "placement_blocked"}, {"msg", "That spot changed. Look at it and try again."}};

class VoiceModels : public orv::test::ConnectedShell {
 protected:
  VoiceModels() : ConnectedShell(true) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    if (HasFatalFailure()) return;
    head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
    packs = fs::join(f.user_dir(), "packs");
    ASSERT_EQ(fs::make_dirs(packs), Error::Ok);
    f.hub().set_static_root(packs);
  }
  void write_box(const std::string& name, const float lo[3], const float hi[3]) {
    ASSERT_EQ(fs::write_file(fs::join(packs, name), GltfFixture::box(lo, hi).glb()), Error::Ok);
  }
  std::size_t requests_for(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : f.hub().recorded_requests()) n += r.path == path ? 1 : 0;
    return n;
  }
  Camera* head = nullptr;
  std::string packs;
};

}  // namespace

TEST_F(VoiceModels, AModelMatchingItsPreviewLandsOnTheClearTableSpotAhead) {
  // The file's box stands on its base centre, as the declared size does.
  const float lo[3] = {-0.1f, 0.0f, -0.1f}, hi[3] = {0.1f, 0.3f, 0.1f};
  write_box("toy.glb", lo, hi);
  Record r = f.run_ops(Record::array({made_model("toy", "/packs/toy.glb", in_front())}));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]["ok"], true) << r.dump();
  EXPECT_EQ(r[0]["model"], true);
  // On the table's far part, 1 m ahead as far as the table lets it.
  const Vec3 spot(0.0f, 0.775f, -0.875f);
  EXPECT_TRUE(is_equal_approx(ZMP::vec(r[0]["pose"]["p"]), spot, 1e-3f)) << r[0]["pose"].dump();
  EXPECT_EQ(r[0]["normal"], Record::array({0.0, 1.0, 0.0}));
  Node3D* node = scene->node_for("toy");
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(is_equal_approx(node->transform().origin, spot, 1e-3f));
  // The marker glowed at the previewed box's centre, unturned, and now fades.
  Node3D* marker = scene->model_marker("toy");
  ASSERT_NE(marker, nullptr);
  EXPECT_TRUE(is_equal_approx(marker->transform().origin, spot + Vec3(0, 0.15f, 0), 1e-3f));
  EXPECT_TRUE(is_equal_approx(marker->transform().basis[0], Vec3(1, 0, 0), 1e-5f));
  f.tree().step(350);
  EXPECT_EQ(scene->model_marker("toy"), nullptr);
}

TEST_F(VoiceModels, AModelThatDoesNotLandWhereItsPreviewDidIsRefused) {
  // The file's box is centred on its origin, so standing on the table puts
  // the model 0.15 m higher than its declared size was previewed at.
  const float lo[3] = {-0.1f, -0.15f, -0.1f}, hi[3] = {0.1f, 0.15f, 0.1f};
  write_box("centred.glb", lo, hi);
  Record r = f.run_ops(Record::array({made_model("toy", "/packs/centred.glb", in_front())}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], kChanged) << r.dump();
  EXPECT_EQ(requests_for("/packs/centred.glb"), 1u);
  EXPECT_EQ(scene->node_for("toy"), nullptr);
  EXPECT_EQ(scene->model_marker("toy"), nullptr);
  EXPECT_EQ(loading_markers(room), 0);
}

TEST_F(VoiceModels, UnusableSpotsAreRefusedBeforeAnyDownload) {
  const float lo[3] = {-0.1f, 0.0f, -0.1f}, hi[3] = {0.1f, 0.3f, 0.1f};
  write_box("toy.glb", lo, hi);
  // A spot the hub captured on the floor, 6 cm from where the same ray meets
  // the floor now.
  const Vec3 eye(0, 1.6f, 0), floor_spot(1.6f, 0.0f, -1.4f);
  Record gaze{{"ray", {{"o", ZMP::xyz(eye)}, {"d", ZMP::xyz(normalized(floor_spot - eye))}}},
              {"hit", {{"point", ZMP::xyz(floor_spot + Vec3(0.06f, 0, 0))}, {"normal", {0, 1, 0}}, {"kind", "floor"}}}};
  Record moved = in_front();
  moved["gaze"] = gaze;
  Record r = f.run_ops(Record::array({made_model("a", "/packs/toy.glb", Record{{"at", "front"}}),
                                      made_model("b", "/packs/toy.glb", moved)}));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Record{{"ok", false}, {"reason", "invalid_placement"}, {"msg", "No usable surface there."}}));
  EXPECT_EQ(r[1], (Record{{"ok", false}, {"reason", "invalid_placement"}, {"msg", "That spot changed. Look at it and try again."}}));
  EXPECT_EQ(requests_for("/packs/toy.glb"), 0u);
  EXPECT_EQ(loading_markers(room), 0);

  // The same capture, still true, puts the model where the ray meets the floor.
  moved["gaze"]["hit"]["point"] = ZMP::xyz(floor_spot);
  r = f.run_ops(Record::array({made_model("b", "/packs/toy.glb", moved)}));
  ASSERT_EQ(r[0]["ok"], true) << r.dump();
  EXPECT_TRUE(is_equal_approx(ZMP::vec(r[0]["pose"]["p"]), floor_spot, 1e-3f)) << r[0]["pose"].dump();
}

TEST_F(VoiceModels, AWearerWhoCameTooCloseDuringTheDownloadGetsTheSpotChanged) {
  const float lo[3] = {-0.1f, 0.0f, -0.1f}, hi[3] = {0.1f, 0.3f, 0.1f};
  write_box("toy.glb", lo, hi);
  const std::int64_t seq = f.send_ops(Record::array({made_model("toy", "/packs/toy.glb", in_front())}));
  // The preview is made before the download: the marker shows at once.
  ASSERT_TRUE(f.spin_until([&] { return scene->model_marker("toy") != nullptr || !f.ack_of(seq).is_null(); }));
  ASSERT_NE(scene->model_marker("toy"), nullptr);
  // Leaning over the table, right above the spot.
  head->set_position(Vec3(0.0f, 1.2f, -0.8f));
  Record ack;
  ASSERT_TRUE(f.spin_until([&] { return !(ack = f.ack_of(seq)).is_null(); }));
  EXPECT_EQ(ack["results"][0], kChanged);
  EXPECT_EQ(scene->node_for("toy"), nullptr);
  EXPECT_EQ(loading_markers(room), 0);
}
