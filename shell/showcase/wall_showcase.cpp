/*
 * Turns a wall op into a wall of app tiles in the scene. `read` checks the record and yields a
 * typed op without touching the scene; `apply` then takes the head pose and the shown windows,
 * looks for a TV among them, chooses a pose and a parent, and hangs a new mosaic there. In a
 * locked room the pose is worked out in room coordinates and the mosaic goes under the room node;
 * otherwise it goes under the session windows. The stage keeps a reference to the mosaic, whose
 * signals lead back to `close` and on to the sites stage.
 */
#include "shell/showcase/wall_showcase.h"

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/scene/node3d.h"
#include "shell/core/room_view.h"
#include "shell/showcase/sites_showcase_stage.h"
#include "shell/showcase/wall_layout.h"
#include "shell/showcase/wall_mosaic.h"
#include "shell/showcase/wall_place.h"
#include "shell/showcase/wall_pose_file.h"
#include "shell/showcase/wall_tv.h"

namespace orv::shell {

namespace {

Record fail(const char* msg) { return Record{{"ok", false}, {"msg", msg}}; }

std::vector<TvCandidate> candidates_of(const ShowcaseHost& host) {
  std::vector<TvCandidate> out;
  for (const ShownWindow& w : host.shown_windows())
    out.push_back(TvCandidate{w.pose, w.size, w.video_window, w.url, w.title});
  return out;
}

// A gaze that is missing, not an object, empty or unreadable gives a default HubGaze, so a bad
// gaze never refuses the op.
HubGaze supplied_gaze(const Record& op) {
  const Record* gaze = rec::find(op, "gaze");
  if (!gaze || !gaze->is_object() || gaze->empty()) return HubGaze{};
  HubRead<HubGaze> read = HubGaze::read(*gaze);
  return read.value ? *read.value : HubGaze{};
}

struct Placed {
  Transform3D pose;
  Node3D* parent = nullptr;
  std::string room_id;
};

// Where the wall goes in a locked room, in room coordinates.
Transform3D room_pose(ShowcaseHost& host, SceneTree& tree, const RoomView& room, const Transform3D& head,
                      const std::optional<TvCandidate>& tv, const HubGaze& supplied) {
  const WallSight& sight = TreeWallSight(tree);
  const Transform3D to_world = room.frame_node().global_transform();
  const Transform3D to_room = to_world.affine_inverse();
  // The advert screen outranks even a spot the wearer saved. The video window's pose is in world
  // space and has to be taken into the room, while the surround of the screen pose is returned as
  // it is.
  if (const auto screen = host.ad_tv_pose()) {
    const bool video = tv && tv->video_window;
    log::line("ORVANE_AD_WALL", "anchor=%s", video ? "video" : "scan");
    return video ? to_room * wall::tv_aligned(tv->pose, head.origin) : wall::surround(*screen);
  }
  const auto saved = WallPoseFile(tree.paths().user_dir()).saved_pose_info(room.room_id());
  // The saved pose is in room coordinates, so its origin goes to world space for the test from the
  // head. A hit on the way there drops the saved spot from both tests below.
  const bool saved_in_sight =
      saved && !wall::wall_hit(sight, head.origin, to_world.xform(saved->pose.origin)).has_value();
  // The order is the rule here: a manual spot beats a TV, and a TV beats a spot that was saved but
  // not marked manual.
  if (saved_in_sight && saved->manual) return saved->pose;
  if (tv) return to_room * wall::tv_aligned(tv->pose, head.origin);
  if (saved_in_sight) return saved->pose;
  const Transform3D room_head = (to_room * head).orthonormalized();
  const RoomAim gaze = host.room_gaze(room_head, supplied);
  Transform3D pose = wall::mount(room_head, gaze, sight);
  // Only the origin makes the trip through world space to be cleared of walls; the rotation from
  // `mount` stays.
  pose.origin = to_room.xform(wall::clear_wall_position(sight, head.origin, to_world.xform(pose.origin)));
  return pose;
}

}  // namespace

Record WallShowcase::show_wall(ShowcaseHost& host, const Record& op) {
  StageRegistry* stages = StageRegistry::of(host.host_node().tree());
  ShowcaseStage* wall = stages ? stages->find(CAP) : nullptr;
  return wall ? wall->run(op) : fail("Orvane wall demo is unavailable.");
}

StageRead<WallOp> WallShowcase::read(const Record& op) const {
  std::string action = "open";
  // A missing action means open. One that is not a string becomes empty, which matches neither
  // action and is refused below.
  if (const Record* a = rec::find(op, "action")) action = a->is_string() ? a->get<std::string>() : "";
  WallOp out;
  // Close is settled before the tiles are looked up, so a close op needs none.
  if (action == "close") {
    out.action = WallOp::Action::Close;
    return StageRead<WallOp>::ok(std::move(out));
  }
  const Record* tiles = rec::find(op, "tiles");
  if (action != "open" || !tiles) return StageRead<WallOp>::refuse("Orvane apps pack is unavailable.");
  WallTilesRead read = wall::read_tiles(*tiles);
  if (!read.ok()) return StageRead<WallOp>::refuse("Orvane apps pack is unavailable.");
  out.tiles = std::move(read.tiles);
  out.gaze = supplied_gaze(op);
  return StageRead<WallOp>::ok(std::move(out));
}

Record WallShowcase::apply(const WallOp& op) {
  ShowcaseHost& host = host_;
  if (op.action == WallOp::Action::Close) {
    close();
    return Record{{"ok", true}, {"msg", "Orvane apps closed."}};
  }
  const auto* camera = dynamic_cast<const Node3D*>(host.view_camera());
  SceneTree* tree = host.host_node().tree();
  if (!camera || !tree) return fail("Wearer head pose unavailable.");

  const Transform3D head = camera->global_transform().orthonormalized();
  const std::vector<TvCandidate> windows = candidates_of(host);
  const TvHosts hosts = TvHosts::load(tree->paths().package_dir());
  std::optional<TvCandidate> tv;
  if (const auto i = tv::find_tv(windows, head.origin, hosts)) tv = windows[*i];

  // The fallback is floating ahead of the head under the session windows; a locked room replaces
  // pose, parent and room id, and a TV outside a locked room replaces only the pose.
  Placed placed{wall::floating(head), host.session_windows(), ""};
  const RoomView* room = RoomView::of(tree);
  if (room && room->locked() && host.room_node()) {
    placed.room_id = room->room_id();
    placed.parent = host.room_node();
    placed.pose = room_pose(host, *tree, *room, head, tv, op.gaze);
  } else if (tv) {
    placed.pose = wall::tv_aligned(tv->pose, head.origin);
  }
  // This check and the registry check both come before `open`, so a failed op leaves the showcases
  // that are up as they were.
  if (!placed.parent) return fail("Wearer head pose unavailable.");

  StageRegistry* stages = StageRegistry::of(tree);
  if (!stages) return fail("Orvane wall demo is unavailable.");
  (void)stages->open(*this);

  auto made = std::make_unique<WallMosaic>();
  made->setup(std::vector<WallTile>(op.tiles), placed.pose, placed.room_id);
  // The registry holds this stage: while it lives, so does the stage.
  Ref<StageRegistry> registry(stages);
  made->dismiss_requested.connect(made.get(), [this, registry] {
    if (registry) close();
  });
  // The sites stage is looked up when the signal fires, not captured now, so the request does
  // nothing if the stage is absent by then.
  made->sites_requested.connect(made.get(), [registry] {
    if (auto* sites = registry ? registry->find_as<SitesShowcaseStage>(SitesShowcaseStage::CAP) : nullptr)
      sites->open_wall_sites();
  });
  // The signals are connected above because `made` is empty after this move. The parent takes the
  // node, and `wall_` only refers to it.
  wall_ = placed.parent->add_child(std::move(made));
  return Record{{"ok", true}, {"msg", "Orvane apps open."}};
}

// The reference is dropped at once, so `is_open` turns false without waiting for the dismissal to
// play out. A second call finds no mosaic and does nothing.
void WallShowcase::close() {
  if (auto* wall = dynamic_cast<WallMosaic*>(wall_.get())) wall->dismiss();
  wall_ = nullptr;
}

}  // namespace orv::shell
