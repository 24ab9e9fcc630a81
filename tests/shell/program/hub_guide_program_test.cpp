// The hub author's guide (docs/hub-guide.md) run against the real program:
// its frames are the test hub's, every op example is sent and answered as
// the guide shows, the events it shows are heard, its certificate commands
// make a local HTTPS page load, and its simulated-headset script runs the
// headset build. An example the program does not answer as shown fails
// here, naming the example and its line in the guide.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/file_io.h"
#include "engine/core/record.h"
#include "engine/render/image.h"
#include "shell/core/hub_op.h"
#include "tests/shell/program/guide_examples.h"
#include "tests/shell/program/program_hub.h"
#include "tests/shell/program/program_runs.h"
#include "tests/support/browser_trust.h"
#include "tests/support/child_process.h"
#include "scripts/sample_assets/gltf_fixture.h"
#include "tests/support/spoken_wav.h"
#include "tests/support/test_hub.h"
#include "tests/support/test_hub_tls.h"
#include "tests/support/xvfb.h"

using orv::Record;
using orv::test::GuideBlock;
using orv::test::GuideRead;
using orv::test::guide_mismatch;

namespace {

const GuideRead& guide() {
  static const GuideRead g = orv::test::read_guide(ORVANE_HUB_GUIDE);
  return g;
}

std::string at_line(const GuideBlock& b) { return b.kind + " \"" + b.name + "\" (guide line " + std::to_string(b.line) + ")"; }

bool poll(const std::function<bool()>& done, std::chrono::seconds cap = std::chrono::seconds(20)) {
  return orv::test::poll_until(done, [] { std::this_thread::yield(); }, cap);
}

// A field of a record, or null when the record is no map or lacks it: what
// the program sent is checked by assertions, never by a thrown exception.
Record field(const Record& r, const char* key) { return r.is_object() && r.contains(key) ? r[key] : Record(); }
std::string text_of(const Record& r, const char* key) {
  const Record v = field(r, key);
  return v.is_string() ? v.get<std::string>() : "";
}

// Every event the hub heard so far, in order.
std::vector<Record> heard_events(const orv::test::TestHub& hub) {
  std::vector<Record> out;
  for (const auto& f : hub.received_frames()) {
    auto r = orv::rec::parse(f);
    if (r && orv::rec::get_string(*r, "t") == "event") out.push_back(field(*r, "e"));
  }
  return out;
}

// The hub's events that match the guide's record, in order.
std::vector<Record> matching_events(const orv::test::TestHub& hub, const Record& shown) {
  std::vector<Record> out;
  for (const Record& e : heard_events(hub))
    if (guide_mismatch(shown, e).empty()) out.push_back(e);
  return out;
}

// Why none of the heard events of the same "ev" matches (for the failure message).
std::string closest_misses(const orv::test::TestHub& hub, const Record& shown) {
  std::string out;
  for (const Record& e : heard_events(hub))
    if (text_of(e, "ev") == text_of(shown, "ev")) out += "\n  " + guide_mismatch(shown, e);
  return out.empty() ? "\n  no event of that name was heard" : out;
}

// The files the guide's examples name on the hub's HTTP side: a picture, a
// model (a box of 0.3 m) and the example app pack.
std::string write_served_files(const std::string& dir) {
  if (orv::fs::make_dirs(dir) != orv::Error::Ok) return "no folder";
  orv::Image poster(320, 180, orv::ImageFormat::RGBA8);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) (void)poster.set_pixel(x, y, orv::Color(0.15f, 0.3f + 0.002f * float(x), 0.8f, 1.0f));
  if (poster.save_png(orv::fs::join(dir, "poster.png")) != orv::Error::Ok) return "no poster.png";
  const float lo[3] = {0, 0, 0}, hi[3] = {0.3f, 0.3f, 0.3f};
  if (orv::fs::write_file(orv::fs::join(dir, "crate.glb"), orv::test::GltfFixture::box(lo, hi).glb()) != orv::Error::Ok)
    return "no crate.glb";
  const auto pack = orv::fs::read_file(orv::fs::join(ORVANE_APP_PACKS_DIR, "spinner-1.0.0.pck"));
  if (!pack || orv::fs::write_file(orv::fs::join(dir, "spinner-1.0.0.pck"), *pack) != orv::Error::Ok)
    return "the build made no example pack";
  return "";
}

