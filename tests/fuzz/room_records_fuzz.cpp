// A room's record and its anchor journal are files in the wearer's folder
// that earlier runs wrote and anything may have changed: whatever they
// hold, reading them, recovering and planning an anchor save answer
// without crashing, and every stored transform reads as a finite one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/file_io.h"
#include "shell/room/room_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = orv::fs::make_temp_dir("orvane-room-records-fuzz");
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The record first, then (after a NUL, when there is one) the journal.
  const std::size_t cut = bytes.find('\0');
  const std::string_view record = bytes.substr(0, cut);
  const std::string_view journal = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);

  orv::shell::RoomRecord room;
  room.set_room(dir, "fuzz-room");
  // The reader is under test: a write that fails only leaves it less to read.
  (void)orv::fs::make_dirs(room.dir());
  (void)orv::fs::write_file(room.path(), record);
  (void)orv::fs::write_file(room.journal_path(), journal);
  room.recover();
  room.has_saved_data();
  room.plan_anchor_save();
  room.load_journal();
  for (const auto& key : room.settings().keys(orv::shell::RoomRecord::SECTION))
    if (!room.transform(key).is_finite()) __builtin_trap();
  return 0;
}
