#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/error.h"
#include "engine/math/plane.h"
#include "shell/room/mesh/room_mesh_types.h"
#include "shell/room/planes/plane_store.h"

namespace orv::shell {

// What loading the room mesh file gave.
struct MeshLoadResult {
  std::vector<TilePtr> tiles;  // in file order, each saved; empty on failure
  bool finished = false;
  std::optional<Plane> floor_plane;
  // "" on a full success, "empty sidecar" for a success without tiles and
  // without the finished flag, else why it failed.
  std::string reason;
  // The file exists but must be neither used nor overwritten.
  bool unreadable = false;
};

// The stored plane records and floor plane of one binding.
struct MeshRegistration {
  std::optional<std::vector<PlaneRecord>> planes;
  std::optional<Plane> floor_plane;
};

// The binding a file was written under, whatever it is, with its floor.
struct MeshArchiveFrame {
  std::string binding;
  std::optional<Plane> floor_plane;
};

// The room mesh file: one little-endian file per room in the folder "room"
// of the user data folder, holding the tile archive of one frame binding,
// whether capture was finished, the floor plane and the tracked planes.
// Stateless apart from the folder it works in; safe to use from the file
// job's worker and the main thread at once (saves are serialised by their
// callers: one file job at a time).
//
// Layout: u32 magic "RMSH", u32 version 1, u32 length + room id, u32 length +
// binding, u32 count word (tile count in bits 0-28, PLANES bit 29, FLOOR bit
// 30, FINISHED bit 31), the floor plane (f32 normal x, y, z, f32 d) with
// FLOOR, the tiles, and with PLANES the planes JSON followed by its u32
// length as the last four bytes. A tile is i32 key x, y, z, i64 revision,
// f32 bounds position and size, u32 vertex count V, u32 index count I,
// then V f32 triples and I i32 indices.
class RoomMeshStore {
 public:
  static constexpr std::uint32_t MAGIC = 0x48534D52;
  static constexpr std::uint32_t VERSION = 1;
  static constexpr std::uint32_t FINISHED = 1u << 31;
  static constexpr std::uint32_t FLOOR = 1u << 30;
  static constexpr std::uint32_t PLANES = 1u << 29;
  static constexpr std::uint32_t COUNT_MASK = PLANES - 1;
  static constexpr std::size_t MAX_PLANES_BYTES = 1048576;
  static constexpr std::size_t MAX_ELEMENTS = 1200000;
  static constexpr std::size_t TILE_HEADER_BYTES = 52;
  static constexpr std::size_t MAX_PAYLOAD_BYTES = 19626004;
  // Above MAX_PLANES_BYTES the planes are stored as this many rows without boundaries.
  static constexpr std::size_t SHORT_PLANE_ROWS = 128;
  static constexpr const char* DIR = "room";
  static constexpr const char* EXTENSION = ".mesh";
  static constexpr const char* STAGING_SUFFIX = ".tmp";
  static constexpr const char* HEADER_MISMATCH = "header or binding mismatch";
  static constexpr const char* INVALID_PAYLOAD = "invalid tile payload";
  static constexpr const char* EMPTY_SIDECAR = "empty sidecar";

  explicit RoomMeshStore(std::string user_dir) : user_dir_(std::move(user_dir)) {}

  // Writes the staging file (the path with ".tmp"). With no tiles or no
  // floor plane the existing file is consulted first: a floor stored under
  // the same binding is carried over when none is given, and a save without
  // tiles never replaces a file that holds tiles. False, with nothing left
  // behind, when any check or write fails.
  [[nodiscard]] bool stage_save(const std::string& room_id, const std::string& binding,
                                const std::vector<TilePtr>& tiles, bool finished = false,
                                std::optional<Plane> floor_plane = std::nullopt,
                                const std::optional<std::vector<PlaneRecord>>& planes = std::nullopt) const;
  // Renames the staging file onto the file; on failure removes the staging file.
  [[nodiscard]] bool publish_save(const std::string& room_id) const;
  void discard_save(const std::string& room_id) const;

  MeshLoadResult load_result(const std::string& room_id, const std::string& binding) const;
  MeshRegistration registration(const std::string& room_id, const std::string& binding) const;
  std::optional<MeshArchiveFrame> archive_frame(const std::string& room_id) const;
  // Whether the folder holds a file, a folder or a link of the file's name.
  bool exists(const std::string& room_id) const;
  // True when nothing of that name exists or its deletion succeeded.
  [[nodiscard]] bool forget(const std::string& room_id) const;

  // The file of a room: "room/" + the percent-encoded id + ".mesh".
  std::string path(const std::string& room_id) const;
  std::string room_dir() const;
  // Where the room frame moves a forgotten file: the path, a dot, the
  // binding and ".forget"; empty for a binding that is not a well-formed one.
  std::string forget_path(const std::string& room_id, const std::string& binding) const;

  // Bindings are names: ASCII letters, digits, "-" and "_", 1 to 64 of
  // them. Anything else (a "/", "..") is refused wherever a binding is read
  // or written, so no binding can steer a file name out of the room folder.
  static bool valid_binding(std::string_view binding);
  // ASCII letters, digits and "-", "_", ".", "~" stay; every other byte
  // becomes "%" and two upper-case hex digits.
  static std::string encode_room_id(std::string_view room_id);

  // The same operations on a file's bytes, for the fuzz target and tests.
  // `encode` is the whole file a save writes, or none when a tile breaks the
  // rules, a number is not finite, or there are too many tiles or indices.
  static std::optional<std::string> encode(const std::string& room_id, const std::string& binding,
                                           const std::vector<TilePtr>& tiles, bool finished,
                                           const std::optional<Plane>& floor_plane,
                                           const std::optional<std::vector<PlaneRecord>>& planes);
  static MeshLoadResult parse(std::string_view bytes, const std::string& room_id, const std::string& binding);
  static MeshRegistration parse_registration(std::string_view bytes, const std::string& room_id,
                                             const std::string& binding);
  static std::optional<MeshArchiveFrame> parse_archive_frame(std::string_view bytes, const std::string& room_id);

 private:
  std::string staging_path(const std::string& room_id) const { return path(room_id) + STAGING_SUFFIX; }
  // Carries the stored floor over, or refuses an empty save over tiles.
  bool consult_existing(const std::string& room_id, const std::string& binding, bool no_tiles,
                        std::optional<Plane>& floor_plane) const;
  std::string user_dir_;
};

// Orders the publishing of a staged save against switching room mapping
// off: a publish either completes before the settings are written or does
// not happen at all. Shared by the driver and its file jobs.
class CheckpointGate {
 public:
  // Under the gate: runs the settings write (success when none is given)
  // and, when it succeeds, suspends the gate for good. Returns its result.
  Error suspend(const std::function<Error()>& persist_preference = {});
  // Under the gate: publishes the staged save unless suspended; a suspended
  // gate discards it (after letting go of the gate). True only when the
  // rename succeeded.
  [[nodiscard]] bool publish(const RoomMeshStore& store, const std::string& room_id);
  bool suspended() const;

 private:
  mutable std::mutex mutex_;
  bool suspended_ = false;
};

}  // namespace orv::shell
