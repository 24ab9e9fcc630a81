#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orv::test {

// Writes a zip archive of these (entry name, bytes) pairs to `path`, names
// exactly as given (so a test can make hostile ones). True on success.
bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace orv::test
