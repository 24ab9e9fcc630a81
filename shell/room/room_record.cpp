/*
 * Keeps one room's settings in a file of its own and moves the room's mesh and plane files aside
 * when the room is forgotten. set_room() picks the paths and asks for a read; recover() then reads
 * the record, undoes a forget that was cut short and clears the recovery state. Changes go to disk
 * before they are taken into memory, so a failed save leaves the old record in force. Anchor saves
 * finish later, so each carries an issue that must still match the record, while its outcome is
 * journaled either way.
 */
#include "shell/room/room_record.h"

#include <algorithm>
#include <random>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/net/url.h"
#include "shell/room/file_numbers.h"

namespace orv::shell {

namespace {

const char* kRoomDir = "room";

// The anchor keys a saved, retired or forgotten anchor clears together.
const std::vector<std::string>& anchor_keys() {
  static const std::vector<std::string> keys{"uuid",           "anchor_from_room",    "anchor_pending",
                                             "anchor_pending_op", "anchor_cleanup_uuid", "anchor_cleanup_pending"};
  return keys;
}

// A null value stands for removal; apply_changes() turns it into an erase. Other changes can be
// passed in and are applied before the removals.
RecordChanges erasing(const std::vector<std::string>& keys, RecordChanges changes = {}) {
  for (const auto& k : keys) changes.emplace_back(k, nullptr);
  return changes;
}

void apply_changes(Settings& s, const RecordChanges& changes) {
  for (const auto& [key, value] : changes) {
    if (value.is_null()) s.erase(RoomRecord::SECTION, key);
    else (void)s.set(RoomRecord::SECTION, key, value);
  }
}

}  // namespace

RoomRecord::RoomRecord(std::unique_ptr<RoomFiles> files)
    : files_(files ? std::move(files) : std::make_unique<RoomFiles>()) {}

void RoomRecord::set_room(const std::string& user_dir, const std::string& room_id) {
  dir_ = fs::join(user_dir, kRoomDir);
  // Encoding keeps the id to a single file name: "a/b" becomes "a%2Fb" and cannot point into
  // another directory.
  id_ = percent_encode(room_id);
  const std::string path = fs::join(dir_, id_ + ".cfg");
  // Setting the same room again keeps the record in memory, and with it the serial that open
  // anchor issues carry. The file is still read again by the next recover().
  if (path != path_) {
    path_ = path;
    replace(Settings());
  }
  must_read_ = true;
}

std::string RoomRecord::table_path() const { return fs::join(dir_, id_ + ".table.cfg"); }
std::string RoomRecord::mesh_path() const { return fs::join(dir_, id_ + ".mesh"); }
std::string RoomRecord::plane_path(const std::string& binding) const {
  return binding.empty() ? std::string() : fs::join(dir_, id_ + "." + binding + ".planes.json");
}

void RoomRecord::replace(Settings next) {
  record_ = std::move(next);
  // Every replaced record gets a new serial, which makes anchor issues from before the change fail
  // in update_for_issue().
  ++serial_;
}

// ---- Transforms in settings -----------------------------------------------------

Record RoomRecord::transform_value(const Transform3D& t) {
  // Twelve numbers: the three basis vectors one after another, then the origin. basis[1][2] lands
  // at index 5 and origin.y at index 10; transform_from() relies on this order.
  Record out = Record::array();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out.push_back(double(t.basis[c][r]));
  for (int r = 0; r < 3; ++r) out.push_back(double(t.origin[r]));
  return out;
}

std::optional<Transform3D> RoomRecord::transform_from(const Record& v) {
  if (!v.is_array() || v.size() != 12) return std::nullopt;
  Transform3D t;
  for (std::size_t i = 0; i < 12; ++i) {
    // One entry that is not a usable number rejects the whole transform, so a half-read frame is
    // never returned.
    const std::optional<float> n = file_float(v[i]);
    if (!n) return std::nullopt;
    if (i < 9) t.basis[int(i / 3)][int(i % 3)] = *n;
    else t.origin[int(i - 9)] = *n;
  }
  if (!t.is_finite()) return std::nullopt;
  return t;
}

// A missing or malformed value gives the default transform. Callers that must tell the difference
// check has() first.
Transform3D RoomRecord::transform(const std::string& key) const {
  return transform_from(record_.get(SECTION, key)).value_or(Transform3D());
}

std::string RoomRecord::random_id() {
  static std::random_device device;
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Sixteen random bytes give 32 hex digits, high half first: 0xA7 becomes "a7".
    const unsigned byte = device() & 0xFFu;
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xFu]);
  }
  return out;
}

