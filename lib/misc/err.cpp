#include "lib/misc/err.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "lib/misc/handles.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/memory.h"
#include "lib/misc/windowsu.h"
#include "lib/string/str.h"
#include "lib/unicode/unicodeSimpleBase.h"

namespace {

constexpr uint32_t kBuckets = 2048;
constexpr int kTableFlags = kHashIntegerKey | kHashAtomic;
constexpr size_t kMaxTextSize = 2048;
constexpr DWORD kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr std::string_view kIdeographicFullStop = "\xE3\x80\x82";
constexpr std::string_view kTrailingMarks[] = {"\n", "\r", ".", kIdeographicFullStop};

struct ErrEntry {
   uint32_t code;
   char* text;
};

std::atomic<HashTable*> entriesByCode;
std::atomic<HashTable*> entriesByText;

void ErrFreeEntry(void* entry)
{
   if (entry) {
      free(static_cast<ErrEntry*>(entry)->text);
      free(entry);
   }
}

HashTable* ErrCodeTable()
{
   return HashTable_AllocOnce(&entriesByCode, kBuckets, kTableFlags, ErrFreeEntry);
}

HashTable* ErrTextTable()
{
   return HashTable_AllocOnce(&entriesByText, kBuckets, kTableFlags, nullptr);
}

size_t ErrTrimmedLength(std::string_view text)
{
   for (;;) {
      const auto mark = std::ranges::find_if(
         kTrailingMarks, [&](std::string_view candidate) { return text.ends_with(candidate); });
      if (mark == std::end(kTrailingMarks)) {
         return text.size();
      }
      text.remove_suffix(mark->size());
   }
}

char* ErrFormatSystemText(uint32_t code, char* buffer, size_t size)
{
   const HeapPtr<char> message(
      Win32U_FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, kEnglish, nullptr));
   if (message) {
      message.get()[ErrTrimmedLength(message.get())] = '\0';
      Unicode_CopyBytes(buffer, message.get(), size, nullptr, kEncodingUtf8);
   } else {
      Str_Sprintf(buffer, size, "Unknown error %d (0x%x)", code, code);
   }
   return buffer;
}

ErrEntry* ErrFindOrAddEntry(uint32_t code)
{
   const void* key = reinterpret_cast<const void*>(uintptr_t{code});
   void* cached = nullptr;
   if (!HashTable_Lookup(ErrCodeTable(), key, &cached)) {
      char text[kMaxTextSize];
      auto* entry = static_cast<ErrEntry*>(Mem_SafeMalloc(sizeof(ErrEntry)));
      *entry = {code, Mem_SafeStrdup(ErrFormatSystemText(code, text, sizeof text))};

      cached = HashTable_LookupOrInsert(ErrCodeTable(), key, entry);
      if (cached != entry) {
         ErrFreeEntry(entry);
      }
   }
   return static_cast<ErrEntry*>(cached);
}

} // namespace

const char* Err_ErrorString(uint32_t code)
{
   const PreserveErrors preserved;
   ErrEntry* entry = ErrFindOrAddEntry(code);
   // On every call, since the thread that made the entry may not have got this far yet.
   HashTable_LookupOrInsert(ErrTextTable(), entry->text, entry);
   return entry->text;
}

int32_t Err_TextToCode(const char* text)
{
   void* entry = nullptr;
   if (!HashTable_Lookup(ErrTextTable(), text, &entry)) {
      return kErrUnknownText;
   }
   return static_cast<int32_t>(static_cast<const ErrEntry*>(entry)->code);
}
