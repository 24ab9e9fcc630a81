// The scene's models and pictures: loading markers, the model cache wait of
// a put, picture downloads and the replay's background model loads.
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "shell/host/scene.h"
#include "shell/core/zmp.h"
#include "shell/room/room.h"
#include "shell/world/model_cache.h"
#include "shell/world/node_handler.h"
#include "shell/world/placement.h"
#include "shell/world/world_thing.h"

namespace orv::shell {

// What one put's model wait holds: the loaded asset and the marker it
// showed. A put that ends without handing the marker on (any failure, or
// the coroutine being dropped) takes the marker away with it.
struct Scene::ModelWait {
  Ref<Scene> scene;
  std::string id;
  Ref<Node3D> marker;
  std::shared_ptr<const Asset> asset;
  std::optional<Transform3D> make_head;
  std::optional<Transform3D> preview;
  bool handed_on = false;

  ~ModelWait() {
    if (!handed_on && scene && marker) scene->remove_marker(id, marker.get());
  }
};

std::shared_ptr<Scene::ModelWait> Scene::new_model_wait(const std::string& id) {
  auto wait = std::make_shared<ModelWait>();
  wait->scene = Ref<Scene>(this);
  wait->id = id;
  return wait;
}

std::shared_ptr<const Asset> Scene::model_wait_asset(const std::shared_ptr<ModelWait>& wait) {
  return wait ? wait->asset : nullptr;
}

std::optional<Transform3D> Scene::model_wait_make_head(const std::shared_ptr<ModelWait>& wait) {
  return wait ? wait->make_head : std::nullopt;
}

std::optional<Transform3D> Scene::model_wait_preview(const std::shared_ptr<ModelWait>& wait) {
  return wait ? wait->preview : std::nullopt;
}

void Scene::model_wait_succeeded(const std::shared_ptr<ModelWait>& wait) {
  if (!wait) return;
  wait->handed_on = true;
  finish_marker(wait->id, wait->marker.get());
}

Node3D* Scene::model_marker(const std::string& id) const {
  auto it = markers_.find(id);
  return it == markers_.end() ? nullptr : it->second.get();
}

Task<Record> Scene::load_put_model(HubThing thing, std::optional<Place> place, Transform3D pose, bool explicit_place,
                                   bool voice_made, std::int64_t deadline, std::function<bool()> valid,
                                   std::shared_ptr<ModelWait> wait) {
  Ref<Scene> self(this);
  const std::string id = thing.id;
  const ThingShape shape = thing.shape.value_or(ThingShape());
  // A made or explicitly placed model always comes with its placement.
  const Place placed = place.value_or(Place());
  Room* r = room();

  // Where the marker goes: the thing's pose, or for an explicit place the
  // placement resolved at once (no marker when that fails).
  std::optional<Transform3D> marker_at;
  if (voice_made) {
    // The head pose now is the one the whole make resolves with, so the
    // wearer turning away during the download does not move the spot.
    auto head = head_pose();
    if (!head) co_return Record{{"ok", false}, {"reason", "tracking_unavailable"}, {"msg", "Wearer head pose unavailable"}};
    wait->make_head = head;
    if (shape.size && r) {
      const Vec3 s = *shape.size * float(thing.scale.value_or(1.0));
      const Aabb preview(Vec3(-s.x / 2, 0.0f, -s.z / 2), s);
      Placement resolver(*r, *head, room_gaze(*head, placed.gaze), preview, node_for(id));
      Placement::Result res = resolver.resolve_make(placed.placement);
      if (!res.ok && res.reason == "invalid_placement") co_return res.failure_record();
      if (res.ok) {
        wait->preview = res.pose;
        marker_at = Transform3D::from_origin(res.pose * preview.center());
      }
    }
  } else if (!thing.fields.hidden.value_or(false)) {
    if (!explicit_place) {
      marker_at = pose;
    } else if (auto head = head_pose(); head && r) {
      Placement resolver(*r, *head, room_gaze(*head, placed.gaze), Aabb(), node_for(id));
      Placement::Result res = resolver.resolve(placed.placement);
      if (res.ok) marker_at = res.pose;
    }
    if (marker_at) marker_at->origin += Vec3(0.0f, float(MARKER_LIFT), 0.0f);
  }
  if (marker_at) {
    show_marker(id, *marker_at);
    wait->marker = Ref<Node3D>(model_marker(id));
  }

  const std::string hub = link() ? link()->hub_url() : "";
  ModelCache::Result loaded =
      co_await model_cache_->get_model(NodeHandler::asset_url(shape.url, hub), deadline, valid);
  if (!self) co_return fail("room or session changed");
  if (loaded.error.empty() && !valid()) loaded.error = ModelCache::CANCELLED;
  if (!loaded.error.empty()) {
    if (wait->marker) remove_marker(id, wait->marker.get());
    co_return fail(loaded.error, loaded.detail);
  }
  wait->asset = loaded.asset;
  co_return Record();
}

Task<Record> Scene::load_put_image(Node3D* node, HubThing thing, std::int64_t deadline, std::function<bool()> valid) {
  Ref<Scene> self(this);
  const std::string hub = link() ? link()->hub_url() : "";
  const NodeHandler::ImageFailure failed =
      co_await NodeHandler::load_image(this, node, thing.shape.value_or(ThingShape()), deadline, hub);
  if (!self) co_return fail("room or session changed");
  if (!failed.error.empty()) co_return fail(failed.error, failed.detail);
  if (!valid()) co_return fail("room or session changed");
  co_return Record();
}

void Scene::finish_marker(const std::string& id, Node3D* marker) {
  if (!marker || model_marker(id) != marker) return;
  Record fade = Record::object();
  fade["build_status"] = true;
  fade["opacity"] = 0.0;
  WorldThing::paint(marker, fade);
  Ref<Node3D> mine(marker);
  tree()->create_timer(WorldThing::FADE_SECONDS * 1000.0, this, [this, id, mine](Timer*) {
    if (mine) remove_marker(id, mine.get());
  });
}

Task<> Scene::restore_model(HubThing thing, std::int64_t ticket) {
  const std::string id = thing.id;
  Record result = co_await put(std::move(thing), std::nullopt, tree()->now_ms() + OPEN_TIMEOUT_MS, true, ticket);
  auto current = replay_ticket(id);
  if (!current || *current != ticket) co_return;
  if (rec::get_bool(result, "ok", false)) {
    tickets_.erase(id);
    co_return;
  }
  tickets_[id] = 0;
  const std::string reason = rec::get_string(result, "msg");
  if (reason != ModelCache::CANCELLED) replay_failed(id, reason);
}

}  // namespace orv::shell
