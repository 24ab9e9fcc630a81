/*
 * Turns one record from the hub into a typed op. HubOp::read settles the name first, then the
 * place, then hands the record to the reader of that kind. The readers share one HubReader, which
 * keeps the message of a failure, and return nothing when a field they need is bad. Showcase ops
 * skip the place and field checks and carry their record along. The name tables at the top also
 * serve the lookups between wire names and kinds.
 */
#include "shell/core/hub_op.h"

#include <array>

#include "shell/core/hub_reader.h"
#include "shell/core/showcase_stage.h"

namespace orv::shell {

namespace {

// Holds every kind but Showcase, hence the size of OP_KINDS - 1. A new kind needs its row at the
// position it has in OpKind, or the check below stops the build.
constexpr std::array<NamedValue<OpKind>, OP_KINDS - 1> kOps{{
    {"put", OpKind::Put},
    {"patch", OpKind::Patch},
    {"remove", OpKind::Remove},
    {"focus", OpKind::Focus},
    {"type", OpKind::Type},
    {"browse", OpKind::Browse},
    {"app.load", OpKind::AppLoad},
    {"app.unload", OpKind::AppUnload},
    {"room.lock", OpKind::RoomLock},
    {"toast", OpKind::Toast},
    {"snapshot", OpKind::Snapshot},
    {"room.context", OpKind::RoomContext},
    {"look", OpKind::Look},
    {"room.set-table", OpKind::RoomSetTable},
    {"perf", OpKind::Perf},
}};

// The showcase ops this shell knows; a stage of each registers under it.
constexpr std::array<std::string_view, 4> kShowcaseOps{stage_name::WALL, stage_name::SITES, stage_name::MATRIX,
                                                       stage_name::SPLAT};

// Compares each row's kind with its position, so two swapped rows fail: Patch in the first row
// would give index 1 where 0 is due.
constexpr bool every_kind_named() {
  for (std::size_t i = 0; i < kOps.size(); ++i)
    if (op_index(kOps[i].value) != i) return false;
  return true;
}
static_assert(every_kind_named(), "the op names are listed in the order of OpKind");

// Joined at compile time from both tables into static storage, so the span that op_names hands out
// stays valid for the whole run.
constexpr std::array<std::string_view, kOps.size() + kShowcaseOps.size()> kOpNames = [] {
  std::array<std::string_view, kOps.size() + kShowcaseOps.size()> names{};
  std::size_t i = 0;
  for (const auto& op : kOps) names[i++] = op.name;
  for (std::string_view op : kShowcaseOps) names[i++] = op;
  return names;
}();

// The op's own fields are named by their key alone ("id: expected a text").

std::optional<std::string> text(HubReader& r, const Record& op, const char* key) {
  const Record* v = r.required(op, key, "op");
  return v ? r.text(*v, key) : std::nullopt;
}

// False only when the field is present and bad.
bool optional_bool(HubReader& r, const Record& op, const char* key, bool& out) {
  // An absent field leaves out as the caller set it, so the default in the op's struct stands.
  const Record* v = HubReader::field(op, key);
  if (!v) return true;
  const std::optional<bool> b = r.boolean(*v, key);
  if (b) out = *b;
  return b.has_value();
}

bool optional_number(HubReader& r, const Record& op, const char* key, std::optional<double>& out) {
  // out is empty both for an absent and for a bad field; only the returned bool tells the two
  // apart.
  const Record* v = HubReader::field(op, key);
  if (!v) return true;
  out = r.number(*v, key);
  return out.has_value();
}

std::optional<OpFields> read_put(HubReader& r, const Record& op) {
  const Record* thing = r.required(op, "thing", "op");
  std::optional<HubThing> t = thing ? read_thing(r, *thing, "thing", false) : std::nullopt;
  if (!t) return std::nullopt;
  return PutOp{std::move(*t)};
}

std::optional<OpFields> read_patch(HubReader& r, const Record& op) {
  // The id is only checked here and its text dropped, because HubOp::read has already stored it in
  // the op.
  if (!text(r, op, "id")) return std::nullopt;
  const Record* set = r.required(op, "set", "op");
  std::optional<ThingFields> fields = set ? read_fields(r, *set, "set", false) : std::nullopt;
  if (!fields) return std::nullopt;
  return PatchOp{std::move(*fields)};
}

std::optional<OpFields> read_id_only(HubReader& r, const Record& op) {
  if (!text(r, op, "id")) return std::nullopt;
  // A filled optional holding monostate says the read succeeded and the kind has no fields of its
  // own; nullopt would mean a failure.
  return std::monostate{};
}

std::optional<OpFields> read_type(HubReader& r, const Record& op) {
  if (!text(r, op, "id")) return std::nullopt;
  TypeOp out;
  std::optional<std::string> t = text(r, op, "text");
  if (!t || !optional_bool(r, op, "submit", out.submit)) return std::nullopt;
  out.text = std::move(*t);
  return out;
}

std::optional<OpFields> read_browse(HubReader& r, const Record& op) {
  if (!text(r, op, "id")) return std::nullopt;
  const Record* action = r.required(op, "action", "op");
  std::optional<std::string> a =
      action ? r.one_of(*action, {"back", "forward", "reload", "load"}, "action") : std::nullopt;
  if (!a) return std::nullopt;
  BrowseOp out;
  out.action = std::move(*a);
  if (out.action == "load") {
    std::optional<std::string> url = text(r, op, "url");
    if (!url) return std::nullopt;
    out.url = std::move(*url);
  } else {
    // A missing url does not fail back, forward or reload, as it does load.
    out.url = rec::get_string(op, "url");
  }
  return out;
}

std::optional<OpFields> read_app_load(HubReader& r, const Record& op) {
  const Record* app = r.required(op, "app", "op");
  if (!app || !r.object(*app, "app")) return std::nullopt;
  const Record* id = r.required(*app, "id", "app");
  if (!id || !r.text(*id, "app.id")) return std::nullopt;
  // Only the shape of app and its id were checked; the record is copied whole, so its other fields
  // pass on unchecked.
  return AppLoadOp{*app};
}

std::optional<OpFields> read_room_lock(HubReader& r, const Record& op) {
  RoomLockOp out;
  // Without a method the struct's "auto" stands, but an unknown word fails the op instead of
  // falling back to it.
  if (const Record* method = HubReader::field(op, "method")) {
    std::optional<std::string> m = r.one_of(*method, {"auto", "anchor", "qr", "manual"}, "method");
    if (!m) return std::nullopt;
    out.method = std::move(*m);
  }
  return out;
}

std::optional<OpFields> read_toast(HubReader& r, const Record& op) {
  std::optional<std::string> t = text(r, op, "text");
  std::optional<double> seconds;
  if (!t || !optional_number(r, op, "seconds", seconds)) return std::nullopt;
  ToastOp out;
  out.text = std::move(*t);
  // Three seconds only when the field is absent; a present but bad one has already failed the read
  // above.
  out.seconds = seconds.value_or(3.0);
  // Compared with true instead of converted: an absent key gives an empty record, which is not
  // equal to true.
  out.unlock_creative = op.value("unlock_creative", Record()) == true;
  // The type is tested first, so a voice_utterance of another type is dropped without failing the
  // toast.
  if (rec::is_string(op, "voice_utterance")) out.voice_utterance = op["voice_utterance"].get<std::string>();
  out.voice_done = rec::get_bool(op, "voice_done", false);
  return out;
}

std::optional<OpFields> read_snapshot(HubReader&, const Record& op) {
  return SnapshotOp{rec::get_bool(op, "undo", false)};
}

std::optional<OpFields> read_room_context(HubReader& r, const Record& op) {
  RoomContextOp out;
  // Without a gaze the default HubGaze stays, which is also what read_gaze gives for an empty map.
  if (const Record* gaze = HubReader::field(op, "gaze")) {
    std::optional<HubGaze> g = read_gaze(r, *gaze, "gaze");
    if (!g) return std::nullopt;
    out.gaze = std::move(*g);
  }
  return out;
}

std::optional<OpFields> read_look(HubReader& r, const Record& op) {
  std::optional<std::string> from = text(r, op, "from");
  if (!from) return std::nullopt;
  // Emptiness is checked apart from the type, so the message can say which of the two was wrong.
  if (from->empty()) {
    r.fail("from", "expected a text that is not empty");
    return std::nullopt;
  }
  const Record* size = r.required(op, "size", "op");
  const std::optional<std::int64_t> pixels = size ? r.whole(*size, 64, 512, "size") : std::nullopt;
  if (!pixels) return std::nullopt;
  // The read above kept the value within 64 to 512, so narrowing it to int loses nothing.
  return LookOp{std::move(*from), static_cast<int>(*pixels)};
}

std::optional<OpFields> read_set_table(HubReader& r, const Record& op) {
  const Record* half = r.required(op, "half_extents", "op");
  const std::optional<Vec2> h = half ? r.vec2(*half, "half_extents", true) : std::nullopt;
  SetTableOp out;
  // An absent height succeeds and stays empty in the op, so whoever acts on it can tell that none
  // was given.
  if (!h || !optional_number(r, op, "height", out.height)) return std::nullopt;
  out.half_extents = *h;
  return out;
}

std::optional<OpFields> read_perf(HubReader& r, const Record& op) {
  const Record* enabled = r.required(op, "enabled", "op");
  const std::optional<bool> on = enabled ? r.boolean(*enabled, "enabled") : std::nullopt;
  if (!on) return std::nullopt;
  return PerfOp{*on};
}

// The fields of a scene op, after its name and place read.
std::optional<OpFields> read_fields_of(HubReader& r, const Record& op, OpKind kind) {
  // There is no default label, so a compiler can warn when a new kind lacks its case. Showcase
  // only breaks out to the nullopt, as HubOp::read finishes those ops before it gets here.
  switch (kind) {
    case OpKind::Put: return read_put(r, op);
    case OpKind::Patch: return read_patch(r, op);
    case OpKind::Remove:
    case OpKind::Focus:
    case OpKind::AppUnload: return read_id_only(r, op);
    case OpKind::Type: return read_type(r, op);
    case OpKind::Browse: return read_browse(r, op);
    case OpKind::AppLoad: return read_app_load(r, op);
    case OpKind::RoomLock: return read_room_lock(r, op);
    case OpKind::Toast: return read_toast(r, op);
    case OpKind::Snapshot: return read_snapshot(r, op);
    case OpKind::RoomContext: return read_room_context(r, op);
    case OpKind::Look: return read_look(r, op);
    case OpKind::RoomSetTable: return read_set_table(r, op);
    case OpKind::Perf: return read_perf(r, op);
    case OpKind::Showcase: break;
  }
  return std::nullopt;
}

}  // namespace

// Showcase has no row in kOps, so it must be answered before the table is searched.
const char* op_kind_name(OpKind kind) { return kind == OpKind::Showcase ? "showcase" : name_of(kOps, kind); }

std::optional<OpKind> op_kind_of(std::string_view name) {
  // All showcase names give the same kind, so a name cannot be won back from it; ShowcaseOp keeps
  // the name for that reason.
  for (std::string_view showcase : kShowcaseOps)
    if (name == showcase) return OpKind::Showcase;
  return value_named(kOps, name);
}

std::span<const std::string_view> op_names() { return kOpNames; }

OpRead HubOp::read(const Record& op) {
  OpRead out;
  // Copied before any check, so a failed read still carries the record it came from.
  out.sent = op;
  HubReader r;
  // Moves out away, so a call must be the last use of it, as in a return.
  auto failed = [&r, &out] {
    out.error = r.error();
    return std::move(out);
  };
  if (!r.object(op, "op")) return failed();
  const Record* name = r.required(op, "op", "op");
  const std::optional<std::string> o = name ? r.text(*name, "op") : std::nullopt;
  if (!o) return failed();
  // Set before the place and the fields are checked, so a "put" with a bad place still reports Put
  // along with its error.
  out.kind = op_kind_of(*o);
  HubOp read;
  // Does not fail when the id is missing; the readers whose op needs one check it again and fail
  // there.
  read.id = rec::get_string(op, "id");
  // Showcase ops leave in this branch, so a "place" in one is not checked and stays only in its
  // record.
  if (out.kind && is_showcase(*out.kind)) {
    read.kind = *out.kind;
    read.fields = ShowcaseOp{*o, op};
    // Fun Mode starts its wave at a point only the launcher's pinch gives:
    // the hub's "origin" is never one, so the wave starts at the head.
    if (*o == stage_name::MATRIX) read.as<ShowcaseOp>().record.erase("origin");
    out.op = std::move(read);
    return out;
  }
  if (const Record* place = HubReader::field(op, "place")) {
    read.place = read_place(r, *place, "place");
    if (!read.place) return failed();
  }
  // Comes after the place, so an op with an unknown name and a bad place reports the place.
  if (!out.kind) {
    r.fail("op", "\"" + *o + "\" is not an op of this shell");
    return failed();
  }
  read.kind = *out.kind;
  std::optional<OpFields> fields = read_fields_of(r, op, read.kind);
  if (!fields) return failed();
  read.fields = std::move(*fields);
  // Set only once everything has passed, since a filled op is what makes OpRead convert to true.
  out.op = std::move(read);
  return out;
}

}  // namespace orv::shell
