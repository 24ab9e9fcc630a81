// The companion's start, settings, switching, avatar choice and loading,
// the link's and the room's signals, and the mode event.

#include "shell/companion/companion.h"

#include <filesystem>

#include "engine/assets/model_loader.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "shell/companion/companion_actor.h"
#include "shell/companion/reply_player.h"
#include "shell/core/link.h"
#include "shell/core/scene_view.h"
#include "shell/core/voice_view.h"
#include "shell/room/room.h"

namespace orv::shell {

namespace {
// Indexed by the numeric value of `Companion::Mode`, so the names must stay in the enum's order:
// `Mode::Reconnecting` is 3 and gives "reconnecting".
constexpr const char* kModeNames[] = {"pending", "ready", "error", "reconnecting", "off"};
constexpr const char* kSection = "voice";
}  // namespace

const char* companion_mode_name(Companion::Mode mode) { return kModeNames[int(mode)]; }

Companion::Companion() : Node("Companion") {}
Companion::~Companion() = default;

// ---- Neighbours -------------------------------------------------------------------------

Link* Companion::link() const { return tree() ? tree()->singleton<Link>() : nullptr; }
Room* Companion::room() const { return tree() ? tree()->singleton<Room>() : nullptr; }
VoiceView* Companion::voice() const { return VoiceView::of(tree()); }
CompanionActor* Companion::actor() const { return actor_.get(); }

void Companion::voice_mode_changed() const {
  if (VoiceView* v = voice()) v->companion_mode_changed();
}

void Companion::toast(const std::string& text, double seconds) const {
  if (SceneView* scene = SceneView::of(tree())) scene->toast(text, seconds);
}

// ---- Start -----------------------------------------------------------------------------------

void Companion::_ready() {
  // Availability is settled before read_settings(), because choose_avatar() consults it. The
  // error_code overload makes a missing or unreadable path count as false instead of throwing.
  const std::string pipsel = tree()->paths().package(PIPSEL);
  std::error_code ec;
  pipsel_available_ = std::filesystem::is_regular_file(pipsel, ec);
  read_settings();
  if (Link* l = link()) {
    l->connected.connect(this, [this](const std::string&, const std::string&) { on_connected(); });
    l->disconnected.connect(this, [this] { on_disconnected(); });
    l->companion_message.connect(this, [this](const Record& m) { receive(m); });
  }
  if (Room* r = room()) {
    r->state_changed.connect(this, [this](RoomState) { on_room_state(); });
    r->floor_changed.connect(this, [this] { on_floor_changed(); });
  }
  // No avatar load starts here, even when the setting is on: on_connected() or the first
  // loaded_avatar() call asks for it.
  update_processing();
}

void Companion::read_settings() {
  Settings s;
  const std::string path = tree()->paths().user(SETTINGS);
  // A missing file is the normal first run and passes silently, leaving the defaults below: off,
  // with "Pipsel" preferred.
  const Error e = s.load(path);
  if (e != Error::Ok && e != Error::FileNotFound)
    log::warn("companion: %s could not be read (%s); the companion starts off", log::escape(path).c_str(),
              error_name(e));
  // Only the boolean true switches it on.
  const Record on = s.get(kSection, "companion");
  // The type is checked before the value is read, so a stored 1 or "true" leaves the companion
  // off.
  enabled_ = on.is_boolean() && on.get<bool>();
  choose_avatar(s.get_string(kSection, "companion_avatar", "Pipsel"));
}

// The whole file is loaded and saved again with the one key changed. A file
// that exists but does not parse is never replaced: it holds the other
// sections' settings too.
Error Companion::store(const char* key, const Record& value) {
  Settings s;
  const std::string path = tree()->paths().user(SETTINGS);
  Error e = s.load(path);
  if (e != Error::Ok && e != Error::FileNotFound) {
    log::warn("companion setting not saved: %s could not be read (%s)", log::escape(path).c_str(), error_name(e));
    return e;
  }
  // A value that cannot be set returns before anything is written to disk.
  if ((e = s.set(kSection, key, value)) != Error::Ok) return e;
  tree()->paths().ensure_user_dir();
  return s.save(path);
}

// Depends on both `enabled_` and, through needs_floor(), the avatar's name, so it has to run again
// after a change to either. With Tavelle, frames run but physics frames do not; with Pipsel both
// run.
void Companion::update_processing() {
  set_process(enabled_);
  set_physics_process(enabled_ && !needs_floor());
}

// ---- Switching ---------------------------------------------------------------------------------

Error Companion::set_enabled(bool on) {
  if (on == enabled_) return Error::Ok;
  // The choice is stored before any state changes, so a failed write leaves the companion running
  // exactly as it was.
  if (const Error e = store("companion", on); e != Error::Ok) return e;
  voice_mode_changed();
  cancel_reply();
  enabled_ = on;
  mode_ = on ? Mode::Pending : Mode::Off;
  // send_mode() reports `enabled_`, so it has to come after the assignment above.
  send_mode();
  if (on) {
    // Must precede start_load(), which returns at once while `avatar_failed_` is set.
    allow_retry();
    start_load();
  } else {
    remove_actor();
  }
  probe_at_ = 0;
  update_processing();
  return Error::Ok;
}

Error Companion::set_avatar(const std::string& next) {
  // Refused before the settings file is touched. Once Pipsel has failed to load,
  // `pipsel_available_` is false and choosing it is refused here too.
  if (next != "Tavelle" && !(next == "Pipsel" && pipsel_available_)) return Error::Unavailable;
  const Error e = store("companion_avatar", next);
  // Choosing the avatar already in use only writes the setting; its placement and its load are
  // left alone.
  if (e == Error::Ok && next != avatar_name_) {
    invalidate_placement();
    choose_avatar(next);
    probe_at_ = 0;
    allow_retry();
    if (enabled_) start_load();
    update_processing();
  }
  return e;
}

// Any preference other than "Tavelle" means Pipsel while that is available, so an unknown name in
// the settings file still gives a usable avatar. Name and path are set together because the name
// drives needs_floor() while the path is the key into `models_`.
void Companion::choose_avatar(const std::string& preference) {
  const bool pipsel = pipsel_available_ && preference != "Tavelle";
  avatar_name_ = pipsel ? "Pipsel" : "Tavelle";
  avatar_path_ = pipsel ? PIPSEL : TAVELLE;
}

// The order of the checks decides which line wins: the voice connection comes before the avatar,
// and a visible avatar comes before a recorded load failure.
std::string Companion::status_text() const {
  if (!enabled_) return "";
  if (mode_ == Mode::Pending || mode_ == Mode::Reconnecting) return "Connecting voice\u2026";
  if (mode_ != Mode::Ready) return "Companion voice unavailable";
  if (actor_ && actor_->is_visible()) return "Companion ready";
  if (avatar_failed_) return AVATAR_UNAVAILABLE;
  return avatar_name_ == "Tavelle" ? "Finding a clear floor\u2026" : "Finding space to hover\u2026";
}

// An empty string means that nothing stands in the way of talking. Beyond a ready voice, this asks
// for a fresh surface frame and an avatar that is visible now, so losing tracking blocks talk even
// though the actor still exists.
std::string Companion::talk_blocked() const {
  if (mode_ == Mode::Pending || mode_ == Mode::Reconnecting) return "Connecting voice\u2026";
  if (mode_ != Mode::Ready) return "Companion voice unavailable. Toggle off to use Talk.";
  RoomView* r = RoomView::of(tree());
  if (!r || !r->surface_frame_fresh() || !actor_ || !actor_->is_visible())
    return avatar_name_ == "Tavelle" ? "Companion needs a clear, tracked floor" : "Companion needs clear, tracked space";
  return "";
}

// ---- Loading the avatar --------------------------------------------------------------------------

void Companion::start_load() {
  // An entry in `models_` means the avatar is loaded or, when null, that its request was accepted
  // and is still running. Either way a second request is skipped, which makes this cheap to call
  // repeatedly.
  if (avatar_failed_ || models_.count(avatar_path_)) return;
  // A refused request records nothing, so the next attempt asks again.
  if (ModelLoader::of(*tree()).request(tree()->paths().package(avatar_path_))) models_[avatar_path_] = nullptr;
}

// Meant to be polled: it returns null until the load has finished, and each call moves things
// along by requesting, collecting the result or handling a failure. After Pipsel fails, this call
// returns null and the next one requests Tavelle through start_load().
std::shared_ptr<const ModelAsset> Companion::loaded_avatar() {
  if (!enabled_) return nullptr;
  start_load();
  if (auto it = models_.find(avatar_path_); it != models_.end() && it->second) return it->second;
  ModelLoader& loader = ModelLoader::of(*tree());
  // Kept in a local because avatar_load_failed() can switch `avatar_path_` to the fallback, while
  // collect() below must still name the model that failed.
  const std::string full = tree()->paths().package(avatar_path_);
  switch (loader.status(full)) {
    case ModelLoader::Status::Loaded:
      // The asset replaces the null marker, so later calls return from the lookup above without
      // asking the loader.
      return models_[avatar_path_] = loader.take(full);
    case ModelLoader::Status::Failed:
      avatar_load_failed(loader.error(full));
      loader.collect(full);
      break;
    case ModelLoader::Status::Loading:
    case ModelLoader::Status::None:
      break;
  }
  // The floor probe repeats every frame while a load runs.
  probe_at_ = 0;
  return nullptr;
}

void Companion::avatar_load_failed(const std::string& why) {
  log::warn("companion: the avatar %s did not load: %s", avatar_path_.c_str(), log::escape(why).c_str());
  // Without this the null marker would remain, and start_load() would take the failed load for one
  // still running, even after allow_retry().
  models_.erase(avatar_path_);
  if (avatar_path_ == PIPSEL) {
    // The hovering avatar is gone for this run; the setting stays.
    pipsel_available_ = false;
    choose_avatar("Tavelle");
    // The fallback stands on a floor instead of hovering, so the physics frames are switched off.
    update_processing();
    return;
  }
  // Nothing to fall back to: the wearer is told, and the floor probe rests
  // until the companion is switched on again or another avatar is chosen.
  avatar_failed_ = true;
  toast(AVATAR_UNAVAILABLE, 4.0);
}

void Companion::allow_retry() { avatar_failed_ = false; }

// ---- Signals ---------------------------------------------------------------------------------------

void Companion::on_connected() {
  if (enabled_) start_load();
  // The records of cancelled turns and retired replies are keyed by turn ids, which name the
  // connection, so they mean nothing on a new one.
  serial_ = 0;
  cancelled_.clear();
  retired_replies_.clear();
  RoomView* r = RoomView::of(tree());
  // When the room is not locked yet, the mode is sent later by on_room_state().
  if (enabled_ && r && r->locked()) send_mode();
}

void Companion::on_disconnected() {
  mode_ = Mode::Pending;
  cancel_reply();
}

// A placement is only kept while the room is locked. Each state change that finds it locked sends
// the mode again, so the hub may receive the same value more than once.
void Companion::on_room_state() {
  RoomView* r = RoomView::of(tree());
  if (!r || !r->locked()) {
    invalidate_placement();
  } else if (enabled_) {
    send_mode();
  }
}

// The hovering avatar does not stand on the floor, so a new floor leaves its place alone.
void Companion::on_floor_changed() {
  if (needs_floor()) invalidate_placement();
}

void Companion::send_mode() {
  Link* l = link();
  if (!l) return;
  // Only the log line depends on a session; the event is handed to the link either way.
  if (!l->session().empty()) log::line("ORVANE_COMPANION", "mode_sent on=%s", enabled_ ? "true" : "false");
  l->send_event(Record{{"ev", "companion"}, {"on", enabled_}});
}

}  // namespace orv::shell
