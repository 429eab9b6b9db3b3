/*
 * Wraps the C allocation functions so that a null result ends the process, unless zero bytes were
 * requested, when null is a legal answer.
 */
#include "lib/misc/memory.h"

#include <cstdint>
#include <cstring>

#include "lib/misc/diagnostics.h"

namespace {

void* MemCheck(void* block, bool wasEmptyRequest)
{
   if (!block && !wasEmptyRequest) {
      Mem_AllocationFailure();
   }
   return block;
}

} // namespace

void Mem_AllocationFailure()
{
   Panic("Unrecoverable memory allocation failure\n");
}

void* Mem_SafeMalloc(size_t size)
{
   return MemCheck(malloc(size), size == 0);
}

void* Mem_SafeCalloc(size_t count, size_t size)
{
   // Either factor being 0 makes it an empty request.
   return MemCheck(calloc(count, size), count == 0 || size == 0);
}

void* Mem_SafeRealloc(void* block, size_t size)
{
   return MemCheck(realloc(block, size), size == 0);
}

char* Mem_SafeStrdup(const char* text)
{
   return text ? Mem_SafeStrndup(text, strlen(text)) : nullptr;
}

char* Mem_SafeStrndup(const char* text, size_t maxLength)
{
   if (!text) {
      return nullptr;
   }
   // Stops at maxLength, so the text needs no terminator within that range.
   const size_t length = strnlen(text, maxLength);
   // Adding 1 for the terminator would wrap to 0 and allocate too little.
   if (length == SIZE_MAX) {
      Mem_AllocationFailure();
   }
   auto* copy = static_cast<char*>(Mem_SafeMalloc(length + 1));
   memcpy(copy, text, length);
   copy[length] = '\0';
   return copy;
}
