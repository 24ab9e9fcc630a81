/*
 * Lets a host use a StudyRoomBase through the room link interface, and registers a maker for each
 * launcher room id. Calls that need the room go to the one child; when there is none they do
 * nothing or answer with null, zero, an empty note or the base camera presets.
 */
#include "shell/showcase/study_lab/base_room_link.h"

#include <string>

#include "engine/scene/mesh_instance.h"
#include "shell/showcase/creative_studio/cobalt_teacher.h"
#include "shell/showcase/kit/portal_gate.h"
#include "shell/showcase/study_lab/rooms/launcher_rooms.h"
#include "shell/showcase/study_lab/study_room_base.h"

namespace orv::shell {

// The name is read from the room before the body moves the room into the tree. A null room leaves
// an empty link called RoomLink.
BaseRoomLink::BaseRoomLink(std::unique_ptr<StudyRoomBase> room) : Node3D(room ? room->name() + "Link" : "RoomLink") {
  if (room) room_ = add_child(std::move(room));
}

BaseRoomLink::~BaseRoomLink() = default;

StudyRoomBase* BaseRoomLink::room() const { return room_.get(); }

void BaseRoomLink::hand_gate(PortalGate* gate) {
  StudyRoomBase* r = room();
  if (!r || !gate) return;
  // The host's gate takes the place of one of the room's own, so both fields have to change
  // together.
  r->gate = gate;
  r->build_internal_gate = false;
}

void BaseRoomLink::build_room() {
  if (StudyRoomBase* r = room()) r->build_room();
}

void BaseRoomLink::tick(float delta) {
  if (StudyRoomBase* r = room()) r->tick(double(delta));
}

std::shared_ptr<Environment> BaseRoomLink::environment() const {
  StudyRoomBase* r = room();
  return r ? r->environment : nullptr;
}

std::shared_ptr<CameraAttributes> BaseRoomLink::camera_attributes() const {
  StudyRoomBase* r = room();
  return r ? r->camera_attributes : nullptr;
}

CameraPresets BaseRoomLink::camera_presets() const {
  StudyRoomBase* r = room();
  return r ? r->get_camera_presets() : base_camera_presets();
}

Node3D* BaseRoomLink::muse() const {
  StudyRoomBase* r = room();
  return r ? r->muse.get() : nullptr;
}

float BaseRoomLink::room_time() const {
  StudyRoomBase* r = room();
  return r ? float(r->_time) : 0.0f;
}

std::unique_ptr<Node3D> BaseRoomLink::warmup_shield(std::uint32_t layer) const {
  return StudyRoomBase::warmup_shield(layer);
}

std::string BaseRoomLink::missing_note() const {
  StudyRoomBase* r = room();
  return r ? r->missing_note() : std::string();
}

void register_base_rooms(SceneTree& tree) {
  StudyRooms& rooms = StudyRooms::of(tree);
  for (std::string_view id : launcher_room_ids()) {
    const std::string key(id);
    // The maker runs later, when a room is asked for, so it holds its own copy of the id. An id
    // that makes no room gives null, not an empty link.
    rooms.set_room(key, [key]() -> std::unique_ptr<Node3D> {
      std::unique_ptr<StudyRoomBase> room = make_launcher_room(key);
      if (!room) return nullptr;
      return std::make_unique<BaseRoomLink>(std::move(room));
    });
  }
}

}  // namespace orv::shell
