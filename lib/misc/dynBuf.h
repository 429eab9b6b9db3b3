// A growable byte buffer. It holds bytes, not text, and adds no NUL of its own. A function that
// returns false has run out of memory and has left the buffer as it was.

#pragma once

#include <cstddef>

struct DynBuf {
   char* data;       // nullptr while there is no block
   size_t size;      // bytes in use; set by whoever writes into the spare capacity
   size_t allocated; // capacity of the block
};

void DynBuf_Init(DynBuf* buf);

// Frees the block and leaves the buffer empty.
void DynBuf_Destroy(DynBuf* buf);

// Frees the block and adopts another, which must come from malloc().
void DynBuf_Attach(DynBuf* buf, size_t size, void* block);

// Hands the block to the caller, who frees it. The size stays readable.
char* DynBuf_Detach(DynBuf* buf);

// Grows the capacity by one step, or to minSize when that is more.
bool DynBuf_Enlarge(DynBuf* buf, size_t minSize);

// The offset must not exceed the size.
bool DynBuf_Insert(DynBuf* buf, size_t offset, const void* bytes, size_t length);
bool DynBuf_Append(DynBuf* buf, const void* bytes, size_t length);

// Gives back the spare capacity.
bool DynBuf_Trim(DynBuf* buf);

// A buffer that starts empty and is destroyed with its scope.
struct ScopedDynBuf : DynBuf {
   ScopedDynBuf() : DynBuf{} {}
   ScopedDynBuf(const ScopedDynBuf&) = delete;
   ScopedDynBuf& operator=(const ScopedDynBuf&) = delete;
   ~ScopedDynBuf() { DynBuf_Destroy(this); }
};