// A hub that speaks the guide's own frames: its welcome for a hello, its
// empty scene when the room first locks and its scene with things when the
// room locks again.
class GuideHub {
 public:
  explicit GuideHub(const GuideRead& g) {
    welcome_ = orv::rec::dump(g.find("frame", "welcome")->json);
    scene_ = orv::rec::dump(g.find("frame", "scene")->json);
    again_ = orv::rec::dump(g.find("frame", "scene-with-things")->json);
    hub.set_frame_handler([this](const std::string& text) -> std::vector<std::string> {
      const auto f = orv::rec::parse(text);
      if (!f) return {};
      const std::string t = orv::rec::get_string(*f, "t");
      if (t == "hello") return {welcome_};
      const Record e = field(*f, "e");
      if (t == "event" && text_of(e, "ev") == "room" && text_of(e, "state") == "locked")
        return {++locks_ == 1 ? scene_ : again_};
      return {};
    });
  }
  orv::test::TestHub hub;

  // Sends one batch and answers its results (null when no ack came).
  Record run(const Record& ops) {
    const std::int64_t seq = ++seq_;
    hub.send_to_all(orv::rec::dump(Record{{"t", "ops"}, {"seq", seq}, {"ops", ops}}));
    return field(ack(seq), "results");
  }
  // The ack of `seq`, waited for long enough for a loaded machine (null when none came).
  Record ack(std::int64_t seq) const {
    (void)poll([&] { return !orv::test::hub_ack(hub, seq).is_null(); }, std::chrono::seconds(60));
    return orv::test::hub_ack(hub, seq);
  }

  // The same, sent again while a model's load only ran out of time: it has
  // the op's 3.5 s on the program's own clock, which a loaded machine's
  // first software-drawn frames can use up.
  Record run_loaded(const Record& ops) {
    Record results = run(ops);
    auto timed_out = [&results] {
      if (!results.is_array()) return false;
      for (const Record& r : results)
        if (text_of(r, "msg") == "model load timed out") return true;
      return false;
    };
    for (int again = 0; again < 10 && timed_out(); ++again) results = run(ops);
    return results;
  }

 private:
  std::string welcome_, scene_, again_;
  std::atomic<int> locks_{0};
  std::int64_t seq_ = 100;
};

// A click of the left button at a point of the window, pressed and let go
// in frames of their own (screenshots between them let the program draw).
bool click(orv::test::Xvfb& x, unsigned long window, const orv::Vec2& at) {
  const int px = int(at.x), py = int(at.y);
  if (!x.send_motion(window, px, py) || !x.send_button(window, true, 1, px, py)) return false;
  for (int shots = 0; shots < 3; ++shots) (void)x.screenshot();
  return x.send_button(window, false, 1, px, py);
}

// Three numbers as a vector (zero for anything else).
orv::Vec3 vec3_of(const Record& v) {
  if (!v.is_array() || v.size() != 3 || !v[0].is_number() || !v[1].is_number() || !v[2].is_number()) return orv::Vec3(0.0f);
  return orv::Vec3(float(v[0].get<double>()), float(v[1].get<double>()), float(v[2].get<double>()));
}

// The size the room context gives thing `id` (its bounds' largest side), or -1.
double context_size(const Record& context, const std::string& id) {
  const Record things = field(context, "things");
  for (const Record& t : things.is_array() ? things : Record::array())
    if (text_of(t, "id") == id && field(t, "size").is_array()) {
      double most = -1.0;
      for (const Record& s : t["size"]) most = std::max(most, s.is_number() ? s.get<double>() : -1.0);
      return most;
    }
  return -1.0;
}

}  // namespace

// ---- The guide as a document ---------------------------------------------------------------

TEST(HubGuide, EveryOpOfTheShellHasAnExampleAndEveryExampleAnAnswer) {
  const GuideRead& g = guide();
  ASSERT_EQ(g.error, "");
  for (const char* frame : {"hello", "welcome", "ops", "ack", "scene", "scene-with-things", "event"})
    EXPECT_NE(g.find("frame", frame), nullptr) << "the guide shows no " << frame << " frame";
  std::set<std::string> shown_ops;
  for (const GuideBlock* e : g.all("example")) {
    EXPECT_NE(g.find("answer", e->name), nullptr) << at_line(*e) << " shows no answer";
    for (const Record& op : e->json.is_array() ? e->json : Record::array({e->json})) shown_ops.insert(text_of(op, "op"));
  }
  for (const GuideBlock* a : g.all("answer"))
    EXPECT_NE(g.find("example", a->name), nullptr) << at_line(*a) << " answers no example";
  for (std::string_view op : orv::shell::op_names()) {
    const std::string name(op);
    EXPECT_TRUE(shown_ops.count(name)) << "no example of the op \"" << name << "\"";
  }
}

