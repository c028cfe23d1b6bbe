#include <nss.h>

#include <initializer_list>

#include "core/staticexe/staticexe.hpp"

namespace staticexe {

void Load() {
  // glibc carries these two services inside itself; anything else named in
  // /etc/nsswitch.conf (mdns, resolve, sss, ldap, db, ...) would be loaded
  // from the host's shared libraries.
  for (const char* db : {"hosts", "services", "protocols", "networks"})
    ::__nss_configure_lookup(db, "files dns");
}

}  // namespace staticexe
