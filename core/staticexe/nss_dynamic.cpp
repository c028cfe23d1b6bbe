#include "core/staticexe/staticexe.hpp"

namespace staticexe {

// A dynamic program uses the host's own C library and its modules.
void Load() {}

}  // namespace staticexe
