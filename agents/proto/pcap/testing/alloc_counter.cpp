/*
 * Counts heap allocations in one atomic shared by the whole process. Without a sanitizer, operator
 * new is counted through the malloc it calls; with one, malloc is left alone and operator new adds
 * to the count itself, so neither build counts a call twice.
 */
#include "agents/proto/pcap/testing/alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BW_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BW_SANITIZED 1
#endif

namespace {
std::atomic<std::uint64_t> gAllocs{0};
}  // namespace

#ifndef BW_SANITIZED
// The glibc entry points behind the public names; calling malloc from its own replacement would
// recurse forever.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t m) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, std::size_t n) {
  gAllocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
#endif

void* operator new(std::size_t n) {
#ifdef BW_SANITIZED
  gAllocs.fetch_add(1, std::memory_order_relaxed);
#endif
  // operator new must not return null, yet malloc(0) may, so size 0 asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Out of line so that GCC does not pair an inlined free() with operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bwpcap::fake {

std::uint64_t Allocations() { return gAllocs.load(); }

}  // namespace bwpcap::fake
