/*
 * Keeps a room's mesh in one little-endian file: magic, version, room id, binding, a count word
 * with flag bits, an optional floor plane, the tiles, and an optional planes trailer. encode
 * writes that order and parse walks it again, so a change to one needs the same change in the
 * other. A save has two steps: stage_save fills a staging file and publish_save renames it over
 * the archive, while CheckpointGate decides under its lock whether the rename may happen.
 * registration and archive_frame pick out the small parts without decoding tiles.
 */
#include "shell/room/mesh/room_mesh_store.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine/core/file_io.h"

namespace orv::shell {

namespace {

// ---- Little-endian bytes ----------------------------------------------------------

class Writer {
 public:
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) {
    const auto u = static_cast<std::uint64_t>(v);
    u32(static_cast<std::uint32_t>(u & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(u >> 32));
  }
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
  }
  void vec3(const Vec3& v) {
    f32(v.x);
    f32(v.y);
    f32(v.z);
  }
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  void raw(std::string_view s) { out_.append(s); }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// Reads from a fixed window; every read is checked against what is left by
// the caller before it is made.
class Reader {
 public:
  Reader(std::string_view bytes, std::size_t at) : b_(bytes), at_(at) {}
  std::size_t at() const { return at_; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    // Going through unsigned char stops a byte such as 0xFF from being sign-extended over the
    // higher bits.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b_[at_ + i])) << (8 * i);
    at_ += 4;
    return v;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() {
    const std::uint64_t lo = u32(), hi = u32();
    return static_cast<std::int64_t>(lo | (hi << 32));
  }
  float f32() {
    const std::uint32_t bits = u32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  Vec3 vec3() {
    // x and y are read before the constructor call because the order in which arguments are
    // evaluated is not fixed; three reads there could swap coordinates.
    const float x = f32(), y = f32();
    return Vec3(x, y, f32());
  }

 private:
  std::string_view b_;
  std::size_t at_;
};

std::uint32_t u32_at(std::string_view b, std::size_t at) { return Reader(b, at).u32(); }

// magic, version, room id: what every file of this room starts with.
std::string prefix_of(const std::string& room_id) {
  Writer w;
  w.u32(RoomMeshStore::MAGIC);
  w.u32(RoomMeshStore::VERSION);
  w.text(room_id);
  return std::move(w.bytes());
}

std::string header_of(const std::string& room_id, const std::string& binding) {
  Writer w;
  w.raw(prefix_of(room_id));
  w.text(binding);
  return std::move(w.bytes());
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.compare(0, prefix.size(), prefix) == 0;
}

bool usable_floor(const Plane& p) {
  return is_finite(p.normal) && std::isfinite(p.d) && length_squared(p.normal) > 0.0f;
}

// The floor plane at `at` when `count` says one is there and it fits
// before `end`; a stored floor that is not finite or has no normal is none.
std::optional<Plane> floor_at(std::string_view bytes, std::size_t& at, std::size_t end, std::uint32_t count) {
  // A floor takes 16 bytes, four floats. The subtraction is unsigned, so callers must pass an `at`
  // no greater than `end`.
  if (!(count & RoomMeshStore::FLOOR) || end - at < 16) return std::nullopt;
  Reader r(bytes, at);
  const Vec3 n = r.vec3();
  const Plane p(n, r.f32());
  // Moves past the floor before judging it, so parse_registration can go on to the trailer after
  // an unusable one.
  at = r.at();
  if (!usable_floor(p)) return std::nullopt;
  return p;
}

// The planes trailer of the bytes from `from` to the end: where its JSON
// starts and how long it is, or none when it is malformed.
struct Trailer {
  std::size_t start = 0;
  std::size_t length = 0;
};
std::optional<Trailer> trailer(std::string_view bytes, std::size_t from) {
  const std::size_t after = bytes.size() - from;
  if (after < 6) return std::nullopt;
  const std::uint64_t length = u32_at(bytes, bytes.size() - 4);
  // The sum is made in 64 bits, so a huge stored length can't wrap. With 1000 bytes, `from` at 100
  // and a length of 50, the 54 bytes fit in the 900 left and the JSON starts at 946.
  if (length < 2 || length > RoomMeshStore::MAX_PLANES_BYTES || length + 4 > after) return std::nullopt;
  return Trailer{bytes.size() - 4 - static_cast<std::size_t>(length), static_cast<std::size_t>(length)};
}

// Holds a tile to whole triangles and no more vertices than indices: 4 and 6 pass, 4 and 3 or 4
// and 7 do not. `total` is the index count of the tiles before this one, so the limit covers the
// archive as a whole; encode and read_tile share the test.
bool tile_counts_valid(std::uint64_t v, std::uint64_t i, std::uint64_t total) {
  return v <= i && i <= RoomMeshStore::MAX_ELEMENTS && i % 3 == 0 && total + i <= RoomMeshStore::MAX_ELEMENTS;
}

bool finite_box(const Aabb& b) { return is_finite(b.position) && is_finite(b.size); }

// One tile record at the reader, within `end`; none when it breaks a rule.
TilePtr read_tile(Reader& r, std::size_t end, std::uint64_t& total) {
  if (end - r.at() < RoomMeshStore::TILE_HEADER_BYTES) return nullptr;
  auto tile = std::make_shared<MeshTile>();
  tile->key.x = r.i32();
  tile->key.y = r.i32();
  tile->key.z = r.i32();
  tile->revision = r.i64();
  tile->bounds.position = r.vec3();
  tile->bounds.size = r.vec3();
  const std::uint64_t v = r.u32(), i = r.u32();
  if (!finite_box(tile->bounds) || !tile_counts_valid(v, i, total)) return nullptr;
  total += i;
  // Checked before the reserves, so a damaged count can't ask for memory the file doesn't back.
  // Four vertices and six indices need 48 + 24 = 72 bytes.
  if (end - r.at() < 12 * v + 4 * i) return nullptr;
  tile->vertices.reserve(v);
  for (std::uint64_t k = 0; k < v; ++k) {
    tile->vertices.push_back(r.vec3());
    if (!is_finite(tile->vertices.back())) return nullptr;
  }
  tile->indices.reserve(i);
  for (std::uint64_t k = 0; k < i; ++k) {
    const std::int32_t index = r.i32();
    if (index < 0 || static_cast<std::uint64_t>(index) >= v) return nullptr;
    tile->indices.push_back(index);
  }
  tile->saved = true;
  return tile;
}

MeshLoadResult failed(const char* reason) {
  MeshLoadResult out;
  out.reason = reason;
  out.unreadable = true;
  return out;
}

// The largest file a load can accept after its header.
constexpr std::size_t kMaxAfterHeader = RoomMeshStore::MAX_PAYLOAD_BYTES + RoomMeshStore::MAX_PLANES_BYTES + 4;

}  // namespace

// ---- Names and paths -------------------------------------------------------------

bool RoomMeshStore::valid_binding(std::string_view binding) {
  // The binding becomes part of a file name in forget_path, so separators and dots are refused.
  // The limit of 64 is also what archive_frame allows for when it sizes its read.
  if (binding.empty() || binding.size() > 64) return false;
  for (char c : binding) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string RoomMeshStore::encode_room_id(std::string_view room_id) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep c >> 4 within 0 to 15 for text beyond ASCII. "a/b" becomes "a%2Fb", and
  // since % is itself escaped, two different ids never encode alike.
  for (unsigned char c : room_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string RoomMeshStore::room_dir() const { return fs::join(user_dir_, DIR); }

std::string RoomMeshStore::path(const std::string& room_id) const {
  return fs::join(room_dir(), encode_room_id(room_id) + EXTENSION);
}

std::string RoomMeshStore::forget_path(const std::string& room_id, const std::string& binding) const {
  if (!valid_binding(binding)) return {};
  return path(room_id) + "." + binding + ".forget";
}

bool RoomMeshStore::exists(const std::string& room_id) const { return fs::entry_exists(path(room_id)); }

bool RoomMeshStore::forget(const std::string& room_id) const {
  const std::string p = path(room_id);
  return !fs::entry_exists(p) || fs::remove(p) == Error::Ok;
}

// ---- Writing ------------------------------------------------------------------------

std::optional<std::string> RoomMeshStore::encode(const std::string& room_id, const std::string& binding,
                                                 const std::vector<TilePtr>& tiles, bool finished,
                                                 const std::optional<Plane>& floor_plane,
                                                 const std::optional<std::vector<PlaneRecord>>& planes) {
  // The tile and floor rules that parse enforces are tested here too; a broken one gives none
  // instead of a partial archive.
  if (tiles.size() > static_cast<std::size_t>(RoomMeshTypes::MAX_ARCHIVE_TILES)) return std::nullopt;
  if (floor_plane && !usable_floor(*floor_plane)) return std::nullopt;
  Writer w;
  w.raw(header_of(room_id, binding));
  std::uint32_t count = static_cast<std::uint32_t>(tiles.size());
  if (finished) count |= FINISHED;
  if (planes) count |= PLANES;
  if (floor_plane) count |= FLOOR;
  w.u32(count);
  if (floor_plane) {
    w.vec3(floor_plane->normal);
    w.f32(floor_plane->d);
  }
  std::uint64_t total = 0;
  for (const TilePtr& t : tiles) {
    const std::uint64_t v = t->vertices.size(), i = t->indices.size();
    if (!tile_counts_valid(v, i, total) || !finite_box(t->bounds)) return std::nullopt;
    total += i;
    w.i32(t->key.x);
    w.i32(t->key.y);
    w.i32(t->key.z);
    w.i64(t->revision);
    w.vec3(t->bounds.position);
    w.vec3(t->bounds.size);
    w.u32(static_cast<std::uint32_t>(v));
    w.u32(static_cast<std::uint32_t>(i));
    for (const Vec3& p : t->vertices) {
      if (!is_finite(p)) return std::nullopt;
      w.vec3(p);
    }
    for (std::int32_t index : t->indices) {
      if (index < 0 || static_cast<std::uint64_t>(index) >= v) return std::nullopt;
      w.i32(index);
    }
  }
  if (planes) {
    std::string json = PlaneStore::encode(*planes);
    // Too much JSON is cut to the first SHORT_PLANE_ROWS records rather than failing the save, so
    // the tiles are still written.
    if (json.size() > MAX_PLANES_BYTES) {
      std::vector<PlaneRecord> first(planes->begin(), planes->begin() + std::min(planes->size(), SHORT_PLANE_ROWS));
      json = PlaneStore::encode(first, false);
    }
    w.raw(json);
    // The length comes last so that a reader can find the JSON from the end of the file without
    // walking the tiles.
    w.u32(static_cast<std::uint32_t>(json.size()));
  }
  return std::move(w.bytes());
}

// Tells stage_save whether it may replace the file now at the path, and fills in a floor the
// caller lacks. A missing file, or one that doesn't start with this room's prefix, is no obstacle;
// one that can't be read is, as its contents are unknown.
bool RoomMeshStore::consult_existing(const std::string& room_id, const std::string& binding, bool no_tiles,
                                     std::optional<Plane>& floor_plane) const {
  const std::string prefix = prefix_of(room_id);
  fs::FileHead head = fs::read_head(path(room_id), prefix.size() + 8);
  if (head.error == Error::FileNotFound) return true;
  if (head.error != Error::Ok) return false;
  if (head.bytes.size() < prefix.size() + 8 || !starts_with(head.bytes, prefix)) return true;
  const std::uint64_t stored = u32_at(head.bytes, prefix.size());
  // The stored length is unchecked here, so the arithmetic is 64-bit and the read is capped. With
  // a prefix of 20 bytes and a binding of 10, the count word sits at 34 and 54 bytes are wanted:
  // 34 up to the count, 4 for it and 16 for the floor.
  const std::uint64_t count_at = prefix.size() + 4 + stored;
  const std::uint64_t wanted = std::min<std::uint64_t>(count_at + 20, prefix.size() + kMaxAfterHeader);
  head = fs::read_head(path(room_id), static_cast<std::size_t>(wanted));
  if (head.error != Error::Ok) return false;
  // Without its count word the file holds no archive to protect.
  if (head.bytes.size() < count_at + 4) return true;
  const std::uint32_t count = u32_at(head.bytes, static_cast<std::size_t>(count_at));
  // An empty save never replaces an archive that has tiles, whatever its binding.
  if (no_tiles && (count & COUNT_MASK) != 0) return false;
  const bool same_binding = std::string_view(head.bytes).substr(prefix.size() + 4, stored) == binding;
  // A stored floor is carried over only within one binding, and only when the caller gave none.
  if (!floor_plane && same_binding) {
    std::size_t at = static_cast<std::size_t>(count_at + 4);
    floor_plane = floor_at(head.bytes, at, head.bytes.size(), count);
  }
  return true;
}

bool RoomMeshStore::stage_save(const std::string& room_id, const std::string& binding,
                               const std::vector<TilePtr>& tiles, bool finished, std::optional<Plane> floor_plane,
                               const std::optional<std::vector<PlaneRecord>>& planes) const {
  if (!valid_binding(binding)) return false;
  // With both tiles and a floor in hand the old file is not consulted. floor_plane is this
  // function's own copy, so a floor found there goes into encode below without changing the
  // caller's.
  if ((tiles.empty() || !floor_plane) && !consult_existing(room_id, binding, tiles.empty(), floor_plane)) return false;
  auto bytes = encode(room_id, binding, tiles, finished, floor_plane, planes);
  if (!bytes) return false;
  if (fs::make_dirs(room_dir()) != Error::Ok) return false;
  const std::string staging = staging_path(room_id);
  if (fs::write_synced(staging, *bytes) != Error::Ok) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(staging, ec);
  if (ec || size != bytes->size()) {
    (void)fs::remove(staging);  // best effort: the save has failed either way
    return false;
  }
  return true;
}

// Staging writes only to its own path, so the old archive keeps its place until this rename. A
// failed publish drops the staged file, so trying again needs a new stage_save.
bool RoomMeshStore::publish_save(const std::string& room_id) const {
  const std::string staging = staging_path(room_id);
  if (fs::rename_replacing(staging, path(room_id)) == Error::Ok) return true;
  (void)fs::remove(staging);  // best effort: the publish has failed either way
  return false;
}

void RoomMeshStore::discard_save(const std::string& room_id) const {
  (void)fs::remove(staging_path(room_id));  // nothing staged is fine too
}

// ---- Reading ------------------------------------------------------------------------

MeshLoadResult RoomMeshStore::parse(std::string_view bytes, const std::string& room_id, const std::string& binding) {
  // Failures up to the header give HEADER_MISMATCH and later ones INVALID_PAYLOAD; load_result
  // relies on that split for files that are too long.
  if (!valid_binding(binding)) return failed(HEADER_MISMATCH);
  const std::string header = header_of(room_id, binding);
  if (!starts_with(bytes, header)) return failed(HEADER_MISMATCH);
  const std::size_t count_at = header.size();
  if (bytes.size() - count_at < 4) return failed(INVALID_PAYLOAD);
  const std::uint32_t count = u32_at(bytes, count_at);
  std::size_t payload_end = bytes.size();
  if (count & PLANES) {
    // The trailer is measured from the end first, since its start is the limit the floor and tiles
    // must stay within.
    auto t = trailer(bytes, count_at + 4);
    if (!t) return failed(INVALID_PAYLOAD);
    payload_end = t->start;
  }
  if (payload_end - count_at > MAX_PAYLOAD_BYTES) return failed(INVALID_PAYLOAD);
  const std::uint32_t tiles = count & COUNT_MASK;
  if (tiles > static_cast<std::uint32_t>(RoomMeshTypes::MAX_ARCHIVE_TILES)) return failed(INVALID_PAYLOAD);
  MeshLoadResult out;
  std::size_t at = count_at + 4;
  if (count & FLOOR) {
    if (payload_end - at < 16) return failed(INVALID_PAYLOAD);
    out.floor_plane = floor_at(bytes, at, payload_end, count);
    if (!out.floor_plane) return failed(INVALID_PAYLOAD);
  }
  Reader r(bytes, at);
  std::uint64_t total = 0;
  for (std::uint32_t k = 0; k < tiles; ++k) {
    TilePtr tile = read_tile(r, payload_end, total);
    if (!tile) return failed(INVALID_PAYLOAD);
    out.tiles.push_back(std::move(tile));
  }
  // The tiles must end exactly where the payload does; spare bytes mean the count and the content
  // disagree.
  if (r.at() != payload_end) return failed(INVALID_PAYLOAD);
  out.finished = (count & FINISHED) != 0;
  // An archive with no tiles that isn't finished gets a reason but does not go through failed(); a
  // finished one with no tiles gets no reason.
  if (out.tiles.empty() && !out.finished) out.reason = EMPTY_SIDECAR;
  return out;
}

MeshRegistration RoomMeshStore::parse_registration(std::string_view bytes, const std::string& room_id,
                                                   const std::string& binding) {
  MeshRegistration out;
  if (!valid_binding(binding)) return out;
  const std::string header = header_of(room_id, binding);
  if (!starts_with(bytes, header) || bytes.size() - header.size() < 4) return out;
  const std::uint32_t count = u32_at(bytes, header.size());
  std::size_t at = header.size() + 4;
  out.floor_plane = floor_at(bytes, at, bytes.size(), count);
  if (count & PLANES) {
    auto t = trailer(bytes, at);
    // A planes flag with a bad trailer gives an empty list, while no flag leaves planes unset, so
    // the two can be told apart.
    out.planes = t ? PlaneStore::decode(bytes.substr(t->start, t->length)) : std::vector<PlaneRecord>();
  }
  return out;
}

std::optional<MeshArchiveFrame> RoomMeshStore::parse_archive_frame(std::string_view bytes, const std::string& room_id) {
  const std::string prefix = prefix_of(room_id);
  // The eight bytes are the binding's length and the count word; having them makes `left` at least
  // 4, so left - 4 below can't wrap. With a 20-byte prefix and a 32-byte file, the binding may
  // have at most 4 bytes.
  if (bytes.size() < prefix.size() + 8 || !starts_with(bytes, prefix)) return std::nullopt;
  const std::uint64_t length = u32_at(bytes, prefix.size());
  const std::size_t left = bytes.size() - prefix.size() - 4;
  if (length > left - 4) return std::nullopt;
  MeshArchiveFrame out;
  out.binding = std::string(bytes.substr(prefix.size() + 4, static_cast<std::size_t>(length)));
  if (!valid_binding(out.binding)) return std::nullopt;
  std::size_t at = prefix.size() + 4 + static_cast<std::size_t>(length);
  const std::uint32_t count = u32_at(bytes, at);
  at += 4;
  out.floor_plane = floor_at(bytes, at, bytes.size(), count);
  return out;
}

MeshLoadResult RoomMeshStore::load_result(const std::string& room_id, const std::string& binding) const {
  const std::string file = path(room_id);
  const std::size_t header = header_of(room_id, binding).size();
  fs::FileHead head = fs::read_head(file, header + kMaxAfterHeader);
  if (head.error != Error::Ok) {
    MeshLoadResult out;
    out.reason = std::strerror(head.os_error);
    // Only a name that is not there at all is no failure; anything standing
    // in its way must not be overwritten.
    const bool absent = fs::dir_opens(room_dir()) ? !fs::entry_exists(file)
                                                  : fs::dir_opens(user_dir_) && !fs::entry_exists(room_dir());
    // If the room folder opens and the file has no entry, it is absent; if neither that folder nor
    // the user folder opens, nothing is known and the result is unreadable.
    out.unreadable = !absent;
    return out;
  }
  MeshLoadResult out = parse(head.bytes, room_id, binding);
  // A file longer than any valid one can only be payload that is too long.
  if (head.truncated && out.reason != HEADER_MISMATCH) return failed(INVALID_PAYLOAD);
  return out;
}

MeshRegistration RoomMeshStore::registration(const std::string& room_id, const std::string& binding) const {
  fs::FileHead head = fs::read_head(path(room_id), header_of(room_id, binding).size() + kMaxAfterHeader);
  if (head.error != Error::Ok) return {};
  MeshRegistration out = parse_registration(head.bytes, room_id, binding);
  // The trailer ends the file, which this read did not reach.
  if (head.truncated && out.planes) out.planes = std::vector<PlaneRecord>();
  return out;
}

std::optional<MeshArchiveFrame> RoomMeshStore::archive_frame(const std::string& room_id) const {
  // These 88 bytes past the prefix cover all that parse_archive_frame looks at: the binding's
  // length, the longest valid binding, the count word and the floor.
  fs::FileHead head = fs::read_head(path(room_id), prefix_of(room_id).size() + 4 + 64 + 4 + 16);
  if (head.error != Error::Ok) return std::nullopt;
  return parse_archive_frame(head.bytes, room_id);
}

// ---- The gate ------------------------------------------------------------------------

Error CheckpointGate::suspend(const std::function<Error()>& persist_preference) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The callback runs under the lock, so it must not call the gate again, as the mutex isn't
  // recursive. If it fails, the flag stays as it was and the error goes back to the caller.
  const Error result = persist_preference ? persist_preference() : Error::Ok;
  if (result == Error::Ok) suspended_ = true;
  return result;
}

bool CheckpointGate::publish(const RoomMeshStore& store, const std::string& room_id) {
  bool was_suspended = false;
  bool published = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Testing the flag and renaming under one lock means a publish is either complete before
    // suspend does its work or sees the gate closed; none slips in between.
    was_suspended = suspended_;
    if (!was_suspended) published = store.publish_save(room_id);
  }
  if (was_suspended) store.discard_save(room_id);
  return published;
}

bool CheckpointGate::suspended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return suspended_;
}

}  // namespace orv::shell
