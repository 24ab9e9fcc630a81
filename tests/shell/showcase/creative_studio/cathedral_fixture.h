#pragma once

// A molecular cathedral built in a fresh showcase tree: the full scene, or
// the legacy layout with the two layout resources taken away, or with any
// other resources removed.
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/render/multimesh.h"
#include "shell/showcase/creative_studio/molecular_cathedral.h"
#include "tests/shell/showcase/showcase_fixture.h"

namespace orv::test {

struct CathedralScene {
  explicit CathedralScene(std::initializer_list<const char*> removed = {}) {
    auto node = std::make_unique<shell::MolecularCathedral>();
    for (const char* path : removed) node->resources().remove(path);
    cathedral = t.tree().root()->add_child(std::move(node));
  }
  static CathedralScene legacy() {
    return CathedralScene{shell::MolecularCathedral::DNA_PATH, shell::MolecularCathedral::MEMBRANE_PATH};
  }
  shell::MolecularCathedral& operator*() { return *cathedral; }
  shell::MolecularCathedral* operator->() { return cathedral; }

  ShowcaseTree t;
  shell::MolecularCathedral* cathedral = nullptr;
};

inline std::vector<float> buffer_of(const shell::Batch& batch) { return batch->multimesh->buffer(); }

inline Vec3 origin_of(const shell::Batch& batch, int index) { return batch->multimesh->instance_transform(index).origin; }

}  // namespace orv::test
