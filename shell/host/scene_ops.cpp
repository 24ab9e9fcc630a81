// The hub's ops as the scene carries them out: the checks every op passes,
// then one handler per op kind, each taking the op as the link read it.
#include <array>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/text_label.h"
#include "shell/apps/apps.h"
#include "shell/core/launcher_view.h"
#include "shell/core/link.h"
#include "shell/core/perf_view.h"
#include "shell/host/scene.h"
#include "shell/room/room.h"
#include "shell/core/showcase_stage.h"
#include "shell/voice/voice.h"

namespace orv::shell {

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

Task<Record> Scene::apply_op(Record op, std::int64_t deadline) { return apply_op(HubOp::read(op), deadline); }

Task<Record> Scene::apply_op(OpRead read, std::int64_t deadline) {
  using Handler = Task<Record> (Scene::*)(HubOp, std::int64_t);
  // The showcase ops have no handler here: they are the link's.
  static constexpr std::array<Handler, OP_KINDS> handlers = [] {
    std::array<Handler, OP_KINDS> h{};
    h[op_index(OpKind::Put)] = &Scene::apply_put;
    h[op_index(OpKind::Patch)] = &Scene::apply_patch;
    h[op_index(OpKind::Remove)] = &Scene::apply_remove;
    h[op_index(OpKind::Focus)] = &Scene::apply_focus;
    h[op_index(OpKind::Type)] = &Scene::apply_type;
    h[op_index(OpKind::Browse)] = &Scene::apply_browse;
    h[op_index(OpKind::AppLoad)] = &Scene::apply_app_load;
    h[op_index(OpKind::AppUnload)] = &Scene::apply_app_unload;
    h[op_index(OpKind::RoomLock)] = &Scene::apply_room_lock;
    h[op_index(OpKind::Toast)] = &Scene::apply_toast;
    h[op_index(OpKind::Snapshot)] = &Scene::apply_snapshot;
    h[op_index(OpKind::RoomContext)] = &Scene::apply_room_context;
    h[op_index(OpKind::Look)] = &Scene::apply_look;
    h[op_index(OpKind::RoomSetTable)] = &Scene::apply_set_table;
    h[op_index(OpKind::Perf)] = &Scene::apply_perf;
    return h;
  }();
  // A showcase op the link leaves to the scene: its stage answers it later
  // (`answers_later`), with the op's deadline.
  if (read.op && is_showcase(read.op->kind)) {
    StageRegistry* registry = stages();
    if (ShowcaseStage* stage = registry ? registry->find(read.op->as<ShowcaseOp>().name) : nullptr)
      co_return co_await stage->run_later(read.op->as<ShowcaseOp>().record, deadline);
  }
  // The hub's author reads the first bad field in "detail"; the fixed text
  // stays what a hub compares.
  if (!read.op || !handlers[op_index(read.op->kind)]) co_return fail("invalid op shape", read.error);
  HubOp op = std::move(*read.op);
  const std::string put_id = op.kind == OpKind::Put ? op.as<PutOp>().thing.id : "";
  if (starts_with(op.id, SESSION_PANEL_PREFIX) || starts_with(put_id, SESSION_PANEL_PREFIX))
    co_return fail("session-local window");
  Room* r = room();
  if (op.kind == OpKind::RoomLock && r && !r->mapping_enabled()) co_return fail("Enable room mapping in Bloom > Room");
  if (deadline == 0)
    deadline = tree()->now_ms() + (op.kind == OpKind::AppLoad ? Apps::LOAD_TIMEOUT_MS : OPEN_TIMEOUT_MS);
  if ((!r || !r->locked()) && op.kind != OpKind::RoomLock) {
    if (op.kind == OpKind::AppLoad) {
      if (Apps* apps = tree()->singleton<Apps>()) co_return apps->fail_place(op.as<AppLoadOp>().app, "room not locked");
    }
    co_return fail("room not locked");
  }
  // A distance below 0 reads and is carried out, behind the wearer; the
  // hub's author is told, since it is rarely what was meant.
  if (op.place && (op.place->at == PlaceAt::Front || op.place->at == PlaceAt::Gaze) && op.place->distance &&
      *op.place->distance < 0.0)
    log::warn("%s op: place.distance %g is below 0, so the thing goes behind the wearer", op_kind_name(op.kind),
              *op.place->distance);
  // The quote card and the advert rehearsal ride on the toast op; their
  // stages read their own fields of it.
  if (op.kind == OpKind::Toast)
    if (std::optional<Record> answered = apply_toast_rider(read.sent)) co_return std::move(*answered);
  const Handler handler = handlers[op_index(op.kind)];
  co_return co_await (this->*handler)(std::move(op), deadline);
}

Task<Record> Scene::apply_put(HubOp op, std::int64_t deadline) {
  co_return co_await put(std::move(op.as<PutOp>().thing), std::move(op.place), deadline);
}

Task<Record> Scene::apply_patch(HubOp op, std::int64_t deadline) {
  ThingFields set = std::move(op.as<PatchOp>().set);
  const bool node_edit = set.text || set.physics;
  Record result = co_await patch(op.id, std::move(set), std::move(op.place), deadline);
  if (rec::get_bool(result, "ok") && node_edit) result["node_edit"] = true;
  co_return result;
}

Task<Record> Scene::apply_remove(HubOp op, std::int64_t) {
  co_return remove(op.id) ? Record{{"ok", true}} : fail("unknown thing");
}

Task<Record> Scene::apply_focus(HubOp op, std::int64_t) {
  const std::string& id = op.id;
  SceneWindow* panel = window_for(id);
  if (!panel || !panel->page_visible()) co_return fail("no visible panel");
  focus_panel(id);
  panel->focus_start_address();
  co_return Record{{"ok", true}};
}

Task<Record> Scene::apply_type(HubOp op, std::int64_t deadline) {
  const TypeOp& typed = op.as<TypeOp>();
  co_return co_await type_into(op.id, typed.text, typed.submit, deadline);
}

Task<Record> Scene::apply_browse(HubOp op, std::int64_t) {
  const std::string& id = op.id;
  const BrowseOp& browse = op.as<BrowseOp>();
  SceneWindow* panel = window_for(id);
  if (!panel || !panel->browse(browse.action, browse.url))
    co_return fail("no visible web panel or unsupported address");
  co_return Record{{"ok", true}};
}

Task<Record> Scene::apply_app_load(HubOp op, std::int64_t deadline) {
  Apps* apps = tree()->singleton<Apps>();
  if (!apps) co_return fail("apps unavailable");
  // Until the room's scene is replayed a load would be dropped at its ack:
  // it is refused before anything is fetched.
  if (Link* l = link(); l && !l->scene_ready()) co_return apps->fail_place(op.as<AppLoadOp>().app, Link::NOT_REPLAYED);
  co_return co_await load_app(std::move(op.as<AppLoadOp>().app), std::move(op.place), deadline);
}

Task<Record> Scene::apply_app_unload(HubOp op, std::int64_t) {
  if (Apps* apps = tree()->singleton<Apps>()) co_return apps->unload_app(op.id);
  co_return Record{{"ok", true}};
}

Task<Record> Scene::apply_room_lock(HubOp op, std::int64_t) {
  if (Room* r = room()) r->lock(op.as<RoomLockOp>().method);
  co_return Record{{"ok", true}};
}

std::optional<Record> Scene::apply_toast_rider(const Record& sent) {
  const StageRegistry* stages = StageRegistry::of(tree());
  if (!stages) return std::nullopt;
  // In the advert flavour the rehearsal's control comes before the quote;
  // outside it the control is an ordinary toast's extra.
  for (const char* rider : {stage_name::REHEARSAL, stage_name::QUOTE}) {
    if (rider == stage_name::REHEARSAL && !advert()) continue;
    ShowcaseStage* stage = stages->find(rider);
    if (stage && rec::is_string(sent, rider)) return stage->run(sent);
  }
  return std::nullopt;
}

Task<Record> Scene::apply_toast(HubOp op, std::int64_t) {
  const ToastOp& t = op.as<ToastOp>();
  // The advert rehearsal reveals the launcher's Creative Mode tile on the hub's word.
  if (tree()->os().has_feature("pcvr_ad") && t.unlock_creative)
    if (LauncherView* launcher = LauncherView::of(tree())) launcher->unlock_creative();
  if (t.seconds < 0.0) log::warn("toast op: seconds %g is below 0, so the toast shows only for a moment", t.seconds);
  if (t.voice_utterance) {
    if (Voice* v = tree()->singleton<Voice>()) v->globe_status(*t.voice_utterance, t.text, t.voice_done, t.seconds);
  } else {
    toast(t.text, t.seconds);
  }
  co_return Record{{"ok", true}};
}

Task<Record> Scene::apply_snapshot(HubOp op, std::int64_t) {
  if (op.as<SnapshotOp>().undo) co_return undo_manipulation();
  Record apps_ids = Record::array();
  if (Apps* apps = tree()->singleton<Apps>())
    for (const auto& a : apps->ids()) apps_ids.push_back(a);
  if (Link* l = link()) l->send_event(Record{{"ev", "state"}, {"scene", things()}, {"apps", apps_ids}});
  co_return Record{{"ok", true}};
}

Task<Record> Scene::apply_room_context(HubOp op, std::int64_t) {
  co_return room_context(op.as<RoomContextOp>().gaze);
}

Task<Record> Scene::apply_look(HubOp op, std::int64_t deadline) {
  LookOp& l = op.as<LookOp>();
  co_return co_await look(std::move(l.from), l.size, deadline);
}

Task<Record> Scene::apply_set_table(HubOp op, std::int64_t) {
  Room* r = room();
  if (!r) co_return fail("room not locked");
  const SetTableOp& table = op.as<SetTableOp>();
  co_return r->set_table_at_gaze(table.half_extents, table.height);
}

Task<Record> Scene::apply_perf(HubOp op, std::int64_t) {
  PerfView* perf = PerfView::of(tree());
  if (!perf) co_return fail("performance readout unavailable");
  co_return perf->set_capture(op.as<PerfOp>().enabled);
}

Task<Record> Scene::type_into(const std::string& id, const std::string& text, bool submit, std::int64_t deadline) {
  SceneWindow* panel = window_for(id);
  if (!panel) co_return fail("no focused field in a visible web panel");
  // A page answers in its own time; one that has not by the deadline did
  // not take the text.
  struct Answer {
    std::optional<bool> taken;
    Signal<bool> arrived;
  };
  auto answer = std::make_shared<Answer>();
  panel->type_into_field(text, submit, [answer](bool taken) {
    answer->taken = taken;
    answer->arrived.emit(taken);
  });
  std::optional<bool> taken = answer->taken;
  if (!taken) taken = co_await wait_for_until(answer->arrived, deadline);
  if (!taken.value_or(false)) co_return fail("no focused field in a visible web panel");
  co_return Record{{"ok", true}};
}

}  // namespace orv::shell
