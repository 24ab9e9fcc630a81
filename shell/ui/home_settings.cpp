// The Display, Input and Tools tabs: the wearer's settings, which belong to
// their owners (the readout, the companion, the pointer), except the hand
// and arm occlusion, which the sheet keeps in the shared settings file.
#include <cmath>
#include <cstdio>

#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/xr/xr_interface.h"
#include "shell/companion/companion.h"
#include "shell/core/rehearsal_host.h"
#include "shell/core/scene_view.h"
#include "shell/input/pointer.h"
#include "shell/room/room.h"
#include "shell/ui/home_sheet.h"
#include "shell/xr/forearm_depth.h"
#include "shell/xr/hand_occlusion.h"

namespace orv::shell {

using namespace home;

namespace {

constexpr const char* kDisplayFailed = "Could not save Display setting";
constexpr const char* kInputFailed = "Could not save input setting";

ButtonPlan toggle(const std::string& key, const std::string& label, bool on) {
  return SheetPage::control(key, label, ButtonStyle::Switch, on);
}

}  // namespace

// ---- Start-time reads --------------------------------------------------------------------

void HomeSheet::read_settings() {
  read_build_line();
  read_display_settings();
  SceneTree& t = *tree();
  Settings local;
  // The packaged file is read first and the user's file second, so the user's address wins. Each
  // read passes the current value as its default, so a missing file or key keeps what was there.
  if (local.load(t.paths().package("config/local.cfg")) == Error::Ok)
    terminal_url_ = local.get_string("link", "grovik_url", terminal_url_);
  Settings user;
  if (user.load(t.paths().user(SETTINGS)) == Error::Ok && user.has_key("link", "grovik_url"))
    terminal_url_ = user.get_string("link", "grovik_url", terminal_url_);
}

void HomeSheet::read_build_line() {
  Settings s;
  // Without a build file the line is "Build dev". With one, number 42 and commit abc give "Build
  // 42 · abc", and an empty number gives "Build abc".
  if (s.load(tree()->paths().package("config/build.cfg")) != Error::Ok) {
    build_line_ = "Build dev";
    return;
  }
  const std::string commit = s.get_string("build", "commit", "");
  const std::string number = s.get_string("build", "number", "");
  build_line_ = number.empty() ? "Build " + commit : "Build " + number + " \u00b7 " + commit;
}

void HomeSheet::read_display_settings() {
  Settings s;
  // If the file cannot be loaded, or a key is absent, the members keep the values they already
  // have.
  if (s.load(tree()->paths().user(SETTINGS)) != Error::Ok) return;
  // A stored value counts as on only when it is the boolean true.
  if (s.has_key("display", "hand_occlusion")) hand_occlusion_on_ = s.get("display", "hand_occlusion") == Record(true);
  if (s.has_key("display", "arm_occlusion")) arm_occlusion_on_ = s.get("display", "arm_occlusion") == Record(true);
}

std::string HomeSheet::refresh_label() const {
  const XRInterface* xr = xr_.get();
  // An interface that is missing or not initialized counts as 0 Hz, which shares the unavailable
  // text with negative and non-finite rates. A rate of 89.98 is shown as "90 Hz".
  const float hz = xr && xr->is_initialized() ? xr->display_refresh_rate() : 0.0f;
  if (!std::isfinite(hz) || hz <= 0.0f) return "Display Hz unavailable";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f Hz", double(hz));
  return text;
}

// Records only what the open tab shows, so a change behind another tab does not alter the result.
// A new control on one of these pages needs its value added here as well. The build line is left
// out because it is read from a file with the settings and not from live state.
void HomeSheet::settings_values(Record& values) const {
  const Companion* comp = companion();
  const Pointer* p = pointer();
  const PerfReadout* perf = perf_.get();
  if (tab_ == Tab::Display) {
    values.push_back(hand_occlusion_on_);
    values.push_back(arm_occlusion_on_);
    values.push_back(comp && comp->enabled());
    values.push_back(comp ? comp->avatar_name() : "");
    values.push_back(comp && comp->pipsel_available());
    values.push_back(comp ? comp->status_text() : "");
    // The readout's values go in as one nested array, and are left out altogether when there is no
    // readout.
    if (perf) values.push_back(Record::array({perf->sharpness(), perf->show_fps()}));
  } else if (tab_ == Tab::Input && p) {
    values.push_back(int(p->preference()));
    values.push_back(p->menu_hand_choice());
    values.push_back(p->gestures().hints);
    values.push_back(p->gestures().rays);
    // The condition matches the one in list_input, so the cue setting is recorded just when its
    // switch is listed.
    if (const RehearsalHost* r = RehearsalHost::of(tree()); r && tree()->os().has_feature("pcvr_ad"))
      values.push_back(r->ad_cue_buttons());
  } else if (tab_ == Tab::Tools) {
    values.push_back(room_label());
    values.push_back(refresh_label());
    if (perf) values.push_back(Record::array({perf->capturing(), perf->enabled(), perf->tools_readout_text()}));
  }
}

// ---- Pages -----------------------------------------------------------------------------------

void HomeSheet::list_display(SheetPage& page) const {
  // With a readout and the avatar choice, the segments take 73 units each and the pairs 53: the
  // cursor goes from 66 to 139, 192, 245 and 318, and the closing caption is centred at 328.
  // Another row would not fit above it without moving something.
  const bool advert = tree()->os().has_feature("pcvr_ad");
  const Companion* comp = companion();
  const bool companion_on = comp && comp->enabled();
  if (const PerfReadout* perf = perf_.get()) {
    // Labels are matched to the values "0" to "3" by position, and the position is the number that
    // set_sharpness receives. Reordering one list without the other would make a button set a
    // different level from the one it names.
    const std::vector<std::string> labels =
        advert ? std::vector<std::string>{"High\n2880", "Fine\n2688", "Fast\n2160", "Base\n2520"}
               : std::vector<std::string>{"High\n1.3\u00d7", "Balanced\n1.2\u00d7", "Fast\n1.1\u00d7", "Native\n1.0\u00d7"};
    page.segments(advert ? "Eye width limit" : "Sharpness", "sharpness", {"0", "1", "2", "3"}, labels,
                  std::to_string(perf->sharpness()));
    page.pair(toggle("show_fps", "Show Wrist FPS", perf->show_fps()),
              toggle("arm_occlusion", "Arm Occlusion", arm_occlusion_on_));
    // On this device feature the page ends here, with hand passthrough on a full row in place of
    // the pair shared with the companion.
    if (advert) {
      page.row("hand_occlusion", "Hand Passthrough", ButtonStyle::Switch, hand_occlusion_on_);
      return;
    }
    page.pair(toggle("hand_occlusion", "Hand Passthrough", hand_occlusion_on_),
              toggle("companion", "Companion Voice", companion_on));
  } else {
    // Without a readout there is nothing to own sharpness or the wrist FPS, so only the two
    // occlusion switches make up the pair.
    page.pair(toggle("hand_occlusion", "Hand Passthrough", hand_occlusion_on_),
              toggle("arm_occlusion", "Arm Occlusion", arm_occlusion_on_));
    if (advert) return;
    page.row("companion", "Companion Voice", ButtonStyle::Switch, companion_on);
  }
  if (comp && comp->pipsel_available())
    page.segments("Companion Avatar", "avatar", {"Pipsel", "Tavelle"}, {"Pipsel", "Tavelle"}, comp->avatar_name());
  const Room* r = room();
  // A locked room shows the companion's own status. Without a lock the caption appears only if the
  // companion is on, to explain why it is not working.
  if (r && r->locked())
    page.caption(comp ? comp->status_text() : "");
  else if (companion_on)
    page.caption("Companion needs a tracked room");
}

void HomeSheet::list_input(SheetPage& page) const {
  const Pointer* p = pointer();
  if (!p) return;
  // Any preference other than Hands is shown as "gaze", so one of the two segments is selected in
  // each case.
  page.segments("Aim Mode", "mode", {"gaze", "hands"}, {"Eye", "Hand"},
                p->preference() == PointerMode::Hands ? "hands" : "gaze");
  page.segments("Menu Hand", "menu_hand", {"left", "right", "both"}, {"Left", "Right", "Both"}, p->menu_hand_choice());
  // Values and labels differ here: the "Auto" button carries the key "hints:Learning", and the
  // value after the colon is what gets stored.
  page.segments("Gesture Hints", "hints", {"Learning", "Always", "Off"}, {"Auto", "On", "Off"}, p->gestures().hints);
  const RehearsalHost* r = RehearsalHost::of(tree());
  if (r && tree()->os().has_feature("pcvr_ad")) {
    page.pair(toggle("rays", "Hand Rays", p->gestures().rays), toggle("ad_cues", "Cue buttons", r->ad_cue_buttons()));
    return;
  }
  page.row("rays", "Hand Rays", ButtonStyle::Switch, p->gestures().rays);
}

void HomeSheet::list_tools(SheetPage& page) const {
  // The key is matched with its capital letter, here as in act_settings and action_blocked.
  page.row("Grovik", "Open Grovik Terminal", ButtonStyle::Primary);
  if (const PerfReadout* perf = perf_.get()) {
    page.pair(toggle("capture", "Perf Capture", perf->capturing()), toggle("perf", "Perf Readout", perf->enabled()));
    page.caption(perf->tools_readout_text());
  }
  page.caption("Build Info");
  page.caption(build_line_ + "  \u00b7  " + refresh_label() + "  \u00b7  Room " + room_label());
}

// ---- Actions ---------------------------------------------------------------------------------

bool HomeSheet::act_settings(const std::string& key) {
  // Returns true when the key was handled, false when it is unknown or when its owner is missing
  // for the cue buttons and the capture. Most branches fall through to the rebuild at the end,
  // which redraws the controls from the owners' values even after a failed save.
  PerfReadout* perf = perf_.get();
  Companion* comp = companion();
  auto saved = [this](bool ok, const char* failure) {
    if (!ok) toast(failure);
  };
  if (key.starts_with("sharpness:")) {
    // Skips the 10 characters of "sharpness:", so "sharpness:2" leaves "2" and passes the number
    // 2. A missing readout or a longer remainder counts as a failed save and shows the toast.
    const std::string n = key.substr(10);
    saved(perf && n.size() == 1 && perf->set_sharpness(n[0] - '0') == Error::Ok, kDisplayFailed);
  } else if (key == "show_fps") {
    saved(perf && perf->set_show_fps(!perf->show_fps()) == Error::Ok, kDisplayFailed);
  } else if (key == "arm_occlusion" || key == "hand_occlusion") {
    const bool hand = key == "hand_occlusion";
    const bool next = !(hand ? hand_occlusion_on_ : arm_occlusion_on_);
    // The file is written before the member changes, so after a failure the switch keeps its old
    // position and the occlusion nodes are left alone.
    if (save_occlusion(key, next) != Error::Ok) {
      toast(kDisplayFailed);
    } else if (hand) {
      hand_occlusion_on_ = next;
      apply_hand_occlusion();
      // The arms follow after the hand, because which node draws them depends on what the hand
      // node reports.
      sync_arm_occlusion();
    } else {
      arm_occlusion_on_ = next;
      sync_arm_occlusion();
    }
  } else if (key == "companion") {
    (void)toggle_companion();
  } else if (key.starts_with("avatar:")) {
    saved(comp && comp->set_avatar(key.substr(7)) == Error::Ok, kDisplayFailed);
  } else if (key.starts_with("mode:") || key.starts_with("menu_hand:") || key.starts_with("hints:") || key == "rays") {
    // input_setting does its own rebuild or toast, so returning here avoids drawing the page
    // twice.
    input_setting(key);
    return true;
  } else if (key == "ad_cues") {
    RehearsalHost* r = RehearsalHost::of(tree());
    if (!r) return false;
    r->set_ad_cue_buttons(!r->ad_cue_buttons());
  } else if (key == "Grovik") {
    // The sheet is dismissed only if the window opened; otherwise it stays up.
    if (open_window("Grovik")) dismiss();
    return true;
  } else if (key == "capture") {
    if (!perf) return false;
    const Record result = perf->toggle_capture();
    if (!rec::get_bool(result, "ok", false)) toast(rec::get_string(result, "msg"));
  } else if (key == "perf") {
    if (perf) perf->toggle_readout();
  } else {
    return false;
  }
  rebuild();
  return true;
}

void HomeSheet::input_setting(const std::string& key) {
  Pointer* p = pointer();
  if (!p) return;
  Error e = Error::Ok;
  if (key == "rays") {
    // Rays is a switch without a value in its key, so the new state is the opposite of the
    // pointer's current one.
    e = p->set_gesture_setting("rays", !p->gestures().rays);
  } else {
    // Splits at the first colon: "menu_hand:left" becomes the setting "menu_hand" with the value
    // "left".
    const std::size_t colon = key.find(':');
    e = p->set_gesture_setting(key.substr(0, colon), key.substr(colon + 1));
  }
  if (e != Error::Ok) {
    toast(kInputFailed);
    return;
  }
  rebuild();
}

// ---- Occlusion ------------------------------------------------------------------------------------

Error HomeSheet::save_occlusion(const std::string& key, bool value) {
  const std::string path = tree()->paths().user(SETTINGS);
  Settings s;
  // The whole file is loaded before one key is changed, so that settings kept there by others
  // survive the save. A file that does not exist yet is fine and gets created; any other load
  // error stops here, before the existing file could be overwritten.
  if (Error e = s.load(path); e != Error::Ok && e != Error::FileNotFound) return e;
  if (Error e = s.set("display", key, value); e != Error::Ok) return e;
  return s.save(path);
}

void HomeSheet::set_hand_occlusion(Node* node) {
  // The old node's signal is dropped first, so a replaced node can no longer trigger a sync.
  backend_.disconnect();
  hand_node_ = Ref<Node>(node);
  if (auto* hand = dynamic_cast<HandOcclusion*>(node)) {
    apply_hand_occlusion();
    // A change of backend may change whether the hand node covers the arms itself, so the forearm
    // node has to be decided again.
    backend_ = hand->backend_changed.connect(this, [this](const std::string&) { sync_arm_occlusion(); });
  }
  // Runs for a null or unrelated node too, since losing the hand node can hand the arms back to
  // the forearm node.
  sync_arm_occlusion();
}

void HomeSheet::set_forearm_depth(Node* node) {
  forearm_node_ = Ref<Node>(node);
  sync_arm_occlusion();
}

void HomeSheet::apply_hand_occlusion() {
  // Does nothing when no hand node is set. set_hand_occlusion calls this again, so the setting
  // reaches a node that arrives later.
  if (auto* hand = dynamic_cast<HandOcclusion*>(hand_node_.get())) hand->set_enabled(hand_occlusion_on_);
}

void HomeSheet::sync_arm_occlusion() {
  // Keeps the arms from being handled twice. The hand node always gets the setting, while the
  // forearm node is on only if the hand node does not use integrated arms: setting on with
  // integrated arms gives forearm off, and setting on without a hand node gives forearm on. The
  // setting is passed to the hand node before it is asked about its arms.
  auto* hand = dynamic_cast<HandOcclusion*>(hand_node_.get());
  if (hand) hand->set_arms_enabled(arm_occlusion_on_);
  if (auto* arms = dynamic_cast<ForearmDepth*>(forearm_node_.get()))
    arms->set_enabled(arm_occlusion_on_ && !(hand && hand->uses_integrated_arms()));
}

}  // namespace orv::shell
