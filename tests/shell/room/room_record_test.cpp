// The room record, the anchor journal and forgetting, on real files in a
// temporary user folder; disk faults come through the record's file seam.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "shell/room/room_record.h"

using namespace orv;
using namespace orv::shell;

namespace {

// The real disk, with chosen operations failing.
class FaultyFiles : public RoomFiles {
 public:
  std::set<std::string> failing_writes;   // targets of atomic writes
  std::set<std::string> failing_renames;  // sources
  Error write_atomic(const std::string& path, std::string_view bytes, std::string_view suffix) override {
    if (failing_writes.count(path)) return Error::FileCantWrite;
    return RoomFiles::write_atomic(path, bytes, suffix);
  }
  Error rename(const std::string& from, const std::string& to) override {
    if (failing_renames.count(from)) return Error::FileCantWrite;
    return RoomFiles::rename(from, to);
  }
};

class RoomRecordFiles : public ::testing::Test {
 protected:
  void SetUp() override { user = fs::make_temp_dir("orvane-room-record"); }
  void TearDown() override { (void)fs::remove_all(user); }
  // A record on the real disk, its faults reachable through `faults`.
  RoomRecord& open(const std::string& room = "orvane-room-1") {
    auto files = std::make_unique<FaultyFiles>();
    faults = files.get();
    record = std::make_unique<RoomRecord>(std::move(files));
    record->set_room(user, room);
    return *record;
  }
  std::string room_file(const std::string& name) const { return fs::join(fs::join(user, "room"), name); }
  void put(const std::string& name, const std::string& text) {
    ASSERT_EQ(fs::make_dirs(fs::join(user, "room")), Error::Ok);
    ASSERT_EQ(fs::write_file(room_file(name), text), Error::Ok);
  }
  Settings on_disk(const std::string& path) {
    Settings s;
    EXPECT_EQ(s.load(path), Error::Ok) << path;
    return s;
  }

  std::string user;
  std::unique_ptr<RoomRecord> record;
  FaultyFiles* faults = nullptr;
  log::Capture quiet{true};
};

}  // namespace

TEST_F(RoomRecordFiles, WithoutARoomFolderTheRecordIsEmptyAndTheFirstSaveMakesIt) {
  RoomRecord& r = open("living room/1");
  EXPECT_EQ(r.path(), room_file("living%20room%2F1.cfg"));
  EXPECT_EQ(r.table_path(), room_file("living%20room%2F1.table.cfg"));
  ASSERT_TRUE(r.recover());
  EXPECT_FALSE(r.has("uuid"));
  EXPECT_TRUE(r.transform("anchor_from_room").is_equal_approx(Transform3D()));
  const Transform3D qr = Transform3D::from_origin(Vec3(0.2f, -1.5f, 0.0f));
  ASSERT_TRUE(r.write({{"room_from_qr", RoomRecord::transform_value(qr)}}));
  EXPECT_TRUE(on_disk(r.path()).has_key("room", "room_from_qr"));
  EXPECT_FALSE(fs::exists(r.path() + ".new"));
  // Read back by a fresh record, exactly.
  RoomRecord& again = open("living room/1");
  ASSERT_TRUE(again.recover());
  EXPECT_TRUE(again.transform("room_from_qr").is_equal_approx(qr, 1e-6f));
}

TEST_F(RoomRecordFiles, AFailedSaveLeavesTheFileAndTheRecordInMemoryAsTheyWere) {
  RoomRecord& r = open();
  ASSERT_TRUE(r.recover());
  ASSERT_TRUE(r.write({{"uuid", "aa"}}));
  faults->failing_writes.insert(r.path());
  EXPECT_FALSE(r.write({{"uuid", "bb"}, {"mesh_binding", "cc"}}));
  EXPECT_EQ(r.uuid(), "aa");
  EXPECT_FALSE(r.has("mesh_binding"));
  EXPECT_EQ(on_disk(r.path()).get_string("room", "uuid", ""), "aa");
  EXPECT_TRUE(quiet.contains("WARNING: Could not save room config at " + r.path()));
}

