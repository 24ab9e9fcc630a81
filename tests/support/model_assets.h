#pragma once

// Model assets cooked on the test's own thread the way a model job cooks
// them (import, collision parts, collision preparation), without the cache.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/assets/gltf_importer.h"
#include "shell/world/asset.h"
#include "shell/world/model_cache.h"
#include "shell/world/model_geometry.h"

namespace orv::test {

inline std::shared_ptr<const shell::Asset> cooked_asset(const std::string& glb) {
  auto model = std::make_shared<ModelAsset>();
  std::string why;
  EXPECT_EQ(import_gltf(glb, *model, &why), Error::Ok) << why;
  const shell::ModelCache::Parts parts = shell::ModelCache::collision_parts(*model);
  EXPECT_EQ(parts.error, "");
  shell::PreparedCollision prepared = shell::ModelGeometry::prepare_collision(parts.parts, {});
  EXPECT_EQ(prepared.error, "");
  if (!prepared.error.empty()) return nullptr;
  auto asset = std::make_shared<shell::Asset>();
  asset->scene = model;
  asset->normalization = prepared.normalization;
  asset->bounds = prepared.bounds;
  asset->hulls = std::move(prepared.hulls);
  asset->materials = model->materials;
  return asset;
}

}  // namespace orv::test
