/*
 * Keeps one wall pose per room in a settings file that is loaded afresh on each read and each
 * save, so no pose is cached in memory. Both directions share room_key for the entry names and a
 * flat list of twelve numbers for the transform, so a change to either must be made on both sides
 * or stored poses are lost.
 */
#include "shell/showcase/wall_pose_file.h"

#include <cmath>

#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"

namespace orv::shell {

namespace {

Record transform_record(const Transform3D& t) {
  Record list = Record::array();
  // The order is the three basis columns, then the origin at indices 9 to 11; read_transform
  // relies on it.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) list.push_back(static_cast<double>(t.basis[c][r]));
  for (int r = 0; r < 3; ++r) list.push_back(static_cast<double>(t.origin[r]));
  return list;
}

std::optional<Transform3D> read_transform(const Record& v) {
  if (!v.is_array() || v.size() != 12) return std::nullopt;
  float n[12];
  for (std::size_t i = 0; i < 12; ++i) {
    if (!v[i].is_number()) return std::nullopt;
    const double d = v[i].get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    n[i] = static_cast<float>(d);
  }
  Transform3D t;
  for (int c = 0; c < 3; ++c) t.basis[c] = Vec3(n[c * 3], n[c * 3 + 1], n[c * 3 + 2]);
  t.origin = Vec3(n[9], n[10], n[11]);
  return t;
}

}  // namespace

WallPoseFile::WallPoseFile(std::string user_dir) : path_(fs::join(user_dir, FILE)) {}

std::string WallPoseFile::room_key(const std::string& room_id) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a multi-byte character becomes several escapes. "den 2" gives "den%202",
  // and "%" itself becomes "%25", which keeps different ids from sharing a key. The unsigned type
  // keeps c >> 4 within the HEX table.
  for (unsigned char c : room_id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

std::optional<WallSavedPose> WallPoseFile::saved_pose_info(const std::string& room_id) const {
  Settings file;
  if (file.load(path_) != Error::Ok) return std::nullopt;
  const std::string key = room_key(room_id);
  if (!file.has_key("rooms", key)) return std::nullopt;
  const auto pose = read_transform(file.get("rooms", key));
  if (!pose) return std::nullopt;
  WallSavedPose out;
  out.pose = *pose;
  // An entry without its meta values still counts: it reads as manual, saved at 0.
  out.manual = file.get_bool("meta", key + "_manual", true);
  out.saved_at = file.get_double("meta", key + "_saved_at", 0.0);
  return out;
}

Error WallPoseFile::save(const std::string& room_id, const Transform3D& pose, double now_unix) const {
  Settings file;
  const Error loaded = file.load(path_);
  // A missing file is the normal first save and starts empty.
  if (loaded != Error::Ok && loaded != Error::FileNotFound) {
    log::warn("%s", READ_WARNING);
    const std::string aside = path_ + BAD_SUFFIX;
    // If the file cannot be moved aside, nothing is written, so its contents stay where they are.
    if (fs::rename_replacing(path_, aside) != Error::Ok) return Error::FileCantOpen;
    log::warn("The damaged wall pose file was kept as %s.", log::escape(aside).c_str());
    file.clear();
  }
  const std::string key = room_key(room_id);
  if (file.set("rooms", key, transform_record(pose)) != Error::Ok ||
      file.set("meta", key + "_manual", true) != Error::Ok ||
      file.set("meta", key + "_saved_at", now_unix) != Error::Ok) {
    log::warn("%s", SAVE_WARNING);
    return Error::InvalidParameter;
  }
  if (const Error e = file.save_atomic(path_, ".tmp"); e != Error::Ok) {
    log::warn("%s", SAVE_WARNING);
    return e;
  }
  return Error::Ok;
}

}  // namespace orv::shell
