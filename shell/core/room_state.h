#pragma once

namespace orv::shell {

// Where the room frame stands. It starts searching; only a locked room
// places things, and a room with mapping switched off is session only.
enum class RoomState { Searching, NeedQr, Locked, Lost, SessionOnly };

// "searching", "need_qr", "locked", "lost" or "session_only", as the room
// event and the log lines spell them.
const char* room_state_name(RoomState state);

}  // namespace orv::shell
