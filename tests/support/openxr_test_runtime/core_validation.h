#pragma once

// The Khronos core validation layer as the OpenXR suites and the program
// tests run it: enabled through the loader's environment, writing what it
// finds as text to a file the test reads back. The layer appends to that
// file, and makes it only at its first message.

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace orv::xrtest {

constexpr const char* kCoreValidationLayer = "XR_APILAYER_LUNARG_core_validation";

// The layer installed here (1.0.20) was built without the EGL platform: it
// refuses an XrGraphicsBindingEGLMNDX in xrCreateSession's chain as an
// unknown structure, so a session bound through EGL cannot start under it.
// Those sessions run without the layer; the test runtime checks the EGL
// binding itself (extension enabled, requirements asked, handles given,
// eglGetProcAddress finding GL).
constexpr bool kCoreValidationTakesEglBinding = false;

// The variables that enable the layer and send its messages to `file`.
inline std::map<std::string, std::string> core_validation_env(const std::string& file) {
  return {{"XR_ENABLE_API_LAYERS", kCoreValidationLayer},
          {"XR_CORE_VALIDATION_EXPORT_TYPE", "text"},
          {"XR_CORE_VALIDATION_FILE_NAME", file}};
}

// Everything the layer wrote to `file`; empty while it found nothing.
inline std::string core_validation_messages(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orv::xrtest
