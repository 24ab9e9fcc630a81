// The hub's ops read once at the link: what each op reads into, the first
// bad field of one that does not read, and what the hub hears back for a
// bad value of every closed set.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/scene/camera.h"
#include "engine/scene/viewport.h"
#include "shell/core/hub_op.h"
#include "shell/core/zmp.h"
#include "tests/support/link_fixture.h"

using namespace orv;
using namespace orv::shell;
using orv::test::LinkFixture;
using orv::test::ScriptedWork;

namespace {

// Checks how a hub op travels from JSON to its answer. The first tests call the reader directly
// and compare the typed fields, or the text naming the first bad field, with the scene's own shape
// check. The later ones send batches through a link to a scripted work or a whole connected shell,
// and look at the answers, the log lines and the number of reads. Answers come back in the order
// of the ops, so a batch is matched to its table by index.
Record parse(const char* json) {
  auto v = rec::parse(json);
  EXPECT_TRUE(v) << json;
  // A literal that does not parse fails the test and goes on as a null record, so the missing
  // value is not dereferenced.
  return v ? *v : Record();
}

struct Case {
  const char* what;
  const char* json;
  // "" when the op reads; else its first bad field exactly.
  const char* error;
  // Runs only for an op that reads; left null, the case checks just the error and the kind.
  std::function<void(const HubOp&)> expect = nullptr;
};

// A complete node thing that passes the reader, so a put fails only for what a test adds to it or
// takes away.
Record box(const char* id) {
  return Record{{"id", id},
                {"kind", "node"},
                {"shape", {{"type", "box"}, {"size", {0.2, 0.2, 0.2}}}},
                {"pose", {{"p", {0.4, 1.0, -1.2}}}}};
}

// A null place is left out of the op altogether, so the reader sees no "place" key rather than one
// holding null.
Record box_put(const char* id, Record place = Record()) {
  Record op{{"op", "put"}, {"thing", box(id)}};
  if (!place.is_null()) op["place"] = std::move(place);
  return op;
}

// Serves as a marker too: the tables below compare an expected answer with it to choose how the
// real answer is checked.
const Record kInvalid{{"ok", false}, {"msg", "invalid op shape"}};

}  // namespace

TEST(HubOp, EveryOpNameOfTheHubReadsAsItsOwnKind) {
  // The order counts, because each row is compared with op_names() at the same index.
  const std::vector<std::pair<const char*, OpKind>> names = {
      {"put", OpKind::Put},
      {"patch", OpKind::Patch},
      {"remove", OpKind::Remove},
      {"focus", OpKind::Focus},
      {"type", OpKind::Type},
      {"browse", OpKind::Browse},
      {"app.load", OpKind::AppLoad},
      {"app.unload", OpKind::AppUnload},
      {"room.lock", OpKind::RoomLock},
      {"toast", OpKind::Toast},
      {"snapshot", OpKind::Snapshot},
      {"room.context", OpKind::RoomContext},
      {"look", OpKind::Look},
      {"room.set-table", OpKind::RoomSetTable},
      {"perf", OpKind::Perf},
      {"showcase.wall", OpKind::Showcase},
      {"showcase.sites", OpKind::Showcase},
      {"showcase.matrix", OpKind::Showcase},
      {"showcase.splat", OpKind::Showcase},
  };
  // Stops the test before the loop could index past the shorter list, and fails when an op is
  // added without a row here.
  ASSERT_EQ(names.size(), op_names().size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& [name, kind] = names[i];
    EXPECT_EQ(op_kind_of(name), kind) << name;
    EXPECT_EQ(op_names()[i], name);
    // The four showcase names share one kind, so that kind cannot lead back to a single name.
    if (kind != OpKind::Showcase) EXPECT_STREQ(op_kind_name(kind), name);
    EXPECT_EQ(is_showcase(kind), std::string(name).starts_with("showcase.")) << name;
  }
  // Near misses: nothing at all, a capital letter, the bare prefix, an underscore for the hyphen
  // and a showcase that does not exist. Names must match exactly.
  for (const char* other : {"", "Put", "launch", "showcase", "room.set_table", "showcase.lamp"}) EXPECT_FALSE(op_kind_of(other)) << other;
}

