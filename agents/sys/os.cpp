/*
 * Builds one shared error on the first call, hands out that same object afterwards, and lets Load
 * force the build early.
 */
#include "agents/sys/os.hpp"

#include "core/nodestructor/nodestructor.hpp"

namespace sys {

const result::Error& errOsUUIDUnsupported() {
  static const nodestructor::NoDestructor<result::Error> err(
      result::Error::New("getOsUUID unsupported"));
  return *err;
}

void Load() { errOsUUIDUnsupported(); }

}  // namespace sys
