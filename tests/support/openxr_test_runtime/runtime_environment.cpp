/*
 * Builds the test runtime's starting state from process environment variables and prints the lines
 * that a program run can be checked by. The state begins with its defaults, then loses each listed
 * extension or blend mode, and may gain an image folder and a recommended width. The first value
 * refused is kept in `environment_error`, which the loader negotiation later checks before it lets
 * the runtime load.
 */
#include "tests/support/openxr_test_runtime/runtime_environment.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

#include <openxr/openxr_reflection.h>

namespace orv::xrtest {

namespace {

// The reflection header's list macro expands to one comparison for each enumerator, so a name must
// be spelled exactly as in the OpenXR headers, "XR_ENVIRONMENT_BLEND_MODE_ADDITIVE" for example.
std::optional<XrEnvironmentBlendMode> blend_mode_named(const std::string& name) {
#define ORV_BLEND_MODE_NAME(mode, value) \
  if (name == #mode) return mode;
  XR_LIST_ENUM_XrEnvironmentBlendMode(ORV_BLEND_MODE_NAME)
#undef ORV_BLEND_MODE_NAME
  return std::nullopt;
}

// Leaves `name` out of what `s` offers; false when it names nothing offered.
bool leave_out(TestRuntimeState& s, const std::string& name) {
  auto ext = std::find(s.extensions.begin(), s.extensions.end(), name);
  if (ext != s.extensions.end()) {
    s.extensions.erase(ext);
    return true;
  }
  const auto mode = blend_mode_named(name);
  // A name that is no blend mode gives the end iterator too, so one test below covers both an
  // unknown name and a mode not offered.
  auto blend = mode ? std::find(s.blend_modes.begin(), s.blend_modes.end(), *mode) : s.blend_modes.end();
  if (blend == s.blend_modes.end()) return false;
  s.blend_modes.erase(blend);
  return true;
}

}  // namespace

TestRuntimeState state_from_environment() {
  TestRuntimeState s;
  s.report = std::getenv(kReportVariable) != nullptr;
  const char* without = std::getenv(kWithoutVariable);
  std::stringstream list(without ? without : "");
  for (std::string name; std::getline(list, name, ',');) {
    // Empty items are skipped, so "a,,b" leaves out a and b. The first unknown name ends the loop,
    // with the names before it already removed.
    if (name.empty() || leave_out(s, name)) continue;
    s.environment_error = std::string(kWithoutVariable) + ": \"" + name + "\" is no extension or blend mode offered";
    std::fprintf(stderr, "%s refused: %s\n", kReportPrefix, s.environment_error.c_str());
    break;
  }
  if (const char* folder = std::getenv(kImagesVariable); folder && *folder) {
    s.images_folder = folder;
    s.read_back = true;
  }
  // Looked at only when the list above was accepted, so the first error is the one kept.
  if (const char* width = std::getenv(kWidthVariable); width && s.environment_error.empty()) {
    char* end = nullptr;
    const long w = std::strtol(width, &end, 10);
    // The whole text must be a number: "1024px" stops at the p and is refused, as is an empty
    // text. A number too big for long comes back as LONG_MAX and fails the upper bound.
    if (end == width || *end != '\0' || w < 1 || w > 16384) {
      s.environment_error = std::string(kWidthVariable) + ": \"" + width + "\" is no width from 1 to 16384";
      std::fprintf(stderr, "%s refused: %s\n", kReportPrefix, s.environment_error.c_str());
    } else {
      s.recommended_width = static_cast<std::uint32_t>(w);
    }
  }
  return s;
}

void report(const TestRuntimeState& s, const std::string& what) {
  if (!s.report) return;
  std::fprintf(stderr, "%s %s\n", kReportPrefix, what.c_str());
  std::fflush(stderr);
}

const char* blend_mode_text(XrEnvironmentBlendMode mode) {
  switch (mode) {
    case XR_ENVIRONMENT_BLEND_MODE_OPAQUE: return "opaque";
    case XR_ENVIRONMENT_BLEND_MODE_ADDITIVE: return "additive";
    case XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND: return "alpha_blend";
    default: return "unknown";
  }
}

}  // namespace orv::xrtest
