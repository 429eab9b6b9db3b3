// Allocation that ends the process instead of failing. The caller releases every result with
// free(). A request for zero bytes returns what the C runtime returns, which may be nullptr.

#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
   void operator()(void* block) const { free(block); }
};

// Owns a block that is released with free(), as everything that the library returns is.
template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

[[noreturn]] void Mem_AllocationFailure();

void* Mem_SafeMalloc(size_t size);
void* Mem_SafeCalloc(size_t count, size_t size);
void* Mem_SafeRealloc(void* block, size_t size);

// Copies a string; nullptr gives nullptr.
char* Mem_SafeStrdup(const char* text);

// Copies, and reads, at most maxLength bytes of a string and terminates the copy; nullptr gives
// nullptr.
char* Mem_SafeStrndup(const char* text, size_t maxLength);
