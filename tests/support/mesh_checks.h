#pragma once
// Two meshes' arrays compared channel by channel, so that a failure names
// the channel that differs.
#include <gtest/gtest.h>

#include "engine/render/mesh.h"

namespace orv::test {

// Positions, normals, colours, UVs, the custom channels and the indices.
inline void expect_same_arrays(const SurfaceArrays& a, const SurfaceArrays& b) {
  EXPECT_EQ(a.positions, b.positions);
  EXPECT_EQ(a.normals, b.normals);
  EXPECT_EQ(a.colors, b.colors);
  EXPECT_EQ(a.uvs, b.uvs);
  EXPECT_EQ(a.custom, b.custom);
  EXPECT_EQ(a.indices, b.indices);
}

}  // namespace orv::test
