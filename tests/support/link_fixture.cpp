/*
 * Builds the world the link tests run in: a hub started first, a settings file that points the
 * shell at it, and the shell's singletons installed on a temporary tree. Tests then talk to the
 * shell by frames, sending through the hub and reading back what the hub received, while the tree
 * is stepped by hand until a condition holds. The scripted work and its stages stand at the other
 * end and log what reaches them before they answer. The order hub, settings, install matters,
 * because the hub's URL has to be in the settings when the link is made.
 */
#include "tests/support/link_fixture.h"

#include <algorithm>

#include "engine/audio/audio_server.h"
#include "engine/core/file_io.h"
#include "engine/os/platform_services.h"
#include "engine/scene/viewport.h"
#include "engine/xr/simulated_xr.h"
#include "engine/xr/xr_server.h"
#include "shell/core/showcase_stage.h"
#include "shell/host/shell_start.h"
#include "shell/room/room.h"
#include "shell/xr/desktop_rig.h"

namespace orv::test {

// With `start_singletons` false only the hub (and the audio, if asked for) runs. `link_` then
// stays null, so `link()` and `wait_connected()` may be used only after the test has called
// `install` itself.
LinkFixture::LinkFixture(bool start_singletons, bool desktop_room, bool loopback_audio) {
  hub_.start();
  if (loopback_audio) AudioServer::start(tree(), {.output = AudioOutputKind::Loopback, .mix_rate = 48000});
  if (start_singletons) {
    write_link_settings(hub_.ws_url());
    install(desktop_room);
  }
}

// The body runs before any member is destroyed, so the hub stops while the tree still stands.
LinkFixture::~LinkFixture() { hub_.stop(); }

void LinkFixture::write_link_settings(const std::string& hub_url, const std::string& room) {
  Settings s;
  EXPECT_EQ(s.set("link", "hub_url", hub_url), Error::Ok);
  // An empty room leaves the key out of the file instead of writing an empty value.
  if (!room.empty()) {
    EXPECT_EQ(s.set("link", "room", room), Error::Ok);
  }
  // The user directory may not exist yet, and the save below needs it.
  EXPECT_EQ(fs::make_dirs(temp_.user_dir()), Error::Ok);
  EXPECT_EQ(s.save(fs::join(temp_.user_dir(), "orvane-reality.cfg")), Error::Ok);
}

void LinkFixture::install(bool desktop_room) {
  shell::install_singletons(tree());
  link_ = tree().singleton<shell::Link>();
  // The room singleton is dereferenced here, so this has to follow `install_singletons`. No frame
  // is stepped in between.
  if (desktop_room) shell::DesktopRig::build_room(*tree().singleton<shell::Room>());
}

bool LinkFixture::spin_until(const std::function<bool()>& done, std::chrono::milliseconds cap) {
  return poll_until(done, [&] { tree().step(0); }, cap);
}

void LinkFixture::welcome_on_hello(const std::string& session, Record caps) {
  // The handler outlives this call, so it holds its own copies of the session and the caps. It
  // answers each hello, a repeated one too; other frames and text that does not parse get no
  // answer.
  hub_.set_frame_handler([session, caps](const std::string& text) -> std::vector<std::string> {
    auto f = rec::parse(text);
    if (f && rec::get_string(*f, "t") == "hello") {
      return {rec::dump(Record{{"t", "welcome"}, {"v", 0}, {"session", session}, {"caps", caps}})};
    }
    return {};
  });
}

bool LinkFixture::wait_connected() {
  // A non-empty session is the sign of a welcome, so a test that welcomes with an empty session
  // name would wait here until the cap and get false.
  return spin_until([&] { return !link_->session().empty(); });
}

std::vector<Record> LinkFixture::frames_of(const std::string& t) const {
  std::vector<Record> out;
  for (const auto& text : hub_.received_frames()) {
    auto f = rec::parse(text);
    if (f && rec::get_string(*f, "t") == t) out.push_back(*f);
  }
  return out;
}

// Returns the inner "e" records without their envelope: {"t":"event","e":{"ev":"x"}} comes back as
// {"ev":"x"}.
std::vector<Record> LinkFixture::events_of(const std::string& ev) const {
  std::vector<Record> out;
  for (const auto& f : frames_of("event"))
    if (rec::get_string(f["e"], "ev") == ev) out.push_back(f["e"]);
  return out;
}

std::int64_t LinkFixture::send_ops(Record ops) {
  const std::int64_t seq = next_seq_++;
  hub_.send_to_all(rec::dump(Record{{"t", "ops"}, {"seq", seq}, {"ops", std::move(ops)}}));
  return seq;
}

// Searches everything the hub has received so far, so an ack can be asked for late or repeatedly.
// The first one with this seq wins.
Record LinkFixture::ack_of(std::int64_t seq) const {
  for (const auto& a : frames_of("ack"))
    if (a["seq"] == seq) return a;
  return Record();
}

Record LinkFixture::run_ops(Record ops, double frame_ms, std::chrono::milliseconds cap) {
  const std::int64_t seq = send_ops(std::move(ops));
  Record ack;
  // The condition also stores the ack it finds, which is why `ack` is still null after the loop
  // only on a timeout. Each turn moves the tree's clock by `frame_ms`: ten turns at 16 pass 160 ms
  // of tree time.
  poll_until([&] { return !(ack = ack_of(seq)).is_null(); }, [&] { tree().step(frame_ms); }, cap);
  return ack.is_null() ? Record() : ack["results"];
}

namespace {

// Logs its label and answers at once, without opening anything. `calls_` refers to the `showcases`
// list of the ScriptedWork that made it, so that object must live for as long as the stage can be
// run.
class ScriptedStage : public shell::ShowcaseStage {
 public:
  ScriptedStage(std::string name, std::string label, std::string unavailable, bool offered,
                std::vector<std::string>& calls)
      : name_(std::move(name)), label_(std::move(label)), unavailable_(std::move(unavailable)), offered_(offered),
        calls_(calls) {}
  std::string op_name() const override { return name_; }
  bool offered() const override { return offered_; }
  std::string unavailable_text() const override { return unavailable_; }
  Record run(const Record& op) override {
    calls_.push_back(label_);
    return Record{{"ok", true}, {"msg", label_ + ":" + rec::get_string(op, "op")}};
  }
  void close() override {}
  bool is_open() const override { return false; }

