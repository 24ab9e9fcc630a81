#include "engine/script/type_stripper.h"

namespace orv {

namespace {

// The transform is large; stripping a big module takes a while. It strips
// when a module is loaded, not once a frame: each strip has the call limit
// to itself and there is no frame budget.
ScriptLimits stripper_limits() {
  ScriptLimits limits;
  limits.memory_bytes = 128u << 20;
  limits.stack_bytes = 1u << 20;
  limits.call_ms = 5000;
  limits.frame_ms = 0;
  return limits;
}

}  // namespace

TypeStripper::TypeStripper(std::string script, ScriptRuntime::Now now) : script_(std::move(script)) {
  realm_ = std::make_unique<ScriptRuntime>(
      stripper_limits(),
      [this](const std::string& path) -> std::optional<std::string> {
        if (path == "strip.js") return script_;
        return std::nullopt;
      },
      std::move(now));
  if (script_.empty()) {
    error_ = "no stripper script";
    return;
  }
  error_ = realm_->load("strip.js");
}

TypeStripper::~TypeStripper() = default;

std::optional<std::string> TypeStripper::strip(const std::string& source, const std::string& path, std::string& why) {
  if (!ready()) {
    why = error_;
    return std::nullopt;
  }
  if (source.size() > MAX_SOURCE_BYTES) {
    why = "module " + path + " is too large";
    return std::nullopt;
  }
  const ScriptResult r = realm_->call_global("__strip_types", {source, path});
  if (!r.ok() || !r.value.is_string()) {
    why = r.ok() ? "the stripper answered no text" : r.error;
    return std::nullopt;
  }
  return r.value.get<std::string>();
}

}  // namespace orv