// ---- Saving --------------------------------------------------------------------

bool RoomRecord::save(const Settings& settings, const std::string& path) {
  // While recovery is pending, neither the record nor the table file may be overwritten, since
  // what is on disk may still be the wearer's room.
  if (recovery_pending() && (path == path_ || path == table_path())) return false;
  if (files_->make_dirs(dir_) != Error::Ok ||
      files_->write_atomic(path, settings.to_text(), ".new") != Error::Ok) {
    log::warn("%s%s", SAVE_FAILED, log::escape(path).c_str());
    return false;
  }
  return true;
}

bool RoomRecord::write(const RecordChanges& changes) {
  Settings next = record_;
  apply_changes(next, changes);
  if (!save(next, path_)) return false;
  // The changes are applied to the record in place, not through replace(), so the serial stays the
  // same. An anchor issue can therefore mark itself pending and later still save its uuid.
  apply_changes(record_, changes);
  return true;
}

// ---- Reading -------------------------------------------------------------------

bool RoomRecord::read_now() {
  std::string text;
  // A directory at the record's path counts as a failed open, not as a missing record.
  Error e = files_->is_dir(path_) ? Error::FileCantOpen : files_->read(path_, text);
  Settings loaded;
  if (e == Error::Ok) e = loaded.parse(text);
  if (e == Error::Ok) {
    replace(std::move(loaded));
    must_read_ = false;
    return true;
  }
  // Only a record that is plainly not there reads as empty; anything else
  // might be the wearer's room and is kept for the next try.
  std::vector<std::string> names;
  bool missing = false;
  // Absence is proved by a listing: the room directory without this file, or its parent without
  // the room directory. If neither can be listed, missing stays false and the record is treated as
  // unreadable.
  if (files_->list(dir_, names)) {
    missing = std::find(names.begin(), names.end(), fs::file_name(path_)) == names.end();
  } else if (files_->list(fs::parent_dir(dir_), names)) {
    missing = std::find(names.begin(), names.end(), kRoomDir) == names.end();
  }
  if (!missing) {
    // Retries would repeat the warning, so it is logged only on the first failure.
    if (recovery_ != Recovery::UnreadableRecord)
      log::warn("room record %s cannot be read (%s)", log::escape(path_).c_str(), error_name(e));
    recovery_ = Recovery::UnreadableRecord;
    return false;
  }
  replace(Settings());
  must_read_ = false;
  return true;
}

bool RoomRecord::recover() {
  // The record has to be read first, because its binding names the staged files that the undo
  // looks for.
  if (must_read_ && !read_now()) return false;
  if (!undo_unfinished_forget()) {
    recovery_ = Recovery::UnresolvedForget;
    return false;
  }
  (void)delete_staged();
  recovery_ = Recovery::None;
  return true;
}

// ---- Forget paths ---------------------------------------------------------------

std::vector<RoomRecord::Staged> RoomRecord::forget_paths(const std::string& binding) const {
  // The staged mesh name carries the binding: with binding "a1", x.mesh moves to x.mesh.a1.forget.
  // That ties each staged file to the record it was staged under. Without a binding there is no
  // plane file to move.
  std::vector<Staged> out{{mesh_path(), mesh_path() + "." + binding + ".forget"}};
  if (!binding.empty()) out.push_back({plane_path(binding), plane_path(binding) + ".forget"});
  return out;
}

// Works because forget() saves a new binding only after staging. If it stops before that save, the
// record still says "a1", the staged files are found and moved back. After the save the binding is
// new, nothing matches, and delete_staged() clears the files through forget_from.
bool RoomRecord::undo_unfinished_forget() {
  for (const Staged& s : forget_paths(mesh_binding())) {
    if (!files_->exists(s.staged)) continue;
    // If both the file and its staged copy exist, neither is overwritten; the forget stays
    // unresolved.
    if (files_->exists(s.file) || files_->rename(s.staged, s.file) != Error::Ok) return false;
  }
  return true;
}

bool RoomRecord::delete_staged() {
  if (!has("forget_from")) return true;
  for (const Staged& s : forget_paths(text("forget_from"))) {
    if (files_->exists(s.staged) && files_->remove(s.staged) != Error::Ok) return false;
  }
  return true;
}

