// Linked into the program only when it is one static executable (BW_STATIC).
//
// glibc's dlopen in a static executable loads the machine's libc.so.6 beside
// the C library carried inside the program; that only works with the very
// glibc version the program was linked with, and on any other machine it can
// fail in unpredictable ways. The link wraps dlopen and dlerror
// (-Wl,--wrap=...) so every dlopen of the program (OpenSSL's engines and
// providers) fails at once with an error saying why.
#include <dlfcn.h>

namespace {
thread_local const char* pending = nullptr;
}  // namespace

extern "C" {

void* __wrap_dlopen(const char* file, int) {
  pending = file != nullptr ? "a static executable cannot load shared libraries"
                            : "a static executable has no dynamic symbol table to open";
  return nullptr;
}

char* __wrap_dlerror() {
  // As dlerror: the message of the last failure, once.
  const char* e = pending;
  pending = nullptr;
  return const_cast<char*>(e);
}

}  // extern "C"
