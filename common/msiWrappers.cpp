#include "common/msiWrappers.h"

#include <cstring>
#include <utility>

#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr DWORD kMaxBytesPerUnit = 4;

// `read` is one of the installer's wide readers, given its buffer and size.
template <typename Read>
UINT ReadAsUtf8(char* buffer, DWORD* size, Read read)
{
   const HeapPtr<wchar_t> wide(
      static_cast<wchar_t*>(Mem_SafeMalloc((size_t{*size} + 1) * sizeof(wchar_t))));
   DWORD units = *size;
   const UINT result = read(wide.get(), &units);
   if (result == ERROR_MORE_DATA) {
      *size = units * kMaxBytesPerUnit;
   }
   if (result != ERROR_SUCCESS) {
      return result;
   }

   wide.get()[units] = L'\0';
   const HeapPtr<char> text(Unicode_AllocWithLength(wide.get(), kUpToTerminator, kEncodingUtf16Le));
   if (!text) {
      return ERROR_NO_UNICODE_TRANSLATION;
   }
   const DWORD room = std::exchange(*size, static_cast<DWORD>(strlen(text.get())));
   if (*size >= room) {
      return ERROR_MORE_DATA;
   }
   memcpy(buffer, text.get(), *size + 1);
   return ERROR_SUCCESS;
}

UINT SetAsUtf16(decltype(&MsiSetPropertyW) set, MSIHANDLE install, const char* name,
                const char* value)
{
   const WideArg wideName(name);
   const WideArg wideValue(value);
   if (wideName.Failed() || wideValue.Failed()) {
      return ERROR_NO_UNICODE_TRANSLATION;
   }
   return set(install, wideName.Get(), wideValue.Get());
}

} // namespace

MsiHandleHolder& MsiHandleHolder::operator=(MSIHANDLE handle)
{
   if (const MSIHANDLE old = std::exchange(handle_, handle); old != 0 && old != handle) {
      MsiCloseHandle(old);
   }
   return *this;
}

MSIHANDLE* MsiHandleHolder::operator&()
{
   *this = 0;
   return &handle_;
}

UINT MsiU_FormatRecord(MSIHANDLE install, MSIHANDLE record, char* buffer, DWORD* size)
{
   return ReadAsUtf8(buffer, size, [&](wchar_t* wide, DWORD* units) {
      return MsiFormatRecordW(install, record, wide, units);
   });
}

UINT MsiU_GetProperty(MSIHANDLE install, const char* name, char* buffer, DWORD* size)
{
   const WideArg wideName(name);
   if (wideName.Failed()) {
      return ERROR_NO_UNICODE_TRANSLATION;
   }
   return ReadAsUtf8(buffer, size, [&](wchar_t* wide, DWORD* units) {
      return MsiGetPropertyW(install, wideName.Get(), wide, units);
   });
}

UINT MsiU_RecordGetString(MSIHANDLE record, UINT field, char* buffer, DWORD* size)
{
   return ReadAsUtf8(buffer, size, [&](wchar_t* wide, DWORD* units) {
      return MsiRecordGetStringW(record, field, wide, units);
   });
}

UINT MsiU_RecordSetString(MSIHANDLE record, UINT field, const char* value)
{
   const WideArg wideValue(value);
   return wideValue.Failed() ? ERROR_NO_UNICODE_TRANSLATION
                             : MsiRecordSetStringW(record, field, wideValue.Get());
}

UINT MsiU_SetProperty(MSIHANDLE install, const char* name, const char* value)
{
   return SetAsUtf16(MsiSetPropertyW, install, name, value);
}

UINT MsiU_SetTargetPath(MSIHANDLE install, const char* folder, const char* path)
{
   return SetAsUtf16(MsiSetTargetPathW, install, folder, path);
}