bool RoomRecord::unstage(const std::vector<Staged>& done) {
  bool ok = true;
  // The rename stands before "&& ok", so every file is tried even after one has failed.
  for (const Staged& s : done) ok = files_->rename(s.staged, s.file) == Error::Ok && ok;
  return ok;
}

RoomRecord::ForgetOutcome RoomRecord::forget() {
  // Leftovers of an earlier forget must be gone first, because forget_from has room for one old
  // binding only.
  if (recovery_pending() || !undo_unfinished_forget() || !delete_staged()) return ForgetOutcome::Refused;
  const std::string binding = mesh_binding();
  std::vector<Staged> done;
  for (const Staged& s : forget_paths(binding)) {
    const bool blocked = files_->is_dir(s.file);
    if (!blocked && !files_->exists(s.file)) continue;
    if (blocked || files_->rename(s.file, s.staged) != Error::Ok) {
      // Failed means everything is back in place. Unresolved means some file could not be moved
      // back and recovery has to try again.
      return unstage(done) ? ForgetOutcome::Failed : ForgetOutcome::Unresolved;
    }
    done.push_back(s);
  }
  Settings next = record_;
  RecordChanges changes;
  // The anchor outlives the forget: its uuid and any open save move to the cleanup keys, where
  // plan_anchor_save() finds them for retiring. An open save without an operation id is noted as
  // "unknown".
  if (!uuid().empty()) changes.emplace_back("anchor_cleanup_uuid", uuid());
  if (flag("anchor_pending")) {
    const std::string op = text("anchor_pending_op");
    changes.emplace_back("anchor_cleanup_pending", op.empty() ? "unknown" : op);
  }
  changes = erasing({"uuid", "anchor_from_room", "anchor_pending", "anchor_pending_op", "fresh_generation"},
                    std::move(changes));
  changes.emplace_back("mesh_binding", random_id());
  // The QR frame is kept, so the room comes back in the same place.
  changes.emplace_back("room_from_qr", transform_value(transform("room_from_qr")));
  changes.emplace_back("forget_from", binding);
  apply_changes(next, changes);
  // This save is the point of no return: before it the files can be moved back, after it they are
  // only deleted.
  if (!save(next, path_)) return unstage(done) ? ForgetOutcome::Failed : ForgetOutcome::Unresolved;
  replace(std::move(next));
  (void)delete_staged();
  return ForgetOutcome::Done;
}

bool RoomRecord::set_aside_unreadable() {
  if (recovery_ != Recovery::UnreadableRecord) return false;
  std::string aside = path_ + ".corrupt";
  // Tries .corrupt, then .corrupt.2 up to .corrupt.99. If all are taken, the move is refused and
  // no earlier copy is overwritten.
  for (int n = 2; files_->exists(aside) && n < 100; ++n) aside = path_ + ".corrupt." + std::to_string(n);
  if (files_->exists(aside) || files_->rename(path_, aside) != Error::Ok) {
    log::warn("the unreadable room record %s could not be moved aside", log::escape(path_).c_str());
    return false;
  }
  log::line("ORVANE_ROOM", "record_set_aside from=%s to=%s", log::escape(path_).c_str(), log::escape(aside).c_str());
  // With the file moved away, the new read finds it missing and starts from an empty record.
  must_read_ = true;
  return recover();
}

// ---- Anchor issues ----------------------------------------------------------------

bool RoomRecord::has_saved_data() const {
  // Files count as well as keys, so a mesh left on disk still marks the room as saved even when
  // the record is empty.
  return files_->exists(mesh_path()) || files_->exists(plane_path(mesh_binding())) || has("room_from_qr") ||
         has("uuid") || flag("anchor_pending") || flag("fresh_generation");
}

AnchorPlan RoomRecord::plan_anchor_save() const {
  AnchorPlan plan;
  plan.uuid = uuid();
  plan.pending = flag("anchor_pending");
  std::string cleanup = text("anchor_cleanup_uuid");
  const Settings journal = load_journal();
  for (const std::string& op : {text("anchor_cleanup_pending"), text("anchor_pending_op")}) {
    if (op.empty()) continue;
    // What that persist came to: an anchor (to be retired), none, or open.
    const Record outcome = journal.get("persist", op, Record("unknown"));
    if (outcome == Record("unknown")) plan.unknown = true;
    else if (outcome.is_string()) cleanup = outcome.get<std::string>();
    plan.pending = false;
  }
  plan.replace = cleanup.empty() ? plan.uuid : cleanup;
  // An anchor already journaled as retired needs no second retiring.
  if (!plan.replace.empty() && journal.get("retired", plan.replace) == Record(true)) plan.replace.clear();
  return plan;
}

