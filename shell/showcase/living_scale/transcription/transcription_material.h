#pragma once

// The interlude's materials: one shader file from the package, drawn at a
// render priority.
#include <memory>
#include <string>

#include "engine/render/material.h"

namespace orv::shell {

// A shader that is missing or does not parse is said once on the log and
// the material still stands, so the interlude builds and draws without it.
std::shared_ptr<ShaderMaterial> transcription_material(const std::string& package, const char* path,
                                                       int priority);

}  // namespace orv::shell
