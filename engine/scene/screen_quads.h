#pragma once

// Quads that cover the whole view whatever the camera: their vertex code
// puts the corners straight into clip space at a chosen depth.
//
// Depth here is GL's own: clip z runs from -w at the near plane to +w at
// the far one (window depth 0 near, 1 far), the depth buffer is cleared to
// 1 and tested less-or-equal. A text that gives depth the reversed way
// (1 nearest, 0 farthest, where nothing opaque lies) maps by
// z = w - 2 z_reversed: its "clip z = w" nearest quad stands at -w here, its
// "depth 0" far quad at +w.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/scene/mesh_instance.h"

namespace orv::screen_quads {

// Clip z over w of a reversed depth (1 nearest, 0 farthest) in this
// renderer's convention.
inline constexpr float clip_z_of_reversed(float reversed) { return 1.0f - 2.0f * reversed; }

// Shader text of a quad at the nearest depth: unshaded, both faces, always
// writing depth, no fog, no shadow; each fragment black with alpha 0 (it
// leaves a transparent background transparent) and none discarded, so it
// stays in the opaque pass. Drawn first, whatever comes after it lies
// behind it unseen while its draw calls are still made.
std::string shield_code();
// Shader text of a quad at the far end of the depth range, behind
// everything: unshaded, both faces, never writing depth, no fog; its
// fragments the colour uniform `colour_uniform` (sRGB, opaque).
std::string background_code(std::string_view colour_uniform = "field");

// The 2 x 2 quad both codes draw (corners at x, y = -1 or 1).
std::shared_ptr<Mesh> quad_mesh();

// A new, unparented shield node on `layers`: the shield material at the
// lowest render priority, never culled by the view (an extra cull margin of
// 16384 m), casting no shadow.
std::unique_ptr<MeshInstance> make_shield(std::uint32_t layers, std::string name = "WarmupShield");
// A new, unparented background node: the background material at the lowest
// render priority with `colour` in its uniform "field", an extra cull margin
// of 32 m, casting no shadow.
std::unique_ptr<MeshInstance> make_background(const Color& colour, std::string name = "ImmersiveBackground");

}  // namespace orv::screen_quads
