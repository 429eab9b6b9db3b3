#include "lib/unicode/unicodeSimpleTypes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "lib/misc/codeset.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/memory.h"

namespace {

constexpr PanicSite kUnknownEncoding = {"lib/unicode/unicodeSimpleTypes", 2588};
constexpr int kNoRow = -1;
constexpr uint32_t kNameCacheBuckets = 128;

struct EncodingRow {
   int32_t codePage; // -1 for none
   int32_t encoding;
   bool supported;
   int32_t preferredName;
   std::initializer_list<const char*> names;
};

constexpr EncodingRow kEncodings[] = {
#include "lib/unicode/encodingTable.inc"
};

std::atomic<HashTable*> nameCache = nullptr;
std::atomic<StringEncoding> currentEncoding = kEncodingUnknown;

template <typename Predicate>
int UnicodeFindRow(Predicate matches)
{
   const EncodingRow* row = std::ranges::find_if(kEncodings, matches);
   return row == std::end(kEncodings) ? kNoRow : static_cast<int>(row - kEncodings);
}

template <typename Predicate>
int UnicodeFindRowByName(Predicate matches)
{
   return UnicodeFindRow(
      [&](const EncodingRow& row) { return std::ranges::any_of(row.names, matches); });
}

int UnicodeFindCodePageName(std::string_view name)
{
   if (!name.starts_with("windows-") && !name.starts_with("Windows-")) {
      return kNoRow;
   }
   const std::string_view digits = name.substr(name.find('-') + 1);
   uint32_t codePage = 0;
   const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), codePage);
   if (error != std::errc() || end != digits.data() + digits.size()) {
      return kNoRow;
   }
   return UnicodeFindRow(
      [&](const EncodingRow& row) { return std::cmp_equal(row.codePage, codePage); });
}

int UnicodeFindExactName(const char* name)
{
   return UnicodeFindRowByName([&](const char* other) { return strcmp(other, name) == 0; });
}

int UnicodeFindStrippedName(const char* name)
{
   const HeapPtr<char> stripped(UnicodeStripEncodingName(name));
   return UnicodeFindRowByName([&](const char* other) {
      return strcmp(HeapPtr<char>(UnicodeStripEncodingName(other)).get(), stripped.get()) == 0;
   });
}

} // namespace

int UnicodeIANALookup(const char* name)
{
   HashTable* cache =
      HashTable_AllocOnce(&nameCache, kNameCacheBuckets,
                          kHashCaseInsensitiveKey | kHashAtomic | kHashCopyKeys, nullptr);
   if (void* cached = nullptr; HashTable_Lookup(cache, name, &cached)) {
      return static_cast<int>(reinterpret_cast<intptr_t>(cached));
   }

   int row = UnicodeFindCodePageName(name);
   if (row == kNoRow) {
      row = UnicodeFindExactName(name);
   }
   if (row == kNoRow) {
      row = UnicodeFindStrippedName(name);
   }
   if (row == kNoRow) {
      Warning("%s: Did not find an IANA match for encoding \"%s\"\n", __func__, name);
      return kNoRow;
   }
   HashTable_Insert(cache, name, reinterpret_cast<void*>(static_cast<intptr_t>(row)));
   return row;
}

char* UnicodeStripEncodingName(const char* name)
{
   char* stripped = Mem_SafeStrdup(name);
   char* end = stripped;
   for (const unsigned char byte : std::string_view(name)) {
      if (byte < 0x80 && isalnum(byte)) {
         *end++ = static_cast<char>(tolower(byte));
      }
   }
   *end = '\0';
   return stripped;
}

StringEncoding Unicode_EncodingNameToEnum(const char* name)
{
   const int row = UnicodeIANALookup(name);
   if (row == kNoRow) {
      return kEncodingUnknown;
   }
   if (!kEncodings[row].supported) {
      if (row != UnicodeIANALookup(CodeSet_GetCurrentCodeSet())) {
         return kEncodingUnknown;
      }
      CodeSet_DontUseIcu(); // Windows can convert its own code page, whatever that is.
   }
   return static_cast<StringEncoding>(kEncodings[row].encoding);
}

const char* Unicode_EncodingEnumToName(StringEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   const int row = UnicodeFindRow([&](const EncodingRow& r) { return r.encoding == encoding; });
   if (row == kNoRow) {
      Warning("%s: Unknown encoding %d.\n", __func__, encoding);
      PanicNotReached(kUnknownEncoding);
   }
   return std::data(kEncodings[row].names)[kEncodings[row].preferredName];
}

StringEncoding Unicode_GetCurrentEncoding()
{
   if (currentEncoding == kEncodingUnknown) {
      currentEncoding = Unicode_EncodingNameToEnum(CodeSet_GetCurrentCodeSet());
   }
   return currentEncoding;
}

StringEncoding Unicode_ResolveEncoding(StringEncoding encoding)
{
   return encoding == kEncodingCurrent ? Unicode_GetCurrentEncoding() : encoding;
}
