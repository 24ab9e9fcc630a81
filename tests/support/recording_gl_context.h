#pragma once

// A real EGL context (no surface) for the GL backend that remembers every
// swap interval the backend asks of it, as a window's would be asked.
#include <memory>
#include <vector>

#include "engine/gl/detail/gl_context.h"

namespace orv::test {

class RecordingGlContext final : public gl::GlContext {
 public:
  RecordingGlContext(std::unique_ptr<gl::GlContext> real, std::vector<int>* asked)
      : real_(std::move(real)), asked_(asked) {}
  bool make_current() override { return real_->make_current(); }
  bool windowed() const override { return false; }
  gl::NativeHandles native_handles() const override { return real_->native_handles(); }
  void set_swap_interval(int interval) override { asked_->push_back(interval); }

 private:
  std::unique_ptr<gl::GlContext> real_;
  std::vector<int>* asked_;
};

}  // namespace orv::test
