#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/base64.h"
#include "engine/core/file_io.h"
#include "engine/scene/text_label.h"
#include "scripts/companion_avatar/companion_avatar_model.h"
#include "shell/companion/companion.h"
#include "shell/companion/companion_actor.h"
#include "shell/companion/reply_player.h"
#include "shell/widgets/status_pill.h"
#include "tests/shell/companion/pcm.h"
#include "tests/shell/voice/voice_rig.h"

namespace orv::test {

// A package folder that is the build's own but for its avatars: the other
// folders are linked in, and the avatar files are written as asked (an
// empty text leaves that avatar out).
struct AvatarPackage {
  static constexpr const char* kBroken = "not an avatar";

  AvatarPackage(const std::string& tavelle, const std::string& pipsel) {
    dir = fs::make_temp_dir("orvane-companion-package");
    const std::string real = SceneTree(std::make_unique<ManualClock>()).paths().package_dir();
    for (const char* entry : {"config", "fonts", "shaders", "xr"}) link_in(real, entry);
    EXPECT_EQ(fs::make_dirs(fs::join(dir, "assets")), Error::Ok);
    link_in(real, "assets/globe");
    write(shell::Companion::TAVELLE, tavelle);
    write(shell::Companion::PIPSEL, pipsel);
  }
  ~AvatarPackage() { (void)fs::remove_all(dir); }

  void write(const std::string& path, const std::string& bytes) {
    if (bytes.empty()) return;
    const std::string full = fs::join(dir, path);
    EXPECT_EQ(fs::make_dirs(fs::parent_dir(full)), Error::Ok);
    EXPECT_EQ(fs::write_file(full, bytes), Error::Ok);
  }
  void link_in(const std::string& real, const std::string& entry) {
    std::error_code ec;
    std::filesystem::create_symlink(fs::join(real, entry), fs::join(dir, entry), ec);
    EXPECT_FALSE(ec) << entry << ": " << ec.message();
  }

  std::string dir;
};

// The shell with the companion switched on, connected to a test hub whose
// scene replay has finished, on a manual clock with the null output (so
// reply audio is heard as the clock runs). By default the hub's voice is
// ready and the standing avatar stands on the desktop room's floor.
class CompanionRig {
 public:
  struct Options {
    Record voice = Record{{"companion", true}};
    std::string package_dir;
    double latency = 0.0;
    bool ready = true;
  };

  CompanionRig() : CompanionRig(Options()) {}
  explicit CompanionRig(const Options& o) : v(voice_options(o)) {
    companion = v.tree().singleton<shell::Companion>();
    v.link().companion_message.connect([this](const Record&) { ++received; });
    if (!o.ready) return;
    hub_says({{"state", "ready"}});
    EXPECT_TRUE(wait_placed()) << "the avatar was never placed";
  }

  static VoiceRig::Options voice_options(const Options& o) {
    VoiceRig::Options v;
    v.voice_settings = o.voice;
    v.package_dir = o.package_dir;
    v.latency = o.latency;
    return v;
  }

  // ---- The hub ---------------------------------------------------------------------
  // Sends a companion message and returns once the shell has taken it.
  void hub_says(Record m) {
    m["t"] = "companion";
    const int want = received + 1;
    v.hub().send_to_all(rec::dump(m));
    EXPECT_TRUE(v.spin_until([&] { return received >= want; })) << rec::dump(m);
  }
  // A reply packet of `count` samples of a tone at `amplitude`.
  Record reply_pcm(const std::string& turn, std::int64_t reply, std::int64_t seq, int count = 2400,
                   double amplitude = 0.25) const {
    return Record{{"turn", turn},
                  {"reply", reply},
                  {"seq", seq},
                  {"pcm", base64::encode(pcm_of(sine(220.0, amplitude, count)))}};
  }
  // The companion events the hub has heard, of `ev` ("companion_turn", ...)
  // and, when given, of that phase.
  std::vector<Record> heard(const std::string& ev, const std::string& phase = "") const {
    std::vector<Record> out;
    for (const Record& e : v.f.events_of(ev))
      if (phase.empty() || e.value("phase", "") == phase) out.push_back(e);
    return out;
  }
  // Waits (real time) until the hub has heard `n` of them.
  bool hears(std::size_t n, const std::string& ev, const std::string& phase = "") {
    return v.spin_until([&] { return heard(ev, phase).size() >= n; });
  }

  // Returns once the hub has heard everything the shell sent before: the
  // answer to a snapshot comes behind it on the same connection.
  void sync() {
    const Record results = v.f.run_ops(Record::array({Record{{"op", "snapshot"}}}));
    EXPECT_FALSE(results.is_null()) << "no answer to the snapshot";
  }

  // Frames of the manual clock until `done` holds, with a real-time cap: for
  // what waits on both the clock and real work (the avatar loads on a real
  // thread and the hovering one asks for it on physics frames; the link
  // reconnects after a delay).
  bool run_until(const std::function<bool()>& done) {
    return poll_until(done, [&] { v.frames(1); }, std::chrono::seconds(10));
  }

  // ---- The wearer ----------------------------------------------------------------------
  bool wait_placed() {
    return v.spin_until([&] { return actor() && actor()->is_visible(); });
  }
  static Record aim() {
    return Record{{"target", nullptr}, {"ray", Record{{"o", Record::array({0, 1.6, 0})}, {"d", Record::array({0, 0, -1})}}}};
  }
  // Opens and closes a turn as the voice service does, without the microphone.
  std::string talk() {
    EXPECT_TRUE(companion->start_turn(aim()));
    const std::string turn = companion->turn();
    companion->end_turn();
    return turn;
  }
  // The toast shown, else the latest waiting behind the voice globe ("" for none).
  std::string toast() const {
    if (TextLabel* t = v.scene->current_toast()) return t->text();
    const auto& held = v.scene->held_toasts();
    return held.empty() ? "" : held.back().text;
  }

  shell::CompanionActor* actor() const { return companion->actor(); }
  shell::ReplyPlayer* player() const { return actor() ? actor()->playback() : nullptr; }
  std::string settings_path() const { return fs::join(v.f.user_dir(), "orvane-reality.cfg"); }

  VoiceRig v;
  shell::Companion* companion = nullptr;
  int received = 0;
};

}  // namespace orv::test
