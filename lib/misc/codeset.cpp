#include "lib/misc/codeset.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "lib/misc/codesetBuiltIn.h"
#include "lib/misc/codesetIcu.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/memory.h"
#include "lib/misc/utf8.h"
#include "lib/string/str.h"

namespace {

constexpr PanicSite kTooLongToValidate = {"lib/misc/codeset", 1700};
constexpr bool kBuiltWithIcu = QL_WITH_ICU;
constexpr size_t kCodeSetNameSize = 20;

std::atomic<bool> useIcu = false;

char currentCodeSet[kCodeSetNameSize];
std::atomic<bool> haveCurrentCodeSet = false;

std::string_view CodeSetBytes(const void* bytes, size_t size)
{
   return bytes ? std::string_view(static_cast<const char*>(bytes), size) : std::string_view();
}

// Runs a conversion into a new block and ends that with the NULs of one Unit.
template <typename Unit, typename Conversion>
bool CodeSetConvertToBlock(char** result, size_t* resultSize, Conversion convert)
{
   constexpr Unit kTerminator = 0;
   *result = nullptr;
   ScopedDynBuf out;
   if (!convert(&out) || !DynBuf_Append(&out, &kTerminator, sizeof kTerminator)) {
      return false;
   }
   DynBuf_Trim(&out); // A shrink that fails keeps the text in the larger block.
   if (resultSize) {
      *resultSize = out.size - sizeof kTerminator;
   }
   *result = DynBuf_Detach(&out);
   return true;
}

} // namespace

bool CodeSet_GenericToGeneric(const char* sourceCodeSet, const void* source, size_t sourceSize,
                              const char* targetCodeSet, uint32_t flags, char** result,
                              size_t* resultSize)
{
   return CodeSetConvertToBlock<char32_t>(result, resultSize, [&](DynBuf* out) {
      return CodeSet_GenericToGenericDb(sourceCodeSet, source, sourceSize, targetCodeSet, flags,
                                        out);
   });
}

bool CodeSet_GenericToGenericDb(const char* sourceCodeSet, const void* source, size_t sourceSize,
                                const char* targetCodeSet, uint32_t flags, DynBuf* out)
{
   const std::string_view text = CodeSetBytes(source, sourceSize);
   if (text.empty()) {
      return true;
   }
   if constexpr (kBuiltWithIcu) {
      if (useIcu) {
         return CodeSetIcuConvert(sourceCodeSet, text, targetCodeSet, flags, out);
      }
   }
   return CodeSetBuiltInConvert(sourceCodeSet, text, targetCodeSet, flags, out);
}

bool CodeSet_Utf16leToUtf8(const void* source, size_t sourceSize, char** result, size_t* resultSize)
{
   return CodeSetConvertToBlock<char16_t>(result, resultSize, [&](DynBuf* out) {
      return CodeSetUtf16leToUtf8(CodeSetBytes(source, sourceSize), kCodeSetStop, out);
   });
}

bool CodeSet_Utf8ToUtf16le(const void* source, size_t sourceSize, char** result, size_t* resultSize)
{
   return CodeSetConvertToBlock<char16_t>(result, resultSize, [&](DynBuf* out) {
      return CodeSetUtf8ToUtf16le(CodeSetBytes(source, sourceSize), kCodeSetStop, out);
   });
}

bool CodeSet_Validate(const void* bytes, size_t size, const char* codeSet)
{
   Verify(size <= INT32_MAX, kTooLongToValidate);
   if constexpr (kBuiltWithIcu) {
      if (useIcu && size != 0) {
         return CodeSetIcuValidate(CodeSetBytes(bytes, size), codeSet);
      }
   }
   ScopedDynBuf discarded;
   return CodeSet_GenericToGenericDb(codeSet, bytes, size, "UTF-8", kCodeSetStop, &discarded);
}

const char* CodeSet_GetCurrentCodeSet()
{
   // Threads that race here copy the same bytes, so none of them can see a name that is half made.
   if (!haveCurrentCodeSet) {
      char name[kCodeSetNameSize] = {};
      Str_Sprintf(name, sizeof name, "windows-%u", GetACP());
      memcpy(currentCodeSet, name, sizeof name);
      haveCurrentCodeSet = true;
   }
   return currentCodeSet;
}

void CodeSet_DontUseIcu()
{
   useIcu = false;
}

int CodeSet_GetUtf8(const char* text, const char* end, char32_t* codePoint)
{
   const Utf8Sequence sequence = text < end ? Utf8_Decode({text, end}) : Utf8Sequence{};
   if (sequence.length != 0 && codePoint) {
      *codePoint = sequence.codePoint;
   }
   return static_cast<int>(sequence.length);
}

int CodeSet_LengthInCodePoints(const char* utf8)
{
   int count = 0;
   for (std::string_view rest = utf8; !rest.empty(); count++) {
      const size_t length = Utf8_Decode(rest).length;
      if (length == 0) {
         return -1;
      }
      rest.remove_prefix(length);
   }
   return count;
}

bool CodeSet_Utf8ToUtf32(const char* utf8, char32_t** utf32)
{
   *utf32 = nullptr;
   if (!utf8) {
      return true;
   }
   const int count = CodeSet_LengthInCodePoints(utf8);
   if (count < 0) {
      return false;
   }

   auto* codePoints = static_cast<char32_t*>(Mem_SafeMalloc((count + 1ull) * sizeof(char32_t)));
   const char* end = utf8 + strlen(utf8);
   for (int i = 0; i < count; i++) {
      utf8 += CodeSet_GetUtf8(utf8, end, &codePoints[i]);
   }
   codePoints[count] = 0;
   *utf32 = codePoints;
   return true;
}

bool CodeSet_Utf32ToUtf8(const char32_t* utf32, char** utf8)
{
   *utf8 = nullptr;
   if (!utf32) {
      return true;
   }

   const std::u32string_view codePoints = utf32;
   HeapPtr<char> text(static_cast<char*>(Mem_SafeMalloc(codePoints.size() * kUtf8MaxLength + 1)));
   char* end = text.get();
   for (const char32_t codePoint : codePoints) {
      if (codePoint > kMaxCodePoint) {
         return false;
      }
      end = Utf8_Encode(codePoint, end);
   }
   *end = '\0';
   *utf8 = text.release();
   return true;
}
