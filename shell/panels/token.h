#pragma once

#include <memory>
#include <string>

#include "engine/math/color.h"
#include "engine/scene/node3d.h"
#include "shell/core/aim.h"

namespace orv {
class Area;
class MeshInstance;
class StandardMaterial;
class TextLabel;
class Texture2D;
}  // namespace orv

namespace orv::shell {

class ChromeHost;

// What a minimized window leaves at its centre: a glowing orb that always
// faces the viewer, with the first letter of the window's title. The window
// makes it at its first minimize and keeps it; a tap on it restores the
// window (the window asks `hit` first).
class Token : public Node3D {
 public:
  // The orb's hit radius, metres; the orb is a square of 2.8 x RADIUS.
  static constexpr float RADIUS = 0.025f;
  static constexpr int ORB_PIXELS = 96;

  // Hidden, with its hit area on no layer; `host` is its window, which
  // outlives it.
  explicit Token(ChromeHost* host);
  ~Token() override;

  // Shows or hides the orb, lettered with the first character of `name`
  // once surrounding blanks are trimmed, in upper case ("" for a blank
  // name). The hit area takes the window's hit layer while shown and none
  // while hidden, at the end of the frame.
  void show_token(bool showing, const std::string& name);
  // The world ray's line passes within RADIUS of the orb's centre, which lies ahead of its origin.
  bool hit(const AimRay& ray) const;

  const std::string& letter() const;
  Area* hit_area() const { return area_; }
  MeshInstance* orb() const { return orb_; }
  // The orb's radial gradient: the image its material shows.
  const std::shared_ptr<Texture2D>& orb_texture() const { return orb_texture_; }

  // The orb's colour at a distance from its centre, in half-sides (0 at the
  // centre, 1 at the square's edge).
  static Color orb_color(float r);

 protected:
  void _enter_tree() override;

 private:
  void apply_layer();

  ChromeHost* host_;
  MeshInstance* orb_ = nullptr;
  TextLabel* label_ = nullptr;
  Area* area_ = nullptr;
  std::shared_ptr<StandardMaterial> material_;
  std::shared_ptr<Texture2D> orb_texture_;
  bool showing_ = false;
};

// The first character of a text with surrounding white space trimmed, in
// upper case (ASCII, Latin-1, basic Greek and Cyrillic letters), as UTF-8; "" for blank text.
std::string initial_letter(const std::string& name);

}  // namespace orv::shell
