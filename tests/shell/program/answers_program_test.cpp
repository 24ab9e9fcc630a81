// What the real program answers a hub that sends it ops it cannot carry
// out, and the lines that say why beside the ack.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/record.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/test_hub.h"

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
    EXPECT_EQ(results[i], (Record{{"ok", false}, {"msg", "invalid op shape"}})) << cases[i].op;
    EXPECT_EQ(run.refused(1, i), cases[i].line) << cases[i].op;
  }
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
