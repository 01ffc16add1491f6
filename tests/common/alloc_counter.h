// Counts the heap allocations of the whole process, including those of a model library loaded
// with dlopen and of the C++ runtime: malloc, calloc and realloc are replaced (as glibc allows)
// by forwarders to glibc's own allocator that count their calls. Exactly one source file of a
// program includes this header plainly and so defines the forwarders; any other source file of
// that program that reads the counter defines KORVEX_ALLOC_COUNTER_READ_ONLY before including
// it. Sanitizer builds keep their own allocator: there the counter
// is not available (kAllocCounterActive is false).
#pragma once

#include <cstddef>
#include <cstdlib>

namespace korvex_test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAllocCounterActive = false;
inline long allocation_count() { return 0; }
#else
inline constexpr bool kAllocCounterActive = true;
inline long g_allocations = 0;
inline long allocation_count() { return g_allocations; }
#endif

}  // namespace korvex_test

#if !defined(__SANITIZE_ADDRESS__) && !defined(KORVEX_ALLOC_COUNTER_READ_ONLY)
extern "C" {
void *__libc_malloc(size_t size) noexcept;
void *__libc_calloc(size_t count, size_t size) noexcept;
void *__libc_realloc(void *p, size_t size) noexcept;
void __libc_free(void *p) noexcept;

void *malloc(size_t size) noexcept {
  ++korvex_test::g_allocations;
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) noexcept {
  ++korvex_test::g_allocations;
  return __libc_calloc(count, size);
}
void *realloc(void *p, size_t size) noexcept {
  ++korvex_test::g_allocations;
  return __libc_realloc(p, size);
}
void free(void *p) noexcept { __libc_free(p); }
}
#endif
