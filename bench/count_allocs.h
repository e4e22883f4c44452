// Replaces the global operator new and delete of a benchmark program with
// ones that count every allocation of the process. Include it in exactly one
// source file of the program; read the count around the measured sections.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace korvane::bench {

inline std::atomic<uint64_t> g_allocs{0};

inline uint64_t Allocations() { return g_allocs.load(std::memory_order_relaxed); }

// Out of line, so the compiler does not pair a visible free() with the
// operator new[] call it came from and warn about a mismatch: these
// replacements take their memory from malloc on purpose.
[[gnu::noinline]] inline void Release(void* p) noexcept { std::free(p); }

}  // namespace korvane::bench

void* operator new(size_t n) {
  korvane::bench::g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  korvane::bench::g_allocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { korvane::bench::Release(p); }
void operator delete[](void* p) noexcept { korvane::bench::Release(p); }
void operator delete(void* p, size_t) noexcept { korvane::bench::Release(p); }
void operator delete[](void* p, size_t) noexcept { korvane::bench::Release(p); }
