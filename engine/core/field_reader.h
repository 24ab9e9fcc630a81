#pragma once

// The common part of the engine's readers of outside records (scripts,
// scene files): each read answers the value or records why it cannot, and
// only the first failure is kept, as "where: why" with where the path of
// the field ("root.children[1].rect[2]"), so one message names the mistake.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/core/record.h"

namespace orv {

class FieldReader {
 public:
  bool failed() const { return !error.empty(); }
  void fail(const std::string& where, const std::string& why) {
    if (error.empty()) error = where + ": " + why;
  }

  // An integer or a finite real; never a boolean or a text.
  std::optional<double> number(const Record& v, const std::string& where) {
    if (!rec::is_number(v)) {
      fail(where, "expected a finite number");
      return std::nullopt;
    }
    return rec::to_double(v);
  }

  // A fixed-size list of numbers.
  template <std::size_t N>
  std::optional<std::array<double, N>> numbers(const Record& v, const std::string& where) {
    if (!v.is_array() || v.size() != N) {
      fail(where, "expected a list of " + std::to_string(N) + " numbers");
      return std::nullopt;
    }
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto n = number(v[i], where + "[" + std::to_string(i) + "]");
      if (!n) return std::nullopt;
      out[i] = *n;
    }
    return out;
  }

  // "where: why" of the first failure, or "".
  std::string error;
};

}  // namespace orv
