#pragma once

// The simulated runtime's spatial features: its room (QR codes, planes, a
// scene mesh), its anchors and their store on disk, and the asynchronous
// requests that reach them. Internal to the xr module: SimulatedXR owns one,
// seen through the narrow SimSpatialHost, and hands it out through the XR
// interface's spatial getters.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/xr/sim_spatial_host.h"
#include "engine/xr/simulated_script.h"
#include "engine/xr/xr_spatial.h"

namespace orv {

class XRServer;
class SimSceneMeshProvider;

class SimulatedSpatial final : public XRSpatialEntities,
                               public XRSpatialAnchors,
                               public XRPlaneTrackables,
                               public XRSceneMeshing {
 public:
  // The file in the anchor folder that holds the persisted anchors.
  static constexpr const char* kAnchorFile = "simulated-anchors.json";

  explicit SimulatedSpatial(const SimSpatialHost& host);
  ~SimulatedSpatial() override;

  // ---- XRSpatialEntities ---------------------------------------------------
  bool supports(SpatialCapability capability) const override;
  bool futures_active() const override;
  SpatialRequestPtr create_context(const SpatialContextConfig& config) override;
  bool is_context_ready(SpatialContextId context) const override;
  void release_context(SpatialContextId context) override;
  SpatialRequestPtr discover(SpatialContextId context, const std::vector<SpatialComponent>& components,
                             SpatialSnapshotCallback on_snapshot) override;
  Error query_snapshot(SpatialSnapshotId snapshot, const std::vector<SpatialComponent>& components,
                       SpatialSnapshot& out) const override;
  void release_snapshot(SpatialSnapshotId snapshot) override;
  Error update_entities(SpatialContextId context, const std::vector<SpatialComponent>& components) override;

  // ---- XRSpatialAnchors ----------------------------------------------------
  bool persistence_supported() const override;
  bool local_scope_supported() const override;
  SpatialRequestPtr create_persistence_context() override;
  void release_persistence_context(PersistenceContextId context) override;
  XRAnchorTracker* create_anchor(SpatialContextId context, const Transform3D& pose) override;
  SpatialRequestPtr persist(PersistenceContextId context, XRAnchorTracker* anchor) override;
  SpatialRequestPtr unpersist(PersistenceContextId context, XRAnchorTracker* anchor) override;
  Error remove_anchor(XRAnchorTracker* anchor) override;

  // ---- XRPlaneTrackables ---------------------------------------------------
  bool trackables_supported() const override;
  void search_plane_trackers(bool throttled) override;
  double plane_search_cooldown() const override { return cooldown_; }
  void set_plane_search_cooldown(double seconds) override { cooldown_ = seconds; }

  // ---- XRSceneMeshing ------------------------------------------------------
  std::vector<SemanticLabelSet> supported_semantic_label_sets() const override;
  std::unique_ptr<XRSceneMeshProvider> create_provider() override;

  // ---- Driven by SimulatedXR -----------------------------------------------
  void start();
  void stop();
  // Once per poll, after the session and the devices were published.
  void process();
  // Replaces the items the previous script placed; a script item replaces a
  // C++ item of the same id. Applies the configuration as `config_changed`.
  void load_script(const SimSpatialScript& script);
  // Takes the configuration's cooldown, and reloads the anchor store when
  // its folder changed.
  void config_changed();

  // ---- The room, from C++ --------------------------------------------------
  void place_qr_code(const std::string& id, SimQrCode code);
  bool move_qr_code(const std::string& id, const Transform3D& pose);
  void remove_qr_code(const std::string& id);
  void set_plane(const std::string& id, SimPlane plane);
  bool merge_plane(const std::string& id, const std::string& into);
  void remove_plane(const std::string& id);
  void set_submesh(std::uint64_t id, SimSubmesh submesh);
  void remove_submesh(std::uint64_t id);
  Error add_persisted_anchor(const std::string& uuid, const Transform3D& pose);
  const std::map<std::string, Transform3D>& persisted_anchors() const { return store_; }
  void set_anchor_localized(const std::string& uuid, bool localized);
  std::size_t running_requests() const;

  // For providers.
  const SimSpatialHost& host() const { return host_; }
  std::vector<SceneSubmesh> query_submeshes(SimSceneMeshProvider& provider, const Transform3D& box, const Vec3& size);

 private:
  struct Context {
    SpatialContextConfig config;
    bool ready = true;
    bool runtime_owned = false;
  };
  struct Entity {
    SpatialContextId context = kNoSpatialHandle;
    bool marker = false;
    std::string qr_id;  // markers
    std::int64_t qr_reading = -1;  // markers read at a rate: the last reading delivered
    std::string uuid;   // persisted anchors
    Transform3D pose;   // anchors
    std::int64_t created_us = 0;
    std::string tracker;
  };
  struct Pending {
    SpatialRequestPtr request;
    std::int64_t due_us = 0;
    std::uint64_t frame = 0;
    SimRequestOutcome outcome = SimRequestOutcome::Succeed;
    std::function<Record()> succeed;
    Record failure;
  };
  template <class T>
  struct Item {
    T value;
    bool scripted = false;
    std::int64_t version = 0;  // C++ submeshes: when they last changed
  };

  XRServer* server() const;
  std::int64_t now_us() const;
  std::int64_t script_t() const;
  bool initialized() const;
  bool running() const;
  std::uint64_t next_handle() { return next_handle_++; }

  SpatialRequestPtr make_request(SpatialRequestKind kind, std::function<Record()> succeed, Record failure);
  void complete_requests();

  bool has_capability(const Context& c, SpatialCapability cap) const;
  bool anchor_localized(const std::string& uuid, std::int64_t t) const;
  const SimQrCode* qr_code(const std::string& id) const;
  std::optional<Transform3D> qr_pose(const SimQrCode& code, std::int64_t t) const;
  SpatialEntityId add_entity(SpatialContextId context, Entity e);
  SpatialEntityId entity_of_uuid(const std::string& uuid) const;
  void refresh(SpatialEntityId id, std::int64_t t);
  SpatialEntityRow row_of(SpatialEntityId id) const;
  void drop_entity(SpatialEntityId id);
  void sweep_dropped_trackers();
  Record finish_discovery(SpatialContextId context, const std::vector<SpatialComponent>& components,
                          const SpatialSnapshotCallback& on_snapshot);
  void builtin_anchor_search();

  void load_store();
  Error save_store();

  const SimPlane* plane(const std::string& id) const;
  bool plane_merged(const SimPlane& p, std::int64_t t) const;
  bool plane_visible(const SimPlane& p, std::int64_t t) const;
  void do_plane_search();
  void publish_plane(const std::string& id);
  void update_planes();

  const SimSpatialHost& host_;
  // Providers hold it weakly: they may outlive the runtime.
  std::shared_ptr<SimulatedSpatial*> self_;
  std::uint64_t next_handle_ = 1;
  std::map<SpatialContextId, Context> contexts_;
  std::set<PersistenceContextId> persistence_contexts_;
  std::map<SpatialEntityId, Entity> entities_;
  std::map<SpatialSnapshotId, SpatialSnapshot> snapshots_;
  std::vector<Pending> pending_;
  SpatialContextId runtime_anchor_context_ = kNoSpatialHandle;
  // When the runtime's own anchor search runs: unset until the session
  // first runs, then set once.
  std::optional<std::int64_t> builtin_search_due_;
  bool builtin_search_done_ = false;

  std::map<std::string, Transform3D> store_;
  std::string store_dir_;
  bool store_loaded_ = false;
  std::set<std::string> unlocalized_;
  std::map<std::string, std::vector<SimSpan>> anchors_lost_;

  std::vector<std::pair<std::string, Item<SimQrCode>>> qr_codes_;
  std::vector<std::pair<std::string, Item<SimPlane>>> planes_;
  std::vector<std::string> plane_trackers_;  // ids of the planes with a tracker, in registration order
  std::optional<std::int64_t> last_plane_search_us_;
  double cooldown_ = 1.0;
  std::vector<std::pair<std::uint64_t, Item<SimSubmesh>>> submeshes_;
};

}  // namespace orv
