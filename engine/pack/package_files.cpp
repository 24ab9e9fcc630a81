/*
 * Answers lookups by package path from the package folder first and then from the mounted zip
 * archives in mount order. Mounting checks every entry of an archive and indexes its files by
 * path; later reads go through that index to the zip handle, which stays open until the archive is
 * unmounted or the object is destroyed. Lookups take only plain relative paths, and the first
 * source that has a path decides the answer.
 */
#include "engine/pack/package_files.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <map>
#include <set>

#include "engine/core/file_io.h"

namespace orv {

namespace {

// An empty prefix matches everything, which `list` relies on for the whole namespace; a string
// shorter than the prefix does not match.
bool has_prefix(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

const char* mount_error_text(MountError error) {
  switch (error) {
    case MountError::Ok: return "ok";
    case MountError::CantOpen: return "not a readable zip archive";
    case MountError::OutsideRoot: return "holds a path outside its root";
    case MountError::TooLarge: return "unpacks to more than its bound";
  }
  return "unknown";
}

// One mounted archive. It owns the open zip handle, and the indexes in `files` mean something only
// for that handle.
struct PackageFiles::Archive {
  std::string path;
  zip_t* zip = nullptr;
  std::map<std::string, zip_uint64_t> files;  // package path -> entry index

  ~Archive() {
    // Closes the handle without writing anything. This also covers the early returns in `mount`,
    // once the handle has been stored here.
    if (zip) zip_discard(zip);
  }

  std::optional<std::string> read(zip_uint64_t index) const {
    zip_stat_t st;
    // The stated size is checked before the buffer is allocated, so an entry above the bound costs
    // no memory.
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > MAX_ENTRY_BYTES)
      return std::nullopt;
    zip_file_t* f = zip_fopen_index(zip, index, 0);
    if (!f) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = bytes.empty() ? 0 : zip_fread(f, bytes.data(), bytes.size());
    zip_fclose(f);
    // A failed read (-1) or one shorter than the stated size gives nothing rather than partial
    // bytes.
    if (got != static_cast<zip_int64_t>(bytes.size())) return std::nullopt;
    return bytes;
  }
};

PackageFiles::PackageFiles(std::string package_dir) : package_dir_(std::move(package_dir)) {}
PackageFiles::~PackageFiles() = default;

PackageFiles& PackageFiles::of(SceneTree& tree) {
  if (auto* s = tree.service<PackageFiles>()) return *s;
  return *tree.add_service(std::make_unique<PackageFiles>(tree.paths().package_dir()));
}

bool PackageFiles::plain_path(const std::string& path) { return fs::plain_relative(path, true); }

MountError PackageFiles::mount(const std::string& archive, const std::string& root, std::uint64_t max_bytes) {
  if (mounted(archive)) return MountError::Ok;
  int err = 0;
  // Names come from the central directory, and entries are only ever read
  // by its index, never written out under a name: the stricter consistency
  // check would refuse the archives common tools write (local headers with
  // other extra fields) and guard nothing more.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!zip) return MountError::CantOpen;
  auto a = std::make_unique<Archive>();
  a->path = archive;
  a->zip = zip;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  if (n < 0) return MountError::CantOpen;
  // Folder entries count towards this bound too. The cast is sound because a negative count has
  // already returned.
  if (std::uint64_t(n) > MAX_ENTRIES) return MountError::TooLarge;
  std::uint64_t unpacked = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!name) return MountError::CantOpen;
    const std::string entry = name;
    if (!plain_path(entry)) return MountError::OutsideRoot;
    const bool folder = entry.back() == '/';
    if (folder) {
      // Folders on the way to the root, the root and folders inside it.
      if (!has_prefix(root, entry) && !has_prefix(entry, root)) return MountError::OutsideRoot;
      continue;
    }
    if (!has_prefix(entry, root)) return MountError::OutsideRoot;
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return MountError::CantOpen;
    // Compared by subtraction so that the sum cannot overflow; `unpacked` never exceeds
    // `max_bytes`, so the difference cannot wrap. With a bound of 100 and 70 used, an entry of 40
    // fails because 40 > 30.
    if (st.size > max_bytes - unpacked) return MountError::TooLarge;
    unpacked += st.size;
    // When an archive names the same path twice, `emplace` keeps the first entry, though both
    // sizes were counted.
    a->files.emplace(entry, static_cast<zip_uint64_t>(i));
  }
  // Reached only after every entry passed, so a refused archive adds no files.
  archives_.push_back(std::move(a));
  return MountError::Ok;
}

