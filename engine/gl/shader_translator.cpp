/*
 * Hands shader translation to detail::Translation and turns the compiler's log back into places in
 * the shader's own files by undoing the line folding. The remaining functions return shared GLSL
 * text that callers must not free.
 */
#include "engine/gl/shader_translator.h"

#include <cstdlib>
#include <regex>

#include "engine/gl/detail/glsl_snippets.h"
#include "engine/gl/detail/translation.h"

namespace orv::gl {

TranslatedShader translate_shader(const Shader& shader, ShaderPass pass, VertexDeform deform) {
  return detail::Translation(shader, pass, deform).run();
}

std::string describe_compile_log(const Shader& shader, const std::string& log) {
  // Mesa writes "S:L(C): error: ..."; glslang "ERROR: S:L: ...".
  static const std::regex place(R"((\d+):(\d+)(\(\d+\))?:)");
  std::string out;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t nl = log.find('\n', start);
    std::string line = log.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? log.size() : nl + 1;
    // Warnings about the wrapper's globals say nothing about the shader.
    if (line.empty() || line.find("warning") != std::string::npos) continue;
    std::smatch m;
    // A line with no recognisable place is kept as it stands.
    if (std::regex_search(line, m, place)) {
      const long folded = std::atol(m[2].str().c_str());
      std::string where;
      if (folded >= TranslatedShader::kWrapperLine) {
        where = "(backend wrapper)";
      } else {
        const std::size_t file = std::size_t(folded / TranslatedShader::kFileLines);
        const long at = folded % TranslatedShader::kFileLines;
        // An index past the file list falls back to the shader's path, then to "shader".
        std::string name = file < shader.files().size() ? shader.files()[file] : "";
        if (name.empty()) name = shader.path().empty() ? std::string("shader") : shader.path();
        where = name + ":" + std::to_string(at);
      }
      // Copied before line is reassigned, because the match holds iterators into line.
      std::string rest = m.suffix().str();
      while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
      line = where + ": " + rest;
    }
    if (!out.empty()) out += "\n";
    out += line;
  }
  return out;
}

const char* skinning_glsl() {
  // Static, so the returned pointer stays valid after the call.
  static const std::string text =
      "const int orv_bone_texture_width = " + std::to_string(kBoneTextureWidth) + ";\n" + glsl::skinning;
  return text.c_str();
}

const char* blend_shapes_glsl() { return glsl::blend_shapes; }

const char* tonemap_glsl() { return glsl::tonemap; }

}  // namespace orv::gl
