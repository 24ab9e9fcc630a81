/*
 * Takes apps through their life in a room: check, download, mount, build under a hidden root,
 * start, then show. One shared start record travels from `pending_` while loading either straight
 * to `active_` (a replay) or through `staged_`, where it waits for the batch to be acknowledged.
 * Loading is a coroutine, and other calls can cancel or replace a load while it waits, so it tests
 * `current` after each wait before touching anything. Starts that are dropped end in `dispose`,
 * which releases the pack unless another start of that version uses it. The versions found in the
 * three collections are also what the disk cleaning is told to spare.
 */
#include "shell/apps/apps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/settings.h"
#include "engine/net/http_request.h"
#include "engine/pack/package_files.h"
#include "engine/scene/node3d.h"
#include "shell/apps/app_script.h"
#include "shell/apps/ar_toolkit.h"
#include "shell/apps/detail/app_start.h"
#include "shell/apps/sculpture.h"
#include "shell/apps/ts_start.h"
#include "engine/script/type_stripper.h"
#include "shell/core/link.h"
#include "shell/core/pointer_view.h"
#include "shell/core/user_settings.h"
#include "shell/core/scene_view.h"
#include "shell/core/zmp.h"
#include "shell/room/room.h"
#include "shell/world/world_thing.h"

namespace orv::shell {


namespace {

// Id and version become folder names in paths, so each has to be exactly one path segment. "1.2"
// passes; "a/b" and ".." would lead to another folder, and a zero byte would end the path early in
// C calls.
bool one_segment(const Record& v) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\\') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

std::string os_text(int err) { return std::strerror(err); }

using app_disk::size_text;

void report(const std::string& what, const app_disk::Removed& removed) {
  if (removed.empty()) return;
  log::line("ORVANE_APPS", "%s: removed %s (%llu bytes)", what.c_str(), log::escape(removed.list()).c_str(),
            static_cast<unsigned long long>(removed.bytes));
}

}  // namespace

Apps::Apps() : Node("Apps"), bridge_pack_(ORVANE_TS_BRIDGE_PACK) {
  // `limits_` is copied into every script realm made here, and the shared pointer makes all of
  // them draw on one budget per frame.
  limits_.shared = std::make_shared<ScriptFrameBudget>(SCRIPT_FRAME_BUDGET_MS);
  set_physics_process(true);
}
Apps::~Apps() = default;

void Apps::_ready() {
  Settings settings;
  // Without a readable settings file the default bounds stay. This comes before the tidying, which
  // works with these bounds.
  if (settings.load(tree()->paths().user(USER_SETTINGS)) == Error::Ok) bounds_ = AppBounds::read(settings);
  kit_limits_.data_bytes = bounds_.data_bytes;
  tidy_disk();
  // The runtime's bridge comes before every app pack in the namespace.
  if (fs::exists(bridge_pack_)) (void)PackageFiles::of(*tree()).mount(bridge_pack_, "apps/ts_bridge/");
  // A room that is no longer locked takes every load in flight with it;
  // active apps stay and are reconciled by the next replay.
  if (Room* r = tree()->singleton<Room>())
    r->state_changed.connect(this, [this](RoomState state) {
      if (state != RoomState::Locked) cancel_pending();
    });
}

void Apps::send(const Record& event) {
  if (Link* link = tree() ? tree()->singleton<Link>() : nullptr) link->send_event(event);
}

// Tells the hub and the caller the same text, such as "http [1.2]: HTTP 404". The version reads
// "?" when it is no text, since a failed check also ends here with a record that was not accepted.
Record Apps::failed(const Record& app, const std::string& stage, const std::string& detail) {
  std::string version = rec::is_string(app, "version") ? rec::get_string(app, "version") : "?";
  const std::string msg = stage + " [" + version + "]: " + detail;
  send(Record{{"ev", "app_state"}, {"app", rec::get_string(app, "id")}, {"state", "failed"}, {"msg", msg}});
  return Record{{"ok", false}, {"msg", msg}};
}

Record Apps::fail_place(const Record& app, const std::string& detail) { return failed(app, "place", detail); }

Record Apps::abort(const StartPtr& s, const std::string& stage, const std::string& detail) {
  const std::string id = s->id();
  // Asked before `dispose`, after which `current` is false. The entry is erased only if it is this
  // very start, because a newer load of the same id may have taken it over.
  if (current(s)) pending_.erase(id);
  dispose(s);
  return failed(s->app, stage, detail);
}

// For failures after the mount, where the pack's content is in doubt. `abort` alone leaves the
// cached file, so that the next load can do without a download.
Record Apps::reject(const StartPtr& s, const std::string& stage, const std::string& detail) {
  // A corrected pack of this id and version is fetched and mounted afresh
  // next time, instead of the mounted one running again.
  (void)PackageFiles::of(*tree()).unmount(s->cache_file);
  (void)fs::remove(s->cache_file);
  return abort(s, stage, detail);
}

bool Apps::current(const StartPtr& s) const {
  // Compares the start itself and not just the id: a second load of the same app replaces the
  // entry, and the first must then count as cancelled.
  auto it = pending_.find(s->id());
  return it != pending_.end() && it->second == s && !s->disposed;
}

// ---- Checks ----------------------------------------------------------------------

ScriptLoop* Apps::ts_bridge() {
  // Made on first use and kept. A failure is not remembered, so the next "ts" app tries again.
  if (ts_loop_) return ts_loop_.get();
  PackageFiles& files = PackageFiles::of(*tree());
  if (files.mount(bridge_pack_, "apps/ts_bridge/") != MountError::Ok) return nullptr;
  auto stripper = std::make_shared<TypeStripper>(files.read("apps/ts_bridge/strip.js").value_or(""));
  if (!stripper->ready()) return nullptr;
  ScriptLoop* loop = add_child(std::make_unique<ScriptLoop>(stripper, limits_, script_now_));
  ts_loop_ = Ref<ScriptLoop>(loop);
  return loop;
}

// Returns "" or the reason, with `stage` always set to the step being checked so that the caller
// can name it. The later steps build on the earlier ones: id and version are read as texts only
// after they passed as segments.
std::string Apps::check(const Record& app, const Record& pose, std::string& stage) {
  Room* room = tree()->singleton<Room>();
  stage = "place";
  if (!room || !room->locked()) return "room not locked";
  if (!pose.is_object() || !ZMP::pose_shape(pose).passed()) return "pose missing or invalid";
  stage = "pack";
  if (!one_segment(app["id"]) || !one_segment(app.value("version", Record()))) return "expected app id and revision";
  stage = "entry";
  const std::string root = "apps/" + app["id"].get<std::string>() + "/" + app["version"].get<std::string>() + "/";
  const std::string entry = rec::get_string(app, "entry");
  // The entry has to lie in the folder of its own id and version. For app "clock" of version
  // "1.2", "apps/clock/1.2/main.js" passes, while a path under "apps/clock/1.1/" or the bare
  // folder does not.
  if (!rec::is_string(app, "entry") || entry.rfind(root, 0) != 0 || entry.size() == root.size() ||
      !PackageFiles::plain_path(entry))
    return "expected a revision-qualified scene";
  stage = "start";
  const std::string lang = rec::get_string(app, "lang");
  if (lang != "ts" && lang != NATIVE_LANG) return "unsupported app language";
  // Checked before anything is downloaded.
  if (lang == "ts" && !ts_bridge()) return "TypeScript runtime unavailable";
  return "";
}

// ---- Download --------------------------------------------------------------------

std::string Apps::pack_url(const Record& app) const {
  const std::string pack = rec::get_string(app, "pack");
  // Only a path from the host's root is taken, so the host is always the hub's and never chosen by
  // the app record.
  if (pack.empty() || pack[0] != '/') return "";
  Link* link = tree()->singleton<Link>();
  const std::string hub = link ? link->hub_url() : "";
  std::string scheme;
  std::string rest;
  if (hub.rfind("wss://", 0) == 0) {
    scheme = "https://";
    rest = hub.substr(6);
  } else if (hub.rfind("ws://", 0) == 0) {
    scheme = "http://";
    rest = hub.substr(5);
  } else {
    return "";
  }
  // Keeps host and port. A hub URL without a path has no slash, and then the whole rest is the
  // authority.
  const std::string authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return "";
  return scheme + authority + pack;
}

// Answers "" once the pack lies at `file`, else the error text. The arguments are taken by value
// because the coroutine goes on after the caller's expressions are gone. A file already there ends
// it at once, without network or deadline.
Task<std::string> Apps::download(StartPtr s, std::string url, std::string file, std::int64_t deadline) {
  if (fs::exists(file)) {
    // Its time says when it was last used, for the disk bound.
    (void)fs::touch(file);
    co_return "";
  }
  const std::int64_t left = deadline - tree()->now_ms();
  if (left <= 0) co_return "deadline exceeded";
  if (url.empty()) co_return "expected a hub-relative pack URL";
  if (fs::make_dirs(fs::parent_dir(file)) != Error::Ok) co_return os_text(errno);
  // The transfer goes to a side file and is renamed only when complete, so a file under the final
  // name can be taken as a whole pack by the next load.
  const std::string part = file + ".part";
  HttpRequest* req = add_child(std::make_unique<HttpRequest>("PackFetch"));
  // Lets `dispose` reach the request and cancel it while this coroutine waits.
  s->fetch = Ref<HttpRequest>(req);
  req->set_download_file(part);
  if (pack_writer_) req->set_download_writer(pack_writer_);
  // The bound is unsigned and the request takes a signed number; a bound above INT64_MAX would
  // otherwise turn negative.
  req->set_body_size_limit(static_cast<std::int64_t>(std::min<std::uint64_t>(bounds_.pack_bytes, INT64_MAX)));
  req->set_timeout_ms(left);
  if (req->request(url) != Error::Ok) {
    const std::string why = req->start_error_text();
    req->queue_free();
    (void)fs::remove(part);
    co_return why.empty() ? "request could not start" : why;
  }
  Pending<HttpResponse> done = req->completion();
  const HttpResponse response = co_await done;
  // A cancelled download was cleaned up when it was cancelled: by now a
  // newer load of the same pack may be writing the same ".part" file.
  if (response.result == HttpResult::Cancelled) co_return "cancelled";
  if (s->fetch) s->fetch->queue_free();
  s->fetch = Ref<HttpRequest>();
  std::string error;
  // The first cause that fits is the one reported. The rename is the last link of the chain,
  // reached only by a finished transfer with status 200, so the body of an error page never
  // becomes the cached pack.
  if (response.result == HttpResult::Timeout) error = "deadline exceeded";
  else if (response.result == HttpResult::BodySizeLimitExceeded)
    error = "pack exceeds the " + size_text(bounds_.pack_bytes) + " limit";
  else if (!response.transferred()) {
    error = "request failed (" + std::to_string(response.transport_code) + ")";
    // A pack that could not be written says why: most often a full disk.
    if (response.result == HttpResult::DownloadFileWriteError)
      error += response.os_error == ENOSPC ? ": disk full"
                                           : ": " + (response.error_text.empty() ? std::string("could not write the pack")
                                                                                 : response.error_text);
  }
  else if (response.status != 200) error = "HTTP " + std::to_string(response.status);
  else if (fs::rename_replacing(part, file) != Error::Ok) error = os_text(errno);
  (void)fs::remove(part);
  // The start is still in `pending_`, so the pack just fetched counts as in use while older ones
  // are weighed.
  if (error.empty()) bound_disk();
  co_return error;
}

// ---- Loading ---------------------------------------------------------------------

Task<Record> Apps::load_app(Record app, Record pose, std::int64_t deadline, bool replay, std::string place) {
  const std::string id = rec::get_string(app, "id");
  // Turns null if this node is freed during a wait. It is tested before `current`, which reads
  // members.
  Ref<Apps> self(this);
  // A newer load ends the one in flight. If that was a replay and this is not, its placement is
  // remembered, since the hub's change may yet fail and the replayed app is then wanted back.
  cancel(id, !replay);
  std::string stage;
  const std::string problem = check(app, pose, stage);
  if (!problem.empty()) co_return failed(app, stage, problem);

  auto s = std::make_shared<Start>();
  s->app = app;
  s->replay = replay;
  s->placement = Record{{"app", app}, {"pose", pose}};
  // Entered before the first wait, so that `cancel` and `cancel_pending` can find the load from
  // then on.
  pending_[id] = s;
  s->cache_file = tree()->paths().user("apps/" + id + "/" + s->version() + "/app.pck");

  const std::string fetched = co_await download(s, pack_url(app), s->cache_file, deadline);
  // Whoever cancelled the load has already disposed of the start, so nothing is left to clean up
  // and no failure is sent.
  if (!self || !current(s)) co_return Record{{"ok", false}, {"msg", CANCELLED}};
  if (!fetched.empty()) co_return abort(s, "http", fetched);
  // A cached pack skips the deadline test inside `download`, so the time is looked at here for
  // both ways.
  if (tree()->now_ms() >= deadline) co_return abort(s, "http", "deadline exceeded");

  const std::string built = build(s, stage, deadline);
  // On a failed mount `build` has already removed the file, so `abort` is enough; later stages
  // need the pack unmounted and deleted.
  if (!built.empty()) co_return stage == "mount" ? abort(s, stage, built) : reject(s, stage, built);

  start_app(s);
  // Looks once per frame. The time is tested before each wait and cancellation after it, as only
  // the wait gives others a chance to run.
  while (!start_finished(*s)) {
    if (tree()->now_ms() >= deadline || !s->root) co_return reject(s, "start", "deadline exceeded");
    co_await next_frame();
    if (!self || !current(s)) co_return Record{{"ok", false}, {"msg", CANCELLED}};
  }
  // `start_finished` also says yes when the script node has vanished; that case is sorted out
  // here, before the script is asked for its result.
  if (!s->root || (!s->ts && !s->script)) co_return reject(s, "start", "deadline exceeded");
  if (s->ts) {
    if (s->receiver) s->receiver->queue_free();
    if (!s->ts_ok)
      co_return reject(s, "start",
                       "TypeScript import or start(kit) failed" + (s->ts_why.empty() ? "" : " (" + s->ts_why + ")"));
  } else if (s->script->started() != Record(true)) {
    // The start has to answer true. One that threw or was rejected holds null and arrives here as
    // well, with its error text.
    const std::string why = s->script->start_error();
    co_return reject(s, "start", "app_start did not return true" + (why.empty() ? "" : " (" + why + ")"));
  }
  sculpture::prepare(*tree(), *s, place);
  pending_.erase(id);
  // A start writes the module copies of a "ts" app.
  if (s->ts) bound_disk();
  // A replay restores what the hub already has on record, so it shows at once. A new load stays
  // hidden until `finish_batch` learns whether the hub took the change.
  if (replay) commit(id, s);
  else stage_start(id, s);
  Record answer{{"ok", true}, {"pose", s->placement["pose"]}};
  if (s->placement.contains("place")) answer["app_place"] = s->placement["place"];
  co_return answer;
}

// A native start runs its first part right here and settles through its own pump. A "ts" start
// runs as a task on a receiver node and leaves its outcome in the start record. Both are then
// polled through `start_finished`.
void Apps::start_app(const StartPtr& s) {
  if (!s->ts) {
    s->script->start();
    return;
  }
  // A child of the app root, so it goes when the root is freed, even if the load never gets to
  // freeing it.
  auto* receiver = s->root->add_child(std::make_unique<TSStart>());
  receiver->set_copy_limit(bounds_.module_bytes);
  s->receiver = Ref<Node>(receiver);
  // The folder of this version, so what the start writes there is removed from the disk along with
  // the version.
  const std::string cache_dir = fs::parent_dir(s->cache_file);
  std::weak_ptr<Start> weak = s;
  receiver->spawn(task_from([receiver, weak, cache_dir, this]() -> Task<> {
    StartPtr live = weak.lock();
    if (!live) co_return;
    const bool ok = co_await receiver->run(ts_loop_.get(), live->pack_root(), cache_dir, live->kit.get());
    if (StartPtr after = weak.lock()) {
      after->ts_ok = ok;
      after->ts_why = ok ? "" : receiver->why();
      after->ts_done = true;
    }
  }));
}

bool Apps::start_finished(const Start& s) const {
  if (s.ts) return s.ts_done;
  // A missing script counts as finished, or the loop in `load_app` would wait for it until the
  // deadline.
  return !s.script || s.script->start_state() == AppScript::Start::Done;
}

// Runs without a wait, so no cancel can come in between. Returns "" or the reason, with `stage`
// naming the step. The parts it has added to the room by then are left for the caller's `abort` or
// `reject` to remove.
std::string Apps::build(const StartPtr& s, std::string& stage, std::int64_t deadline) {
  PackageFiles& files = PackageFiles::of(*tree());
  stage = "mount";
  const MountError mounted = files.mount(s->cache_file, s->pack_root(), bounds_.unpacked_bytes);
  if (mounted != MountError::Ok) {
    (void)fs::remove(s->cache_file);
    if (mounted == MountError::TooLarge) return "pack unpacks to more than " + size_text(bounds_.unpacked_bytes);
    return std::string("could not mount pack: ") + mount_error_text(mounted);
  }
  stage = "entry";
  const std::string entry = rec::get_string(s->app, "entry");
  if (!files.exists(entry)) return "could not load entry scene";
  Room* room = tree()->singleton<Room>();
  if (!room || !room->content()) return "could not instantiate entry scene";

  // The app root: hidden and still until the commit.
  // An area on no layer with an empty mask: it touches nothing until it
  // becomes a static sculpture's grab target.
  auto root = std::make_unique<Area>("App_" + s->id());
  root->set_collision_layer(0);
  root->set_collision_mask(0);
  root->set_meta("app_id", s->id());
  root->set_meta("app_version", s->version());
  root->set_transform(ZMP::transform(s->placement["pose"]));
  root->hide();
  root->set_process(false);
  const std::string pack_root = s->pack_root();
  // Scripts name modules relative to their pack; the reader puts the pack's root in front, so
  // "main.js" is looked up in the folder of this app and version.
  ScriptRuntime::ModuleReader reader = [files = &files, pack_root](const std::string& path) {
    return files->read(pack_root + path);
  };
  auto* kit = root->add_child(std::make_unique<ARToolkit>());
  // From here the room owns the node and the start only holds Refs to it, which is why dropping a
  // start takes an explicit `dispose`.
  Node3D* placed = room->content()->add_child(std::move(root));
  s->root = Ref<Node3D>(placed);
  s->kit = Ref<ARToolkit>(kit);
  kit->setup(s->id(), room->room_id(), placed, pack_root);
  kit->set_limits(kit_limits_);
  // A "ts" app's modules run in the script runtime's realm, made at its start.
  s->ts = rec::get_string(s->app, "lang") == "ts";
  if (s->ts) return "";
  auto* script = placed->add_child(std::make_unique<AppScript>(limits_, reader, script_now_));
  s->script = Ref<AppScript>(script);
  // Before `load`, as the entry module's own code already runs there.
  script->bind(kit);

  // The check has made sure that something follows the root: "apps/clock/1.2/main.js" is loaded as
  // "main.js".
  const std::string loaded = script->load(entry.substr(pack_root.size()));
  if (!loaded.empty()) return "could not instantiate entry scene (" + loaded + ")";
  // Running the entry's module is the one part of a start that takes the
  // main thread for a while.
  if (tree()->now_ms() >= deadline) return "deadline exceeded";
  stage = "start";
  if (!script->has_start()) return "entry has no app_start(kit)";
  return "";
}

// ---- Staging and commit ------------------------------------------------------------

void Apps::stage_start(const std::string& id, StartPtr s) {
  // One entry per app, and the last request wins: a load followed by an unload leaves a single
  // null entry, which stands for a removal. The start it displaces will never be committed, so it
  // is disposed of here.
  auto it = std::find_if(staged_.begin(), staged_.end(), [&](const auto& e) { return e.first == id; });
  if (it != staged_.end()) {
    if (it->second) dispose(it->second);
    it->second = std::move(s);
  } else {
    staged_.emplace_back(id, std::move(s));
  }
}

// Makes a start the active one, or removes the app when `s` is null. The hub is told "unloaded"
// even if no such app was active.
void Apps::commit(const std::string& id, const StartPtr& s) {
  auto old = active_.find(id);
  StartPtr previous = old != active_.end() ? old->second : nullptr;
  // The new start takes the place first, so a pack both use stays mounted.
  if (s) active_[id] = s;
  else if (previous) active_.erase(old);
  if (previous) dispose(previous);
  if (!s) {
    send(Record{{"ev", "app_state"}, {"app", id}, {"state", "unloaded"}});
    return;
  }
  // The versions this one replaced go from the disk.
  report("old versions of " + id,
         app_disk::remove_other_versions(tree()->paths().user("apps"), id, s->version(), versions_in_use()));
  if (s->kit) {
    // Held weakly, because the connection belongs to the start's own toolkit and should not be
    // what keeps the start alive.
    std::weak_ptr<Start> weak = s;
    s->kit->callback_failed.connect(this, [this, id, weak](std::string detail) {
      if (StartPtr live = weak.lock()) on_callback_failed(id, live, detail);
    });
  }
  // The body comes before the root is shown and processed, and the grab target before the toolkit
  // is activated. The hub hears "ready" last, when all of that is in place.
  if (s->dynamic) sculpture::make_body(*tree(), *s);
  if (s->root) {
    s->root->set_process(true);
    s->root->show();
  }
  sculpture::add_grab(*s);
  if (s->kit) s->kit->activate();
  send(Record{{"ev", "app_state"}, {"app", id}, {"state", "ready"}});
}

void Apps::on_callback_failed(const std::string& id, const StartPtr& s, const std::string& detail) {
  auto it = active_.find(id);
  // A late failure of a version that was replaced must not take down its successor. Since the
  // entry is erased next, a second failure of the same start ends here too, and the hub hears of
  // one.
  if (it == active_.end() || it->second != s) return;
  active_.erase(it);
  failed(s->app, "callback", detail);
  dispose(s);
}

// Settles all that was staged since the last batch. Acknowledged entries are committed in order,
// removals included. Otherwise the new starts are thrown away and the active apps, which staging
// never touched, simply run on.
void Apps::finish_batch(bool acked) {
  auto staged = std::move(staged_);
  staged_.clear();
  for (auto& [id, s] : staged) {
    if (acked) {
      // The acknowledged change replaces whatever a cut-off replay would have brought back.
      interrupted_.erase(id);
      commit(id, s);
    } else if (s) {
      dispose(s);
    }
  }
  // A replay that a hub change cut off comes back when the change did not
  // happen; while the scene is not ready it is kept for a later batch.
  Link* link = tree() ? tree()->singleton<Link>() : nullptr;
  SceneView* scene = SceneView::of(tree());
  if (!link || !link->scene_ready() || !scene) return;
  auto interrupted = std::move(interrupted_);
  interrupted_.clear();
  for (auto& [id, placement] : interrupted)
    scene->restore_app_later(placement, tree()->now_ms() + LOAD_TIMEOUT_MS);
}

// ---- Unload, cancel, dispose -------------------------------------------------------

Record Apps::unload_app(const std::string& id) {
  // The replay is remembered because the removal may not be acknowledged. An active app keeps
  // running until the batch is finished, and an unknown id is answered with ok as well.
  cancel(id, true);
  stage_start(id, nullptr);
  return Record{{"ok", true}};
}

void Apps::cancel(const std::string& id, bool remember_replay) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  StartPtr s = it->second;
  // Erased first, so that the waiting `load_app` finds itself no longer current when it resumes
  // and returns without a failure event.
  pending_.erase(it);
  if (remember_replay && s->replay) interrupted_[id] = s->placement;
  dispose(s);
}

