// The conservatory seen from outside: every material of the room clipped at
// the door's opening while the wearer stands outside a live portal, what
// cannot be clipped hidden, and a sky dome behind the glass.
#include <cstdio>
#include <map>
#include <utility>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/environment.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/render/primitives.h"
#include "engine/render/shader.h"
#include "engine/scene/camera.h"
#include "engine/scene/cpu_particles.h"
#include "engine/scene/draw_preparer.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/render_server.h"
#include "engine/scene/viewport.h"
#include "engine/scene/world_environment.h"
#include "shell/showcase/study_lab/conservatory_portal.h"

namespace orv::shell {

namespace {

// Brings in outside_portal(), which kClipStatement calls and the generated proxy does not declare
// itself, so the include and the statement have to go into a shader together.
constexpr const char* kClipInclude = "#include \"showcase/creative_studio/portal_clip\"";
// Not in the shadow pass: there the eye is the light, and a caster the clip
// hides from the wearer still throws its shadow into the room.
constexpr const char* kClipStatement =
    "\n  if (!IN_SHADOW_PASS && outside_portal((INV_VIEW_MATRIX * vec4(VERTEX, 1.0)).xyz, (INV_VIEW_MATRIX * vec4(0.0, 0.0, 0.0, "
    "1.0)).xyz)) {\n    discard;\n  }";

// The proxy shader has no vertex stage and so could not turn a surface towards the camera. That is
// why scan_material refuses these materials and their visual is hidden whole.
bool is_billboard(const StandardMaterial& m) { return m.billboard != BillboardMode::Disabled; }

// A plain text search over the code, either name being enough. A shader that already has the clip
// must not be patched again, or it would carry the include and the test twice.
bool names_clip(const std::string& code) {
  return code.find("outside_portal") != std::string::npos ||
         code.find("showcase/creative_studio/portal_clip") != std::string::npos;
}

// Include root for generated shaders and for patched ones whose original has none; an empty string
// when there is no tree.
std::string package_root(SceneTree* tree) { return tree ? tree->paths().package_dir() : std::string(); }

}  // namespace

// Turns a channel choice into a mask for the shader's dot product: a sample (0.2, 0.6, 0.1, 1.0)
// with Green's (0, 1, 0, 0) gives 0.6. Red and unlisted values take the default, the first
// component.
Vec4 ConservatoryPortal::texture_channel_vec(int channel) {
  switch (static_cast<TextureChannel>(channel)) {
    case TextureChannel::Green: return Vec4(0, 1, 0, 0);
    case TextureChannel::Blue: return Vec4(0, 0, 1, 0);
    case TextureChannel::Alpha: return Vec4(0, 0, 0, 1);
    default: return Vec4(1, 0, 0, 0);
  }
}

// Patches shader text without compiling it. Without a fragment function there is nowhere to put
// the test, and the result is empty; portal_clipped_shader turns that into a warning.
std::optional<std::string> ConservatoryPortal::clipped_source(const std::string& source) {
  const std::optional<std::size_t> body = shader_text::function_body_start(source, "fragment");
  if (!body) return std::nullopt;
  std::string patched = source;
  // The statement goes in before the include: *body is an offset into the unpatched text, and an
  // include added nearer the top would push the function away from it.
  patched.insert(*body, kClipStatement);
  return shader_text::insert_after_render_mode(patched, kClipInclude);
}

// Writes a shader that stands in for a StandardMaterial and clips. Only what changes the program's
// text is an argument here; colours, textures and factors are uniforms, so materials with the same
// four choices can share one program.
std::string ConservatoryPortal::proxy_source(bool transparent, bool unshaded, bool blend_add, int cull_mode) {
  const auto cull = static_cast<CullMode>(cull_mode);
  std::string modes = cull == CullMode::Front ? "cull_front" : cull == CullMode::Disabled ? "cull_disabled" : "cull_back";
  // Additive blending wins over plain transparency: with both set and back culling the modes begin
  // "cull_back, blend_add, depth_draw_never". Neither blended kind writes depth; the opaque kind
  // does.
  if (blend_add) {
    modes += ", blend_add, depth_draw_never";
  } else if (transparent) {
    modes += ", blend_mix, depth_draw_never";
  } else {
    modes += ", depth_draw_opaque";
  }
  modes += unshaded ? ", unshaded" : ", diffuse_burley, specular_schlick_ggx";
  std::string s = "shader_type spatial;\nrender_mode " + modes + ";\n";
  s += std::string(kClipInclude) + "\n\n";
  s +=
      "uniform vec4 albedo_color : source_color = vec4(1.0);\n"
      "uniform sampler2D albedo_tex : source_color, hint_default_white, repeat_enable, "
      "filter_linear_mipmap_anisotropic;\n"
      "uniform sampler2D normal_tex : hint_normal, repeat_enable, filter_linear_mipmap_anisotropic;\n"
      "uniform float normal_scale = 0.0;\n"
      "uniform sampler2D rough_tex : hint_default_white, repeat_enable, filter_linear_mipmap_anisotropic;\n"
      "uniform float roughness_val = 0.7;\n"
      "uniform vec4 rough_channel = vec4(1.0, 0.0, 0.0, 0.0);\n"
      "uniform sampler2D metal_tex : hint_default_white, repeat_enable, filter_linear_mipmap_anisotropic;\n"
      "uniform float metallic_val = 0.0;\n"
      "uniform vec4 metal_channel = vec4(1.0, 0.0, 0.0, 0.0);\n"
      "uniform vec4 emission_color : source_color = vec4(0.0, 0.0, 0.0, 1.0);\n"
      "uniform float emission_energy = 0.0;\n"
      "uniform vec2 uv_scale = vec2(1.0);\n"
      "uniform vec2 uv_offset = vec2(0.0);\n"
      "uniform bool alpha_scissor = false;\n"
      "uniform float alpha_scissor_threshold = 0.5;\n"
      "uniform bool vertex_color_albedo = false;\n\n"
      "void fragment() {";
  // The test is the first statement of fragment(), so a clipped pixel is discarded whatever its
  // texture or alpha would have been.
  s += kClipStatement;
  s +=
      "\n  vec2 uv = UV * uv_scale + uv_offset;\n"
      "  vec4 albedo = texture(albedo_tex, uv) * albedo_color;\n"
      "  if (vertex_color_albedo) {\n    albedo *= COLOR;\n  }\n"
      "  if (alpha_scissor && albedo.a < alpha_scissor_threshold) {\n    discard;\n  }\n"
      "  ALBEDO = albedo.rgb;\n";
  // Scissored surfaces count as opaque here: the discard above has already cut their holes, and no
  // ALPHA is written for them.
  if (transparent || blend_add) s += "  ALPHA = albedo.a;\n";
  if (!unshaded) {
    // Each factor is multiplied by the chosen texture channel. With no texture the white default
    // gives 1, so a roughness of 0.7 stays 0.7, while 0 is lifted to 0.02. A normal_scale of 0
    // skips the normal map altogether.
    s +=
        "  ROUGHNESS = clamp(roughness_val * dot(texture(rough_tex, uv), rough_channel), 0.02, 1.0);\n"
        "  METALLIC = clamp(metallic_val * dot(texture(metal_tex, uv), metal_channel), 0.0, 1.0);\n"
        "  if (normal_scale > 0.001) {\n    NORMAL_MAP = texture(normal_tex, uv).rgb;\n"
        "    NORMAL_MAP_DEPTH = normal_scale;\n  }\n"
        "  EMISSION = emission_color.rgb * emission_energy;\n";
  }
  s += "}\n";
  return s;
}

// A lookup only: null means portal_std_proxy has not yet built a proxy for this material.
std::shared_ptr<ShaderMaterial> ConservatoryPortal::proxy_for(const StandardMaterial* material) const {
  auto it = proxies_.find(material);
  return it == proxies_.end() ? nullptr : it->second;
}

// ---- Installation -----------------------------------------------------------------------

void ConservatoryPortal::install_portal_clip() {
  // The scan mostly records. Slot swaps and hidden nodes take effect only when apply_portal_clip
  // runs, but two changes happen at once: shader materials receive their clipped shader, and
  // batches with standard materials receive their own mesh copy.
  Node3D* node = room_node_.get();
  if (!node || !gate_) return;
  clip_installed_ = true;
  // The dome is added before the walks below, so the scan meets it as a child of the room and
  // treats its material like any other override.
  install_preview_sky();
  // These three lists start afresh, while unclipped_ and the shader and proxy caches stay. A
  // material patched by an earlier install therefore still has its true original on record.
  swaps_.clear();
  unclipped_draws_.clear();
  hidden_outside_.clear();
  // With the flag off, the first apply_portal_clip(true) counts as a change and performs the
  // swaps.
  clip_on_ = false;
  // Keeps each node once, however many of the rules below name it.
  auto hide_outside = [this](Node3D* n) {
    for (const Ref<Node3D>& h : hidden_outside_) {
      if (h.get() == n) return;
    }
    hidden_outside_.emplace_back(n);
  };
  // A light has no surface whose shader could discard pixels, so it can only be switched off as a
  // whole.
  if (MicroscopeDiveLink* dive = microscope_transition()) {
    if (Node3D* light = dive->ocular_light()) hide_outside(light);
  }
  node->walk_descendants([&hide_outside](Node* n) {
    if (auto* p = dynamic_cast<CpuParticles*>(n)) hide_outside(p);
    return true;
  });
  // Looked up by node name: a name that is absent, or that belongs to something other than a
  // Node3D, is passed over.
  for (const char* name : {"EaveDrops", "SillSplash", "AirborneSpores", "RisingVapour"}) {
    if (auto* n = dynamic_cast<Node3D*>(node->find_child(name))) hide_outside(n);
  }
  // Answers for the node itself, not for its parents: a visual below a hidden node is still
  // scanned. The hiding rules above must have run first, or their nodes would be given proxies as
  // well.
  auto hidden = [this](const Node* n) {
    for (const Ref<Node3D>& h : hidden_outside_) {
      if (h.get() == n) return true;
    }
    return false;
  };
  // Keyed by the source mesh, so several batches drawing the same mesh share one copy instead of
  // each making its own.
  std::map<const Mesh*, std::shared_ptr<Mesh>> batch_meshes;
  node->walk_descendants([&](Node* n) {
    auto* visual = dynamic_cast<GeometryInstance*>(n);
    if (!visual || hidden(visual)) return true;
    // A material override is handled alone and the surfaces below it are not looked at; the swap
    // remembers it as the material to put back.
    if (const std::shared_ptr<Material>& m = visual->material_override()) {
      if (!scan_material(*visual, m, SlotSwap{SlotSwap::Kind::Override, visual, {}, 0, m, true, nullptr})) {
        hide_outside(visual);
      }
    } else if (auto* mesh_node = dynamic_cast<MeshInstance*>(visual); mesh_node && mesh_node->mesh()) {
      for (int i = 0; i < mesh_node->surface_count(); ++i) {
        std::shared_ptr<Material> m = mesh_node->active_material(i);
        if (!m) continue;
        // The material drawn and the override in the slot can differ. When a surface is drawn with
        // the mesh's own material, `had` is null and had_before is false, and leaving the clip
        // empties the slot instead of pinning that material into it.
        const std::shared_ptr<Material> had = mesh_node->surface_override_material(i);
        if (!scan_material(*visual, m, SlotSwap{SlotSwap::Kind::Surface, visual, {}, i, had, had != nullptr, nullptr})) {
          // One billboard surface hides the whole visual, so its remaining surfaces need no scan.
          hide_outside(visual);
          break;
        }
      }
    } else if (auto* batch = dynamic_cast<MultiMeshInstance*>(visual);
               batch && batch->multimesh() && batch->multimesh()->mesh()) {
      // The batch's mesh may be shared with drawings outside the room: the
      // proxies go into a copy of it, so only the room's batches are clipped.
      std::shared_ptr<Mesh> mesh = batch->multimesh()->mesh();
      bool standard = false;
      for (int i = 0; i < mesh->surface_count(); ++i) {
        // Only standard materials call for a copy, because their proxy has to be written into a
        // mesh slot. Shader materials are patched in place and leave the mesh as it is.
        standard = standard || std::dynamic_pointer_cast<StandardMaterial>(mesh->surface_material(i)) != nullptr;
      }
      if (standard) {
        // Indexing the map creates an empty entry the first time a mesh is seen; as `copy` is a
        // reference, the duplicate is stored for the next batch too.
        std::shared_ptr<Mesh>& copy = batch_meshes[mesh.get()];
        if (!copy) copy = mesh->duplicate();
        batch->multimesh()->set_mesh(copy);
        // From here on the scan must use the copy: the swaps remember this mesh, and with the old
        // one the proxies would land in the shared mesh.
        mesh = copy;
      }
      for (int i = 0; i < mesh->surface_count(); ++i) {
        std::shared_ptr<Material> m = mesh->surface_material(i);
        if (!m) continue;
        if (!scan_material(*visual, m, SlotSwap{SlotSwap::Kind::MeshSurface, visual, mesh, i, m, true, nullptr})) {
          hide_outside(visual);
          break;
        }
      }
    }
    return true;
  });
}

void ConservatoryPortal::prepare_portal_clip() {
  // Does nothing until install_portal_clip has run, since the lists read below are filled there.
  Node3D* node = room_node_.get();
  if (!clip_installed_ || !node) return;
  // The proxies go on as the zipper opens onto the room: that frame finds
  // their programs made.
  DrawPreparer& prepare = DrawPreparer::of(*tree());
  // The room's lights cast once the zipper opens: their shadow maps are
  // made meanwhile, off the frames.
  prepare.reserve_shadows(node);
  reserve_preview_target();
  // The swaps are only read, as apply_portal_clip needs them at each crossing. The list of
  // unclipped draws is emptied by the exchange, so a second call does not queue those materials
  // again.
  for (const SlotSwap& s : swaps_)
    if (GeometryInstance* n = s.node.get()) prepare.queue_with(n, s.proxy);
  // Either shader may be drawn first (the clip's with the wearer outside,
  // the room's own inside or with the portal off): both are prepared, not
  // only the one the node holds when its turn comes.
  for (const auto& [visual, material] : std::exchange(unclipped_draws_, {}))
    if (GeometryInstance* n = visual.get()) prepare.queue_with(n, material);
  // The door's first frame draws the room's sky and its mist in the
  // preview's look: made now, while the door is shut.
  if (std::shared_ptr<Environment> look = preview_environment()) prepare.queue_environment(std::move(look), node);
}

void ConservatoryPortal::reserve_preview_target() {
  // The room seen through the door is drawn in linear light (its
  // environment's glow and tone mapping): the view's images for that are
  // made while the door is closed.
  Viewport* vp = viewer_viewport();
  if (!clip_installed_ || !vp || !is_inside_tree()) return;
  // On the headset the sample count is the room's fixed one, not the viewport's present value; on
  // a flat view it is the viewport's own.
  const int samples = vp->use_xr() ? ConservatoryRoomLink::XR_MSAA : vp->msaa();
  RenderServer::of(*tree()).backend().reserve_linear_view(vp->id(), samples);
}

// False when the material is a billboard, which hides its visual.
bool ConservatoryPortal::scan_material(GeometryInstance& visual, const std::shared_ptr<Material>& material,
                                       SlotSwap swap) {
  // Standard materials cannot be patched, so they get a proxy and a recorded swap. Shader
  // materials keep their slot and have their shader exchanged inside the material, so their swap
  // is dropped. Other kinds pass through unchanged and count as handled.
  if (auto standard = std::dynamic_pointer_cast<StandardMaterial>(material)) {
    // Tested before the proxy is made, so a refused material leaves nothing in the caches or with
    // the gate.
    if (is_billboard(*standard)) return false;
    swap.proxy = portal_std_proxy(standard);
    swaps_.push_back(std::move(swap));
  } else if (auto shaded = std::dynamic_pointer_cast<ShaderMaterial>(material)) {
    register_portal_shader_mat(shaded);
    // Only materials that were patched are found here; one that brought its own clip, or whose
    // copy failed, has a single shader. The two temporary materials hold one shader each, so both
    // programs can be queued whichever the real material holds.
    for (const auto& [held, before] : unclipped_)
      if (held.lock() == shaded) {
        unclipped_draws_.emplace_back(&visual, std::make_shared<ShaderMaterial>(before));
        unclipped_draws_.emplace_back(&visual, std::make_shared<ShaderMaterial>(portal_clipped_shader(before)));
        break;
      }
  }
  return true;
}

// Gives a shader material the clip and hands it to the gate, through whose list apply_portal_clip
// reaches its uniforms. Shaders that are absent, broken or not spatial are left alone.
void ConservatoryPortal::register_portal_shader_mat(const std::shared_ptr<ShaderMaterial>& material) {
  const std::shared_ptr<Shader>& shader = material->shader();
  if (!shader || !shader->ok() || shader->mode() != ShaderMode::Spatial) return;
  // A material shared by ten visuals is patched at the first and returns here for the other nine.
  // Without this check its clipped shader could be taken for the original.
  for (const auto& [held, before] : unclipped_) {
    if (held.lock() == material) return;
  }
  // Such a shader needs no copy, only its uniforms kept up to date, so it stays out of unclipped_
  // and is never exchanged.
  if (names_clip(shader->code())) {
    gate_->register_material(material);
    return;
  }
  std::shared_ptr<Shader> copy = portal_clipped_shader(shader);
  if (!copy) return;
  // The original is recorded before the exchange, because afterwards the material names only the
  // copy.
  unclipped_.emplace_back(material, shader);
  material->set_shader(copy);
  gate_->register_material(material);
}

// One clipped copy per source shader, shared by the materials that use it. Null means the shader
// could not be patched or did not compile, and the caller then leaves the material as it was.
std::shared_ptr<Shader> ConservatoryPortal::portal_clipped_shader(const std::shared_ptr<Shader>& shader) {
  auto it = clipped_shaders_.find(shader.get());
  if (it != clipped_shaders_.end()) return it->second;
  std::shared_ptr<Shader> copy;
  if (std::optional<std::string> source = clipped_source(shader->code())) {
    // The copy has to find its includes where the original found them, so it takes over that root;
    // the package's root serves only when there is none.
    copy = Shader::from_code(*source, shader->include_root().empty() ? package_root(tree()) : shader->include_root());
    if (!copy->ok()) {
      log::warn("ConservatoryPortal: the clipped copy of a room shader does not compile: %s",
                copy->error() ? copy->error()->message.c_str() : "");
      copy.reset();
    }
  } else {
    log::warn("ConservatoryPortal: cannot patch a room shader without a fragment stage; it stays unclipped");
  }
  // A null result is stored as well, so a shader that cannot be clipped is tried and reported
  // once, not for each material that uses it.
  clipped_shaders_[shader.get()] = copy;
  return copy;
}

// Values are read from the material once. Later calls return the cached proxy, so a change made to
// the standard material afterwards does not reach it through here.
std::shared_ptr<ShaderMaterial> ConservatoryPortal::portal_std_proxy(const std::shared_ptr<StandardMaterial>& m) {
  if (auto cached = proxy_for(m.get())) return cached;
  const bool transparent = m->transparency == Transparency::Alpha || m->transparency == Transparency::AlphaDepthPrePass;
  // Scissoring is passed as a uniform rather than as transparency: with a threshold of 0.5, an
  // alpha of 0.3 is discarded and 0.8 is drawn as opaque.
  const bool scissor = m->transparency == Transparency::AlphaScissor;
  const bool unshaded = m->shading == ShadingMode::Unshaded;
  const bool add = m->blend == BlendMode::Add;
  auto proxy = std::make_shared<ShaderMaterial>(portal_std_shader(transparent, unshaded, add, static_cast<int>(m->cull)));
  proxy->set_render_priority(m->render_priority());
  auto set = [&proxy](const char* name, ShaderValue v) { proxy->set_parameter(name, std::move(v)); };
  set("albedo_color", m->albedo_color);
  // A texture is set only when there is one. Otherwise the sampler's white default leaves
  // albedo_color unchanged.
  if (m->albedo_texture) set("albedo_tex", m->albedo_texture);
  // Both the switch and the texture are required; if either is missing the scale becomes 0, which
  // the shader reads as no normal map.
  const bool normals = m->normal_enabled && m->normal_texture;
  if (normals) set("normal_tex", m->normal_texture);
  set("normal_scale", normals ? m->normal_scale : 0.0f);
  if (m->roughness_texture) {
    set("rough_tex", m->roughness_texture);
    set("rough_channel", texture_channel_vec(static_cast<int>(m->roughness_texture_channel)));
  }
  set("roughness_val", m->roughness);
  if (m->metallic_texture) {
    set("metal_tex", m->metallic_texture);
    set("metal_channel", texture_channel_vec(static_cast<int>(m->metallic_texture_channel)));
  }
  set("metallic_val", m->metallic);
  // With emission off the energy is 0, so the product in the shader is black whatever colour the
  // uniform holds.
  if (m->emission_enabled) set("emission_color", Color(m->emission.r, m->emission.g, m->emission.b, 1.0f));
  set("emission_energy", m->emission_enabled ? m->emission_energy : 0.0f);
  set("uv_scale", Vec2(m->uv1_scale.x, m->uv1_scale.y));
  set("uv_offset", Vec2(m->uv1_offset.x, m->uv1_offset.y));
  set("alpha_scissor", scissor);
  set("alpha_scissor_threshold", m->alpha_scissor_threshold);
  set("vertex_color_albedo", m->vertex_color_use_as_albedo);
  // Without this the proxy would not be in the gate's list, and neither world_to_portal nor
  // portal_clip would be set on it.
  gate_->register_material(proxy);
  proxies_[m.get()] = proxy;
  return proxy;
}

std::shared_ptr<Shader> ConservatoryPortal::portal_std_shader(bool transparent, bool unshaded, bool blend_add,
                                                             int cull_mode) {
  char key[48];
  // The key spells out the four choices: transparent, shaded, not additive and cull mode 0 give
  // "1_0_0_0". Three digits, three underscores and an int of at most 11 characters make 17, which
  // fits the buffer.
  std::snprintf(key, sizeof key, "%d_%d_%d_%d", int(transparent), int(unshaded), int(blend_add), cull_mode);
  auto it = proxy_shaders_.find(key);
  if (it != proxy_shaders_.end()) return it->second;
  auto shader = Shader::from_code(proxy_source(transparent, unshaded, blend_add, cull_mode), package_root(tree()));
  if (!shader->ok()) {
    log::warn("ConservatoryPortal: the generated clip shader %s does not compile: %s", key,
              shader->error() ? shader->error()->message.c_str() : "");
  }
  // Stored whether or not it compiled, so a failure is logged once per key.
  proxy_shaders_[key] = shader;
  return shader;
}

// ---- Switching ----------------------------------------------------------------------------

void ConservatoryPortal::sync_portal_clip() {
  // Waits while prewarming runs, and needs the gate in the tree because apply_portal_clip reads
  // its global transform.
  if (prewarm_.active || !gate_ || !gate_->is_inside_tree()) return;
  apply_portal_clip(live_portal && !gate_->inside());
  // Read after apply_portal_clip, which sets clip_on_, so the dome gets its moving values in the
  // same call that shows it.
  if (clip_on_) sync_preview_sky();
}

// Exchanging shaders and slots is done only when the state flips; the uniforms and the hidden
// nodes are set on each call. The shaders go first, because the uniform loop asks the shader a
// material holds at that moment.
void ConservatoryPortal::apply_portal_clip(bool clip) {
  const bool changed = clip != clip_on_;
  if (changed) {
    for (const auto& [held, before] : unclipped_) {
      std::shared_ptr<ShaderMaterial> m = held.lock();
      if (!m) continue;
      m->set_shader(clip ? portal_clipped_shader(before) : before);
    }
  }
  // Maps world positions into the door's own space. It is worked out afresh on each call, so the
  // clip follows a gate that moves, turns or is scaled.
  const Transform3D to_portal = gate_->global_transform().affine_inverse();
  for (const std::shared_ptr<ShaderMaterial>& m : gate_->materials()) {
    if (!m->shader() || !m->shader()->find_uniform("portal_clip")) continue;  // back on its own shader
    m->set_parameter("world_to_portal", to_portal);
    m->set_parameter("portal_clip", clip);
  }
  if (changed) {
    clip_on_ = clip;
    if (MeshInstance* sky = preview_sky_.get()) sky->set_visible(clip);
    for (SlotSwap& s : swaps_) {
      // Going out, the slot takes the proxy; coming in, it takes what it held before, or null if
      // it held nothing, which lets the mesh's own material show again.
      std::shared_ptr<Material> put = clip ? std::shared_ptr<Material>(s.proxy) : s.before.lock();
      if (!clip && !s.had_before) put.reset();
      // Each kind writes to the place it was read from, and a node or mesh that has since gone is
      // skipped. MeshSurface writes into the mesh itself, so one write serves every batch that
      // draws it.
      switch (s.kind) {
        case SlotSwap::Kind::Override:
          if (GeometryInstance* n = s.node.get()) n->set_material_override(put);
          break;
        case SlotSwap::Kind::Surface:
          if (auto* n = dynamic_cast<MeshInstance*>(s.node.get())) n->set_surface_override_material(s.index, put);
          break;
        case SlotSwap::Kind::MeshSurface:
          if (std::shared_ptr<Mesh> mesh = s.mesh.lock()) mesh->surface_set_material(s.index, put);
          break;
      }
    }
  }
  // Outside the `changed` test on purpose of effect: each call sets these nodes visible or hidden
  // again, overriding a visibility set elsewhere in between.
  for (const Ref<Node3D>& h : hidden_outside_) {
    if (Node3D* n = h.get()) n->set_visible(!clip);
  }
}

// ---- Preview sky and environment -----------------------------------------------------------

std::shared_ptr<ShaderMaterial> ConservatoryPortal::room_sky_material() const {
  // Null unless the room's sky is drawn by a shader material; the dome can only be built from that
  // shader's code.
  if (!studio_environment_ || !studio_environment_->sky) return nullptr;
  return std::dynamic_pointer_cast<ShaderMaterial>(studio_environment_->sky->material);
}

// preview_environment keeps the viewer's own background, so the room's sky is not drawn as one.
// This sphere inside the room carries the sky's shader instead, and as ordinary geometry it can be
// clipped at the door.
void ConservatoryPortal::install_preview_sky() {
  std::shared_ptr<ShaderMaterial> sky = room_sky_material();
  Node3D* node = room_node_.get();
  if (!node) return;
  if (!sky || !sky->shader()) {
    log::warn("ConservatoryPortal: the room has no shader sky; the preview shows no sky behind the glass");
    return;
  }
  // The define has to come ahead of the sky's code to be seen by tests in it. The sky's own shader
  // is not changed.
  auto shader = Shader::from_code("#define PORTAL_PREVIEW\n" + sky->shader()->code(),
                                  sky->shader()->include_root().empty() ? package_root(tree())
                                                                        : sky->shader()->include_root());
  auto material = std::make_shared<ShaderMaterial>(shader);
  // These values are copied once, here; the ones that move are copied again by sync_preview_sky. A
  // value the room never set is left to the shader's default.
  for (const char* name : {"lunar_albedo", "storm_clouds", "cloud_cover", "moon_radius"}) {
    if (sky->has_parameter_value(name)) material->set_parameter(name, sky->get_parameter(name));
  }
  primitives::SphereShape s;
  s.radius = PREVIEW_SKY_RADIUS;
  // Height is the full diameter, which makes the shape a true sphere: a radius of 10 needs a
  // height of 20.
  s.height = 2.0f * PREVIEW_SKY_RADIUS;
  auto dome = std::make_unique<MeshInstance>(primitives::sphere(s), "PreviewSky");
  dome->set_material_override(material);
  dome->set_layers(STUDIO_LAYER);
  dome->set_cast_shadow(ShadowCasting::Off);
  // Starts hidden; apply_portal_clip shows it when the clip goes on and hides it again inside,
  // where the room's own sky is drawn.
  dome->set_visible(false);
  preview_sky_ = node->add_child(std::move(dome));
}

// Runs while the clip is on and carries the room sky's moving values over, so the dome keeps step
// with it. Without a dome or a shader sky there is nothing to do.
void ConservatoryPortal::sync_preview_sky() {
  MeshInstance* dome = preview_sky_.get();
  std::shared_ptr<ShaderMaterial> sky = room_sky_material();
  if (!dome || !sky) return;
  auto material = std::dynamic_pointer_cast<ShaderMaterial>(dome->material_override());
  if (!material) return;
  for (const char* name : {"moon_direction", "storm_drift", "sheet_light"}) {
    if (sky->has_parameter_value(name)) material->set_parameter(name, sky->get_parameter(name));
  }
}

std::shared_ptr<Environment> ConservatoryPortal::preview_environment() const {
  if (!studio_environment_) return nullptr;
  // One look, its values the room's as they are now: the sky's light made
  // for it ahead (and while the door was shut) is the one the door shows.
  if (!preview_environment_) preview_environment_ = std::make_shared<Environment>();
  std::shared_ptr<Environment> env = preview_environment_;
  // Only the fields are assigned, so the object stays the same one and whoever holds it sees the
  // new values. The resource name is set separately.
  static_cast<EnvironmentFields&>(*env) = *studio_environment_;
  env->set_resource_name(studio_environment_->resource_name());
  // The background comes from the viewer's side: the camera's environment first, then the world's,
  // and a plain clear colour when neither exists.
  std::shared_ptr<Environment> own = camera_.get() ? camera_->environment() : nullptr;
  if (!own) {
    Viewport* vp = viewer_viewport();
    std::shared_ptr<World3D> world = vp ? vp->world() : nullptr;
    own = world ? world->environment() : nullptr;
  }
  if (own) {
    env->background = own->background;
    env->background_color = own->background_color;
    env->background_energy = own->background_energy;
  } else {
    env->background = BackgroundMode::ClearColor;
  }
  // Has to follow the assignment above, which brings in the room's own glow setting each time.
  env->glow_enabled = false;
  return env;
}

}  // namespace orv::shell
