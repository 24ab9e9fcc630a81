#pragma once

// A subtree as lines, one a node in tree order: its path, its class, its
// pose and visibility, its layers, what it draws (every surface's
// positions and indices summed, every batch's instance buffer) and the
// kind of its material. Two builds that should make the same nodes are
// compared line by line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/core/node.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"
#include "engine/render/multimesh.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh_instance.h"
#include "engine/scene/node3d.h"
#include "engine/scene/visual_instance.h"

namespace orv::test {

inline void node_digest(const Node& node, const std::string& path, std::vector<std::string>& out) {
  std::string line = path + node.name() + " " + typeid(node).name();
  char buf[160];
  if (const auto* n3 = dynamic_cast<const Node3D*>(&node)) {
    const Transform3D& t = n3->transform();
    std::snprintf(buf, sizeof buf, " at %.5f %.5f %.5f x %.4f %.4f %.4f %s", t.origin.x, t.origin.y, t.origin.z,
                  t.basis[0].x, t.basis[1].y, t.basis[2].z, n3->is_visible() ? "shown" : "hidden");
    line += buf;
  }
  if (const auto* vi = dynamic_cast<const VisualInstance*>(&node)) line += " layers " + std::to_string(vi->layers());
  if (const auto* gi = dynamic_cast<const GeometryInstance*>(&node); gi && gi->material_override()) {
    const Material& m = *gi->material_override();
    line += std::string(" material ") + typeid(m).name();
  }
  if (const auto* l = dynamic_cast<const Light*>(&node)) {
    std::snprintf(buf, sizeof buf, " light %.4f", l->energy);
    line += buf;
  }
  if (const auto* mi = dynamic_cast<const MeshInstance*>(&node); mi && mi->mesh()) {
    for (int k = 0; k < mi->mesh()->surface_count(); ++k) {
      const SurfaceArrays& a = mi->mesh()->surface(k)->arrays;
      double sum = 0.0;
      for (const Vec3& p : a.positions) sum += double(p.x) + 3.0 * double(p.y) + 7.0 * double(p.z);
      std::uint64_t index_sum = 0;
      for (std::uint32_t i : a.indices) index_sum = index_sum * 31 + i;
      line += " surface " + std::to_string(a.positions.size()) + "/" + std::to_string(a.indices.size()) + " " +
              std::to_string(sum) + " " + std::to_string(index_sum);
    }
  }
  if (const auto* mm = dynamic_cast<const MultiMeshInstance*>(&node); mm && mm->multimesh()) {
    double sum = 0.0;
    for (float v : mm->multimesh()->buffer()) sum += v;
    line += " batch " + std::to_string(mm->multimesh()->instance_count()) + " " + std::to_string(sum);
  }
  out.push_back(line);
  for (int i = 0; i < node.child_count(); ++i) node_digest(*node.child(i), path + node.name() + "/", out);
}

inline std::vector<std::string> node_digest(const Node& node) {
  std::vector<std::string> out;
  node_digest(node, "", out);
  return out;
}

}  // namespace orv::test
