#pragma once
// The threads Mesa carries a GL context's calls out on: it names them
// "<program>:gl<n>".
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace orv::test {

inline bool is_driver_thread(const std::string& name) {
  const std::size_t at = name.rfind(":gl");
  return at != std::string::npos && at + 3 < name.size() && std::isdigit(static_cast<unsigned char>(name[at + 3]));
}

// The /proc folders of process `pid`'s driver threads ("self": this one's).
inline std::vector<std::filesystem::path> driver_threads(const std::string& pid = "self") {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && is_driver_thread(name)) found.push_back(task.path());
  }
  return found;
}

}  // namespace orv::test
