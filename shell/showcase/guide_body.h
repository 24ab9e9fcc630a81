#pragma once

#include <memory>
#include <optional>

#include "shell/showcase/guide_fallback_body.h"
#include "shell/showcase/guide_rig.h"

namespace orv {
class AudioClip;
class Node3D;
class SceneTree;
class ShaderMaterial;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class WaterfallFigure;

// The guide's body, chosen once when the guide starts: the code-rain
// figure when its avatar is found and builds, else the first rigged model
// of the guide's candidates that is accepted, else the procedural humanoid,
// which always succeeds. Every candidate that fails is dropped in silence;
// the procedural body says once that it stands in.
class GuideBody {
 public:
  enum class Kind { Figure, Rigged, Procedural };
  static constexpr const char* PROCEDURAL_LINE =
      "guide: no avatar or rigged model could be read, so the procedural body stands in (set ORVANE_MATRIX_AVATAR "
      "to an avatar file, or ORVANE_VERITH_MODEL to a rigged model)";
  static constexpr const char* CODE_AVATAR_SHADER = "showcase/matrix_code_avatar";
  static constexpr const char* GLYPH_ATLAS = "showcase/matrix_katakana_atlas.png";

  // `actor` is the guide node, `body` its body node; the hologram material
  // is made here and shared by every piece of the body.
  // `weave_later`: a code-rain figure leaves its weave to
  // `WaterfallFigure::finish_build`.
  void choose(const SceneTree& tree, const Node3D& actor, Node3D& body, bool weave_later = false);

  Kind kind() const { return kind_; }
  const std::shared_ptr<ShaderMaterial>& hologram() const { return hologram_; }
  WaterfallFigure* waterfall() const { return waterfall_; }
  GuideRig* rig() { return rig_ ? &*rig_ : nullptr; }
  GuideFallbackBody& fallback() { return fallback_; }
  const std::shared_ptr<AudioClip>& showcase_voice() const { return showcase_voice_; }

 private:
  bool load_waterfall(const SceneTree& tree, Node3D& body, bool weave_later);
  bool load_model(const SceneTree& tree, const Node3D& actor, Node3D& body);
  void set_shader(const SceneTree& tree, const char* path);

  Kind kind_ = Kind::Procedural;
  std::shared_ptr<ShaderMaterial> hologram_;
  std::shared_ptr<Texture2D> atlas_;
  WaterfallFigure* waterfall_ = nullptr;
  std::optional<GuideRig> rig_;
  GuideFallbackBody fallback_;
  std::shared_ptr<AudioClip> showcase_voice_;
};

}  // namespace orv::shell
