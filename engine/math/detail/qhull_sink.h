#pragma once

#include <cstdio>

namespace orv::detail {

// Where qhull's messages go: it reports its refusals (flat or collinear
// input, too few points) as text, and only that it failed is needed.
struct QhullSink {
  FILE* file = std::fopen("/dev/null", "w");
  QhullSink() = default;
  QhullSink(const QhullSink&) = delete;
  QhullSink& operator=(const QhullSink&) = delete;
  ~QhullSink() {
    if (file) std::fclose(file);
  }
};

}  // namespace orv::detail
