#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/color.h"
#include "engine/math/transform.h"
#include "shell/core/aim.h"

namespace orv {
class AudioClip;
class Mesh;
class MeshInstance;
class Node;
class SceneTree;
class Shader;
class ShaderMaterial;
class SoundPlayer;
class StandardMaterial;
class Texture2D;
class TextLabel;
}  // namespace orv

namespace orv::shell {

// The hover spring's state: position (0 at rest, 1 fully hovered) and velocity.
struct SpringState {
  float position = 0.0f;
  float velocity = 0.0f;
  bool operator==(const SpringState&) const = default;
};

// A bevelled glass plate (`Spatial::glass`); lengths in metres.
struct GlassPlate {
  Vec2 size{0.1f, 0.1f};
  float radius = 0.01f;
  float depth = 0.004f;
  float bevel = 0.001f;
  Color base{0.112f, 0.118f, 0.136f, 0.92f};
  Color accent{0.051f, 0.325f, 1.0f, 1.0f};
  int priority = 6;
  int segments = 12;
  float rim = 1.0f;
  // Above 0.01 the plate refracts what lies behind it.
  float refract = 0.0f;
  float frost_lod = 1.8f;
  float ior_bend = 0.024f;
};

// A domed glass lens (`Spatial::lens`); it refracts unless told not to.
struct GlassLens {
  Vec2 size{0.1f, 0.1f};
  float radius = 0.01f;
  float depth = 0.01f;
  float dome = 0.006f;
  Color base{0.112f, 0.118f, 0.136f, 0.92f};
  Color accent{0.051f, 0.325f, 1.0f, 1.0f};
  int priority = 6;
  int segments = 14;
  float rim = 1.0f;
  float refract = 1.0f;
  float frost_lod = 1.35f;
  float ior_bend = 0.046f;
  float ink_pillow = 0.0f;
};

// The glass kit the shell's menus are drawn from: slab meshes, glass
// materials, icons, labels, hit tests, the hover spring and the render
// priority levels. Never instantiated.
//
// Its caches (meshes, halo quads, icon textures, sounds, shaders) belong to
// the tree, one per run, are filled on first request and never emptied; a
// mesh or texture from them is shared and never modified by a caller. The
// operations that make nodes add them to `parent`, which must be inside a
// tree (they answer null otherwise); the node belongs to the parent. Main
// thread only.
class Spatial {
 public:
  Spatial() = delete;

  static constexpr int FONT_SIZE = 48;
  static inline const Color INK{1.0f, 1.0f, 1.0f, 1.0f};
  static inline const Color ORVANE_COBALT{13.0f / 255.0f, 83.0f / 255.0f, 1.0f, 1.0f};
  static constexpr std::array<std::string_view, 14> ICON_KEYS = {
      "create", "browser", "companion", "fun", "settings", "room", "display",
      "input",  "tools",   "close",     "box", "sphere",   "ring", "light"};
  static constexpr const char* ICON_FOLDER = "assets/icons/";

  // Transparent materials of a higher level draw over every lower level.
  static constexpr int HALO_PRIORITY = 2;        // glow quads behind plates
  static constexpr int BACKPLATE_PRIORITY = 4;   // sheets, rails, card backs
  static constexpr int WELL_PRIORITY = 5;        // recessed wells on a sheet
  static constexpr int CONTROL_PRIORITY = 6;     // buttons, tiles, plates on a card
  static constexpr int TRACK_PRIORITY = 7;       // switch tracks, rules, inset plates
  static constexpr int KNOB_PRIORITY = 8;        // knobs and status pips
  static constexpr int FOREGROUND_PRIORITY = 9;  // labels, icons, marks

  // Package paths of the glass shaders.
  static constexpr const char* PANEL_GLASS_SHADER = "ui/panel_glass";
  static constexpr const char* REFRACT_GLASS_SHADER = "ui/aurora_glass";
  static constexpr const char* HALO_SHADER = "ui/aurora_halo";

  // ---- Meshes (front face toward +z, centred on the origin) ---------------
  // A rounded-rectangle slab with a 45-degree bevel on both faces. Radius is
  // clamped to 0.00001 .. half the shorter side, bevel to 0.000001 ..
  // min(0.98 radius, 0.49 depth), arc_segments raised to 1; equal clamped
  // parameters give the very same mesh.
  static std::shared_ptr<Mesh> beveled_rect(SceneTree& tree, float width, float height, float radius, float depth,
                                            float bevel, int arc_segments = 8);
  // A slab whose front face is domed and whose back edge is bevelled. Radius
  // is clamped to 0.0005 .. half the shorter side, dome to 0.0004 .. 0.72
  // depth, arc_segments raised to 4 and dome_rings to 3.
  static std::shared_ptr<Mesh> convex_lens(SceneTree& tree, float width, float height, float radius, float depth,
                                           float dome, int arc_segments = 14, int dome_rings = 7);

