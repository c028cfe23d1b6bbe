// What differs when the program is one static executable.
#pragma once

namespace staticexe {

// Load-time step. In a static executable the C library cannot safely load
// the name-service modules of the host it runs on (they belong to another
// glibc), so every name-service database is read from the files under /etc
// only, and host, network, protocol and service names also through DNS,
// whatever /etc/nsswitch.conf lists: no shared object is ever loaded.
// In a dynamic build it does nothing. Never fails, never prints.
void Load();

}  // namespace staticexe
