// Counts the calls of the global operator new made by the current thread, so that a test or
// a benchmark can show that a piece of code allocates nothing. Linking alloc_counter.cpp
// replaces the program's operator new and delete.
#pragma once

#include <cstddef>

namespace alloc_counter {

std::size_t allocations_on_this_thread();

} // namespace alloc_counter
