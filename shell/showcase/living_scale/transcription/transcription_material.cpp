/*
 * Wraps one packaged shader in a new material per call, so users of the same path can differ in
 * priority.
 */
#include "shell/showcase/living_scale/transcription/transcription_material.h"

#include "engine/core/log.h"
#include "engine/render/shader.h"

namespace orv::shell {

std::shared_ptr<ShaderMaterial> transcription_material(const std::string& package, const char* path,
                                                       int priority) {
  std::shared_ptr<Shader> shader;
  if (Shader::load(package, path, shader) != Error::Ok || !shader || !shader->ok())
    log::warn("transcription: the shader %s is missing or does not parse", path);
  // After a failed load `shader` may be null here, hence the null test before the log.
  auto m = std::make_shared<ShaderMaterial>(shader);
  m->set_render_priority(priority);
  return m;
}

}  // namespace orv::shell
