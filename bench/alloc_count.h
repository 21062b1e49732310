// Counts every allocation through operator new, for the benchmarks that
// report the allocations of a steady cycle. It replaces the program's
// operator new and delete: include it in one source file of a program only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace zev::bench {
inline std::atomic<long> allocations{0};
}  // namespace zev::bench

void* operator new(size_t n) {
    ++zev::bench::allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
