#pragma once

namespace orv {

// Failures are values: setters and file operations return one of these.
//
// Discarding one takes a reason. A setter that can only be refused for a
// caller's mistake (a material's uniform, a multimesh instance, a mesh's
// surface) comes in two forms: the plain one logs the refusal itself and
// returns nothing, and `try_...` returns the Error for a caller that acts on
// it, tests included. A `(void)` on any other Error says that dropping it is
// the intent (a temporary folder's removal, a best-effort write).
enum class [[nodiscard]] Error {
  Ok = 0,
  Failed,
  InvalidParameter,
  Unavailable,
  FileNotFound,
  FileCantOpen,
  FileCantRead,
  FileCantWrite,
  ParseError,
  AlreadyExists,
  DoesNotExist,
  Busy,
  Timeout,
  Cancelled,
  ConnectionError,
  OutOfMemory,
};

const char* error_name(Error e);

inline bool ok(Error e) { return e == Error::Ok; }

}  // namespace orv