TEST_F(RoomRecordFiles, AnUnreadableRecordBlocksTheRoomUntilAForgetSetsItAside) {
  struct Case {
    const char* name;
    bool folder;  // a folder stands at the record path
  };
  for (const Case& c : {Case{"a folder at the record path", true}, Case{"a record that is not a settings file", false}}) {
    TearDown();
    SetUp();
    if (c.folder) {
      ASSERT_EQ(fs::make_dirs(room_file("orvane-room-1.cfg")), Error::Ok);
    } else {
      put("orvane-room-1.cfg", "[room\nuuid = ");
    }
    RoomRecord& r = open();
    EXPECT_FALSE(r.recover()) << c.name;
    EXPECT_EQ(r.recovery(), RoomRecord::Recovery::UnreadableRecord) << c.name;
    EXPECT_FALSE(r.recover()) << c.name << ": read again at every try";
    // Saves to the record and the table are refused; the journal still works.
    Settings table;
    ASSERT_EQ(table.set("table", "height", 0.7), Error::Ok);
    EXPECT_FALSE(r.save(table, r.table_path())) << c.name;
    EXPECT_FALSE(r.write({{"uuid", "x"}})) << c.name;
    EXPECT_FALSE(fs::exists(r.table_path())) << c.name;
    EXPECT_TRUE(r.journal(r.issue(1, ""), "persist", Record(false))) << c.name;
    EXPECT_EQ(r.forget(), RoomRecord::ForgetOutcome::Refused) << c.name;

    // Set aside as ".corrupt": an empty record starts and saves work again.
    ASSERT_TRUE(r.set_aside_unreadable()) << c.name;
    EXPECT_FALSE(r.recovery_pending()) << c.name;
    EXPECT_TRUE(fs::exists(r.path() + ".corrupt")) << c.name;
    EXPECT_EQ(fs::is_dir(r.path() + ".corrupt"), c.folder) << c.name;
    EXPECT_TRUE(quiet.contains("ORVANE_ROOM record_set_aside from=" + r.path() + " to=" + r.path() + ".corrupt"));
    EXPECT_TRUE(r.write({{"uuid", "y"}})) << c.name;
    EXPECT_TRUE(r.save(table, r.table_path())) << c.name;
  }
}

TEST_F(RoomRecordFiles, AForgetStagesTheRoomFilesAndMovesTheAnchorToCleanup) {
  put("orvane-room-1.mesh", "mesh");
  put("orvane-room-1.b1.planes.json", "[]");
  RoomRecord& r = open();
  ASSERT_TRUE(r.recover());
  const Transform3D qr = Transform3D::from_origin(Vec3(0, -1.4f, 0));
  ASSERT_TRUE(r.write({{"uuid", "u1"},
                       {"anchor_from_room", RoomRecord::transform_value(qr)},
                       {"anchor_pending", true},
                       {"anchor_pending_op", "op1"},
                       {"mesh_binding", "b1"},
                       {"room_from_qr", RoomRecord::transform_value(qr)},
                       {"fresh_generation", true}}));
  ASSERT_EQ(r.forget(), RoomRecord::ForgetOutcome::Done);
  EXPECT_FALSE(r.has("uuid"));
  EXPECT_FALSE(r.has("anchor_pending"));
  EXPECT_FALSE(r.has("fresh_generation"));
  EXPECT_EQ(r.text("anchor_cleanup_uuid"), "u1");
  EXPECT_EQ(r.text("anchor_cleanup_pending"), "op1");
  EXPECT_EQ(r.text("forget_from"), "b1");
  EXPECT_EQ(r.mesh_binding().size(), 32u);
  EXPECT_TRUE(r.transform("room_from_qr").is_equal_approx(qr, 1e-6f));
  // The old binding's files are gone, staged names included.
  for (const char* name : {"orvane-room-1.mesh", "orvane-room-1.mesh.b1.forget", "orvane-room-1.b1.planes.json",
                           "orvane-room-1.b1.planes.json.forget"})
    EXPECT_FALSE(fs::exists(room_file(name))) << name;
  EXPECT_EQ(on_disk(r.path()).get_string("room", "forget_from", ""), "b1");

  // Forgetting twice works: no files of the new binding, a newer binding.
  const std::string second = r.mesh_binding();
  ASSERT_EQ(r.forget(), RoomRecord::ForgetOutcome::Done);
  EXPECT_EQ(r.text("forget_from"), second);
  EXPECT_NE(r.mesh_binding(), second);
  EXPECT_EQ(r.text("anchor_cleanup_uuid"), "u1");  // still to be retired
  // A record that held no room_from_qr gets the identity written.
  RoomRecord& other = open("other");
  ASSERT_TRUE(other.recover());
  ASSERT_EQ(other.forget(), RoomRecord::ForgetOutcome::Done);
  EXPECT_TRUE(other.has("room_from_qr"));
}