// Unlike `cancel`, keeps no placement for later: the next replay brings the full list again.
void Apps::cancel_pending() {
  for (auto& f : foreign_) f.task.cancel();
  foreign_.clear();
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& [id, s] : pending) dispose(s);
}

// Used before a container is moved or freed, as a drag still going on would work against the new
// pose or hold on to a node about to go.
void Apps::cancel_drags(Node3D* container) {
  // An app that is no sculpture has no grab target, and "" is no thing's id.
  const std::string id = rec::as_string(container->get_meta("thing_id"));
  PointerView* pointer = PointerView::of(tree());
  if (pointer && !id.empty()) pointer->cancel_drag(id);
}

void Apps::dispose(const StartPtr& s) {
  if (s->disposed) return;
  // Set first: it makes a second call harmless and takes this start out of `versions_in_use`,
  // which `release_pack` asks below.
  s->disposed = true;
  if (s->fetch) {
    s->fetch->cancel();
    // The cancelled download returns without tidying up, so its request and its partial file are
    // dealt with here, before a newer load can write the same file.
    s->fetch->queue_free();
    (void)fs::remove(s->cache_file + ".part");
  }
  // Before the nodes go, so the toolkit ends while the things it works on still exist.
  if (s->kit) s->kit->dispose();
  release_pack(s);
  // The container of a dynamic sculpture is its physics body with the root riding on it, so
  // freeing the container takes both.
  if (Node3D* container = s->container()) {
    cancel_drags(container);
    container->hide();
    container->queue_free();
  }
}

