// The arguments of one formatting call, by position.

#pragma once

#include <bit>
#include <cstdarg>
#include <cstdint>

#include "lib/string/smallBuffer.h"

// On 64-bit Windows every variadic argument fills one 8-byte slot, so slots are fetched without
// knowing their types. The bits above a narrower argument are undefined; the readers drop them.
class FormatArguments {
public:
   static constexpr size_t kMaxPosition = 4096;

   FormatArguments() = default;
   FormatArguments(const FormatArguments&) = delete;
   FormatArguments& operator=(const FormatArguments&) = delete;

   // Takes positions 1 to count from the list. Running out of memory ends the process.
   void Fetch(size_t count, va_list args);

   uint64_t Unsigned(size_t position, int bits) const
   {
      return Slot(position) << (kSlotBits - bits) >> (kSlotBits - bits);
   }

   int64_t Signed(size_t position, int bits) const
   {
      return static_cast<int64_t>(Slot(position) << (kSlotBits - bits)) >> (kSlotBits - bits);
   }

   int Int(size_t position) const { return static_cast<int>(Slot(position)); }

   double Double(size_t position) const { return std::bit_cast<double>(Slot(position)); }

   template <typename T>
   T* Pointer(size_t position) const
   {
      return std::bit_cast<T*>(Slot(position));
   }

private:
   static constexpr int kSlotBits = 64;
   static constexpr size_t kInlineSlots = 16;

   uint64_t Slot(size_t position) const { return slots_[position - 1]; }

   SmallBuffer<uint64_t, kInlineSlots> storage_;
   uint64_t* slots_ = nullptr;
};

// The engine's first pass: fetches every argument up to the last that the format names. False,
// with none fetched, when it names position 0 or one above kMaxPosition.
template <typename Char>
bool bsd_scan_arguments(const Char* format, va_list args, FormatArguments& arguments);
