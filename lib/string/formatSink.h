// Where the format engine's output goes: into a fixed buffer, which counts and drops what does not
// fit, or into a heap buffer that grows.

#pragma once

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "lib/misc/memory.h"

template <typename Char>
class FormatSink {
public:
   // The size includes the terminator. Without a buffer the sink allocates one, which starts at
   // about that size.
   FormatSink(Char* buffer, size_t size) : buffer_(buffer), size_(size), grows_(!buffer) {}

   // Must precede the writing of count more characters, and succeed. False when the output would
   // become longer than an int can tell, or when memory runs out.
   bool Reserve(size_t count)
   {
      if (count > INT_MAX - length_) {
         return false;
      }
      const size_t needed = length_ + count + 1;
      return !grows_ || (buffer_ && needed <= size_) || Grow(needed);
   }

   // Narrow text in a wide sink is widened byte by byte, with its sign.
   template <typename TextChar>
   void Write(std::basic_string_view<TextChar> text)
   {
      const size_t count = std::min(text.size(), Room());
      if (count > kShortPiece) {
         std::copy_n(text.data(), count, buffer_ + length_);
      } else {
         for (size_t index = 0; index < count; index++) {
            buffer_[length_ + index] = text[index];
         }
      }
      length_ += text.size();
   }

   void Repeat(Char character, size_t times)
   {
      const size_t count = std::min(times, Room());
      for (size_t index = 0; index < count; index++) {
         buffer_[length_ + index] = character;
      }
      length_ += times;
   }

   // Of the whole output so far, stored or not.
   size_t Length() const { return length_; }

   void Terminate()
   {
      if (buffer_ && size_ != 0) {
         buffer_[std::min(length_, size_ - 1)] = '\0';
      }
   }

   // Returns the buffer. One that the sink allocated is now the caller's to free.
   Char* Release() { return grows_ ? heap_.release() : buffer_; }

private:
   static constexpr size_t kFirstSizeStep = 64;
   static constexpr size_t kShortPiece = 4; // a loop copies this faster than a call does

   static size_t RoundUp(size_t size, size_t step) { return (size + step - 1) / step * step; }

   size_t Room() const { return length_ < size_ ? size_ - 1 - length_ : 0; }

   bool Grow(size_t needed)
   {
      const size_t size = RoundUp(needed, buffer_ ? size_ : RoundUp(size_, kFirstSizeStep));
      auto* const grown = static_cast<Char*>(realloc(heap_.get(), size * sizeof(Char)));
      if (!grown) {
         return false;
      }
      heap_.release(); // realloc() has disposed of the old block.
      heap_.reset(grown);
      buffer_ = grown;
      size_ = size;
      return true;
   }

   Char* buffer_;
   size_t size_;
   bool grows_;
   HeapPtr<Char> heap_;
   size_t length_ = 0;
};
