// What the real program answers a hub that sends it ops it cannot carry
// out, and the lines that say why beside the ack.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/look_picture.h"
#include "tests/support/test_hub.h"

using orv::Image;
using orv::ImageFormat;
using orv::Record;
using orv::test::ChildProcess;

namespace {

// The program headless in an empty room, its hub serving `packs` under "/packs/".
struct HeadlessOnHub {
  orv::test::TestHub hub;
  const std::string home = orv::fs::make_temp_dir("orvane-program-answers");
  const std::string packs = orv::fs::join(home, "packs");
  ChildProcess p;
  std::int64_t seq = 0;

  bool start() {
    if (orv::fs::make_dirs(packs) != orv::Error::Ok || !hub.start()) return false;
    hub.set_static_root(packs);
    return orv::test::start_in_empty_room(p, hub, home, {"--headless"}, "");
  }
  // The results of one batch, or null when no ack came.
  Record run(Record ops) {
    const std::int64_t n = ++seq;
    hub.send_to_all(Record{{"t", "ops"}, {"seq", n}, {"ops", std::move(ops)}}.dump());
    return orv::test::wait_for_ack(hub, n)["results"];
  }
  // The program's "ORVANE_OP refused" line for op `index` of batch `batch`, or "".
  std::string refused(std::int64_t batch, std::size_t index) {
    const std::string head =
        "ORVANE_OP refused seq=" + std::to_string(batch) + " index=" + std::to_string(index) + " ";
    for (const std::string& l : p.lines())
      if (l.rfind(head, 0) == 0) return l.substr(head.size());
    // Printed before the ack went out, but perhaps not read yet.
    const std::optional<std::string> l = p.wait_for_line(head, std::chrono::seconds(10));
    return l && l->rfind(head, 0) == 0 ? l->substr(head.size()) : "";
  }
  ~HeadlessOnHub() {
    p.send_signal(SIGTERM);
    (void)p.wait_exit();
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
};

}  // namespace

TEST(ProgramAnswers, MalformedOpsAreAnsweredInTheHubsWordsAndTheirReasonsArePrinted) {
  HeadlessOnHub run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  struct Case {
    const char* op;  // as the hub sends it
    const char* line;  // what the refused line says after the index
  };
  const std::vector<Case> cases = {
      {R"({"op":"look","from":"wearer"})", R"(op=look why=invalid op shape: op: missing \"size\")"},
      {R"({"op":"put","thing":{"id":"b","kind":"node","shape":{"type":"box"}}})",
       R"(op=put why=invalid op shape: thing.shape: missing \"size\")"},
      {R"({"op":"launch"})", R"(op=launch why=invalid op shape: op: \"launch\" is not an op of this shell)"},
      {R"({"op":"perf","enabled":1})", "op=perf why=invalid op shape: enabled: expected true or false"},
  };
  Record ops = Record::array();
  for (const Case& c : cases) ops.push_back(*orv::rec::parse(c.op));
  const Record results = run.run(ops);
  ASSERT_EQ(results.size(), cases.size()) << results;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The line's why is the answer's text and its detail.
    const std::string line = cases[i].line;
    const std::string why = line.substr(line.find("why=invalid op shape: ") + std::string("why=invalid op shape: ").size());
    std::string detail;
    for (std::size_t c = 0; c < why.size(); ++c) {
      if (why[c] == '\\' && c + 1 < why.size()) ++c;
      detail += why[c];
    }
    EXPECT_EQ(results[i], (Record{{"ok", false}, {"msg", "invalid op shape"}, {"detail", detail}})) << cases[i].op;
    EXPECT_EQ(run.refused(1, i), cases[i].line) << cases[i].op;
  }
}

