#include "core/ident/ident.hpp"

// The one-shot MD5() needs no provider lookup or library initialisation,
// which keeps the first call at load cheap; it is only marked deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

namespace ident {

std::uint64_t IDFromString(std::string_view text) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | digest[i];
  return id;
}

}  // namespace ident