TEST(HubGuide, AnAnswerMatchesTheGuideOnlyWhenItSaysWhatTheGuideShows) {
  struct Case {
    const char* name;
    const char* shown;
    const char* sent;
    bool matches;
  };
  const Case cases[] = {
      {"the same record", R"({"ok": true})", R"({"ok": true})", true},
      {"another boolean", R"({"ok": true})", R"({"ok": false})", false},
      {"a key the guide leaves out", R"({"ok": true})", R"({"ok": true, "pose": {}})", false},
      {"a key the program leaves out", R"({"ok": true, "model": true})", R"({"ok": true})", false},
      {"numbers differ from run to run", R"({"p": [0, 1.6, -0.4]})", R"({"p": [0.01, 1.59, -0.41]})", true},
      {"a list of another length", R"({"p": [0, 1.6, -0.4]})", R"({"p": [0, 1.6]})", false},
      {"a text for a number", R"({"p": [0]})", R"({"p": ["0"]})", false},
      {"a reason run on after the msg", R"({"msg": "invalid op shape"})", R"({"msg": "invalid op shape: missing \"size\""})", false},
      {"another msg", R"({"msg": "invalid op shape"})", R"({"msg": "invalid op"})", false},
      {"a msg run on without a colon", R"({"msg": "unknown thing"})", R"({"msg": "unknown things"})", false},
      {"a reason after a text that is no msg", R"({"ev": "pinch"})", R"({"ev": "pinch: down"})", false},
      {"a text that goes on", R"({"png": "iVBOR…"})", R"({"png": "iVBORw0KGgo"})", true},
      {"a text that starts otherwise", R"({"png": "iVBOR…"})", R"({"png": "R0lGOD"})", false},
      {"a value left out", R"({"context": "…"})", R"({"context": {"room": "r"}})", true},
      {"null as null", R"({"target": null})", R"({"target": null})", true},
      {"null for a text", R"({"target": null})", R"({"target": "cube"})", false},
  };
  for (const Case& c : cases) {
    const bool matched = guide_mismatch(*orv::rec::parse(c.shown), *orv::rec::parse(c.sent)).empty();
    EXPECT_EQ(matched, c.matches) << c.name;
  }
  // A marker needs its block, and the block must read.
  EXPECT_NE(orv::test::read_guide_text("<!-- example: box -->\ntext\n").error, "");
  EXPECT_NE(orv::test::read_guide_text("<!-- example: box -->\n```json\n{\"op\":\n```\n").error, "");
  const GuideRead two = orv::test::read_guide_text(
      "a\n<!-- example: box -->\n\n```json\n{\"op\": \"put\"}\n```\n<!-- answer: box -->\n```json\n{\"ok\": true}\n```\n");
  ASSERT_EQ(two.error, "");
  ASSERT_EQ(two.blocks.size(), 2u);
  EXPECT_EQ(two.blocks[0].json, (Record{{"op", "put"}}));
  EXPECT_EQ(two.blocks[1].line, 7);
}

TEST(HubGuide, EveryRefusalTextOfTheGuideIsOneTheShellSends) {
  const GuideBlock* table = guide().find("table", "refusals");
  ASSERT_NE(table, nullptr) << "the guide lists no answer texts";
  // Every string literal of the shell's sources, to look the texts up in.
  std::string sources;
  std::vector<std::string> pending = {orv::fs::join(ORVANE_SOURCE_DIR, "shell")};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    for (const auto& entry : orv::fs::dir_entries(dir)) {
      const std::string path = orv::fs::join(dir, entry.name);
      if (entry.is_dir) pending.push_back(path);
      else if (path.ends_with(".cpp") || path.ends_with(".h")) sources += orv::fs::read_file(path).value_or("");
    }
  }
  ASSERT_FALSE(sources.empty());
  int texts = 0;
  for (const std::string& row : orv::test::guide_detail::split_lines(table->text)) {
    if (!row.starts_with("| `")) continue;
    const std::size_t end = row.find('`', 3);
    ASSERT_NE(end, std::string::npos) << row;
    // What the shell fills in (in angle brackets) is left out of the look-up.
    const std::string text = row.substr(3, end - 3);
    const std::string fixed = text.substr(0, text.find('<'));
    ++texts;
    if (fixed.empty()) continue;
    EXPECT_NE(sources.find("\"" + fixed), std::string::npos) << "the shell never sends \"" << text << "\"";
  }
  EXPECT_GT(texts, 0);
}