// ---- Disk ------------------------------------------------------------------------------

std::set<std::string> Apps::versions_in_use() const {
  // Entries have the form "clock/1.2". Null entries, which are staged removals, and disposed
  // starts do not count, so a start being disposed of cannot keep its own pack.
  std::set<std::string> out;
  auto add = [&](const StartPtr& s) {
    if (s && !s->disposed) out.insert(s->id() + "/" + s->version());
  };
  for (const auto& [id, s] : active_) add(s);
  for (const auto& [id, s] : pending_) add(s);
  for (const auto& [id, s] : staged_) add(s);
  return out;
}

// Runs from `_ready`, before any app is loaded. Old versions go first, so that the size bound is
// measured on what remains.
void Apps::tidy_disk() {
  const std::string apps_dir = tree()->paths().user("apps");
  report("old versions", app_disk::keep_newest_versions(apps_dir));
  bound_disk();
  report("app data over " + size_text(bounds_.data_bytes) + " per app, oldest first",
         app_disk::bound_all_data(tree()->paths().user("app-data"), bounds_.data_bytes));
}

void Apps::bound_disk() {
  report("app packs over " + size_text(bounds_.disk_bytes) + ", oldest first",
         app_disk::bound_versions(tree()->paths().user("apps"), bounds_.disk_bytes, versions_in_use()));
}

