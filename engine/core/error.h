#pragma once

namespace orv {

// Failures are values: setters and file operations return one of these.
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
