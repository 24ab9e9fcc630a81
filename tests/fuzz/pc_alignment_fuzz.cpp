// The PC headset's room alignment and the TV fit are settings files of the
// user folder, where anything may have been left: whatever the text, the
// alignment reads as a finite turn within [-pi, pi) and a finite offset,
// writing it back reads back the same, and the TV fit of the recorded room
// is a finite pose with, when it has one, a finite size above 0.
//
// The input is written as both files, so one text can hold an
// [alignment] table and the [fit] saved under it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/file_io.h"
#include "engine/math/scalar.h"
#include "shell/room/pcvr_alignment.h"

using orv::shell::PcvrAlignment;

namespace {

// Each input writes, syncs and renames its files: in memory (/dev/shm)
// that costs the fuzzer nothing, on a disk it would be most of its time.
// The folder goes with the process.
struct UserDir {
  std::string path;
  UserDir() : path("/dev/shm/orvane-fuzz-pcvr-XXXXXX") {
    if (::mkdtemp(path.data()) == nullptr) path = orv::fs::make_temp_dir("orvane-fuzz-pcvr");
  }
  ~UserDir() { (void)orv::fs::remove_all(path); }
};

const std::string& user_dir() {
  static const UserDir dir;
  return dir.path;
}

bool alignment_is_sound(const PcvrAlignment& a) {
  return std::isfinite(a.yaw()) && a.yaw() >= -orv::kPi && a.yaw() < orv::kPi && orv::is_finite(a.offset()) &&
         a.pose().is_finite();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PcvrAlignment alignment(user_dir());
  if (orv::fs::write_file(alignment.path(), text) != orv::Error::Ok ||
      orv::fs::write_file(alignment.tv_fit_path(), text) != orv::Error::Ok)
    return 0;
  alignment.load_saved();
  if (!alignment_is_sound(alignment) || alignment.dirty()) __builtin_trap();

  const PcvrAlignment::TvFit fit =
      alignment.tv_fit(PcvrAlignment::ORVANE_ROOM_1_ID, PcvrAlignment::ORVANE_ROOM_1_BINDING);
  if (!fit.pose || !fit.pose->is_finite()) __builtin_trap();
  if (fit.size && (!std::isfinite(fit.size->x) || !std::isfinite(fit.size->y) || !(fit.size->x > 0.0f) ||
                   !(fit.size->y > 0.0f)))
    __builtin_trap();
  if (alignment.tv_fit("another-room", PcvrAlignment::ORVANE_ROOM_1_BINDING).pose) __builtin_trap();

  // What was read, written again, reads back as it was.
  const double yaw = alignment.yaw();
  const orv::Vec3 offset = alignment.offset();
  if (alignment.nudge(orv::Vec3(0.0f), 0.0) != orv::Error::Ok) return 0;
  PcvrAlignment again(user_dir());
  again.load_saved();
  if (!(std::abs(orv::angle_difference(again.yaw(), yaw)) < 1e-9) || again.offset() != offset) __builtin_trap();
  return 0;
}
