/*
 * Applies changes to a material's settings and makes shallow or deep copies of it. Each setter
 * here stores its value and then calls changed(); a refused value returns before anything is
 * stored. Both duplicate() overrides build the concrete type and leave the shared base state to
 * copy_base_to, and deep_copy starts from duplicate() and replaces only the next pass.
 */
#include "engine/render/material.h"

#include <algorithm>

#include "engine/core/log.h"

namespace orv {

void Material::set_render_priority(int priority) {
  render_priority_ = std::clamp(priority, kRenderPriorityMin, kRenderPriorityMax);
  changed();
}

Error Material::set_next_pass(std::shared_ptr<Material> next) {
  // Walks the whole chain of the candidate, so longer loops are caught too: with A leading to B,
  // B.set_next_pass(A) visits A, then B, and is refused. Null skips the loop and ends the chain
  // here.
  for (const Material* m = next.get(); m; m = m->next_pass_.get())
    if (m == this) {
      log::warn("Material: a next pass that leads back to the material itself is refused");
      return Error::InvalidParameter;
    }
  next_pass_ = std::move(next);
  changed();
  return Error::Ok;
}

void Material::copy_base_to(Material& other) const {
  other.render_priority_ = render_priority_;
  other.next_pass_ = next_pass_;
  other.stencil = stencil;
  other.set_resource_name(resource_name());
}

std::shared_ptr<Object> Material::deep_copy(DuplicateContext& copies) const {
  std::shared_ptr<Material> copy = duplicate();
  // A copy of a chain without a loop has none: no need to check it again.
  copy->next_pass_ = copies.share(next_pass_);
  return copy;
}

std::shared_ptr<Material> StandardMaterial::duplicate() const {
  auto copy = std::make_shared<StandardMaterial>();
  // Assigns the fields base alone; priority, next pass, stencil and name keep their defaults until
  // copy_base_to runs.
  static_cast<StandardMaterialFields&>(*copy) = *this;
  copy_base_to(*copy);
  return copy;
}

void ShaderMaterial::set_shader(std::shared_ptr<Shader> shader) {
  shader_ = std::move(shader);
  changed();
}

Error ShaderMaterial::try_set_parameter(std::string_view name, ShaderValue value) {
  const ShaderUniform* u = shader_ ? shader_->find_uniform(name) : nullptr;
  const char* why = nullptr;
  // The order matters: the later tests read through u, which is null without a shader or a
  // declaration.
  if (!shader_) why = "the material has no shader";
  else if (!u) why = "the shader declares no such uniform";
  else if (u->scope != UniformScope::Material) why = "it is an instance or global uniform, not a material one";
  else if (u->is_screen_texture()) why = "the renderer binds what the screen holds there";
  else if (!value_fits(u->type, u->array_size, value)) why = "the value does not fit the uniform's type";
  if (why) {
    log::warn("ShaderMaterial: parameter \"%s\" not set: %s", log::escape(name).c_str(), why);
    return Error::InvalidParameter;
  }
  // An unset value has passed the same checks, so only a name the current shader declares can be
  // cleared.
  if (std::holds_alternative<std::monostate>(value)) {
    if (auto it = params_.find(name); it != params_.end()) params_.erase(it);
  } else {
    params_.insert_or_assign(std::string(name), std::move(value));
  }
  changed();
  return Error::Ok;
}

ShaderValue ShaderMaterial::get_parameter(std::string_view name) const {
  // A stored value wins even when the current shader does not declare the name.
  if (auto it = params_.find(name); it != params_.end()) return it->second;
  if (shader_)
    if (const ShaderUniform* u = shader_->find_uniform(name)) return u->default_value;
  return std::monostate();
}

bool ShaderMaterial::has_parameter_value(std::string_view name) const { return params_.find(name) != params_.end(); }

std::shared_ptr<Material> ShaderMaterial::duplicate() const {
  auto copy = std::make_shared<ShaderMaterial>(shader_);
  copy->params_ = params_;
  copy_base_to(*copy);
  return copy;
}

Vec4 texture_channel_mask(TextureChannel c) {
  switch (c) {
    case TextureChannel::Red:
      return Vec4(1, 0, 0, 0);
    case TextureChannel::Green:
      return Vec4(0, 1, 0, 0);
    case TextureChannel::Blue:
      return Vec4(0, 0, 1, 0);
    case TextureChannel::Alpha:
      return Vec4(0, 0, 0, 1);
    case TextureChannel::Grayscale:
      break;
  }
  // Grayscale breaks out of the switch to here: a texel of (0.9, 0.6, 0.3) gives 0.6, whatever its
  // alpha.
  return Vec4(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 0);
}

}  // namespace orv
