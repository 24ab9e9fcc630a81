#pragma once

#include <string>

namespace orv {

// Where something went wrong: the file ("" for the shader's own text, else the
// include path as written) and its 1-based line.
struct ShaderDiagnostic {
  std::string message;
  std::string file;
  int line = 0;
};

// Where one line of the expanded text came from.
struct SourceLine {
  int file = 0;  // index into Shader::files()
  int line = 0;
};

}  // namespace orv
