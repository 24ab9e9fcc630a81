/*
 * Turns a status word into display text and a room point into the key of its cell; both results
 * depend on the argument alone.
 */
#include "shell/room/mesh/room_mesh_types.h"

#include <cmath>
#include <limits>

namespace orv::shell {

std::string RoomMeshTypes::status_text(const std::string& status) {
  struct Text {
    const char* word;
    const char* text;
  };
  static const Text kTexts[] = {
      {STATUS_UNAVAILABLE, "Room mesh unavailable"},
      {STATUS_PERMISSION, "Scene access needed"},
      {STATUS_SCANNING, "Learning room - look around"},
      {STATUS_RESTORING, "Restoring room\u2026"},
      {STATUS_NO_MESH, "No room mesh yet"},
      {STATUS_LIVE, "Room ready"},
      {STATUS_HELD, "Room ready"},
      {STATUS_SAVED, "Saved room loaded"},
      {STATUS_FINISHED, "Room saved"},
      {STATUS_SAVING, "Saving room\u2026"},
      {STATUS_NOT_SAVED, "Room not saved"},
      {STATUS_LOST, "Tracking lost"},
  };
  for (const Text& t : kTexts)
    if (status == t.word) return t.text;
  std::string out;
  // Set at the start and after each space, so an unlisted "foo_bar" becomes "Foo Bar". Only a to z
  // are raised; other bytes pass through unchanged.
  bool word_start = true;
  for (char c : status) {
    if (c == '_') c = ' ';
    if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    word_start = c == ' ';
    out += c;
  }
  return out;
}

CellKey RoomMeshTypes::tile_key(const Vec3& p) {
  const auto axis = [](float v) {
    // Floor, not truncation, keeps the cells on both sides of zero apart: -0.2 m gives -0.4 and
    // cell -1, while 0.2 m gives cell 0.
    const double k = std::floor(double(v) / double(TILE_SIZE_M));
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Written as a negation so that NaN, which fails every comparison, also lands here and never
    // reaches the cast.
    if (!(k >= lo)) return std::numeric_limits<std::int32_t>::min();
    if (k > hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(k);
  };
  return CellKey{axis(p.x), axis(p.y), axis(p.z)};
}

}  // namespace orv::shell
