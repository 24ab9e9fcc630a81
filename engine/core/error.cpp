#include "engine/core/error.h"

namespace orv {

const char* error_name(Error e) {
  switch (e) {
    case Error::Ok: return "ok";
    case Error::Failed: return "failed";
    case Error::InvalidParameter: return "invalid parameter";
    case Error::Unavailable: return "unavailable";
    case Error::FileNotFound: return "file not found";
    case Error::FileCantOpen: return "file can't open";
    case Error::FileCantRead: return "file can't read";
    case Error::FileCantWrite: return "file can't write";
    case Error::ParseError: return "parse error";
    case Error::AlreadyExists: return "already exists";
    case Error::DoesNotExist: return "does not exist";
    case Error::Busy: return "busy";
    case Error::Timeout: return "timeout";
    case Error::Cancelled: return "cancelled";
    case Error::ConnectionError: return "connection error";
    case Error::OutOfMemory: return "out of memory";
  }
  return "unknown error";
}

}  // namespace orv