  // ---- Glass nodes ---------------------------------------------------------
  // A mesh node (no shadows) with the bevelled mesh and a material of its
  // own: the refracting shader when `refract` > 0.01, else the panel glass.
  static MeshInstance* glass(Node* parent, const GlassPlate& plate);
  static MeshInstance* lens(Node* parent, const GlassLens& lens);
  // A glow quad around a plate of `size` and `radius`, reaching `spread`
  // beyond its edge; one quad mesh per quad size is shared for the run.
  static MeshInstance* aurora_halo(Node* parent, Vec2 size, float radius, float spread,
                                   const Color& active_color = ORVANE_COBALT, float base_intensity = 0.25f,
                                   int priority = HALO_PRIORITY);
  // The glass shaders, loaded from the package on first use and shared;
  // null (with a warning) when the package lacks them.
  static std::shared_ptr<Shader> panel_glass_shader(SceneTree& tree);
  static std::shared_ptr<Shader> refract_glass_shader(SceneTree& tree);
  static std::shared_ptr<Shader> halo_shader(SceneTree& tree);

  // ---- Interface sounds (mono 16-bit at 24 kHz, made once per run) --------
  static constexpr int UI_SOUND_RATE = 24000;
  // The samples themselves, made afresh on every call.
  static std::vector<std::int16_t> glass_tick_pcm();
  static std::vector<std::int16_t> glass_select_pcm();
  static std::shared_ptr<AudioClip> glass_tick_stream(SceneTree& tree);
  static std::shared_ptr<AudioClip> glass_select_stream(SceneTree& tree);
  // The interface is silent: this returns at once and leaves the player
  // as it was (stream, volume, playback). The ask is still noted on the
  // player's tree (none for a player outside a tree, or no player).
  static void play_ui_sound(SoundPlayer* player, const std::shared_ptr<AudioClip>& stream, float volume_db = -12.0f);
  // The interface sounds asked for on a tree so far: how many, and the last
  // one's stream and volume (null and 0 before the first).
  struct UiSoundAsks {
    int count = 0;
    std::shared_ptr<AudioClip> last;
    float last_db = 0.0f;
  };
  static const UiSoundAsks& ui_sound_asks(SceneTree& tree);

  // ---- Icons and labels ----------------------------------------------------
  // A flat, unlit, alpha-blended quad `width` metres wide showing the icon
  // of `key`, tinted by `color`, at FOREGROUND_PRIORITY. A key without a
  // readable file shows a transparent 16 x 16 image (still `width` wide);
  // "create" is always the built-in plus sign.
  static MeshInstance* icon(Node* parent, std::string_view key, float width, const Color& color = INK);
  static bool has_icon(std::string_view key);
  // The cached texture of an icon key.
  static std::shared_ptr<Texture2D> icon_texture(SceneTree& tree, std::string_view key);
  // The tint material of an icon node (null for any other node).
  static std::shared_ptr<StandardMaterial> icon_material(const MeshInstance* icon);
  // A centred distance-field label at FONT_SIZE, bold or regular, no
  // outline, line spacing -6 px, linear filtering, FOREGROUND_PRIORITY.
  static TextLabel* label(Node* parent, bool bold, const Color& color = INK);
  // Sets the text and the metres per font pixel: `pixel_size`, shrunk so the
  // widest line is at most `width` metres wide.
  static void fit_label(TextLabel* label, const std::string& text, float pixel_size, float width);
  // Width in metres of the label's widest line as drawn.
  static float label_width(const TextLabel* label);

  // ---- Hit tests and motion -----------------------------------------------
  // Inside or on the rounded rectangle of full `size` and corner `radius`
  // centred on the origin.
  static bool contains(Vec2 point, Vec2 size, float radius);
  // Where the ray meets the mesh of `body` within `reach` metres, in world
  // space; nothing for an empty ray, for one that does not travel toward the front face,
  // or that starts inside the plate's box and first meets a face from behind.
  static std::optional<Vec3> hit_body(const MeshInstance* body, const AimRay& ray, float reach);
  // One step of the critically damped hover spring (rate 42 per second),
  // exact for any frame time; settles at exactly (target, 0).
  static SpringState spring(SpringState state, float target, float delta);
};

}  // namespace orv::shell