bool PackageFiles::unmount(const std::string& archive) {
  auto it = std::find_if(archives_.begin(), archives_.end(), [&](const auto& a) { return a->path == archive; });
  if (it == archives_.end()) return false;
  // Destroys the `Archive`, which closes its zip handle.
  archives_.erase(it);
  return true;
}

bool PackageFiles::mounted(const std::string& archive) const {
  return std::any_of(archives_.begin(), archives_.end(), [&](const auto& a) { return a->path == archive; });
}

bool PackageFiles::exists(const std::string& path) const {
  if (!plain_path(path) || path.back() == '/') return false;
  if (!package_dir_.empty() && fs::exists(fs::join(package_dir_, path)) && !fs::is_dir(fs::join(package_dir_, path)))
    return true;
  return std::any_of(archives_.begin(), archives_.end(), [&](const auto& a) { return a->files.count(path) > 0; });
}

std::optional<std::string> PackageFiles::read(const std::string& path) const {
  if (!plain_path(path) || path.back() == '/') return std::nullopt;
  if (!package_dir_.empty()) {
    const std::string file = fs::join(package_dir_, path);
    // A file in the folder is the final answer even if reading it fails; the archives are not
    // tried then.
    if (fs::exists(file) && !fs::is_dir(file)) return fs::read_file(file);
  }
  for (const auto& a : archives_) {
    auto it = a->files.find(path);
    // Likewise the first archive that lists the path decides, so an entry too large to read hides
    // the same path in later archives.
    if (it != a->files.end()) return a->read(it->second);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> PackageFiles::size(const std::string& path) const {
  if (!plain_path(path) || path.back() == '/') return std::nullopt;
  if (!package_dir_.empty()) {
    const std::string file = fs::join(package_dir_, path);
    struct stat st {};
    // A directory of that name does not count as the file, and the search goes on in the archives,
    // as in `read`.
    if (::stat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  }
  for (const auto& a : archives_) {
    auto it = a->files.find(path);
    if (it == a->files.end()) continue;
    zip_stat_t st;
    if (zip_stat_index(a->zip, it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    return static_cast<std::uint64_t>(st.size);
  }
  return std::nullopt;
}

std::vector<std::string> PackageFiles::list(const std::string& folder) const {
  // The set both sorts the paths and merges those that several sources hold.
  std::set<std::string> out;
  std::string prefix = folder;
  // The closing slash keeps "apps/spin" from also matching "apps/spinner/main.js".
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (!prefix.empty() && !plain_path(prefix)) return {};
  // Files of the package folder, walked below `folder`.
  std::vector<std::string> stack{""};
  const std::string base = prefix.empty() ? package_dir_ : fs::join(package_dir_, prefix);
  while (!package_dir_.empty() && !stack.empty()) {
    const std::string rel = stack.back();
    stack.pop_back();
    for (const auto& e : fs::dir_entries(rel.empty() ? base : fs::join(base, rel))) {
      const std::string child = rel.empty() ? e.name : rel + "/" + e.name;
      // Folders are only walked, not listed; an explicit stack takes the place of recursion.
      if (e.is_dir) stack.push_back(child);
      else out.insert(child);
    }
  }
  for (const auto& a : archives_)
    for (const auto& [path, index] : a->files)
      if (has_prefix(path, prefix)) out.insert(path.substr(prefix.size()));
  return {out.begin(), out.end()};
}

}  // namespace orv
