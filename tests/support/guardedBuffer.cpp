#include "tests/support/guardedBuffer.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace {

constexpr size_t kPageSize = 4096;

} // namespace

GuardedBuffer::GuardedBuffer(size_t size) : size_(size)
{
   const size_t usable = (size / kPageSize + 1) * kPageSize;
   pages_ =
      static_cast<char*>(VirtualAlloc(nullptr, usable + kPageSize, MEM_RESERVE, PAGE_NOACCESS));
   if (!pages_ || !VirtualAlloc(pages_, usable, MEM_COMMIT, PAGE_READWRITE)) {
      throw std::bad_alloc();
   }
   data_ = pages_ + usable - size;
   std::fill_n(data_, size, kFiller);
}

GuardedBuffer::GuardedBuffer(std::string_view bytes) : GuardedBuffer(bytes.size())
{
   std::ranges::copy(bytes, data_);
}

GuardedBuffer::GuardedBuffer(std::wstring_view units)
   : GuardedBuffer(units.size() * sizeof(wchar_t))
{
   std::ranges::copy(units, Data<wchar_t>());
}

GuardedBuffer::~GuardedBuffer()
{
   VirtualFree(pages_, 0, MEM_RELEASE);
}