TEST_F(RoomRecordFiles, AnInterruptedForgetIsUndoneOrCompletedAtTheNextRead) {
  put("orvane-room-1.cfg", "[room]\nmesh_binding = \"b1\"\n");
  // A crash after staging, before the record was saved: the old record
  // and the staged mesh file.
  put("orvane-room-1.mesh.b1.forget", "mesh");
  RoomRecord& r = open();
  ASSERT_TRUE(r.recover());
  EXPECT_TRUE(fs::exists(room_file("orvane-room-1.mesh")));
  EXPECT_FALSE(fs::exists(room_file("orvane-room-1.mesh.b1.forget")));
  EXPECT_EQ(r.mesh_binding(), "b1");

  // A crash after the record was saved: the new record and the staged file
  // of the old binding, which the next read deletes.
  put("orvane-room-1.cfg", "[room]\nmesh_binding = \"b2\"\nforget_from = \"b1\"\n");
  (void)fs::remove(room_file("orvane-room-1.mesh"));  // whether or not there was one
  put("orvane-room-1.mesh.b1.forget", "mesh");
  RoomRecord& after = open();
  ASSERT_TRUE(after.recover());
  EXPECT_FALSE(fs::exists(room_file("orvane-room-1.mesh.b1.forget")));

  // A staged file that cannot be put back (the file stands there again)
  // blocks the room; a forget is refused then and sets nothing aside.
  put("orvane-room-1.cfg", "[room]\nmesh_binding = \"b1\"\n");
  put("orvane-room-1.mesh", "new");
  put("orvane-room-1.mesh.b1.forget", "old");
  RoomRecord& blocked = open();
  EXPECT_FALSE(blocked.recover());
  EXPECT_EQ(blocked.recovery(), RoomRecord::Recovery::UnresolvedForget);
  EXPECT_FALSE(blocked.set_aside_unreadable());
  EXPECT_EQ(blocked.forget(), RoomRecord::ForgetOutcome::Refused);
}

TEST_F(RoomRecordFiles, AForgetThatCannotStageOrSaveChangesNothing) {
  put("orvane-room-1.cfg", "[room]\nuuid = \"u1\"\nmesh_binding = \"b1\"\n");
  put("orvane-room-1.mesh", "mesh");
  put("orvane-room-1.b1.planes.json", "[]");
  RoomRecord& r = open();
  ASSERT_TRUE(r.recover());
  // The plane file cannot be staged: the mesh file is put back.
  faults->failing_renames.insert(r.plane_path("b1"));
  EXPECT_EQ(r.forget(), RoomRecord::ForgetOutcome::Failed);
  EXPECT_TRUE(fs::exists(r.mesh_path()));
  EXPECT_EQ(r.uuid(), "u1");
  // The record cannot be saved: both are put back.
  faults->failing_renames.clear();
  faults->failing_writes.insert(r.path());
  EXPECT_EQ(r.forget(), RoomRecord::ForgetOutcome::Failed);
  EXPECT_TRUE(fs::exists(r.mesh_path()));
  EXPECT_TRUE(fs::exists(r.plane_path("b1")));
  EXPECT_EQ(on_disk(r.path()).get_string("room", "uuid", ""), "u1");
  // ... and when even putting back fails, the forget is unresolved.
  faults->failing_renames.insert(r.mesh_path() + ".b1.forget");
  EXPECT_EQ(r.forget(), RoomRecord::ForgetOutcome::Unresolved);
  EXPECT_FALSE(r.recover());
  faults->failing_renames.clear();
  EXPECT_TRUE(r.recover());  // the next try puts it back
  EXPECT_TRUE(fs::exists(r.mesh_path()));
  // A folder where the mesh file belongs refuses the forget.
  (void)fs::remove(r.mesh_path());  // the folder below replaces it
  ASSERT_EQ(fs::make_dirs(r.mesh_path()), Error::Ok);
  faults->failing_writes.clear();
  EXPECT_EQ(r.forget(), RoomRecord::ForgetOutcome::Failed);
  EXPECT_EQ(r.uuid(), "u1");
}