TEST(HubOp, EveryOpReadsIntoItsFieldsOrNamesTheFirstBadField) {
  // Each row gives one op as JSON. Where an op has several faults, the error is the one found
  // first, which fixes the order of the checks as well as their texts.
  const std::vector<Case> cases = {
      {"a put holds its thing", R"({"op":"put","thing":{"id":"b","kind":"node","shape":{"type":"box","size":[1,1,1]}}})",
       "",
       [](const HubOp& op) {
         EXPECT_EQ(op.as<PutOp>().thing.id, "b");
         EXPECT_TRUE(op.as<PutOp>().thing.has_shape(ShapeType::Box));
         EXPECT_FALSE(op.place);
       }},
      {"a put's thing is read as a put, never as a replay",
       R"({"op":"put","thing":{"id":"b","kind":"node","physics":"floaty","shape":{"type":"box","size":[1,1,1]}}})",
       "thing.physics: expected one of \"none\", \"static\", \"dynamic\", \"kinematic\""},
      {"a patch holds its field set and place",
       R"({"op":"patch","id":"w","set":{"title":"T","hidden":true},"place":{"at":"front","distance":2}})", "",
       [](const HubOp& op) {
         EXPECT_EQ(op.id, "w");
         EXPECT_EQ(op.as<PatchOp>().set.title, "T");
         EXPECT_EQ(op.as<PatchOp>().set.hidden, true);
         ASSERT_TRUE(op.place);
         EXPECT_EQ(op.place->at, PlaceAt::Front);
         EXPECT_EQ(op.place->distance, 2.0);
       }},
      {"a patch without its id", R"({"op":"patch","set":{}})", "op: missing \"id\""},
      {"remove", R"({"op":"remove","id":"a"})", "",
       [](const HubOp& op) { EXPECT_TRUE(std::holds_alternative<std::monostate>(op.fields)); }},
      {"an id that is no text", R"({"op":"focus","id":4})", "id: expected a text"},
      {"type submits only when told", R"({"op":"type","id":"w","text":"abc"})", "",
       [](const HubOp& op) {
         EXPECT_EQ(op.as<TypeOp>().text, "abc");
         // Left out, submit reads as false, so the text is entered without being sent.
         EXPECT_FALSE(op.as<TypeOp>().submit);
       }},
      {"type with submit", R"({"op":"type","id":"w","text":"","submit":true})", "",
       [](const HubOp& op) { EXPECT_TRUE(op.as<TypeOp>().submit); }},
      {"browse back carries a text address along", R"({"op":"browse","id":"w","action":"back","url":"x"})", "",
       [](const HubOp& op) {
         EXPECT_EQ(op.as<BrowseOp>().action, "back");
         // Going back does not need an address, but one that is a text is kept; for a load a
         // missing address is an error.
         EXPECT_EQ(op.as<BrowseOp>().url, "x");
       }},
      {"browse reload ignores an address that is no text", R"({"op":"browse","id":"w","action":"reload","url":3})", "",
       [](const HubOp& op) { EXPECT_EQ(op.as<BrowseOp>().url, ""); }},
      {"browse load needs its address", R"({"op":"browse","id":"w","action":"load"})", "op: missing \"url\""},
      {"an app load keeps the app record", R"({"op":"app.load","app":{"id":"chess","version":"1"}})", "",
       [](const HubOp& op) { EXPECT_EQ(op.as<AppLoadOp>().app, parse(R"({"id":"chess","version":"1"})")); }},
      {"an app without id", R"({"op":"app.load","app":{"version":"1"}})", "app: missing \"id\""},
      {"room.lock defaults to auto", R"({"op":"room.lock"})", "",
       [](const HubOp& op) { EXPECT_EQ(op.as<RoomLockOp>().method, "auto"); }},
      {"room.lock by code", R"({"op":"room.lock","method":"qr"})", "",
       [](const HubOp& op) { EXPECT_EQ(op.as<RoomLockOp>().method, "qr"); }},
      {"a toast's extras are taken as they come",
       R"({"op":"toast","text":"hi","unlock_creative":1,"voice_utterance":"u1","voice_done":true,"id":"note"})", "",
       [](const HubOp& op) {
         const ToastOp& t = op.as<ToastOp>();
         EXPECT_EQ(t.text, "hi");
         // The op gives no seconds, so this is the default.
         EXPECT_EQ(t.seconds, 3.0);
         // The number 1 does not count as true, yet it does not make the op fail either.
         EXPECT_FALSE(t.unlock_creative) << "only true unlocks";
         EXPECT_EQ(t.voice_utterance, "u1");
         EXPECT_TRUE(t.voice_done);
         EXPECT_EQ(op.id, "note") << "every op carries a text id";
       }},
      {"a toast for a while", R"({"op":"toast","text":"hi","seconds":0.5,"unlock_creative":true,"voice_utterance":2})",
       "",
       [](const HubOp& op) {
         EXPECT_EQ(op.as<ToastOp>().seconds, 0.5);
         EXPECT_TRUE(op.as<ToastOp>().unlock_creative);
         // An utterance that is not a text is dropped and the toast still reads, unlike a bad
         // value in a required field such as the text.
         EXPECT_FALSE(op.as<ToastOp>().voice_utterance);
       }},
      {"a snapshot that undoes", R"({"op":"snapshot","undo":true})", "",
       [](const HubOp& op) { EXPECT_TRUE(op.as<SnapshotOp>().undo); }},
      {"a snapshot with an undo that is no boolean", R"({"op":"snapshot","undo":"yes"})", "",
       [](const HubOp& op) { EXPECT_FALSE(op.as<SnapshotOp>().undo); }},
      {"a room context with a gaze", R"({"op":"room.context","gaze":{"ray":{"o":[0,1.6,0],"d":[0,0,-2]},"hit":null}})",
       "",
       [](const HubOp& op) {
         // Tells a gaze that hit nothing apart from a context sent without a gaze: both have no
         // hit, but only the first was supplied.
         EXPECT_TRUE(op.as<RoomContextOp>().gaze.supplied);
         EXPECT_FALSE(op.as<RoomContextOp>().gaze.hit);
       }},
      {"a room context without", R"({"op":"room.context"})", "",
       [](const HubOp& op) { EXPECT_FALSE(op.as<RoomContextOp>().gaze.supplied); }},
      {"a look of a real-valued whole size", R"({"op":"look","from":"wearer","size":64.0})", "",
       [](const HubOp& op) {
         EXPECT_EQ(op.as<LookOp>().from, "wearer");
         // JSON may write a whole number as 64.0, and it reads as the integer 64, the lowest size
         // allowed.
         EXPECT_EQ(op.as<LookOp>().size, 64);
       }},
      {"a look from nowhere", R"({"op":"look","from":"","size":128})", "from: expected a text that is not empty"},
      {"a table at a height", R"({"op":"room.set-table","half_extents":[0.4,0.25],"height":0.72})", "",
       [](const HubOp& op) {
         EXPECT_EQ(op.as<SetTableOp>().half_extents, Vec2(0.4f, 0.25f));
         EXPECT_EQ(op.as<SetTableOp>().height, 0.72);
       }},
      {"perf", R"({"op":"perf","enabled":true})", "", [](const HubOp& op) { EXPECT_TRUE(op.as<PerfOp>().enabled); }},
      {"a showcase op reads as sent, its place unread", R"({"op":"showcase.wall","action":"on","place":{"at":"x"}})", "",
       [](const HubOp& op) {
         EXPECT_EQ(op.kind, OpKind::Showcase);
         EXPECT_EQ(op.as<ShowcaseOp>().name, "showcase.wall");
         // "x" is no valid place and would make other ops fail; a showcase op reads all the same,
         // as its place is left in the record.
         EXPECT_FALSE(op.place);
         EXPECT_EQ(op.as<ShowcaseOp>().record, parse(R"({"op":"showcase.wall","action":"on","place":{"at":"x"}})"));
       }},
      {"the place is read before the name is known", R"({"op":"launch","place":{"at":"orbit"}})",
       "place.at: expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", \"placement\""},
      {"an op of another shell", R"({"op":"launch"})", "op: \"launch\" is not an op of this shell"},
      {"a name that is no text", R"({"op":1})", "op: expected a text"},
      {"no name", R"({"id":"a"})", "op: missing \"op\""},
      {"no map", R"(["op","put"])", "op: expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + "\n  " + c.json);
    const OpRead read = HubOp::read(parse(c.json));
    EXPECT_EQ(read.error, c.error);
    // The op and the error exclude each other: an op is there exactly when the error text is
    // empty.
    EXPECT_EQ(read.op.has_value(), std::string(c.error).empty());
    // The record as it came is kept even when it does not read, including one that is not a map.
    EXPECT_EQ(read.sent, parse(c.json));
    if (read.op) {
      EXPECT_EQ(read.kind, read.op->kind);
      if (c.expect) c.expect(*read.op);
    }
    // The scene's check is the same reader, but for the showcase ops.
    if (!read.op || !is_showcase(read.op->kind)) {
      EXPECT_EQ(ZMP::op_shape(parse(c.json)).failed, c.error);
    }
  }
}

TEST(HubOp, AnOpWhoseFieldIsBadStillNamesItsKindAndTheSceneCheckRefusesShowcaseOps) {
  // Two faults at once: the app is missing and so is the pose of the place. The place is reported,
  // as it is read before the fields of the kind, and the kind is known all the same.
  const OpRead load = HubOp::read(parse(R"({"op":"app.load","place":{"at":"room"}})"));
  EXPECT_FALSE(load);
  EXPECT_EQ(load.kind, OpKind::AppLoad);
  EXPECT_EQ(load.error, "place: missing \"pose\"");
  // With a name that is not an op there is no kind to give.
  EXPECT_FALSE(HubOp::read(parse(R"({"op":"launch"})")).kind);

  // A showcase op is no op of the scene: refused after its place.
  EXPECT_EQ(ZMP::op_shape(parse(R"({"op":"showcase.sites"})")).failed, "op: \"showcase.sites\" is not an op of this shell");
  // Both the name and the place are refused here, and the answer names the place.
  EXPECT_EQ(ZMP::op_shape(parse(R"({"op":"showcase.sites","place":{"at":"orbit"}})")).failed,
            "place.at: expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", \"placement\"");
}

// The link reads every op of a batch once and hands the work what it read:
// the typed op, or why it did not read. A bad op still goes to the work,
// and the kind it names still plans the batch's time.
TEST(HubOpLink, TheWorkGetsEachOpAsTheLinkReadIt) {
  LinkFixture f;
  ScriptedWork work(f.tree());
  f.link().set_work(&work);
  f.welcome_on_hello();
  ASSERT_TRUE(f.wait_connected());
  // Taken before the batch goes out, because the load deadline at the end is compared with it
  // exactly.
  const std::int64_t start = f.tree().now_ms();
  Record r = f.run_ops(Record::array({box_put("crate"), Record{{"op", "launch"}, {"id", "x"}},
                                      Record{{"op", "app.load"}}, Record{{"op", "showcase.wall"}}}));
  ASSERT_EQ(r.size(), 4u);
  // The link answers this one by itself, and the answer still lands at the fourth index.
  EXPECT_EQ(r[3], (Record{{"ok", false}, {"msg", "Orvane wall demo is unavailable."}})) << "not offered by this hub";
  // Four ops were sent and three reach the work. This must hold before the reads are indexed
  // below.
  ASSERT_EQ(work.reads.size(), 3u) << "the showcase op is the link's";
  ASSERT_TRUE(work.reads[0]);
  EXPECT_EQ(work.reads[0].op->kind, OpKind::Put);
  EXPECT_EQ(work.reads[0].op->as<PutOp>().thing.id, "crate");
  EXPECT_FALSE(work.reads[1]);
  EXPECT_EQ(work.reads[1].error, "op: \"launch\" is not an op of this shell");
  // The work gets the original record along with the reason, so it can still tell what was asked.
  EXPECT_EQ(work.reads[1].sent, (Record{{"op", "launch"}, {"id", "x"}}));
  EXPECT_FALSE(work.reads[2]);
  EXPECT_EQ(work.reads[2].kind, OpKind::AppLoad);
  // The op lacks its app and cannot be carried out, but the deadline follows from the kind alone.
  EXPECT_EQ(work.applied[2].deadline, start + Link::LOAD_BUDGET_MS) << "an app load, however bad, has the load budget";
}

// A connected shell with a camera named Head at a height of 1.6, added to the scene root once the
// base class has set up the link.
class HubOpEdge : public orv::test::ConnectedShell {
 protected:
  HubOpEdge() : ConnectedShell(true) {}
  void SetUp() override {
    ConnectedShell::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the code would go on with a shell that is not ready.
    if (HasFatalFailure()) return;
    auto* head = Viewport::of(f.tree().root())->scene_root()->make_child<Camera>("Head");
    head->set_position(Vec3(0, 1.6f, 0));
  }
};

// What the hub hears for a bad value of each closed set: "invalid op shape"
// for every value the reader refuses, and the resolver's answer for an
// anchor, which is refused only after its target was found.
TEST_F(HubOpEdge, ABadValueOfEveryClosedSetIsRefusedWithTheSameAnswerAsEver) {
  // Goes in a batch of its own, because the edges below attach to the crate, stand beside it and
  // browse it.
  Record r = f.run_ops(Record::array({box_put("crate")}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  // Varies the target and the anchor separately, so a test can make either one wrong.
  const auto attach = [](const char* thing, const char* anchor) {
    return Record{{"at", "placement"}, {"placement", {{"kind", "attach_to"}, {"thing", thing}, {"anchor", anchor}}}};
  };
  struct Edge {
    const char* what;
    Record op;
    Record answer;  // null: it passes
  };
  // The two attachments with the anchor "left" show the order of the checks: on the crate the
  // anchor is refused, while on the missing ghost the same anchor is not reached and the target is
  // named instead.
  const std::vector<Edge> edges = {
      {"an op kind", Record{{"op", "launch"}, {"id", "crate"}}, kInvalid},
      {"a place's at", box_put("b1", Record{{"at", "orbit"}}), kInvalid},
      {"a surface", box_put("b2", Record{{"at", "surface"}, {"surface", "ceiling"}}), kInvalid},
      {"a side", box_put("b3", Record{{"at", "beside"}, {"of", "crate"}, {"side", "behind"}}), kInvalid},
      {"a placement kind", box_put("b4", Record{{"at", "placement"}, {"placement", {{"kind", "hover"}}}}), kInvalid},
      {"a browse action", Record{{"op", "browse"}, {"id", "crate"}, {"action", "stop"}}, kInvalid},
      {"a lock method", Record{{"op", "room.lock"}, {"method", "plane"}}, kInvalid},
      {"an anchor", box_put("b5", attach("crate", "left")),
       Record{{"ok", false}, {"reason", "unknown_anchor"}, {"msg", "Unknown attachment anchor"}}},
      {"an anchor on a target that is not there", box_put("b6", attach("ghost", "left")),
       Record{{"ok", false}, {"reason", "unknown_thing"}, {"msg", "Attachment target is not visible in this room"}}},
      {"a good anchor", box_put("b7", attach("crate", "top")), Record()},
      {"a good side", box_put("b8", Record{{"at", "beside"}, {"of", "crate"}, {"side", "above"}}), Record()},
  };
  Record ops = Record::array();
  // All edges go out as one batch. The last two pass after nine refusals, so a refused op does not
  // stop those behind it.
  for (const Edge& e : edges) ops.push_back(e.op);
  r = f.run_ops(ops);
  ASSERT_EQ(r.size(), edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].answer.is_null()) {
      EXPECT_EQ(r[i]["ok"], true) << edges[i].what << ": " << r[i];
    } else if (edges[i].answer == kInvalid) {
      // The fixed text as ever, and the reader's why beside it.
      Record fixed = r[i];
      // The detail is taken out before the comparison, as its words differ from case to case; here
      // it must only be there. The next test compares it word for word.
      const std::string detail = rec::get_string(fixed, "detail");
      fixed.erase("detail");
      EXPECT_EQ(fixed, kInvalid) << edges[i].what;
      EXPECT_FALSE(detail.empty()) << edges[i].what << ": " << r[i];
    } else {
      EXPECT_EQ(r[i], edges[i].answer) << edges[i].what;
    }
  }
}

// A malformed op keeps the text the hub has always had, "invalid op
// shape", with the first bad field the reader found in its "detail" and on
// one "ORVANE_OP refused" line beside the ack, naming the op's place in its batch. Ops that
// read, and refusals with nothing more to say, print no such line.
TEST_F(HubOpEdge, AMalformedOpKeepsItsAnswerAndItsReasonIsPrintedBesideTheAck) {
  Record r = f.run_ops(Record::array({box_put("crate")}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  struct Malformed {
    Record op;
    const char* name;    // as the line names the op
    const char* reason;  // what follows "invalid op shape: "; "" for none
    Record answer;
  };
  // Takes one key out of an otherwise good thing, so the reason has to name the nested path,
  // thing.shape.
  Record no_size = box_put("b1");
  no_size["thing"]["shape"].erase("size");
  // The last two rows are the contrast: removing an unknown thing is well formed and fails for
  // another reason, and the final put passes. Neither has a reason to print. A bare number has no
  // name, so its line calls it "?".
  const std::vector<Malformed> cases = {
      {Record{{"op", "look"}, {"from", "wearer"}}, "look", "op: missing \"size\"", kInvalid},
      {Record{{"op", "look"}, {"from", "wearer"}, {"size", 16}}, "look", "size: expected a whole number from 64 to 512",
       kInvalid},
      {Record{{"op", "put"}}, "put", "op: missing \"thing\"", kInvalid},
      {no_size, "put", "thing.shape: missing \"size\"", kInvalid},
      {Record{{"op", "launch"}, {"id", "crate"}}, "launch", "op: \"launch\" is not an op of this shell", kInvalid},
      {Record{{"op", "toast"}, {"text", 3}}, "toast", "text: expected a text", kInvalid},
      {Record{{"op", "browse"}, {"id", "crate"}, {"action", "stop"}}, "browse",
       "action: expected one of \"back\", \"forward\", \"reload\", \"load\"", kInvalid},
      {Record{{"op", "perf"}, {"enabled", "yes"}}, "perf", "enabled: expected true or false", kInvalid},
      {Record(42), "?", "op: expected a map", kInvalid},
      {Record{{"op", "remove"}, {"id", "ghost"}}, "remove", "", Record{{"ok", false}, {"msg", "unknown thing"}}},
      {box_put("b2"), "put", "", Record()},
  };
  Record ops = Record::array();
  for (const Malformed& c : cases) ops.push_back(c.op);
  log::Capture lines(true);
  r = f.run_ops(ops);
  ASSERT_EQ(r.size(), cases.size());
  const std::vector<std::string> refused = lines.matching("ORVANE_OP refused seq=");
  std::size_t expected_lines = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Malformed& c = cases[i];
    if (c.answer.is_null()) {
      EXPECT_EQ(r[i]["ok"], true) << c.op << ": " << r[i];
    } else if (c.answer == kInvalid) {
      Record answer = c.answer;
      // The whole answer is compared, with the detail equal to the reader's reason, so an extra
      // key in the answer would fail too.
      answer["detail"] = c.reason;
      EXPECT_EQ(r[i], answer) << c.op;
    } else {
      EXPECT_EQ(r[i], c.answer) << c.op;
    }
    // The index is closed in by " op=", so a search for index 1 does not also find index 10; the
    // table is long enough for both.
    const std::string tail = " index=" + std::to_string(i) + " op=" + c.name + " why=";
    const auto line = std::find_if(refused.begin(), refused.end(),
                                   [&](const std::string& l) { return l.find(tail) != std::string::npos; });
    if (!*c.reason) {
      // The message reads through the iterator, which is valid there: it is built only when the
      // check fails, and that means a line was found.
      EXPECT_EQ(line, refused.end()) << c.op << " printed " << *line;
      continue;
    }
    ++expected_lines;
    ASSERT_NE(line, refused.end()) << c.op << " printed no reason";
    // The reasons hold quotation marks, so the expected text is escaped like the log line.
    // Everything after "why=" is compared, which makes the reason the last part of the line.
    EXPECT_EQ(line->substr(line->find(tail) + tail.size()), log::escape(std::string("invalid op shape: ") + c.reason))
        << c.op;
  }
  // Catches refusal lines that belong to no case and lines printed twice, which the search by
  // index would miss.
  EXPECT_EQ(refused.size(), expected_lines);
}

// A put is read once, at the link: the scene takes the read thing.
TEST_F(HubOpEdge, APutIsReadOnceOnItsWayFromTheHubToTheScene) {
  // The counter runs on across reads made elsewhere, so only the difference from here means
  // anything.
  const std::uint64_t before = HubThing::reads_made();
  Record r = f.run_ops(Record::array({box_put("crate")}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_EQ(HubThing::reads_made() - before, 1u);

  // Neither does a patch read the stored thing again, even one that puts
  // the thing anew.
  const std::uint64_t patched = HubThing::reads_made();
  r = f.run_ops(Record::array({Record{{"op", "patch"}, {"id", "crate"}, {"set", {{"physics", "dynamic"}}}}}));
  ASSERT_EQ(r[0]["ok"], true) << r[0];
  EXPECT_EQ(HubThing::reads_made(), patched);
}