// Every refusal a hub's author is likely to meet first: the fixed text a
// hub compares, and a "detail" that names the field at fault.
TEST(ProgramAnswers, EachRefusalNamesItsFieldInItsDetail) {
  HeadlessOnHub run;
  Image img(8, 8, ImageFormat::RGBA8);
  ASSERT_EQ(orv::fs::make_dirs(run.packs), orv::Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(run.packs, "real.gif"), img.encode_png()), orv::Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(run.packs, "upper.PNG"), img.encode_png()), orv::Error::Ok);
  ASSERT_TRUE(run.start()) << "the room never became ready";
  struct Case {
    const char* op;     // as the hub sends it
    const char* msg;    // the answer's fixed text
    const char* detail;  // the field it names and why
  };
  const char* box = R"("kind":"node","shape":{"type":"box","size":[0.3,0.3,0.3]})";
  const std::string cube = std::string(R"({"op":"put","thing":{"id":"cube",)") + box + R"(},"place":{"at":"front"}})";
  auto put = [&](const std::string& thing, const std::string& place = R"({"at":"front"})") {
    return R"({"op":"put","thing":)" + thing + R"(,"place":)" + place + "}";
  };
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {R"({"op":"put"})", "invalid op shape", "op: missing \"thing\""},
      {put(R"({"id":"b","kind":"node","shape":{"type":"box","size":[0.3,"a",0.3]}})"), "invalid op shape",
       "thing.shape.size[1]: expected a finite number"},
      {put(R"({"id":"b","kind":"node","shape":{"type":"box","size":[-1,0.3,0.3]}})"), "invalid op shape",
       "thing.shape.size[0]: expected a number above 0"},
      {put(R"({"id":"",)" + std::string(box) + "}"), "invalid op shape", "thing.id: expected a text that is not empty"},
      {put(R"({"id":"b","kind":"blob"})"), "invalid op shape", "thing.kind: expected one of \"panel\", \"node\""},
      {put(R"({"id":"b","kind":"node","shape":{"type":"torus","size":[0.3,0.3,0.3]}})"), "invalid op shape",
       "thing.shape.type: expected one of \"box\", \"sphere\", \"cylinder\", \"capsule\", \"text\", \"model\", \"image\""},
      {put(R"({"id":"b",)" + std::string(box) + "}", R"({"at":"moon"})"), "invalid op shape",
       "place.at: expected one of \"room\", \"point\", \"front\", \"gaze\", \"surface\", \"beside\", \"placement\""},
      {put(R"({"id":"b",)" + std::string(box) + "}", R"({"at":"beside","of":"cube","side":"behind"})"),
       "invalid op shape", "place.side: expected one of \"left\", \"right\", \"above\", \"below\""},
      {put(R"({"id":"b",)" + std::string(box) + R"(,"physics":"bouncy"})"), "invalid op shape",
       "thing.physics: expected one of \"none\", \"static\", \"dynamic\", \"kinematic\""},
      {R"({"op":"look","from":"wearer","size":5000})", "invalid op shape", "size: expected a whole number from 64 to 512"},
      {R"({"op":"toast","text":123})", "invalid op shape", "text: expected a text"},
      {put(R"({"id":"b",)" + std::string(box) + R"(,"scale":0})"), "invalid op shape", "thing.scale: expected a number above 0"},
      {R"({"op":"remove"})", "invalid op shape", "op: missing \"id\""},
      {R"({"op":"remove","id":5})", "invalid op shape", "id: expected a text"},
      {R"({"op":"perf","enabled":"yes"})", "invalid op shape", "enabled: expected true or false"},
      {R"({"op":"room.lock","method":"telepathy"})", "invalid op shape", "method: expected one of \"auto\", \"anchor\", \"qr\", \"manual\""},
      {put(R"({"id":"p","kind":"node","shape":{"type":"image","url":"/packs/a.png","width":0}})"), "invalid op shape",
       "thing.shape.width: expected a number above 0"},
      {put(R"({"id":"b",)" + std::string(box) + "}", R"({"at":"point","p":[0,1]})"), "invalid op shape",
       "place.p: expected a list of 3 numbers"},
      {R"({"op":"browse","id":"cube","action":"sideways"})", "invalid op shape", "action: expected one of \"back\", \"forward\", \"reload\", \"load\""},
      {R"({"op":"focus"})", "invalid op shape", "op: missing \"id\""},
      {put(R"({"id":"b",)" + std::string(box) + "}", R"({"at":"surface","surface":"ceiling"})"), "invalid op shape",
       "place.surface: expected one of \"wall\", \"floor\", \"table\""},
      {put(R"({"id":"b",)" + std::string(box) + "}", R"({"at":"point","p":[0,"up",0]})"), "invalid op shape",
       "place.p[1]: expected a finite number"},
      {put(R"({"id":"g","kind":"node","shape":{"type":"image","url":"/packs/real.gif","width":0.3}})"),
       "could not decode image", "url: the file ending \".gif\" is not one of .png, .jpg, .jpeg, .webp"},
      {put(R"({"id":"u","kind":"node","shape":{"type":"image","url":"/packs/upper.PNG","width":0.3}})"),
       "could not decode image", "url: the file ending \".PNG\" is not one of .png, .jpg, .jpeg, .webp"},
  };
  ASSERT_EQ(run.run(Record::array({*orv::rec::parse(cube)}))[0]["ok"], true);
  Record ops = Record::array();
  for (const auto& [op, msg, detail] : cases) {
    std::optional<Record> parsed = orv::rec::parse(op);
    ASSERT_TRUE(parsed.has_value()) << op;
    ops.push_back(*parsed);
  }
  const Record results = run.run(ops);
  ASSERT_EQ(results.size(), cases.size()) << results;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [op, msg, detail] = cases[i];
    const Record& r = results[i];
    EXPECT_EQ(r.size(), 3u) << op << " answered " << r;
    EXPECT_EQ(r["ok"], false) << op;
    EXPECT_EQ(orv::rec::get_string(r, "msg"), msg) << op;
    EXPECT_EQ(orv::rec::get_string(r, "detail"), detail) << op << " answered " << r;
    // The same reason is on the line beside the ack.
    EXPECT_NE(run.refused(run.seq, i).find(orv::log::escape(orv::rec::get_string(r, "detail"))), std::string::npos)
        << op;
  }

  // Frames that are no batch: without a whole seq only a line says why; with
  // one, the hub is answered for that seq.
  run.hub.send_to_all(R"({"t":"ops","seq":"x","ops":[{"op":"remove","id":"cube"}]})");
  const std::optional<std::string> ignored =
      run.p.wait_for_line("ORVANE_LINK_FRAME ignored kind=ops ", std::chrono::seconds(30));
  ASSERT_TRUE(ignored.has_value());
  EXPECT_NE(ignored->find(R"(why="seq: expected a whole number")"), std::string::npos) << *ignored;
  run.hub.send_to_all(R"({"t":"ops","seq":777,"ops":{"op":"remove","id":"cube"}})");
  EXPECT_EQ(orv::test::wait_for_ack(run.hub, 777),
            (Record{{"t", "ack"},
                    {"seq", 777},
                    {"results", Record::array({Record{{"ok", false},
                                                      {"msg", "invalid op shape"},
                                                      {"detail", "ops: expected a list"}}})}}));
  // Neither frame applied its op: the cube is still there to remove.
  EXPECT_EQ(run.run(Record::array({*orv::rec::parse(R"({"op":"remove","id":"cube"})")}))[0],
            (Record{{"ok", true}}));
}

