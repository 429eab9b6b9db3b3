#include "lib/misc/win32uRegistry.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "lib/misc/codeset.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr DWORD kKeyNameUnits = 255;
constexpr DWORD kValueNameUnits = 16384;

DWORD Win32UClampSize(size_t size)
{
   return static_cast<DWORD>(std::min<size_t>(size, MAXDWORD));
}

// A value as a wide call gives it.
struct WideValue {
   LONG status = ERROR_SUCCESS;
   DWORD type = REG_NONE;
   HeapPtr<BYTE> data;
   DWORD size = 0;
};

// Runs read(type, data, size) with room for the UTF-16 form of all that fits the caller's buffer.
template <typename Read>
WideValue Win32UReadValue(const void* callerData, const DWORD* callerSize, Read read)
{
   WideValue value;
   if (callerData) {
      const size_t capacity = (*callerSize + size_t{1}) * sizeof(wchar_t);
      value.data.reset(static_cast<BYTE*>(Mem_SafeCalloc(capacity, 1)));
      value.size = Win32UClampSize(capacity);
   }
   value.status = read(&value.type, value.data.get(), &value.size);

   // Other failures leave our capacity there, which the caller must not take for that of its
   // buffer.
   if (value.status != ERROR_SUCCESS && value.status != ERROR_MORE_DATA) {
      value.size = 0;
   }
   return value;
}

LONG Win32UCodeSetUtf16leToUtf8(const void* utf16, size_t utf16Size, void* buffer, DWORD* size)
{
   HeapPtr<char> utf8;
   size_t length = 0;
   if (!CodeSet_Utf16leToUtf8(utf16, utf16Size, OutPtr(utf8), &length)) {
      const HeapPtr<char> escaped(Unicode_EscapeBuffer(utf16, utf16Size, kEncodingUtf16Le));
      Warning("%s: Failed to convert the UTF-16 string to UTF-8: %s.\n", __func__, escaped.get());
      return ERROR_INVALID_DATA;
   }
   const bool fits = length < *size;
   if (fits) {
      memcpy(buffer, utf8.get(), length + 1);
   }
   *size = Win32UClampSize(length);
   return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

// Finds the bytes of a string, or of a multi-string's strings with their terminators. False when
// they reach beyond the data: Windows stores whatever it is given.
bool Win32UGetRegistryStringLength(const WideValue& value, size_t* length)
{
   // A last, odd byte makes a unit with the zero that follows the data.
   const std::wstring_view units(reinterpret_cast<const wchar_t*>(value.data.get()),
                                 (value.size + size_t{1}) / sizeof(wchar_t));
   const auto endOfString = [&](size_t start) {
      return std::min(units.find(L'\0', start), units.size());
   };

   size_t end = 0;
   if (value.type == REG_MULTI_SZ) {
      while (end < units.size() && units[end] != L'\0') {
         end = endOfString(end) + 1;
      }
   } else {
      end = endOfString(0);
   }
   *length = end * sizeof(wchar_t);
   if (*length > value.size) {
      Warning("%s: Unexpected size of a UTF-16 string: %u bytes exceeds buffer of %u bytes.\n",
              __func__, Win32UClampSize(*length), value.size);
      return false;
   }
   return true;
}

LONG Win32UConvertRegistryData(const WideValue& value, DWORD* type, void* data, DWORD* dataSize)
{
   if (type) {
      *type = value.type;
   }
   const bool isString = Win32U_IsRegStringType(value.type);
   if (value.status != ERROR_SUCCESS || !data) {
      if (dataSize) {
         *dataSize = isString ? Win32UClampSize(value.size * size_t{2}) : value.size;
      }
      return value.status;
   }

   if (isString) {
      size_t length = 0;
      return Win32UGetRegistryStringLength(value, &length)
                ? Win32UCodeSetUtf16leToUtf8(value.data.get(), length, data, dataSize)
                : ERROR_INVALID_DATA;
   }
   const bool fits = value.size <= *dataSize;
   if (fits) {
      memcpy(data, value.data.get(), value.size);
   }
   *dataSize = value.size;
   return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

} // namespace

LONG Win32U_RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, const char* className,
                           DWORD options, REGSAM access, SECURITY_ATTRIBUTES* security,
                           HKEY* result, DWORD* disposition)
{
   const WideArg wideSubKey(subKey);
   const WideArg wideClass(className);
   if (wideSubKey.Failed() || wideClass.Failed()) {
      return ERROR_INVALID_DATA;
   }
   return RegCreateKeyExW(key, wideSubKey.Get(), reserved, wideClass.Get(), options, access,
                          security, result, disposition);
}