// ---- The guide's frames, ops and events against the program --------------------------------

TEST(HubGuide, EveryExampleGetsTheAnswerAndTheEventsTheGuideShows) {
  const GuideRead& g = guide();
  ASSERT_EQ(g.error, "");
  // The blocks the run itself speaks or provokes.
  for (const auto& [kind, name] : std::vector<std::pair<std::string, std::string>>{
           {"frame", "hello"}, {"frame", "welcome"}, {"frame", "ops"}, {"frame", "ack"}, {"frame", "scene"},
           {"frame", "scene-with-things"}, {"frame", "event"}, {"event", "pinch-down"}, {"example", "model"},
           {"answer", "model"}, {"example", "model-size"}, {"answer", "model-size"}})
    ASSERT_NE(g.find(kind, name), nullptr) << "the guide shows no " << kind << " \"" << name << "\"";
  const std::string wav = orv::test::spoken_wav_file("hello");
  ASSERT_FALSE(wav.empty()) << "espeak-ng made no speech";
  orv::test::Xvfb x(1280, 720);
  std::string why;
  ASSERT_TRUE(x.start(why)) << why;
  const std::string home = orv::fs::make_temp_dir("orvane-guide");
  const std::string served = orv::fs::join(home, "served");
  ASSERT_EQ(write_served_files(served), "");
  GuideHub guide_hub(g);
  orv::test::TestHub& hub = guide_hub.hub;
  hub.set_static_root(served);
  hub.set_speech_reply({200, {{"Content-Type", "application/json"}}, R"({"text":" hello "})", false});
  ASSERT_TRUE(hub.start());
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", x.display()}, {"ALSOFT_DRIVERS", "null"}, {"ORVANE_MIC_FILE", wav}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0", std::chrono::seconds(60))) << "the room never became ready";

  // The hello the program sent first, and the guide's batch with its ack.
  const std::vector<std::string> frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  const auto hello = orv::rec::parse(frames[0]);
  ASSERT_TRUE(hello);
  EXPECT_EQ(guide_mismatch(g.find("frame", "hello")->json, *hello), "");
  const Record ops = g.find("frame", "ops")->json;
  hub.send_to_all(orv::rec::dump(ops));
  ASSERT_TRUE(field(ops, "seq").is_number_integer());
  EXPECT_EQ(guide_mismatch(g.find("frame", "ack")->json, guide_hub.ack(ops["seq"].get<std::int64_t>())), "");

  // Every example in the guide's order, each as one batch.
  for (const GuideBlock* example : g.all("example")) {
    const GuideBlock* answer = g.find("answer", example->name);
    if (!answer) continue;  // the document test names it
    const Record batch = example->json.is_array() ? example->json : Record::array({example->json});
    const Record shown = example->json.is_array() ? answer->json : Record::array({answer->json});
    const Record results = guide_hub.run_loaded(batch);
    EXPECT_EQ(guide_mismatch(shown, results), "") << at_line(*example);
    // A thing put to fall reports where it came to rest; the examples after
    // it may take it away again, so the hub waits for that first, as a hub
    // author would.
    for (const Record& op : batch) {
      const Record thing = field(op, "thing");
      if (text_of(op, "op") != "put" || text_of(thing, "physics") != "dynamic") continue;
      const std::string id = text_of(thing, "id");
      EXPECT_TRUE(poll(
          [&] {
            for (const Record& e : heard_events(hub))
              if (text_of(e, "ev") == "moved" && text_of(e, "id") == id) return true;
            return false;
          },
          std::chrono::seconds(30)))
          << at_line(*example) << ": " << id << " never came to rest";
    }
  }
  // The guide's room.lock came last: the room locks again and the hub
  // replays the guide's scene with things.
  const Record& replayed = g.find("frame", "scene-with-things")->json["things"];
  const std::string replay_end = "ORVANE_REPLAY end things=" + std::to_string(replayed.size());
  const auto again = p.wait_for_line(replay_end, std::chrono::seconds(30));
  ASSERT_TRUE(again) << "no second replay";
  EXPECT_NE(again->find("ready=true"), std::string::npos) << *again;

  // The wearer clicks the replayed picture and then the box: only the box
  // hears pinches (the program takes the clicks in order, so once the box's
  // pinch came the picture's click was taken too).
  int width = 0, height = 0;
  unsigned long window = 0;
  ASSERT_TRUE(poll([&] { return (window = x.shown_window(width, height)) != 0; }));
  auto pixel_of = [&](const std::string& id) {
    const orv::Vec3 eye(0.0f, 1.6f, 0.8f);  // the desktop wearer's eyes
    for (const Record& t : replayed)
      if (text_of(t, "id") == id) return orv::test::window_pixel_of(vec3_of(field(field(t, "pose"), "p")) - eye, width, height);
    return orv::Vec2(float(width) / 2, float(height) / 2);
  };
  ASSERT_TRUE(click(x, window, pixel_of("poster")));
  // A click the program took as one event is tried again, a few times at most.
  const Record cube_pinch = g.find("event", "pinch-down")->json;
  bool pinched = false;
  for (int attempt = 0; attempt < 8 && !pinched; ++attempt) {
    ASSERT_TRUE(click(x, window, pixel_of("cube")));
    pinched = poll([&] { return !matching_events(hub, cube_pinch).empty(); }, std::chrono::seconds(3));
  }
  ASSERT_TRUE(pinched) << "no pinch on the box" << closest_misses(hub, cube_pinch);
  for (const Record& e : heard_events(hub))
    EXPECT_FALSE(text_of(e, "ev") == "pinch" && text_of(e, "target") == "poster") << "a click on a picture pinched it";

  // The wearer holds the talk key over the box while the microphone (a
  // recording) says "hello".
  ASSERT_TRUE(x.send_motion(window, int(pixel_of("cube").x), int(pixel_of("cube").y)));
  ASSERT_TRUE(x.send_key(window, true, "space"));
  ASSERT_TRUE(p.wait_for_line("ORVANE_MIC file_end"));
  ASSERT_TRUE(x.send_key(window, false, "space"));

  // The frame that carries them, and every event the guide shows, heard at
  // some point of the run.
  const Record& event_frame = g.find("frame", "event")->json;
  bool framed = false;
  for (const auto& f : hub.received_frames())
    framed = framed || guide_mismatch(event_frame, orv::rec::parse(f).value_or(Record())).empty();
  EXPECT_TRUE(framed) << "no event frame as the guide shows it";
  for (const GuideBlock* event : g.all("event")) {
    EXPECT_TRUE(poll([&] { return !matching_events(hub, event->json).empty(); }, std::chrono::seconds(30)))
        << at_line(*event) << " was not heard:" << closest_misses(hub, event->json);
  }

  // A model's "size" does not size it; its "scale" does: put again beside
  // the replayed things, the crate of scale 2 is twice the one given a size.
  const Record model = g.find("example", "model")->json;
  const Record sized = g.find("example", "model-size")->json;
  const Record put = guide_hub.run_loaded(Record::array({model, sized}));
  ASSERT_EQ(guide_mismatch(Record::array({g.find("answer", "model")->json, g.find("answer", "model-size")->json}), put), "");
  const Record context = guide_hub.run(Record::array({Record{{"op", "room.context"}}}));
  ASSERT_EQ(context.size(), 1u);
  const Record seen = field(context[0], "context");
  EXPECT_NEAR(context_size(seen, "crate-sized"), 0.3, 0.01) << context;
  EXPECT_NEAR(context_size(seen, "crate"), 0.6, 0.01) << context;

  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}

