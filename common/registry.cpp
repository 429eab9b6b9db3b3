#include "common/registry.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "common/keyWalk.h"
#include "common/log.h"
#include "common/osVersion.h"
#include "common/text.h"
#include "lib/misc/codeset.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/misc/win32uRegistry.h"

namespace {

constexpr DWORD kNameSize = 512;

REGSAM ViewAccess(BOOL use64BitRegistry, BOOL use32BitRegistry = FALSE)
{
   if (use64BitRegistry) {
      return Util_IsWow64() ? KEY_WOW64_64KEY : 0;
   }
   return use32BitRegistry && !Util_IsWow64() ? KEY_WOW64_32KEY : 0;
}

LSTATUS OpenKey(HKEY root, const char* keyName, REGSAM access, UniqueKey& key)
{
   return Win32U_RegOpenKeyEx(root, keyName, 0, access, OutPtr(key));
}

// Walks to the key, making what is missing, for a change to it.
KeyWalkResult CreateKeyForChange(HKEY root, const std::wstring& keyName, DWORD options,
                                 REGSAM access, WalkedKey& key)
{
   return OpenKeyForChange(root, keyName, access, {access & KEY_WOW64_RES, true, options}, key);
}

LSTATUS EnumSubKey(HKEY key, DWORD index, char (&name)[kNameSize])
{
   DWORD size = kNameSize;
   return Win32U_RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

bool ViewFlagsAgree(BOOL use64BitRegistry, BOOL use32BitRegistry)
{
   if (use64BitRegistry && use32BitRegistry) {
      Inst_Log(
         kLogError,
         "Util_GetKeyValueString: Cannot set both use64BitRegistry and use32BitRegistry to TRUE");
      return false;
   }
   return true;
}

// The room that a value needs; 0 when it cannot be read.
DWORD QueryValueSize(HKEY root, const char* keyName, const char* valueName, REGSAM access)
{
   UniqueKey key;
   if (OpenKey(root, keyName, access, key) != ERROR_SUCCESS) {
      return 0;
   }
   DWORD size = 0;
   const LSTATUS status =
      Win32U_RegQueryValueEx(key.get(), valueName, nullptr, nullptr, nullptr, &size);
   if (status != ERROR_SUCCESS) {
      Inst_LogWinCode(kLogInfo, status, "Util_GetKeyValueString: Error reading registry value: %s",
                      keyName);
      return 0;
   }
   return size;
}

// Only string data arrives with a terminator; data of another type gets one here.
LSTATUS QueryText(HKEY key, const char* valueName, char* buffer, DWORD bufferSize)
{
   DWORD size = bufferSize;
   const LSTATUS status = Win32U_RegQueryValueEx(key, valueName, nullptr, nullptr, buffer, &size);
   if (status != ERROR_SUCCESS) {
      return status;
   }
   if (size < bufferSize) {
      buffer[size] = '\0';
   } else if (strnlen(buffer, bufferSize) == bufferSize) {
      memset(buffer, 0, bufferSize);
      return ERROR_MORE_DATA;
   }
   return ERROR_SUCCESS;
}

bool ReadText(HKEY root, const char* keyName, const char* valueName, REGSAM access, char* buffer,
              DWORD bufferSize)
{
   const char* rootName = Util_GetRootKeyName(root);
   UniqueKey key;
   if (const LSTATUS status = OpenKey(root, keyName, access, key)) {
      Inst_Log(kLogError, "Util_GetKeyValueString: Cannot open the registry %s\\%s: %ld", rootName,
               keyName, status);
      return false;
   }
   if (const LSTATUS status = QueryText(key.get(), valueName, buffer, bufferSize)) {
      Inst_LogWinCode(kLogError, status,
                      "Util_GetKeyValueString: Cannot query key value %s\\%s\\%s", rootName,
                      keyName, valueName);
      return false;
   }
   Inst_Log(kLogDetail, "Util_GetKeyValueString: (%s\\%s\\%s) = \"%s\"", rootName, keyName,
            valueName, buffer);
   return true;
}

std::list<std::wstring> SplitStrings(DWORD type, const std::wstring& data)
{
   if (type != REG_MULTI_SZ) {
      return {data.c_str()};
   }
   std::list<std::wstring> strings;
   for (size_t at = 0; at < data.size() && data[at] != L'\0'; at += strings.back().size() + 1) {
      strings.emplace_back(&data[at]);
   }
   return strings;
}

// ERROR_SUCCESS when the sub-keys were listed to the end.
LSTATUS DeleteSubKeys(HKEY key, const KeyTreeDeleter& deleter)
{
   // A deleted sub-key makes way for the next at the same index. One that comes back there has
   // stayed, whatever its deletion said.
   std::string previous;
   for (DWORD index = 0;;) {
      char name[kNameSize];
      if (const LSTATUS status = EnumSubKey(key, index, name)) {
         return status == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : status;
      }
      if (previous == name || !deleter.deleteSubKey(key, name)) {
         index++;
      }
      previous = name;
   }
}

std::string Printable(const std::wstring& text)
{
   return WideToUtf8Replacing(text).value_or("?");
}

// The key's name after its root's, as a refusal names it.
std::string ShownName(HKEY root, const char* keyName)
{
   return std::string(Util_GetRootKeyName(root)) + "\\" + keyName;
}

// Why a UTF-8 name did not convert: it is not well-formed, or memory ran out.
RefusedPath ConversionFailure(HKEY root, const char* keyName)
{
   const bool wellFormed = CodeSet_Validate(keyName, strlen(keyName), "UTF-8");
   return {ShownName(root, keyName),
           wellFormed ? ERROR_NOT_ENOUGH_MEMORY : ERROR_NO_UNICODE_TRANSLATION, KeyStep::kConvert};
}

RefusedPath ToRefusal(const KeyWalkResult& result)
{
   return {Printable(result.stoppedAt), result.error};
}

// Reports a refusal of the walk; true only when it reached its key. A key that could not be made is
// left to the caller's own failure line.
bool Reached(const KeyWalkResult& result, const RefusalReport& reportRefusal)
{
   if (result.end == KeyWalkEnd::kRefused) {
      reportRefusal(ToRefusal(result));
   }
   return result.end == KeyWalkEnd::kReached;
}

RefusalReport LogRefusal(const char* function, HKEY root, const char* keyName)
{
   return [=](const RefusedPath& refusal) {
      LogRefusedPath(function, "change", root, keyName, refusal);
   };
}

} // namespace

const char* Util_GetRootKeyName(HKEY root)
{
   // Not constexpr: the predefined keys are numbers cast to pointers.
   const std::pair<HKEY, const char*> names[] = {
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
      {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
      {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
      {HKEY_USERS, "HKEY_USERS"},
   };
   for (const auto& [key, name] : names) {
      if (key == root) {
         return name;
      }
   }
   return "";
}

BOOL Util_CreateKey(HKEY root, const char* keyName, DWORD options, BOOL use64BitRegistry)
{
   if (IsNullOrEmpty(keyName)) {
      Inst_Log(kLogError, "Util_CreateKey: Invalid keyName in Util_CreateKey");
      return FALSE;
   }
   const auto wideName = Utf8ToWide(keyName);
   WalkedKey key;
   return wideName &&
          Reached(CreateKeyForChange(root, *wideName, options,
                                     KEY_QUERY_VALUE | ViewAccess(use64BitRegistry), key),
                  LogRefusal("Util_CreateKey", root, keyName));
}

BOOL Util_DoesKeyExist(HKEY root, const char* keyName, BOOL use64BitRegistry)
{
   if (IsNullOrEmpty(keyName)) {
      Inst_Log(kLogError, "Util_DoesKeyExist: Invalid keyName");
      return FALSE;
   }
   UniqueKey key;
   return OpenKey(root, keyName, KEY_READ | ViewAccess(use64BitRegistry), key) == ERROR_SUCCESS;
}

BOOL Util_IsKeyEmpty(HKEY root, const char* keyName, BOOL use64BitRegistry)
{
   if (IsNullOrEmpty(keyName)) {
      Inst_Log(kLogError, "Util_IsKeyEmpty: Invalid keyName");
      return FALSE;
   }
   UniqueKey key;
   if (OpenKey(root, keyName, KEY_ALL_ACCESS | ViewAccess(use64BitRegistry), key) !=
       ERROR_SUCCESS) {
      Inst_Log(kLogInfo, "Util_IsKeyEmpty: Failed to open key %s", keyName);
      return FALSE;
   }
   char name[kNameSize];
   DWORD size = kNameSize;
   return EnumSubKey(key.get(), 0, name) == ERROR_NO_MORE_ITEMS &&
          Win32U_RegEnumValue(key.get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
             ERROR_NO_MORE_ITEMS;
}

LSTATUS DeleteOpenedKey(HKEY key)
{
   // Only the native call deletes what a handle stands for: RegDeleteKey opens the key anew, and
   // that follows a link.
   const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
   const auto deleteKey = LookUpFunction<LONG NTAPI(HANDLE)>(ntdll, "NtDeleteKey");
   const auto toError = LookUpFunction<ULONG NTAPI(LONG)>(ntdll, "RtlNtStatusToDosError");
   return deleteKey && toError ? toError(deleteKey(key)) : ERROR_PROC_NOT_FOUND;
}

bool DeleteKeyTree(HKEY root, const char* keyName, const KeyTreeDeleter& deleter)
{
   const auto wideName = Utf8ToWide(keyName);
   if (!wideName) {
      deleter.reportRefusedPath(ConversionFailure(root, keyName));
      return false;
   }
   WalkedKey parent;
   std::wstring lastName;
   const KeyWalkResult walk =
      OpenParentForChange(root, *wideName, {deleter.view}, parent, lastName);
   if (walk.end == KeyWalkEnd::kAbsent) {
      return true;
   }
   if (walk.end != KeyWalkEnd::kReached) {
      deleter.reportRefusedPath(ToRefusal(walk));
      return false;
   }

   // A link that someone left in the tree must not take the deletion to what it points to. Opened
   // as it stands, a link has no sub-keys, and it goes itself.
   const std::string shown = Printable(walk.stoppedAt + L"\\" + lastName);
   UniqueKey key;
   if (const LSTATUS status = OpenKeyAsItself(
          parent.get(), lastName, DELETE | KEY_ENUMERATE_SUB_KEYS | deleter.view, key)) {
      if (IsKeyNotFound(status)) {
         return true;
      }
      deleter.reportRefusedPath({shown, status, KeyStep::kOpen});
      return false;
   }
   if (const LSTATUS status = DeleteSubKeys(key.get(), deleter)) {
      deleter.reportRefusedPath({shown, status, KeyStep::kList});
      return false;
   }
   const LSTATUS status = DeleteOpenedKey(key.get());
   if (status != ERROR_SUCCESS) {
      deleter.reportFailedDeletion(status);
   }
   return status == ERROR_SUCCESS;
}

BOOL Util_DeleteKey(HKEY root, const char* keyName)
{
   if (!Util_IsKeyEmpty(root, keyName, FALSE)) {
      Inst_Log(kLogWarning, "Util_DeleteKey: Deleting a key that isn't empty: \"%s\\%s\"",
               Util_GetRootKeyName(root), keyName);
   }
   if (IsNullOrEmpty(keyName)) {
      Inst_Log(kLogError, "Util_DeleteKey: Invalid keyName in DeleteKey");
      return FALSE;
   }
   const auto reportFailedDeletion = [&](LSTATUS status) {
      Inst_LogWinCode(kLogError, status, "Util_DeleteKey: Failed to delete key %s", keyName);
   };
   const auto reportRefusedPath = [&](const RefusedPath& refusal) {
      LogRefusedPath("Util_DeleteKey", "delete", root, keyName, refusal);
   };
   return DeleteKeyTree(root, keyName,
                        {0, Util_DeleteKey, reportFailedDeletion, reportRefusedPath});
}

std::string DescribeRefusal(const RefusedPath& refusal)
{
   const char* path = refusal.path.c_str();
   std::string reason;
   switch (refusal.step) {
   case KeyStep::kPath:
      if (refusal.error == ERROR_SUCCESS) {
         StringPrintf(&reason, "it passes through the registry link %s, which is not trusted",
                      path);
      } else {
         StringPrintf(&reason, "%s on its path cannot be examined, lasterror %ld", path,
                      refusal.error);
      }
      break;
   case KeyStep::kOpen:
      StringPrintf(&reason, "%s cannot be opened, lasterror %ld", path, refusal.error);
      break;
   case KeyStep::kList:
      StringPrintf(&reason, "the subkeys of %s cannot be listed, lasterror %ld", path,
                   refusal.error);
      break;
   case KeyStep::kConvert:
      StringPrintf(&reason, "%s cannot be converted, lasterror %ld", path, refusal.error);
      break;
   }
   return reason;
}

void LogRefusedPath(const char* function, const char* change, HKEY root, const char* keyName,
                    const RefusedPath& refusal)
{
   Inst_Log(kLogError, "%s: Cannot %s %s\\%s: %s", function, change, Util_GetRootKeyName(root),
            keyName, DescribeRefusal(refusal).c_str());
}

BOOL Util_DeleteValue(HKEY root, const char* keyName, const char* valueName, BOOL use64BitRegistry,
                      const RefusalReport& reportRefusal)
{
   if (IsNullOrEmpty(keyName)) {
      Inst_Log(kLogError, "Util_DeleteValue: Invalid keyName in DeleteValue");
      return FALSE;
   }
   if (IsNullOrEmpty(valueName)) {
      Inst_Log(kLogError, "Util_DeleteValue: Invalid keyValue in DeleteValue");
      return FALSE;
   }
   const RefusalReport report =
      reportRefusal ? reportRefusal : LogRefusal("Util_DeleteValue", root, keyName);
   const auto wideName = Utf8ToWide(keyName);
   if (!wideName) {
      report(ConversionFailure(root, keyName));
      return FALSE;
   }
   WalkedKey key;
   const KeyWalkResult walk =
      OpenKeyForChange(root, *wideName, KEY_SET_VALUE, {ViewAccess(use64BitRegistry)}, key);
   if (walk.end == KeyWalkEnd::kFailed) {
      report({Printable(walk.stoppedAt), walk.error, KeyStep::kOpen});
      return FALSE;
   }
   if (!Reached(walk, report)) {
      return FALSE;
   }
   if (const LSTATUS status = Win32U_RegDeleteValue(key.get(), valueName)) {
      Inst_LogWinCode(kLogError, status, "Util_DeleteValue: Failed to delete value %s\\%s", keyName,
                      valueName);
      return FALSE;
   }
   return TRUE;
}

BOOL Util_GetKeyValueString(HKEY root, const char* keyName, const char* valueName, std::string* out,
                            BOOL use64BitRegistry, BOOL use32BitRegistry)
{
   if (!ViewFlagsAgree(use64BitRegistry, use32BitRegistry)) {
      return FALSE;
   }
   out->clear();
   const REGSAM access = KEY_READ | ViewAccess(use64BitRegistry, use32BitRegistry);
   const DWORD size = QueryValueSize(root, keyName, valueName, access);
   if (size == 0) {
      return FALSE;
   }

   const DWORD bufferSize = size + 2;
   const HeapPtr<char> buffer(static_cast<char*>(calloc(bufferSize, 1)));
   if (!buffer) {
      Inst_Log(
         kLogError,
         "Util_GetKeyValueString: Failure allocating memory to read components requiring reboot");
      return FALSE;
   }
   if (!ReadText(root, keyName, valueName, access, buffer.get(), bufferSize)) {
      return FALSE;
   }
   *out = buffer.get();
   return TRUE;
}

BOOL Util_GetKeyValueString(HKEY root, const char* keyName, const char* valueName, char* buffer,
                            DWORD bufferSize, BOOL use64BitRegistry, BOOL use32BitRegistry)
{
   return ViewFlagsAgree(use64BitRegistry, use32BitRegistry) &&
          ReadText(root, keyName, valueName,
                   KEY_READ | ViewAccess(use64BitRegistry, use32BitRegistry), buffer, bufferSize);
}

BOOL Util_GetKeyValueStringW(HKEY root, const wchar_t* keyName, const wchar_t* valueName,
                             std::list<std::wstring>* strings, BOOL use64BitRegistry)
{
   strings->clear();
   UniqueKey key;
   if (RegOpenKeyExW(root, keyName, 0, KEY_READ | ViewAccess(use64BitRegistry), OutPtr(key)) !=
       ERROR_SUCCESS) {
      return FALSE;
   }

   DWORD type = REG_NONE;
   DWORD size = 0;
   if (const LSTATUS status =
          RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &size)) {
      Inst_LogWinCode(kLogInfo, status,
                      "Util_GetKeyValueStringW: Cannot query key value %s\\%S\\%S for size",
                      Util_GetRootKeyName(root), keyName, valueName);
      return FALSE;
   }
   if (!Win32U_IsRegStringType(type)) {
      Inst_Log(
         kLogError,
         "Util_GetKeyValueStringW: Util_GetKeyValueString only supports REG_MULTI_SZ, REG_EXPAND_SZ and REG_SZ (type %d)",
         type);
      return FALSE;
   }

   std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
   size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
   if (const LSTATUS status = RegQueryValueExW(key.get(), valueName, nullptr, nullptr,
                                               reinterpret_cast<BYTE*>(data.data()), &size)) {
      Inst_LogWinCode(kLogError, status,
                      "Util_GetKeyValueStringW: Cannot query key value %s\\%S\\%S",
                      Util_GetRootKeyName(root), keyName, valueName);
      return FALSE;
   }
   data.resize(size / sizeof(wchar_t));
   *strings = SplitStrings(type, data);
   return TRUE;
}

BOOL Util_GetKeyValueStringW(HKEY root, const wchar_t* keyName, const wchar_t* valueName,
                             std::wstring* out, BOOL use64BitRegistry)
{
   std::list<std::wstring> strings;
   const BOOL read = Util_GetKeyValueStringW(root, keyName, valueName, &strings, use64BitRegistry);
   *out = strings.size() == 1 ? std::move(strings.front()) : std::wstring();
   return read;
}

BOOL Util_SetKeyValue(HKEY root, const char* keyName, const char* valueName, DWORD type,
                      const void* data, DWORD size, DWORD options, BOOL use64BitRegistry)
{
   const auto wideName = Utf8ToWide(keyName ? keyName : "");
   WalkedKey key;
   const KeyWalkResult walk =
      wideName ? CreateKeyForChange(root, *wideName, options,
                                    KEY_SET_VALUE | ViewAccess(use64BitRegistry), key)
               : KeyWalkResult{KeyWalkEnd::kFailed, ERROR_INVALID_DATA, {}};
   if (!Reached(walk, LogRefusal("Util_SetKeyValue", root, keyName))) {
      if (walk.end != KeyWalkEnd::kRefused) {
         Inst_LogWinCode(kLogError, walk.error, "Util_SetKeyValue: Failed to create key %s",
                         keyName);
      }
      return FALSE;
   }
   if (const LSTATUS status = Win32U_RegSetValueEx(key.get(), valueName, 0, type, data, size)) {
      Inst_LogWinCode(kLogError, status, "Util_SetKeyValue: Failed to set value: %s\\%s\\%s",
                      Util_GetRootKeyName(root), keyName, valueName);
      return FALSE;
   }
   return TRUE;
}

BOOL Util_SetKeyValueW(HKEY root, const wchar_t* keyName, const wchar_t* valueName, DWORD type,
                       const void* data, DWORD size, DWORD options, BOOL use64BitRegistry)
{
   WalkedKey key;
   const KeyWalkResult walk = CreateKeyForChange(root, keyName ? keyName : L"", options,
                                                 KEY_SET_VALUE | ViewAccess(use64BitRegistry), key);
   const std::string narrowName = WideToUtf8Replacing(keyName ? keyName : L"").value_or("?");
   if (!Reached(walk, LogRefusal("Util_SetKeyValueW", root, narrowName.c_str()))) {
      if (walk.end != KeyWalkEnd::kRefused) {
         Inst_LogWinCode(kLogError, walk.error, "Util_SetKeyValueW: Failed to create key %S",
                         keyName);
      }
      return FALSE;
   }
   if (const LSTATUS status =
          RegSetValueExW(key.get(), valueName, 0, type, static_cast<const BYTE*>(data), size)) {
      Inst_LogWinCode(kLogError, status, "Util_SetKeyValueW: Failed to set value: %s\\%S\\%S",
                      Util_GetRootKeyName(root), keyName, valueName);
      return FALSE;
   }
   return TRUE;
}
