#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/record.h"
#include "engine/core/settings.h"
#include "engine/math/transform.h"
#include "shell/room/anchor_store.h"
#include "shell/room/room_files.h"

namespace orv::shell {

// One anchor save, as the room started it: what the record was then, so a
// late answer can tell whether it still belongs to the present record.
struct AnchorIssue {
  std::uint64_t record = 0;  // serial of the record object in memory
  std::string path;          // the record path then
  std::string binding;       // the record's mesh binding then
  std::uint64_t epoch = 0;   // the room's anchor epoch then
  std::string id;            // 32 lower-case hexadecimal characters
  std::string retire;        // the uuid to retire, "" for none
};

// What the record and the journal say about the anchor a verified QR lock
// must replace.
struct AnchorPlan {
  std::string uuid;     // the record's anchor
  std::string replace;  // the anchor to retire first, "" for none
  bool pending = false;  // a persist may have made an anchor that is not recorded
  bool unknown = false;  // the outcome of a persist is open: retire nothing
};

// Changes to section `room`: a null value erases the key.
using RecordChanges = std::vector<std::pair<std::string, Record>>;

// The per-room record on the headset (which anchor holds the room, where the
// QR code sits in it, which room mesh belongs to the frame) and beside it the
// anchor journal, which remembers what the runtime did with anchors even when
// the record could not be brought up to date. Every change goes through an
// atomic save and reaches the copy in memory only after the file; a forget
// runs in two phases that the next read either undoes or completes.
class RoomRecord {
 public:
  static constexpr const char* SECTION = "room";
  static constexpr const char* SAVE_FAILED = "Could not save room config at ";

  // Why the record cannot be used.
  enum class Recovery {
    None,
    UnreadableRecord,  // a record that exists but does not read (or a folder at its path)
    UnresolvedForget,  // staged files of a forget that cannot be put back
  };
  enum class ForgetOutcome {
    Refused,     // nothing was touched
    Failed,      // nothing changed on disk in the end
    Unresolved,  // staged files could not be put back
    Done,
  };

  // Works on the real disk unless given other files (tests inject faults).
  explicit RoomRecord(std::unique_ptr<RoomFiles> files = nullptr);

  // The record of `room_id` under `user_dir`; it is read again at the next
  // `recover`. The room id names the files as a URI component.
  void set_room(const std::string& user_dir, const std::string& room_id);
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  std::string journal_path() const { return path_ + ".anchors"; }
  std::string table_path() const;
  std::string mesh_path() const;
  // The legacy plane file of a mesh binding ("" for an empty binding).
  std::string plane_path(const std::string& binding) const;

  // Reads the record when it must be read, puts back or completes an
  // interrupted forget. False while the record or a forget cannot be
  // resolved (recovery pending); then the record in memory stays as it was.
  bool recover();
  bool recovery_pending() const { return recovery_ != Recovery::None; }
  Recovery recovery() const { return recovery_; }

  // The atomic save: refused while recovery is pending for the record and
  // the table; creates the folder; warns with the path on failure.
  bool save(const Settings& settings, const std::string& path);
  // Copies the record, applies the changes, saves the copy, and only then
  // applies them in memory.
  bool write(const RecordChanges& changes);

  const Settings& settings() const { return record_; }
  // Changes each time the record object is replaced (a read or a forget).
  std::uint64_t serial() const { return serial_; }
  bool has(const std::string& key) const { return record_.has_key(SECTION, key); }
  std::string text(const std::string& key) const { return record_.get_string(SECTION, key, ""); }
  bool flag(const std::string& key) const { return record_.get_bool(SECTION, key, false); }
  // A stored transform; identity when missing or not a finite transform.
  Transform3D transform(const std::string& key) const;
  std::string uuid() const { return text("uuid"); }
  std::string mesh_binding() const { return text("mesh_binding"); }

  // The room has something saved that a QR seed must be checked against:
  // a room mesh file, a legacy plane file of its binding, a QR pose or an
  // anchor, a pending anchor, or a fresh generation.
  bool has_saved_data() const;

  // ---- Anchor saves -------------------------------------------------------
  // From the record and the journal: which anchor to retire, and whether
  // a pending persist must be looked for first.
  AnchorPlan plan_anchor_save() const;
  AnchorIssue issue(std::uint64_t epoch, const std::string& retire) const;
  // `room_current`: the room is locked by QR, not provisional, in the epoch
  // of the issue. Journal entries are written for every issue, record
  // updates only for current ones, and the journal always first.
  bool update_for_issue(const AnchorIssue& issue, bool room_current, const RecordChanges& changes);
  bool journal(const AnchorIssue& issue, const std::string& action, const Record& outcome);
  // A missing or unreadable journal reads as empty.
  Settings load_journal() const;

  // The four reports of a save, as the anchor store calls them.
  bool retire_anchor(RetireOutcome outcome, const AnchorIssue& issue, bool room_current);
  bool mark_pending(const AnchorIssue& issue, bool room_current);
  void clear_pending(bool definite, const AnchorIssue& issue, bool room_current);
  void save_anchor(const std::string& uuid, const Transform3D& anchor_from_room, const AnchorIssue& issue,
                   bool room_current);

  // ---- Forgetting ----------------------------------------------------------
  // Stages the room files of the current binding, saves the next record
  // (new binding, anchor moved to cleanup) and deletes the staged files.
  ForgetOutcome forget();
  // An unreadable record (or a folder at its path) is moved aside to a
  // ".corrupt" sibling and an empty record starts, so that forgetting the
  // room can always get the wearer out. False when nothing could be moved.
  bool set_aside_unreadable();

  static Record transform_value(const Transform3D& t);
  static std::optional<Transform3D> transform_from(const Record& v);
  // 16 random bytes in lower-case hexadecimal.
  static std::string random_id();

 private:
  struct Staged {
    std::string file;
    std::string staged;
  };
  std::vector<Staged> forget_paths(const std::string& binding) const;
  bool read_now();
  bool undo_unfinished_forget();
  bool delete_staged();
  bool unstage(const std::vector<Staged>& done);
  void replace(Settings next);

  std::unique_ptr<RoomFiles> files_;
  std::string dir_;
  std::string id_;
  std::string path_;
  Settings record_;
  std::uint64_t serial_ = 1;
  bool must_read_ = true;
  Recovery recovery_ = Recovery::None;
};

}  // namespace orv::shell
