#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/record.h"
#include "engine/math/vector.h"
#include "shell/core/hub_place.h"
#include "shell/core/hub_thing.h"

namespace orv::shell {

// The hub's ops, read once at the link into typed values: the op's kind,
// the fields every op may carry (an id, a place) and the fields of its
// kind. The link and the scene act on these; nothing after the reader looks
// at the op's record again.

// Every op the hub may send. The showcase ops are the link's own: it
// answers them at once, and they never reach the scene.
enum class OpKind {
  Put,
  Patch,
  Remove,
  Focus,
  Type,
  Browse,
  AppLoad,
  AppUnload,
  RoomLock,
  Toast,
  Snapshot,
  RoomContext,
  Look,
  RoomSetTable,
  Perf,
  // Every "showcase.*" op: its name says which stage answers it.
  Showcase,
};
inline constexpr std::size_t OP_KINDS = static_cast<std::size_t>(OpKind::Showcase) + 1;
constexpr std::size_t op_index(OpKind kind) { return static_cast<std::size_t>(kind); }
constexpr bool is_showcase(OpKind kind) { return kind == OpKind::Showcase; }
// The wire name of a scene op's kind: "put", "app.load", "room.set-table" ...;
// "showcase" for the showcase kind, whose ops each carry their own name.
const char* op_kind_name(OpKind kind);
std::optional<OpKind> op_kind_of(std::string_view name);
// Every op name this shell takes, the showcase ops' among them, in the
// order of OpKind.
std::span<const std::string_view> op_names();

// The fields of each kind. "remove", "focus" and "app.unload" carry only
// the op's id.
struct PutOp {
  HubThing thing;
};
struct PatchOp {
  ThingFields set;
};
struct TypeOp {
  std::string text;
  bool submit = false;
};
struct BrowseOp {
  // "back", "forward", "reload" or "load", the panel's own words.
  std::string action;
  // Required for "load"; any other action carries it when it is a text.
  std::string url;
};
struct AppLoadOp {
  // The app record as sent: the app host reads it.
  Record app;
};
struct RoomLockOp {
  // "auto", "anchor", "qr" or "manual", the room's own words.
  std::string method = "auto";
};
struct ToastOp {
  std::string text;
  double seconds = 3.0;
  // Extras of the advert rehearsal and the voice globe, taken as they
  // come: "unlock_creative" counts only when it is true, a
  // "voice_utterance" only when it is a text.
  bool unlock_creative = false;
  std::optional<std::string> voice_utterance;
  bool voice_done = false;
  // The quote card's "quote" and the advert rehearsal's "ad_control" ride
  // on the toast as well: their stages read those fields themselves.
};
struct SnapshotOp {
  bool undo = false;
};
struct RoomContextOp {
  HubGaze gaze;
};
struct LookOp {
  // "wearer" or a thing id, never empty.
  std::string from;
  // Pixels, 64 to 512.
  int size = 0;
};
struct SetTableOp {
  // Metres, each above 0.
  Vec2 half_extents{0.0f};
  std::optional<double> height;
};
struct PerfOp {
  bool enabled = false;
};
struct ShowcaseOp {
  // "showcase.wall", "showcase.sites" ...: the stage that answers it.
  std::string name;
  // The op as sent, without Fun Mode's "origin": each showcase reads its
  // own fields.
  Record record;
};

using OpFields = std::variant<std::monostate, PutOp, PatchOp, TypeOp, BrowseOp, AppLoadOp, RoomLockOp, ToastOp,
                              SnapshotOp, RoomContextOp, LookOp, SetTableOp, PerfOp, ShowcaseOp>;

struct OpRead;

// One op as the hub sent it, read.
struct HubOp {
  OpKind kind = OpKind::Snapshot;
  // "id" when it is a text, else "" (only the ops that need one require
  // it; a session window's id is refused whichever op names it).
  std::string id;
  // "place", for every kind but the showcase ops (put, patch and app.load
  // act on it).
  std::optional<Place> place;
  // The alternative of the kind, which the reader always sets.
  OpFields fields;

  template <class T>
  const T& as() const {
    return std::get<T>(fields);
  }
  template <class T>
  T& as() {
    return std::get<T>(fields);
  }

  // The one reader of an op record. The rules are checked in this order,
  // stopping at the first that fails: a map with a text "op"; a showcase
  // op then reads as it is; else the "place" when present, an op name of
  // this shell, and the fields of that op.
  static OpRead read(const Record& op);
};

// What reading one op gave: the op, or the first bad field as "where: why".
struct [[nodiscard]] OpRead {
  // The op as it arrived.
  Record sent;
  // The kind the op names, when it names one of this shell's, also when a
  // field of it is bad: a batch plans its time by the ops it names.
  std::optional<OpKind> kind;
  std::optional<HubOp> op;
  std::string error;
  explicit operator bool() const { return op.has_value(); }
};

}  // namespace orv::shell