void Apps::release_pack(const StartPtr& s) {
  // A pack stays mounted while another load of the same version uses it.
  if (s->cache_file.empty() || versions_in_use().count(s->id() + "/" + s->version())) return;
  // Without a tree there is no package store to reach, so the unmount is skipped.
  if (tree()) (void)PackageFiles::of(*tree()).unmount(s->cache_file);
}

// ---- Sculptures ---------------------------------------------------------------------------

void Apps::sculpture_moved(const std::string& target, Node3D* node) {
  Link* link = tree() ? tree()->singleton<Link>() : nullptr;
  const std::string id = sculpture::app_of_target(target);
  if (!link || !link->scene_ready() || id.empty() || !node) return;
  auto it = active_.find(id);
  // The node has to be the container of the active start; a report from a version that has been
  // replaced is ignored.
  if (it == active_.end() || it->second->container() != node || !it->second->bounds) return;
  Start& s = *it->second;
  // A pose that came from the hub is already in the placement, so a body that settles where it was
  // put is not reported back as a move.
  if (node->transform().is_equal_approx(ZMP::transform(s.placement["pose"]), 1e-4f)) return;
  s.placement["pose"] = ZMP::pose(node->transform());
  link->send_event(Record{{"ev", "moved"}, {"id", target}, {"pose", s.placement["pose"]}});
}