LONG Win32U_RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, HKEY* result)
{
   const WideArg wideSubKey(subKey);
   return wideSubKey.Failed() ? ERROR_INVALID_DATA
                              : RegOpenKeyExW(key, wideSubKey.Get(), options, access, result);
}

LONG Win32U_RegDeleteKey(HKEY key, const char* subKey)
{
   const WideArg wideSubKey(subKey);
   return wideSubKey.Failed() ? ERROR_INVALID_DATA : RegDeleteKeyW(key, wideSubKey.Get());
}

LONG Win32U_RegDeleteValue(HKEY key, const char* valueName)
{
   const WideArg wideName(valueName);
   return wideName.Failed() ? ERROR_INVALID_DATA : RegDeleteValueW(key, wideName.Get());
}

LONG Win32U_RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                         char* className, DWORD* classSize, FILETIME* lastWriteTime)
{
   wchar_t wideName[kKeyNameUnits];
   wchar_t wideClass[kKeyNameUnits];
   DWORD nameUnits = kKeyNameUnits;
   DWORD classUnits = kKeyNameUnits;
   LONG status =
      RegEnumKeyExW(key, index, wideName, &nameUnits, reserved, className ? wideClass : nullptr,
                    classSize ? &classUnits : nullptr, lastWriteTime);
   if (status == ERROR_SUCCESS) {
      status = Win32UCodeSetUtf16leToUtf8(wideName, nameUnits * sizeof(wchar_t), name, nameSize);
   }
   if (status == ERROR_SUCCESS && className && classSize) {
      status =
         Win32UCodeSetUtf16leToUtf8(wideClass, classUnits * sizeof(wchar_t), className, classSize);
   }
   return status;
}

LONG Win32U_RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                         DWORD* type, void* data, DWORD* dataSize)
{
   if (data && !dataSize) {
      return ERROR_INVALID_PARAMETER;
   }
   const HeapPtr<wchar_t> wideName(
      static_cast<wchar_t*>(Mem_SafeCalloc(kValueNameUnits, sizeof(wchar_t))));
   DWORD nameUnits = kValueNameUnits;
   WideValue value = Win32UReadValue(data, dataSize, [&](auto... out) {
      return RegEnumValueW(key, index, wideName.get(), &nameUnits, reserved, out...);
   });
   if (value.status == ERROR_NO_MORE_ITEMS) {
      return value.status;
   }

   // A call that fails may or may not have given the name, and need not have given its length.
   const size_t nameLength =
      value.status == ERROR_SUCCESS ? nameUnits : wcsnlen(wideName.get(), kValueNameUnits);
   const LONG nameStatus =
      Win32UCodeSetUtf16leToUtf8(wideName.get(), nameLength * sizeof(wchar_t), name, nameSize);
   if (value.status == ERROR_SUCCESS) {
      value.status = nameStatus;
   }
   return Win32UConvertRegistryData(value, type, data, dataSize);
}

LONG Win32U_RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                            void* data, DWORD* dataSize)
{
   if (data && !dataSize) {
      return ERROR_INVALID_PARAMETER;
   }
   const WideArg wideName(valueName);
   if (wideName.Failed()) {
      return ERROR_INVALID_DATA;
   }
   const WideValue value = Win32UReadValue(data, dataSize, [&](auto... out) {
      return RegQueryValueExW(key, wideName.Get(), reserved, out...);
   });
   return Win32UConvertRegistryData(value, type, data, dataSize);
}

LONG Win32U_RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type,
                          const void* data, DWORD dataSize)
{
   const WideArg wideName(valueName);
   if (wideName.Failed()) {
      return ERROR_INVALID_DATA;
   }
   HeapPtr<char> utf16;
   size_t size = dataSize;
   if (data && Win32U_IsRegStringType(type)) {
      if (!CodeSet_Utf8ToUtf16le(data, dataSize, OutPtr(utf16), &size) || size > MAXDWORD) {
         return ERROR_INVALID_DATA;
      }
      data = utf16.get();
   }
   return RegSetValueExW(key, wideName.Get(), reserved, type, static_cast<const BYTE*>(data),
                         static_cast<DWORD>(size));
}
