#include <nss.h>

#include "core/staticexe/staticexe.hpp"

namespace staticexe {
namespace {

// Every database glibc consults, with the services it carries inside
// itself. Anything else named in /etc/nsswitch.conf (mdns, resolve,
// systemd, sss, ldap, db, hesiod, ...) would be loaded from the host's
// shared libraries; so would a database left out here, whatever reaches
// it (an "ether host NAME" filter reads ethers, for one).
struct Database {
  const char* name;
  const char* services;
};

constexpr Database kDatabases[] = {
    {"hosts", "files dns"},   {"networks", "files dns"}, {"protocols", "files dns"},
    {"services", "files dns"}, {"ethers", "files"},      {"rpc", "files"},
    {"passwd", "files"},       {"group", "files"},       {"shadow", "files"},
    {"gshadow", "files"},      {"initgroups", "files"},  {"netgroup", "files"},
    {"aliases", "files"},      {"publickey", "files"},
};

}  // namespace

void Load() {
  for (const Database& db : kDatabases) ::__nss_configure_lookup(db.name, db.services);
}

}  // namespace staticexe
