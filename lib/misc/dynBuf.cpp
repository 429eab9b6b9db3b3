#include "lib/misc/dynBuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kFirstCapacity = 128;
constexpr size_t kLargestStep = 256 * 1024;

size_t DynBufNextCapacity(size_t allocated)
{
   return allocated == 0 ? kFirstCapacity : allocated + std::min(allocated, kLargestStep);
}

bool DynBufReallocate(DynBuf* buf, size_t capacity)
{
   if (capacity == 0) {
      free(std::exchange(buf->data, nullptr));
   } else if (void* block = realloc(buf->data, capacity)) {
      buf->data = static_cast<char*>(block);
   } else {
      return false;
   }
   buf->allocated = capacity;
   return true;
}

} // namespace

void DynBuf_Init(DynBuf* buf)
{
   *buf = {};
}

void DynBuf_Destroy(DynBuf* buf)
{
   DynBuf_Attach(buf, 0, nullptr);
}

void DynBuf_Attach(DynBuf* buf, size_t size, void* block)
{
   free(buf->data);
   *buf = {static_cast<char*>(block), size, size};
}

char* DynBuf_Detach(DynBuf* buf)
{
   buf->allocated = 0;
   return std::exchange(buf->data, nullptr);
}

bool DynBuf_Enlarge(DynBuf* buf, size_t minSize)
{
   const size_t capacity = std::max(DynBufNextCapacity(buf->allocated), minSize);
   return capacity >= buf->allocated && DynBufReallocate(buf, capacity);
}

bool DynBuf_Insert(DynBuf* buf, size_t offset, const void* bytes, size_t length)
{
   if (length == 0) {
      return true;
   }
   const size_t newSize = buf->size + length;
   if (newSize < length || (newSize > buf->allocated && !DynBuf_Enlarge(buf, newSize))) {
      return false;
   }
   memmove(buf->data + offset + length, buf->data + offset, buf->size - offset);
   memcpy(buf->data + offset, bytes, length);
   buf->size = newSize;
   return true;
}

bool DynBuf_Append(DynBuf* buf, const void* bytes, size_t length)
{
   return DynBuf_Insert(buf, buf->size, bytes, length);
}

bool DynBuf_Trim(DynBuf* buf)
{
   return DynBufReallocate(buf, buf->size);
}
