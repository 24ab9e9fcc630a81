#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "shell/core/room_types.h"
#include "shell/room/planes/plane_source.h"
#include "shell/room/planes/wall_plane_source.h"

namespace orv::shell {

// The flat surfaces the runtime tracks, as plane records in room
// coordinates under ids that stay the same while the runtime renames,
// merges and finds its planes again. A plane seen by the latest poll is
// "live", any other (loaded, or no longer seen) "saved". Every change of
// the record set is announced by `changed`.
//
// It polls its source five times a second between `start` and `stop`; its
// per-frame callback runs only while it runs or a save is due. Times are
// monotonic seconds. Main thread only.
class RoomPlanes : public Node, public WallPlaneSource {
 public:
  static constexpr double POLL_INTERVAL = 0.2;
  static constexpr float MATCH_OFFSET_M = 0.05f;
  static constexpr double MATCH_DEGREES = 10.0;
  static constexpr double SAVE_DELAY = 2.0;
  static constexpr double SEARCH_INTERVAL = 1.0;
  static constexpr const char* KINDS[] = {"wall", "floor", "ceiling", "table", "unknown"};

  // Without a source the planes never support trackables and see nothing.
  explicit RoomPlanes(std::unique_ptr<PlaneSource> source = nullptr);
  ~RoomPlanes() override;

  Signal<> changed;

  // The tracking origin's transform in the world, read at every poll of
  // the per-frame callback; the identity when not set.
  void set_origin_in_world(std::function<Transform3D()> origin) { origin_in_world_ = std::move(origin); }

  // Runs (or keeps running) with records made in the room coordinates that
  // `room_from_world` gives; called every frame in which planes are sampled.
  void start(const Transform3D& room_from_world);
  // Stops polling; every live record becomes saved; the next start polls at once.
  void stop();
  bool running() const { return running_; }

  // Copies of the records, all or of one kind, in record order.
  std::vector<PlaneRecord> surfaces(std::string_view kind = "") const;
  // The live records whose last pose change in the latest poll came after
  // `after`, in that poll's order.
  std::vector<PlaneRecord> fresh_surfaces(double after) const;
  // Grows by one at every poll.
  std::uint64_t sample_serial() const { return sample_serial_; }

  // Saves what is due, then takes the file's records and its path.
  void load_saved(const std::string& path);
  // Saves what is due, then takes these records; no file path.
  void load_snapshot(const std::vector<PlaneRecord>& snapshot);
  // Drops a pending save, deletes the file (and its ".new" sibling) and
  // keeps only the live records.
  void forget_saved();
  // Writes every record to `path`; a success at the file path drops the
  // pending save.
  bool save(const std::string& path);
  const std::string& path() const { return path_; }
  bool save_pending() const { return save_at_ < kNever; }

  // One poll of the source with the tracking origin in room coordinates.
  void poll(double now, const Transform3D& room_from_origin);
  // The source can read trackables now.
  bool supported() const { return source_ && source_->is_trackables_supported(); }
  // Asks the source for a plane search at most once a second.
  void search_throttled(double now);
  PlaneSource* source() const { return source_.get(); }

  // ---- What the wall probe reads ---------------------------------------------------
  std::vector<WallPlane> live_walls() const override;
  bool trackables_supported() const override { return supported(); }
  void search_when_due() override;
  void poll(const Transform3D& room_from_origin, double now) override { poll(now, room_from_origin); }

 protected:
  void _process(double delta) override;
  void _exit_tree() override { save_due(); }

 private:
  static constexpr double kNever = std::numeric_limits<double>::infinity();
  struct Sighting {
    std::string tracker;
    PlaneRecord record;
    double updated_at = 0.0;
  };
  using Records = std::vector<PlaneRecord>;

  double now() const;
  std::vector<Sighting> sight(const std::vector<PlaneRow>& rows, const Transform3D& room_from_origin,
                              std::vector<std::pair<std::string, std::string>>& redirects) const;
  std::map<std::string, int> hand_over_merged(Records& next, const std::vector<Sighting>& sightings,
                                              const std::vector<std::pair<std::string, std::string>>& redirects);
  std::optional<int> match(const PlaneRecord& sighting, const Records& set, std::optional<int> preferred) const;
  int new_id(const Records& set);
  void note_live(int id, double at);
  void publish(Records next, bool with_saving);
  void replace(const std::vector<PlaneRecord>& records);
  void save_due();

  std::unique_ptr<PlaneSource> source_;
  std::function<Transform3D()> origin_in_world_;
  Records records_;
  std::map<std::string, int> tracker_ids_;
  std::int64_t next_id_ = 1;
  bool running_ = false;
  Transform3D room_from_world_;
  double next_poll_ = -kNever;
  double last_search_ = -kNever;
  double last_poll_ = 0.0;
  std::string path_;
  double save_at_ = kNever;
  std::uint64_t sample_serial_ = 0;
  // From the latest poll: each live record's last pose change, in poll order.
  std::vector<std::pair<int, double>> live_times_;
};

// Two records are the same plane: same kind, normals within 10 degrees,
// origins within 5 cm along either normal, and overlapping outline boxes.
bool planes_match(const PlaneRecord& a, const PlaneRecord& b);

}  // namespace orv::shell