// ---- Trusting a local page -----------------------------------------------------------------

TEST(HubGuide, ThePagesOfALocalHttpsServerLoadOnceTheUserTrustsItsAuthority) {
  const GuideBlock* commands = guide().find("commands", "trust");
  ASSERT_NE(commands, nullptr) << "the guide shows no commands that trust an authority";
  // A local server whose certificate its own authority signed, and the
  // user's home with the authority's file where the commands expect it.
  const std::string home = orv::fs::make_temp_dir("orvane-guide-trust");
  const orv::test::TestCertificate cert = orv::test::make_self_signed_certificate({"127.0.0.1"});
  ASSERT_EQ(orv::fs::write_file(orv::fs::join(home, "hub-ca.pem"), cert.cert_pem), orv::Error::Ok);
  orv::test::ChildProcess sh;
  ASSERT_TRUE(sh.start("/bin/sh", {"-e", "-c", "cd \"$HOME\"\n" + commands->text}, {{"HOME", home}}));
  ASSERT_EQ(sh.wait_exit().value_or(-1), 0) << [&] {
    std::string said;
    for (const auto& l : sh.lines()) said += l + "\n";
    return said;
  }();

  orv::test::TestHub site;
  ASSERT_TRUE(site.start_tls(cert.cert_pem, cert.key_pem));
  site.set_http_handler([](const orv::test::HubRequest&) -> std::optional<orv::test::HubReply> {
    return orv::test::HubReply{200, {{"Content-Type", "text/html"}}, "<html><body>Trusted</body></html>"};
  });
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", "--cef-web-headless"},
                      {{"XDG_DATA_HOME", home}, {"HOME", home}, {"DISPLAY", ""}}));
  ASSERT_TRUE(p.wait_for_line("ORVANE_REPLAY end things=0", std::chrono::seconds(60)));
  hub.send_to_all(orv::rec::dump(Record{
      {"t", "ops"},
      {"seq", 1},
      {"ops", Record::array({Record{{"op", "put"},
                                    {"thing", {{"id", "local"}, {"kind", "panel"}, {"size", {0.6, 0.4}},
                                               {"content", {{"type", "web"}, {"url", site.http_base() + "/"}}}}},
                                    {"place", {{"at", "front"}}}}})}}));
  ASSERT_TRUE(poll([&] { return !orv::test::hub_ack(hub, 1).is_null(); }, std::chrono::seconds(40)));
  const Record results = field(orv::test::hub_ack(hub, 1), "results");
  ASSERT_TRUE(results.is_array() && results.size() == 1) << results;
  const Record put = results[0];
  EXPECT_EQ(put["ok"], true) << put;
  EXPECT_FALSE(put.contains("msg")) << "the page did not load: " << put;
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  site.stop();
  (void)orv::fs::remove_all(home);
}

