#include "agents/sys/os.hpp"

namespace sys {

const result::Error& errOsUUIDUnsupported() {
  // Never destroyed, so it stays valid for threads still running at exit.
  static const result::Error* err = new result::Error(result::Error::New("getOsUUID unsupported"));
  return *err;
}

void Load() { errOsUUIDUnsupported(); }

}  // namespace sys
