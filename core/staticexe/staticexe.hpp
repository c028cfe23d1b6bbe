// What differs when the program is one static executable.
#pragma once

namespace staticexe {

// Load-time step. In a static executable the C library cannot safely load
// the name-service modules of the host it runs on (they belong to another
// glibc), so host, service, protocol and network names are looked up in the
// files under /etc and through DNS only, whatever /etc/nsswitch.conf lists.
// In a dynamic build it does nothing. Never fails, never prints.
void Load();

}  // namespace staticexe
