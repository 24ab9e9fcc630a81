#pragma once

// Internal to the backend: items the draw path could not draw, counted each
// drawing and warned about once per cause and resource, so that a broken
// mesh or shader says so without a line every frame.

#include <cstdint>
#include <set>
#include <utility>

#include "engine/render/draw_list.h"

namespace orv::gl {

enum class DrawFailure {
  NoSurface,       // the mesh has no surface of the item's index
  EmptySurface,    // the surface has no vertices
  NoFontPage,      // the label's font has no page of that index (yet)
  NoShader,        // a shader material without a shader
  ShaderNotBuilt,  // the shader did not translate, compile or link (its own warning says why)
  UnknownMaterial, // a kind of material this backend does not draw
};

// The resource a cause met in a material (its shader, or the material).
ObjectId failed_resource(DrawFailure cause, const Material* material);

class DrawFailures {
 public:
  // Counts the failure; warns the first time this cause meets this resource.
  void report(DrawFailure cause, const DrawItem& item);
  // The same for what node `node` draws without an item (a fog volume).
  void report(DrawFailure cause, ObjectId node, ObjectId resource);
  // Failures since the count was last taken.
  int take_count();

 private:
  std::set<std::pair<DrawFailure, ObjectId>> warned_;
  int count_ = 0;
};

}  // namespace orv::gl
