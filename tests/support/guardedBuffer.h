// A buffer that ends at a no-access page, so that reading or writing one byte too many crashes.

#pragma once

#include <cstddef>
#include <string_view>

class GuardedBuffer {
public:
   static constexpr char kFiller = '\xCC';

   // A buffer of that many bytes, each kFiller.
   explicit GuardedBuffer(size_t size);

   // A copy of exactly these characters; no terminator is added.
   explicit GuardedBuffer(std::string_view bytes);
   explicit GuardedBuffer(std::wstring_view units);

   GuardedBuffer(const GuardedBuffer&) = delete;
   GuardedBuffer& operator=(const GuardedBuffer&) = delete;
   ~GuardedBuffer();

   template <typename T = char>
   T* Data() const
   {
      return reinterpret_cast<T*>(data_);
   }
   size_t Size() const { return size_; }
   std::string_view Bytes() const { return {data_, size_}; }

private:
   char* pages_;
   char* data_;
   size_t size_;
};