 private:
  std::string name_, label_, unavailable_;
  bool offered_;
  std::vector<std::string>& calls_;
};

}  // namespace

ScriptedWork::ScriptedWork(SceneTree& tree) : tree_(tree) {
  shell::StageRegistry* stages = shell::StageRegistry::of(&tree);
  if (!stages) return;
  using namespace shell::stage_name;
  for (const auto& [name, label] : {std::pair{WALL, "wall"}, {SITES, "sites"}, {MATRIX, "matrix"}, {SPLAT, "splat"}}) {
    // The text of the stage already registered is read before the scripted one is added under the
    // same name. Without such a stage it is empty.
    const shell::ShowcaseStage* real = stages->find(name);
    const std::string unavailable = real ? real->unavailable_text() : "";
    stages->add(std::make_unique<ScriptedStage>(name, label, unavailable, std::string(name) != SPLAT, showcases));
  }
}

Task<Record> ScriptedWork::apply_op(shell::OpRead read, std::int64_t deadline) {
  // Copied out before `read` is moved into the log, because the rest of the coroutine still needs
  // the op.
  const Record op = read.sent;
  reads.push_back(std::move(read));
  applied.push_back({op, deadline, tree_.now_ms()});
  if (on_op) on_op(op);
  const std::string id = rec::get_string(op, "id");
  // The op is logged and `on_op` has run before this wait, so a test sees a gated op in `applied`
  // while its answer is still pending. An op named "fail" is answered with ok false, after the
  // same wait.
  if (std::find(gated_ids.begin(), gated_ids.end(), id) != gated_ids.end()) co_await gate;
  co_return Record{{"ok", rec::get_string(op, "op") != "fail"}, {"msg", "did " + rec::get_string(op, "op") + " " + id}};
}

Task<bool> ScriptedWork::load_scene(Record, Record) {
  if (gate_scene) co_await gate;
  // Counted after the gate, so the number shows finished loads, not started ones.
  ++scenes_loaded;
  co_return true;
}

WebPanelStandIn* ConnectedShell::use_headset_web_view() {
  f.tree().os().set_feature("android", true);
  auto plugin = std::make_unique<WebPanelStandIn>();
  // Ownership moves to the platform services below, so the pointer is taken first. It is valid
  // only while they keep the panel.
  WebPanelStandIn* web_view = plugin.get();
  PlatformServices::of(f.tree()).set_web_panel(std::move(plugin));
  Viewport::of(f.tree().root())->set_use_xr(true);
  if (!run_headset_session(f.tree())) {
    // A function that returns a value cannot use the fatal ASSERT macros, so the failure is
    // recorded here and the caller has to check for null.
    ADD_FAILURE() << "the simulated runtime did not start";
    return nullptr;
  }
  return web_view;
}

}  // namespace orv::test
