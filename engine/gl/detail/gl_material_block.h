#pragma once

// Internal to the backend: material values in uniform buffers, kept across
// frames and written again only when the values change.

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/gl/detail/gl_programs.h"
#include "engine/gl/detail/gl_state.h"
#include "engine/gl/detail/gl_uniforms.h"
#include "engine/render/material.h"

namespace orv::gl {

// One uniform buffer per material (per look, for values that belong to no
// material, such as a label's colour), holding its program's material
// block. Every call expects the backend's context to be current.
class MaterialBlocks {
 public:
  MaterialBlocks() = default;
  MaterialBlocks(const MaterialBlocks&) = delete;
  MaterialBlocks& operator=(const MaterialBlocks&) = delete;

  // Binds the material's block for `p`, written again when its values
  // changed (its fields differ from the last ones written: a standard
  // material's are plain fields that nothing counts changes of). The
  // values it holds, samplers among them.
  const ShaderParams& bind(const Program& p, const StandardMaterial& m);
  // The same by the material's version.
  void bind(const Program& p, const ShaderMaterial& m);
  // Values of no material: one block per distinct set of them.
  void bind(const Program& p, const ShaderParams& values);

  // Binds through `state` (null: straight to GL) and counts its writes there.
  void use_state(GlState* state) { state_ = state ? state : &own_state_; }

  // Buffers written since the count was last taken.
  int take_writes();
  // Drops the blocks of materials that died and looks nobody drew lately.
  void sweep();
  void release();

 private:
  struct Block {
    GLuint buffer = 0;
    std::uint64_t serial = 0;   // the program the bytes are laid out for
    std::uint64_t version = 0;  // a shader material's
    std::optional<StandardMaterialFields> fields;
    ShaderParams values;
    std::shared_ptr<detail::Life> life;
    std::uint64_t used = 0;
  };
  void write(Block& b, const Program& p, const ValueLookup& lookup);
  void bind_block(GLuint buffer, const Program& p);

  std::unordered_map<ObjectId, Block> materials_;
  std::unordered_map<std::string, Block> looks_;  // by program and bytes
  std::vector<std::uint8_t> bytes_;
  std::uint64_t sweeps_ = 0;
  int writes_ = 0;
  GlState own_state_;
  GlState* state_ = &own_state_;
};

}  // namespace orv::gl
