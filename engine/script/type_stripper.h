#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/script/script_runtime.h"

namespace orv {

// TypeScript to JavaScript inside the engine: the stripper script (a
// bundled TypeScript transform) runs in a realm of its own, apart from every
// app, and answers a module's JavaScript with its types, interfaces and
// enums taken out and everything else as written. The source it strips is
// outside input: each strip runs under the realm's limits.
class TypeStripper {
 public:
  // The largest source it takes, in bytes.
  static constexpr std::size_t MAX_SOURCE_BYTES = 4u << 20;

  // `script` is the stripper's text; `now` the clock of its time limit.
  explicit TypeStripper(std::string script, ScriptRuntime::Now now = {});
  ~TypeStripper();

  // Whether the stripper loaded; else `error` says why.
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The JavaScript of the TypeScript module at `path`, or nothing with the
  // reason in `why` (a syntax error names the line).
  std::optional<std::string> strip(const std::string& source, const std::string& path, std::string& why);

 private:
  std::string script_;
  std::unique_ptr<ScriptRuntime> realm_;
  std::string error_;
};

}  // namespace orv
