/*
 * Tries the code-rain figure, then each rigged candidate, and builds the procedural humanoid when
 * neither loads. `choose` makes one hologram material up front and hands it to each attempt,
 * switching its shader in between, so the body that wins already wears it. The two loaders return
 * false on failure, which sends `choose` on to the next kind.
 */
#include "shell/showcase/guide_body.h"

#include "engine/audio/audio_stream.h"
#include "engine/core/file_io.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"
#include "engine/scene/node3d.h"
#include "shell/showcase/creative_studio/geometry.h"
#include "shell/showcase/guide_models.h"
#include "shell/showcase/waterfall/figure.h"

namespace orv::shell {

void GuideBody::choose(const SceneTree& tree, const Node3D& actor, Node3D& body, bool weave_later) {
  hologram_ = std::make_shared<ShaderMaterial>();
  atlas_ = Geometry::package_texture(tree, GLYPH_ATLAS);
  set_shader(tree, WaterfallFigure::CORE_SHADER);
  if (load_waterfall(tree, body, weave_later)) {
    kind_ = Kind::Figure;
    return;
  }
  // The procedural body wears this shader too, as no other is set after the rigs fail.
  set_shader(tree, CODE_AVATAR_SHADER);
  if (load_model(tree, actor, body)) {
    kind_ = Kind::Rigged;
    return;
  }
  // The files themselves are skipped in silence; that none was found is
  // said once, or a missing avatar would pass unseen.
  log::warn("%s", PROCEDURAL_LINE);
  fallback_.build_humanoid(body, hologram_);
  kind_ = Kind::Procedural;
}

void GuideBody::set_shader(const SceneTree& tree, const char* path) {
  hologram_->set_shader(Geometry::package_shader(tree, path));
  if (!atlas_) return;
  // The code-rain figure's shaders call the glyph texture `glyph_sheet`, the
  // other bodies' `glyph_atlas`; only the name the shader declares is set.
  Geometry::set_uniform(*hologram_, "glyph_sheet", std::shared_ptr<Texture>(atlas_));
  Geometry::set_uniform(*hologram_, "glyph_atlas", std::shared_ptr<Texture>(atlas_));
}

bool GuideBody::load_waterfall(const SceneTree& tree, Node3D& body, bool weave_later) {
  const GuideModels::WaterfallAssets assets = GuideModels::waterfall_assets(tree);
  if (assets.avatar.empty() || !fs::exists(assets.avatar)) return false;
  auto* figure = body.make_child<WaterfallFigure>();
  // A figure that fails to build is already a child of `body`, so it must be freed before another
  // body is tried there.
  if (!figure->build(assets.avatar, assets.face_track, hologram_, assets.seated_library, weave_later)) {
    figure->free_now();
    return false;
  }
  waterfall_ = figure;
  // The voice is optional: a missing or unreadable clip leaves it null, and the figure still
  // counts as loaded.
  if (!assets.showcase_voice.empty() && fs::exists(assets.showcase_voice) &&
      AudioClip::load(assets.showcase_voice, showcase_voice_) != Error::Ok)
    showcase_voice_.reset();
  return true;
}

bool GuideBody::load_model(const SceneTree& tree, const Node3D& actor, Node3D& body) {
  for (const std::string& path : GuideModels::seated_model_paths(tree)) {
    if (path.empty() || !fs::exists(path)) continue;
    // The assignment is the test: the first accepted path ends the search and leaves its rig in
    // `rig_`.
    if ((rig_ = GuideRig::load(path, actor, body, hologram_))) return true;
  }
  return false;
}

}  // namespace orv::shell