// ---- The example headset -------------------------------------------------------------------

TEST(HubGuide, TheExampleSimulatedHeadsetLocksTheRoomByItsQrCodeAndItsHandPinches) {
  const std::string home = orv::fs::make_temp_dir("orvane-guide-headset");
  orv::test::TestHub hub;
  ASSERT_TRUE(hub.start());
  orv::test::welcome_and_replay(hub);
  ASSERT_TRUE(orv::test::write_hub_url(home, hub.ws_url()));
  orv::test::ChildProcess p;
  ASSERT_TRUE(p.start(ORVANE_PROGRAM, {"--headless", std::string("--simulated-headset=") + ORVANE_HEADSET_EXAMPLE},
                      {{"XDG_DATA_HOME", home}, {"DISPLAY", ""}}));
  const Record locked{{"ev", "room"}, {"room", "orvane-room-1"}, {"state", "locked"}, {"method", "qr"}};
  EXPECT_TRUE(poll([&] { return !matching_events(hub, locked).empty(); }, std::chrono::seconds(40)))
      << "the room never locked by its QR code:" << closest_misses(hub, locked);
  // Every pinch of the hand is a line of its own; how many of them the hub
  // hears as quick pinches depends on how fast the machine draws.
  EXPECT_TRUE(p.wait_for_line("ORVANE_PINCH hand=right down", std::chrono::seconds(30))) << "the right hand never pinched";
  const std::vector<std::string> frames = hub.received_frames();
  ASSERT_FALSE(frames.empty());
  const auto hello = orv::rec::parse(frames[0]);
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["device"], "headset");
  p.send_signal(SIGTERM);
  EXPECT_EQ(p.wait_exit().value_or(-1), 0);
  hub.stop();
  (void)orv::fs::remove_all(home);
}
