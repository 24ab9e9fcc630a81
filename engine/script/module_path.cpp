/*
 * Turns an import specifier into a root-relative path by stacking the importing module's folders,
 * applying the specifier's segments to that stack and joining what is left with slashes.
 */
#include "engine/script/module_path.h"

#include <vector>

namespace orv {

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::optional<std::string> resolve_module_path(const std::string& base, const std::string& specifier) {
  if (!starts_with(specifier, "./") && !starts_with(specifier, "../")) return std::nullopt;
  if (specifier.find('\\') != std::string::npos || specifier.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  // The importing module's folder.
  const std::size_t slash = base.rfind('/');
  if (slash != std::string::npos) {
    std::size_t start = 0;
    while (start < slash) {
      // For base "a/b/main.js" the last slash is at 3: the passes push "a" and "b", then start is
      // 4 and the loop ends.
      const std::size_t end = base.find('/', start);
      parts.push_back(base.substr(start, (end == std::string::npos ? slash : end) - start));
      start = end == std::string::npos ? slash : end + 1;
    }
  }
  std::size_t start = 0;
  // The bound includes size() so that a trailing slash still yields an empty last segment: "./x/"
  // is refused at start 4.
  while (start <= specifier.size()) {
    std::size_t end = specifier.find('/', start);
    if (end == std::string::npos) end = specifier.size();
    const std::string seg = specifier.substr(start, end - start);
    if (seg.empty()) return std::nullopt;
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  // "./." from the root names no file.
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

}  // namespace orv
