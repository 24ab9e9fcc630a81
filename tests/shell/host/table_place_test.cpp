// Things the hub puts "on the table" in the desktop room before any table
// is set: a point on the desk sets the table there first and says so, a
// build placeholder stands on the table lifted clear of it, and without a
// point the wearer hears why no table was found.
#include <gtest/gtest.h>

#include "engine/core/file_io.h"
#include "engine/net/url.h"
#include "engine/scene/camera.h"
#include "engine/scene/text_label.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/room/mesh/room_mesh_source.h"
#include "shell/room/room.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;

namespace {

class TablePlace : public ::testing::Test {
 protected:
  void SetUp() override {
    f.welcome_on_hello();
    // The view the toasts hang in front of.
    f.tree().root()->make_child<Camera>("Camera")->make_current();
    room = f.tree().singleton<Room>();
    // The room's start, then no scanned mesh: the table comes from the desk proxy.
    f.tree().step(0);
    room->set_mesh_source(nullptr);
    scene = f.tree().singleton<Scene>();
    ASSERT_TRUE(f.wait_connected());
    ASSERT_TRUE(f.spin_until([&] { return room->locked(); }));
  }
  Record put(const std::string& id, const char* shape, Record place, bool placeholder = false) {
    Record thing{{"id", id}, {"kind", "node"}, {"shape", {{"type", shape}, {"size", {0.1, 0.1, 0.1}}}}};
    if (placeholder) thing["material"] = Record{{"build_status", true}};
    const Record r = f.run_ops(Record::array({Record{{"op", "put"}, {"thing", thing}, {"place", std::move(place)}}}));
    return r.is_array() ? r[0] : Record();
  }
  static Record on_table(std::optional<Vec3> near = std::nullopt) {
    Record place{{"at", "surface"}, {"surface", "table"}};
    if (near) place["near"] = ZMP::xyz(*near);
    return place;
  }

  test::LinkFixture f{true, true};
  Room* room = nullptr;
  Scene* scene = nullptr;
};

}  // namespace

TEST_F(TablePlace, WithoutATableOrAPointTheWearerHearsWhyNoTableWasFound) {
  EXPECT_EQ(put("cup", "box", on_table()), (Record{{"ok", false}, {"msg", Room::TABLE_MISS}}));
  EXPECT_EQ(put("orb", "sphere", on_table(), true), (Record{{"ok", false}, {"msg", Room::TABLE_MISS}}));
  // A point off every desk gives no table either.
  EXPECT_EQ(put("cup", "box", on_table(Vec3(1.5f, 1.2f, 1.5f))), (Record{{"ok", false}, {"msg", Room::TABLE_MISS}}));
  EXPECT_FALSE(room->has_table());
}

TEST_F(TablePlace, APointOnTheDeskSetsTheTableThereAndSaysSo) {
  const Vec3 near(0.2f, 0.775f, -0.5f);
  const Record r = put("cup", "box", on_table(near));
  ASSERT_TRUE(rec::get_bool(r, "ok")) << rec::dump(r);
  ASSERT_TRUE(room->has_table());
  ASSERT_NE(scene->current_toast(), nullptr);
  EXPECT_EQ(scene->current_toast()->text(), "Using the surface you looked at as the table.");
  Node3D* cup = scene->node_for("cup");
  ASSERT_NE(cup, nullptr);
  EXPECT_NEAR(cup->transform().origin.x, near.x, 1e-3f);
  EXPECT_NEAR(cup->transform().origin.z, near.z, 1e-3f);
}

namespace {

// A scanner still warming up: a mesh is coming, none is there yet.
class ScanningSource : public RoomMeshSource {
 public:
  ScanningSource() : RoomMeshSource("ScanningSource") { status_ = "scanning"; }
  std::string availability() const override { return "scanning"; }
  void start() override {}
  void stop() override {}
};

}  // namespace

TEST_F(TablePlace, APointOnTheDeskSetsTheTableEvenWhileAScanIsComing) {
  room->set_mesh_source(std::make_unique<ScanningSource>());
  ASSERT_TRUE(room->mesh_coming());
  ASSERT_FALSE(room->mesh_available());
  const Record r = put("cup", "box", on_table(Vec3(0.2f, 0.775f, -0.5f)));
  EXPECT_TRUE(rec::get_bool(r, "ok")) << rec::dump(r);
  EXPECT_TRUE(room->has_table());
  ASSERT_NE(scene->current_toast(), nullptr);
  EXPECT_EQ(scene->current_toast()->text(), "Using the surface you looked at as the table.");
}

TEST_F(TablePlace, ATableThatCannotBeSavedAnswersItsOwnReason) {
  // The table file's place is taken by a folder: the save cannot replace it.
  const std::string table_file = fs::join(fs::join(f.user_dir(), "room"), percent_encode(room->room_id()) + ".table.cfg");
  ASSERT_EQ(fs::make_dirs(fs::join(table_file, "taken")), Error::Ok);
  const Record r = put("cup", "box", on_table(Vec3(0.2f, 0.775f, -0.5f)));
  EXPECT_EQ(r, (Record{{"ok", false}, {"msg", "Could not save the table config"}}));
  EXPECT_FALSE(room->has_table());
}

TEST_F(TablePlace, ABuildPlaceholderStandsOnTheTableLiftedForAnOrbOrABox) {
  struct Case {
    const char* shape;
    std::optional<Vec3> near;
    Vec3 at;  // where it stands, before the lift
    float lift;
  };
  // The table is set at the first point: its centre there, 0.4 x 0.25 half.
  const Vec3 first(0.1f, 0.775f, -0.5f);
  const Case cases[] = {
      {"sphere", first, first, 0.14f},
      {"box", std::nullopt, first, 0.065f},
      {"box", Vec3(0.3f, 0.775f, -0.4f), Vec3(0.3f, 0.775f, -0.4f), 0.065f},
      {"box", Vec3(0.9f, 0.775f, -0.4f), first, 0.065f},  // off the table: its centre
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string id = "build" + std::to_string(n++);
    const Record r = put(id, c.shape, on_table(c.near), true);
    ASSERT_TRUE(rec::get_bool(r, "ok")) << rec::dump(r);
    Node3D* node = scene->node_for(id);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(is_equal_approx(node->transform().origin, c.at + Vec3(0, c.lift, 0), 1e-3f));
  }
}
