/*
 * Spells each room state as text; a value outside the enumerators falls past the switch and reads
 * "searching".
 */
#include "shell/core/room_state.h"

namespace orv::shell {

const char* room_state_name(RoomState state) {
  switch (state) {
    case RoomState::Searching: return "searching";
    case RoomState::NeedQr: return "need_qr";
    case RoomState::Locked: return "locked";
    case RoomState::Lost: return "lost";
    case RoomState::SessionOnly: return "session_only";
  }
  return "searching";
}

}  // namespace orv::shell
