/*
 * Keeps material values in uniform buffers between draws, in two caches. Materials are found by id
 * and rewritten in place when their values or program change; loose value sets are found by their
 * packed bytes, so a changed set becomes another block. Both pack through the shared bytes_
 * scratch, and sweep, whose count is the clock for ages, drops what is no longer needed.
 */
#include "engine/gl/detail/gl_material_block.h"

#include <cstring>

#include "engine/gl/detail/builtin_shaders.h"

namespace orv::gl {

namespace {

// Holds `values` by reference, so the lookup must not outlive them. A name not found gives an
// empty ShaderValue.
ValueLookup lookup_in(const ShaderParams& values) {
  return [&values](const ShaderUniform& u) -> ShaderValue {
    auto it = values.find(u.name);
    return it == values.end() ? ShaderValue() : it->second;
  };
}


// How many sweeps a look's block outlives its last draw: a label that
// leaves the view for a moment finds it again.
constexpr std::uint64_t kLookSweeps = 120;

}  // namespace

void MaterialBlocks::bind_block(GLuint buffer, const Program& p) {
  state_->bind_uniform_range(kMaterialBlockBinding, buffer, 0, GLsizeiptr(p.material_block_size));
}

void MaterialBlocks::write(Block& b, const Program& p, const ValueLookup& lookup) {
  fill_material_block(p, lookup, bytes_);
  if (!b.buffer) state_->make_names(glGenBuffers, 1, &b.buffer);
  glBindBuffer(GL_UNIFORM_BUFFER, b.buffer);
  glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(bytes_.size()), bytes_.data(), GL_DYNAMIC_DRAW);
  // A block remembers one program's layout only, so a material drawn in turn with two programs is
  // written at each switch.
  b.serial = p.serial;
  ++writes_;
  ++state_->counts().buffers;
}

// The returned values live in the material's map entry: later binds of other materials leave the
// reference valid, but sweep or release may end it.
const ShaderParams& MaterialBlocks::bind(const Program& p, const StandardMaterial& m) {
  Block& b = materials_[m.id()];
  b.used = sweeps_;
  const StandardMaterialFields& fields = m;
  if (b.serial != p.serial || !b.fields || !(*b.fields == fields)) {
    b.life = m.life();
    b.fields = fields;
    b.values.clear();
    standard_material_values(fields, b.values);
    write(b, p, lookup_in(b.values));
  }
  bind_block(b.buffer, p);
  return b.values;
}

void MaterialBlocks::bind(const Program& p, const ShaderMaterial& m) {
  Block& b = materials_[m.id()];
  b.used = sweeps_;
  if (b.serial != p.serial || b.version != m.version()) {
    b.life = m.life();
    b.version = m.version();
    write(b, p, [&m](const ShaderUniform& u) { return m.get_parameter(u.name); });
  }
  bind_block(b.buffer, p);
}

void MaterialBlocks::bind(const Program& p, const ShaderParams& values) {
  fill_material_block(p, lookup_in(values), bytes_);
  // The serial leads the key because equal bytes can mean different values under another program's
  // layout.
  std::string key(sizeof p.serial + bytes_.size(), '\0');
  std::memcpy(key.data(), &p.serial, sizeof p.serial);
  if (!bytes_.empty()) std::memcpy(key.data() + sizeof p.serial, bytes_.data(), bytes_.size());
  Block& b = looks_[key];
  b.used = sweeps_;
  // A look found again already holds these bytes, as they are its key, so only a new one is
  // filled.
  if (!b.buffer) {
    state_->make_names(glGenBuffers, 1, &b.buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, b.buffer);
    glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(bytes_.size()), bytes_.data(), GL_DYNAMIC_DRAW);
    b.serial = p.serial;
    ++writes_;
  }
  bind_block(b.buffer, p);
}

int MaterialBlocks::take_writes() {
  const int n = writes_;
  writes_ = 0;
  return n;
}

void MaterialBlocks::sweep() {
  ++sweeps_;
  for (auto it = materials_.begin(); it != materials_.end();) {
    // The block shares ownership of the life record, so the flag can still be read once the
    // material is gone.
    if (it->second.life && !it->second.life->alive) {
      state_->delete_buffers(1, &it->second.buffer);
      it = materials_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = looks_.begin(); it != looks_.end();) {
    // A look last drawn at sweep count 10 survives the sweep that reaches 130 and goes at 131.
    if (sweeps_ - it->second.used > kLookSweeps) {
      state_->delete_buffers(1, &it->second.buffer);
      it = looks_.erase(it);
    } else {
      ++it;
    }
  }
}

void MaterialBlocks::release() {
  for (auto& entry : materials_) glDeleteBuffers(1, &entry.second.buffer);
  for (auto& entry : looks_) glDeleteBuffers(1, &entry.second.buffer);
  materials_.clear();
  looks_.clear();
}

}  // namespace orv::gl
