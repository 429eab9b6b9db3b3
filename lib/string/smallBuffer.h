#pragma once

#include <cstddef>
#include <cstdlib>

#include "lib/misc/memory.h"

// Uninitialised working space that needs the heap only for more than inlineCount elements.
template <typename T, size_t inlineCount>
class SmallBuffer {
public:
   // Room for count elements, valid until the next call; nullptr when memory runs out.
   T* Allocate(size_t count)
   {
      if (count <= inlineCount) {
         return inline_;
      }
      heap_.reset(static_cast<T*>(malloc(count * sizeof(T))));
      return heap_.get();
   }

private:
   T inline_[inlineCount];
   HeapPtr<T> heap_;
};