TEST_F(RoomRecordFiles, TheJournalKeepsEveryOutcomeAndTheRecordOnlyCurrentOnes) {
  RoomRecord& r = open();
  ASSERT_TRUE(r.recover());
  ASSERT_TRUE(r.write({{"mesh_binding", "b1"}}));
  const AnchorIssue issue = r.issue(4, "old1");
  EXPECT_EQ(issue.id.size(), 32u);
  EXPECT_EQ(issue.binding, "b1");

  // A retirement the room still cares about clears the old anchor.
  ASSERT_TRUE(r.write({{"uuid", "old1"}, {"anchor_cleanup_uuid", "old1"}}));
  EXPECT_TRUE(r.retire_anchor(RetireOutcome::Unpersisted, issue, true));
  EXPECT_FALSE(r.has("uuid"));
  EXPECT_FALSE(r.has("anchor_cleanup_uuid"));
  EXPECT_FALSE(r.retire_anchor(RetireOutcome::Unknown, issue, true));
  // The pending mark, then a persist outcome after a fence (the issue is
  // no longer current): the journal has it, the record keeps its mark.
  ASSERT_TRUE(r.mark_pending(issue, true));
  EXPECT_TRUE(r.flag("anchor_pending"));
  EXPECT_EQ(r.text("anchor_pending_op"), issue.id);
  r.save_anchor("new1", Transform3D(), issue, false);
  EXPECT_TRUE(quiet.contains("ORVANE_ANCHOR result=journal_only uuid=new1"));
  EXPECT_FALSE(r.has("uuid"));
  EXPECT_TRUE(r.flag("anchor_pending"));
  Settings j = r.load_journal();
  EXPECT_EQ(j.get_string("persist", issue.id, ""), "new1");
  EXPECT_EQ(j.get("completed", issue.id + "-persist"), Record::array({"b1", 4, "new1"}));
  EXPECT_EQ(j.get("completed", issue.id + "-retire"), Record::array({"b1", 4, "unknown"}));
  EXPECT_EQ(j.get("retired", "old1"), Record(true));

  // A uuid a persist returns leaves the retired list even if an earlier
  // issue listed it there.
  const AnchorIssue other = r.issue(5, "new1");
  EXPECT_FALSE(r.retire_anchor(RetireOutcome::Unpersisted, other, false));
  EXPECT_EQ(r.load_journal().get("retired", "new1"), Record(true));
  r.save_anchor("new1", Transform3D(), other, false);
  EXPECT_FALSE(r.load_journal().has_key("retired", "new1"));

  // A current issue whose record object was replaced (a forget) is stale.
  const AnchorIssue before = r.issue(6, "");
  ASSERT_EQ(r.forget(), RoomRecord::ForgetOutcome::Done);
  EXPECT_FALSE(r.mark_pending(before, true));
  // Outcomes of a current issue reach the record.
  const AnchorIssue now = r.issue(7, "");
  r.clear_pending(false, now, true);
  EXPECT_EQ(r.load_journal().get_string("persist", now.id, ""), "unknown");
  ASSERT_TRUE(r.mark_pending(now, true));
  r.clear_pending(true, now, true);
  EXPECT_FALSE(r.has("anchor_pending"));
  EXPECT_EQ(r.load_journal().get("persist", now.id), Record(false));
  ASSERT_TRUE(r.mark_pending(now, true));
  r.save_anchor("new2", Transform3D::from_origin(Vec3(1, 0, 0)), now, true);
  EXPECT_TRUE(quiet.contains("ORVANE_ANCHOR result=saved uuid=new2"));
  EXPECT_EQ(r.uuid(), "new2");
  EXPECT_FALSE(r.has("anchor_pending"));
  EXPECT_TRUE(r.transform("anchor_from_room").is_equal_approx(Transform3D::from_origin(Vec3(1, 0, 0))));
  EXPECT_EQ(on_disk(r.path()).get_string("room", "uuid", ""), "new2");
}