void Apps::_physics_process(double) {
  // A dynamic sculpture that comes to rest reports where it lies.
  for (auto& [id, s] : active_) {
    if (!s->body) continue;
    const bool asleep = s->body->is_sleeping();
    // Reports on the change from awake to asleep only: for awake, asleep, asleep the second step
    // reports and the third does not.
    if (asleep && !s->body_slept) sculpture_moved(sculpture::target_id(id), s->body.get());
    s->body_slept = asleep;
  }
}

// ---- Replay --------------------------------------------------------------------------

void Apps::move_to(Start& s, const Record& pose) {
  // Recorded first and even without a container, so that the placement matches the replay and
  // `sculpture_moved` sees no change to report.
  s.placement["pose"] = pose;
  // A dynamic sculpture's root rides on its body at identity: the body is
  // what stands in the room.
  Node3D* container = s.container();
  if (!container) return;
  cancel_drags(container);
  if (SceneView* scene = SceneView::of(tree())) scene->set_pose(container, ZMP::transform(pose));
  Room* room = tree()->singleton<Room>();
  // While the room still waits for what things rest on, the body is held, since it could otherwise
  // fall from its restored pose.
  if (s.body && room && room->wait_for_drop_support()) WorldThing::hold_restored(s.body.get());
}

// Brings the active apps in line with the replayed placements and returns those still to be
// loaded. With a and b active and b and c replayed, a is disposed of, b is moved if its pose
// differs, and c is returned.
std::vector<Record> Apps::reconcile(const std::map<std::string, Record>& placements) {
  cancel_pending();
  for (auto it = active_.begin(); it != active_.end();) {
    auto replayed = placements.find(it->first);
    const StartPtr s = it->second;
    // A changed app record or place needs a fresh start, and so does an invalid pose; a different
    // valid pose alone does not, and the app keeps its state.
    const bool same = replayed != placements.end() && replayed->second.value("app", Record()) == s->app &&
                      ZMP::pose_shape(replayed->second.value("pose", Record())).passed() &&
                      rec::get_string(replayed->second, "place") == rec::get_string(s->placement, "place");
    if (!same) {
      // `s` is a copy of the pointer, so the start outlives its entry and can still be disposed
      // of.
      it = active_.erase(it);
      dispose(s);
      continue;
    }
    const Record pose = replayed->second["pose"];
    if (pose != s->placement["pose"]) move_to(*s, pose);
    ++it;
  }
  std::vector<Record> to_load;
  for (const auto& [id, p] : placements)
    if (!active_.count(id)) to_load.push_back(p);
  return to_load;
}

// Lists the apps as they will be if the staged batch is acknowledged. With a and b active, a
// staged for removal and c staged as a start, the answer is b and c; a staged new version of b
// does not list it twice.
std::vector<std::string> Apps::ids() const {
  std::vector<std::string> out;
  auto staged_removal = [this](const std::string& id) {
    return std::any_of(staged_.begin(), staged_.end(), [&](const auto& e) { return e.first == id && !e.second; });
  };
  for (const auto& [id, s] : active_)
    if (!staged_removal(id)) out.push_back(id);
  for (const auto& [id, s] : staged_)
    if (s && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

Node3D* Apps::app_root(const std::string& id) const {
  // Only active apps are found; one that is loading or staged gives null, as its root is still
  // hidden.
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second->root.get();
}

ARToolkit* Apps::kit(const std::string& id) const {
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second->kit.get();
}

Record Apps::placement(const std::string& id) const {
  auto it = active_.find(id);
  // Carries the latest pose, as moves by hand, by physics and by a replay are all written into it.
  return it == active_.end() ? Record(nullptr) : it->second->placement;
}

}  // namespace orv::shell
