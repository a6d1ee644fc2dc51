/*
 * Replaces the global operator new and delete with versions over malloc and free, and keeps a
 * count per thread. The array forms of new forward to the single-object forms, so each allocation
 * is counted once; a count added there as well would double it.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t g_allocations = 0;
}

namespace alloc_counter {
std::size_t allocations_on_this_thread() {
    return g_allocations;
}
} // namespace alloc_counter

void* operator new(std::size_t size) {
    ++g_allocations;
    // malloc(0) may return null, which would be taken for exhausted memory, so a size of zero asks
    // for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