AnchorIssue RoomRecord::issue(std::uint64_t epoch, const std::string& retire) const {
  return AnchorIssue{serial_, path_, mesh_binding(), epoch, random_id(), retire};
}

bool RoomRecord::update_for_issue(const AnchorIssue& issue, bool room_current, const RecordChanges& changes) {
  // Anything that changed since the issue was made refuses the write: the room, its file, its
  // serial or its binding. A late callback thus cannot alter a record it was not meant for.
  if (!room_current || recovery_pending() || issue.path != path_ || issue.record != serial_ ||
      issue.binding != mesh_binding()) {
    return false;
  }
  return write(changes);
}

Settings RoomRecord::load_journal() const {
  Settings journal;
  std::string text;
  // A journal that cannot be parsed is cleared, so no partly read entries are used.
  if (files_->read(journal_path(), text) == Error::Ok && journal.parse(text) != Error::Ok) journal.clear();
  return journal;
}

bool RoomRecord::journal(const AnchorIssue& issue, const std::string& action, const Record& outcome) {
  Settings j = load_journal();
  (void)j.set("completed", issue.id + "-" + action,
              Record::array({Record(issue.binding), Record(std::int64_t(issue.epoch)), outcome}));
  if (action == "persist") {
    (void)j.set("persist", issue.id, outcome);
    // An anchor that has just been persisted exists again, so an older retired mark on its uuid
    // has to go.
    if (outcome.is_string() && outcome.get<std::string>() != "unknown") j.erase("retired", outcome.get<std::string>());
  } else if (outcome == Record(true) && !issue.retire.empty()) {
    (void)j.set("retired", issue.retire, true);
  }
  // The journal must be written even while the record is blocked.
  if (files_->make_dirs(dir_) != Error::Ok ||
      files_->write_atomic(journal_path(), j.to_text(), ".new") != Error::Ok) {
    log::warn("%s%s", SAVE_FAILED, log::escape(journal_path()).c_str());
    return false;
  }
  return true;
}

bool RoomRecord::retire_anchor(RetireOutcome outcome, const AnchorIssue& issue, bool room_current) {
  // Three outcomes are told apart: unknown, true for an anchor that was unpersisted, and false for
  // the rest. Only the second clears the record's anchor keys, and only if that update is saved
  // does the caller get true.
  const Record value = outcome == RetireOutcome::Unknown ? Record("unknown") : Record(outcome == RetireOutcome::Unpersisted);
  if (!journal(issue, "retire", value)) return false;
  return outcome == RetireOutcome::Unpersisted && update_for_issue(issue, room_current, erasing(anchor_keys()));
}

bool RoomRecord::mark_pending(const AnchorIssue& issue, bool room_current) {
  // The issue's id is stored as the pending operation, the same key journal() files the outcome
  // under. That link lets a later plan look up how the save ended.
  return update_for_issue(issue, room_current,
                          erasing({"anchor_cleanup_pending", "anchor_cleanup_uuid"},
                                  RecordChanges{{"anchor_pending", Record(true)}, {"anchor_pending_op", Record(issue.id)}}));
}

void RoomRecord::clear_pending(bool definite, const AnchorIssue& issue, bool room_current) {
  // After an indefinite failure the pending keys stay, so the next plan treats the save as open
  // and does not assume there is no anchor.
  if (!journal(issue, "persist", definite ? Record(false) : Record("unknown")) || !definite) return;
  (void)update_for_issue(issue, room_current, erasing({"anchor_pending", "anchor_pending_op"}));
}

void RoomRecord::save_anchor(const std::string& uuid, const Transform3D& anchor_from_room, const AnchorIssue& issue,
                             bool room_current) {
  // The journal comes first. If the record can no longer take the uuid, the journal still knows
  // the anchor, and it can be found through its operation id and retired.
  if (!journal(issue, "persist", Record(uuid))) return;
  RecordChanges changes = erasing({"anchor_pending", "anchor_pending_op", "anchor_cleanup_uuid", "anchor_cleanup_pending"},
                                  RecordChanges{{"uuid", Record(uuid)}, {"anchor_from_room", transform_value(anchor_from_room)}});
  const bool saved = update_for_issue(issue, room_current, changes);
  log::line("ORVANE_ANCHOR", "result=%s uuid=%s", saved ? "saved" : "journal_only", log::escape(uuid).c_str());
}

}  // namespace orv::shell