TEST(ProgramAnswers, AModelTheImporterRefusesIsAnsweredWithTheImportersReason) {
  HeadlessOnHub run;
  const float lo[3] = {0, 0, 0}, hi[3] = {0.3f, 0.3f, 0.3f};
  orv::test::GltfFixture broken = orv::test::GltfFixture::box(lo, hi);
  // More points than the buffer view holds: the preflight lets it by, the importer does not.
  broken.doc["accessors"][0]["count"] = 500;
  ASSERT_EQ(orv::fs::make_dirs(run.packs), orv::Error::Ok);
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(run.packs, "long.glb"), broken.glb()), orv::Error::Ok);
  ASSERT_TRUE(run.start()) << "the room never became ready";

  // A loaded machine may draw the first frames slower than the op's
  // deadline: the hub puts the model again while its load only ran out of time.
  Record put;
  ASSERT_TRUE(orv::test::poll_until(
      [&] {
        put = run.run(Record::array({*orv::rec::parse(
            R"({"op":"put","thing":{"id":"m","kind":"node","shape":{"type":"model","url":"/packs/long.glb"}},)"
            R"("place":{"at":"front"}})")}))[0];
        return orv::rec::get_string(put, "msg") != "model load timed out";
      },
      [] { std::this_thread::yield(); }, std::chrono::seconds(120)))
      << "every load timed out";
  EXPECT_EQ(put, (Record{{"ok", false},
                         {"msg", "could not decode glTF model"},
                         {"detail", "position accessor runs past its buffer view"}}));
  EXPECT_EQ(run.refused(run.seq, 0), "op=put why=could not decode glTF model: position accessor runs past its buffer view");
}

