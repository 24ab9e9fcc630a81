#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/shader_source.h"

namespace orv::detail {

// What the preprocessor made of a shader's text: one output line per source
// line (directives and skipped lines become empty lines), where each came
// from, the include files read and the macros defined at the end.
struct Preprocessed {
  std::vector<std::string> lines;
  std::vector<SourceLine> origins;
  std::vector<std::string> files;  // index 0 is the shader's own text ("")
  std::map<std::string, std::string, std::less<>> defines;
  std::optional<ShaderDiagnostic> error;
};

// Resolves directives, blanks comments, expands macros and inlines includes
// from `include_root` (empty: includes are refused).
Preprocessed preprocess(const std::string& code, const std::string& include_root);

// The value of the expression of an `#if` or `#elif` line: integers with the
// C operators, `defined NAME` and `defined(NAME)`, macros expanded first and
// names that are no macro read as 0. nullopt with `why` set when it is not
// such an expression.
struct MacroTable {
  virtual ~MacroTable() = default;
  virtual bool is_defined(std::string_view name) const = 0;
  // Expands macros in `text`; false when that fails.
  virtual bool expand(std::string_view text, std::string& out) = 0;
};
std::optional<long long> evaluate_condition(std::string_view expression, MacroTable& macros, std::string& why);

}  // namespace orv::detail
