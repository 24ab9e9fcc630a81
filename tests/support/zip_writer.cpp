#include "tests/support/zip_writer.h"

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace orv::test {

bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!zip) return false;
  for (const auto& [name, bytes] : entries) {
    if (!name.empty() && name.back() == '/') {
      if (zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        zip_discard(zip);
        return false;
      }
      continue;
    }
    // libzip keeps the buffer until the archive is closed: give it its own
    // copy. An empty entry gets none, as libzip never frees a buffer of no
    // bytes.
    void* copy = nullptr;
    if (!bytes.empty()) {
      copy = std::malloc(bytes.size());
      std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t* src = zip_source_buffer(zip, copy, bytes.size(), copy ? 1 : 0);
    if (!src) std::free(copy);
    if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      zip_discard(zip);
      return false;
    }
  }
  return zip_close(zip) == 0;
}

}  // namespace orv::test
