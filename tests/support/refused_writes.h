#pragma once

// Every shell suite fails a test whose run logs a refused shader write
// ("ShaderMaterial: parameter ... not set: ..."), from any thread and under
// any log::Capture: a refused write leaves the program drawing its default,
// which no picture test reliably sees. A test that provokes one on purpose
// holds an ExpectRefusedWrites while it does.
#include <string_view>

namespace orv::test {

class ExpectRefusedWrites {
 public:
  ExpectRefusedWrites();
  ~ExpectRefusedWrites();
  ExpectRefusedWrites(const ExpectRefusedWrites&) = delete;
  ExpectRefusedWrites& operator=(const ExpectRefusedWrites&) = delete;

  // Refused writes logged since this scope began.
  int count() const;

 private:
  int start_;
};

// Whether a log line reports a refused shader write.
bool is_refused_write(std::string_view line);

}  // namespace orv::test