// The README's first session, line by line as a user types it into the
// test hub: every put is acked, the label stands clear above the cube it
// is put beside, and the wearer's view changes when it appears.
TEST(ProgramAnswers, TheReadmesFirstSessionPutsThingsThatDoNotOverlap) {
  const std::optional<std::string> readme = orv::fs::read_file(orv::fs::join(ORVANE_SOURCE_DIR, "README.md"));
  ASSERT_TRUE(readme.has_value());
  std::vector<Record> lines;
  const std::size_t start = readme->find("try these");
  ASSERT_NE(start, std::string::npos) << "the README shows no first session";
  std::size_t at = readme->find('\n', start);
  while (at != std::string::npos && at + 1 < readme->size()) {
    const std::size_t end = readme->find('\n', at + 1);
    const std::string line = readme->substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    if (line.rfind("    {", 0) == 0) {
      std::optional<Record> r = orv::rec::parse(line.substr(4));
      ASSERT_TRUE(r.has_value()) << line;
      lines.push_back(*r);
    } else if (!lines.empty() && !line.empty()) {
      break;
    }
  }
  ASSERT_EQ(lines.size(), 5u) << "the README's session has five lines";
  ASSERT_EQ(orv::rec::get_string(lines[0], "t"), "scene");

  HeadlessOnHub run;
  ASSERT_TRUE(run.start()) << "the room never became ready";
  run.hub.send_to_all(lines[0].dump());
  const Record look = Record{{"op", "look"}, {"from", "wearer"}, {"size", 128}};
  const Record cube = run.run(Record::array({lines[1]}))[0];
  ASSERT_EQ(cube["ok"], true) << cube;
  const orv::test::Picture before = orv::test::decode_png(run.run(Record::array({look}))[0]);
  const Record hello = run.run(Record::array({lines[2]}))[0];
  ASSERT_EQ(hello["ok"], true) << hello;
  const orv::test::Picture after = orv::test::decode_png(run.run(Record::array({look}))[0]);

  // The cube is 0.3 m and stands at its centre; one line of text is 0.08 m.
  const double cube_top = cube["pose"]["p"][1].get<double>() + 0.15;
  const double hello_bottom = hello["pose"]["p"][1].get<double>() - 0.04;
  EXPECT_GE(hello_bottom, cube_top) << "Hello at " << hello["pose"] << " overlaps the cube at " << cube["pose"];
  ASSERT_GT(before.width, 0);
  ASSERT_EQ(after.width, before.width);
  EXPECT_NE(after.rgba, before.rgba) << "the wearer's view did not change when Hello was put";

  for (std::size_t i = 3; i < lines.size(); ++i) {
    const Record r = run.run(Record::array({lines[i]}))[0];
    EXPECT_EQ(r, (Record{{"ok", true}})) << lines[i];
  }
}

// The wearer bounds the hub's windows in their settings file; a value that
// is no bound is said once and the room keeps the default.
TEST(ProgramAnswers, TheWearersWindowBoundRefusesOneWindowMoreAndAnUnreadableBoundIsSaid) {
  struct Case {
    const char* value;  // as written in the file
    const char* third;  // the third window's "msg", "" when it goes in
    const char* said;   // the warning's tail, "" for none
  };
  const Case cases[] = {
      {"2", "too many windows: the room shows at most 2 windows from the hub", ""},
      {"-1", "", "is -1, not a whole number of 0 or more; the room shows at most 64 windows from the hub"},
      {"\"many\"", "", "[windows] max_windows should be a whole number, not a text; it is ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    orv::test::TestHub hub;
    ASSERT_TRUE(hub.start());
    const std::string home = orv::fs::make_temp_dir("orvane-program-windows");
    orv::test::welcome_and_replay(hub);
    ASSERT_EQ(orv::fs::make_dirs(orv::fs::join(home, "orvane-reality")), orv::Error::Ok);
    ASSERT_EQ(orv::fs::write_file(orv::fs::join(home, "orvane-reality/orvane-reality.cfg"),
                                  "[link]\nhub_url = \"" + hub.ws_url() + "\"\n[windows]\nmax_windows = " + c.value + "\n"),
              orv::Error::Ok);
    ChildProcess p;
    ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless"}, {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
    const auto output = [&p] {
      std::string all;
      for (const std::string& l : p.lines()) all += l + "\n";
      return all;
    };
    ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0")) << output();
    std::string ops;
    for (const char* id : {"w1", "w2", "w3"})
      ops += std::string(ops.empty() ? "" : ",") + R"({"op":"put","thing":{"id":")" + id +
             R"(","kind":"panel","size":[0.4,0.3],"content":{"type":"web","url":"https://docs.example/"}},"place":{"at":"front"}})";
    hub.send_to_all(R"({"t":"ops","seq":1,"ops":[)" + ops + "]}");
    const Record results = orv::test::wait_for_ack(hub, 1)["results"];
    ASSERT_EQ(results.size(), 3u) << results;
    EXPECT_EQ(results[0]["ok"], true) << results[0];
    EXPECT_EQ(results[1]["ok"], true) << results[1];
    if (std::string(c.third).empty()) {
      EXPECT_EQ(results[2]["ok"], true) << results[2];
    } else {
      EXPECT_EQ(results[2], (Record{{"ok", false}, {"msg", c.third}}));
    }
    std::vector<std::string> said;
    for (const std::string& l : p.lines())
      if (l.find("max_windows") != std::string::npos) said.push_back(l);
    if (std::string(c.said).empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
    } else {
      ASSERT_EQ(said.size(), 1u) << output();
      EXPECT_EQ(said[0].rfind("WARNING: ", 0), 0u) << said[0];
      EXPECT_TRUE(said[0].ends_with(c.said)) << said[0];
    }
    p.send_signal(SIGTERM);
    EXPECT_EQ(p.wait_exit().value_or(-1), 0);
    hub.stop();
    (void)orv::fs::remove_all(home);
  }
}
