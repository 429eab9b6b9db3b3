#include "lib/misc/windowsu.h"

#include "lib/misc/diagnostics.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr PanicSite kAllocateBufferFlag = {"lib/misc/windowsu", 965};
constexpr PanicSite kFromStringFlag = {"lib/misc/windowsu", 967};
constexpr PanicSite kMessageArguments = {"lib/misc/windowsu", 968};
constexpr PanicSite kMessageLanguage = {"lib/misc/windowsu", 971};
constexpr DWORD kMessageUnits = 32768;

} // namespace

char* Win32U_FormatMessage(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                           va_list* arguments)
{
   Verify((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0, kAllocateBufferFlag);
   Verify((flags & FORMAT_MESSAGE_FROM_STRING) == 0, kFromStringFlag);
   Verify(!arguments, kMessageArguments);
   Verify(languageId == LANG_NEUTRAL || languageId == LANG_USER_DEFAULT ||
             languageId == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
          kMessageLanguage);

   auto* buffer = static_cast<wchar_t*>(Mem_SafeMalloc(kMessageUnits * sizeof(wchar_t)));
   const DWORD length =
      FormatMessageW(flags, source, messageId, languageId, buffer, kMessageUnits, nullptr);
   const PreserveErrors preserve;
   const HeapPtr<wchar_t> message(buffer); // made second, to be freed first
   return length == 0 ? nullptr
                      : Unicode_AllocWithLength(buffer, kUpToTerminator, kEncodingUtf16Le);
}

BOOL Win32U_GetDiskFreeSpaceEx(const char* directory, ULARGE_INTEGER* freeToCaller,
                               ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree)
{
   const WideArg wideDirectory(directory);
   return wideDirectory.Failed()
             ? FailUntranslatable(FALSE)
             : GetDiskFreeSpaceExW(wideDirectory.Get(), freeToCaller, total, totalFree);
}

DWORD Win32U_GetFileAttributes(const char* path)
{
   const WideArg widePath(path);
   if (widePath.Failed()) {
      return FailUntranslatable(INVALID_FILE_ATTRIBUTES);
   }
   WIN32_FILE_ATTRIBUTE_DATA data;
   if (!GetFileAttributesExW(widePath.Get(), GetFileExInfoStandard, &data)) {
      const PreserveErrors preserve;
      Warning("%s: GetFileAttributesExW(\"%s\", ...) failed, error: %u\n", __func__, path,
              GetLastError());
      return INVALID_FILE_ATTRIBUTES;
   }
   return data.dwFileAttributes;
}

HMODULE Win32U_LoadLibrary(const char* path)
{
   return Win32U_LoadLibraryEx(path, nullptr, 0);
}

HMODULE Win32U_LoadLibraryEx(const char* path, HANDLE file, DWORD flags)
{
   const WideArg widePath(path);
   return widePath.Failed() ? FailUntranslatable(nullptr)
                            : LoadLibraryExW(widePath.Get(), file, flags);
}

BOOL Win32U_SetCurrentDirectory(const char* path)
{
   const WideArg widePath(path);
   return widePath.Failed() ? FailUntranslatable(FALSE) : SetCurrentDirectoryW(widePath.Get());
}
