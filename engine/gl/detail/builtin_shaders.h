#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/render/material.h"
#include "engine/render/shader_value.h"

namespace orv::gl {

// The backend draws its own materials through the same dialect as user
// shaders, so one translation and one set of draw paths serve all of them.

// Dialect text for a standard material: only the features its fields switch
// on are compiled in, so equal texts share one program.
std::string standard_material_code(const StandardMaterialFields& m);
// Every field that text reads, packed: materials with equal variants have
// equal texts, so a draw finds its program without building the text.
std::uint64_t standard_material_variant(const StandardMaterialFields& m);
// The values of that text's uniforms, colours already linear.
void standard_material_values(const StandardMaterialFields& m, std::map<std::string, ShaderValue, std::less<>>& out);

// Dialect text for distance-field text. Its uniforms: "glyph_atlas", "text_color"
// (linear) and "edge" (the atlas value where the glyph's coverage ends).
std::string text_code(BillboardMode billboard, bool shaded, TextureFilter filter);
// The same for text's variants; never equal to a standard material's.
std::uint64_t text_variant(BillboardMode billboard, bool shaded, TextureFilter filter);

}  // namespace orv::gl
