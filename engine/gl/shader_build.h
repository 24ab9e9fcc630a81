#pragma once

#include <string>
#include <vector>

namespace orv::gl {

// The outcome of compiling a shader the way a draw would.
struct [[nodiscard]] ShaderBuild {
  bool ok = false;
  // Why it failed: the translator's or the GL compiler's words, with the
  // shader file and line they point at.
  std::string message;
  // The GLSL 330 core stages that were compiled.
  std::string vertex_glsl;
  std::string fragment_glsl;
};

// What a prewarm did: the shaders it compiled and drew, and those it could
// not, each with its reason.
struct [[nodiscard]] PrewarmResult {
  struct Failure {
    std::string shader;  // the shader's path, or "(code)" for one made from text
    std::string message;
  };
  int drawn = 0;
  std::vector<Failure> failures;
  bool ok() const { return failures.empty(); }
};

}  // namespace orv::gl