TEST_F(RoomRecordFiles, TheAnchorPlanFollowsTheJournalOfPendingPersists) {
  struct Case {
    const char* name;
    const char* record;   // section [room]
    const char* journal;  // the journal file, "" for none
    AnchorPlan plan;
  };
  const Case cases[] = {
      {"a recorded anchor, nothing pending", "uuid = \"u1\"", "", {"u1", "u1", false, false}},
      {"a pending persist that made an anchor", "uuid = \"u1\"\nanchor_pending = true\nanchor_pending_op = \"op\"",
       "[persist]\nop = \"p1\"", {"u1", "p1", false, false}},
      {"a pending persist that failed", "uuid = \"u1\"\nanchor_pending = true\nanchor_pending_op = \"op\"",
       "[persist]\nop = false", {"u1", "u1", false, false}},
      {"a pending persist with no outcome yet", "anchor_pending = true\nanchor_pending_op = \"op\"", "",
       {"", "", false, true}},
      {"pending without an op id", "anchor_pending = true", "", {"", "", true, false}},
      {"the anchor of a forgotten frame", "anchor_cleanup_uuid = \"c1\"\nanchor_cleanup_pending = \"unknown\"", "",
       {"", "c1", false, true}},
      {"an anchor already retired", "uuid = \"u1\"", "[retired]\nu1 = true", {"u1", "", false, false}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    put("orvane-room-1.cfg", std::string("[room]\n") + c.record + "\n");
    if (*c.journal) put("orvane-room-1.cfg.anchors", c.journal);
    RoomRecord& r = open();
    ASSERT_TRUE(r.recover()) << c.name;
    const AnchorPlan plan = r.plan_anchor_save();
    EXPECT_EQ(plan.uuid, c.plan.uuid) << c.name;
    EXPECT_EQ(plan.replace, c.plan.replace) << c.name;
    EXPECT_EQ(plan.pending, c.plan.pending) << c.name;
    EXPECT_EQ(plan.unknown, c.plan.unknown) << c.name;
  }
}

TEST_F(RoomRecordFiles, SavedDataMakesAQrLockProvisional) {
  struct Case {
    const char* name;
    const char* record;
    const char* file;  // a room file that exists, "" for none
    bool saved;
  };
  const Case cases[] = {
      {"nothing", "", "", false},
      {"only a mesh binding", "mesh_binding = \"b1\"", "", false},
      {"a room mesh file", "", "orvane-room-1.mesh", true},
      {"a plane file of the binding", "mesh_binding = \"b1\"", "orvane-room-1.b1.planes.json", true},
      {"a plane file of another binding", "mesh_binding = \"b1\"", "orvane-room-1.b0.planes.json", false},
      {"only room_from_qr (after a forget)", "room_from_qr = [1,0,0,0,1,0,0,0,1,0,0,0]", "", true},
      {"an anchor", "uuid = \"u\"", "", true},
      {"a pending anchor", "anchor_pending = true", "", true},
      {"a fresh generation", "fresh_generation = true", "", true},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    put("orvane-room-1.cfg", std::string("[room]\n") + c.record + "\n");
    if (*c.file) put(c.file, "x");
    RoomRecord& r = open();
    ASSERT_TRUE(r.recover()) << c.name;
    EXPECT_EQ(r.has_saved_data(), c.saved) << c.name;
  }
}
