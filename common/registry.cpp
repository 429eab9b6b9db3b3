#include "common/registry.h"

#include <sddl.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/osVersion.h"
#include "common/owners.h"
#include "common/text.h"
#include "lib/misc/handles.h"
#include "lib/misc/memory.h"
#include "lib/misc/win32uRegistry.h"

namespace {

constexpr DWORD kNameSize = 512;

// The TrustedInstaller service, which owns much of the system's own registry.
constexpr wchar_t kTrustedInstaller[] =
   L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What a deletion needs to look at a component of a key's path.
constexpr REGSAM kExamineAccess = KEY_QUERY_VALUE | READ_CONTROL;

enum class PathWalk {
   kReached,
   kAbsent,
   kRefused,
};

bool IsNotFound(LSTATUS status)
{
   return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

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

LSTATUS CreateKey(HKEY root, const char* keyName, DWORD options, REGSAM access, UniqueKey& key)
{
   return Win32U_RegCreateKeyEx(root, keyName, 0, "", options, access, nullptr, OutPtr(key),
                                nullptr);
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

// False when the sub-keys cannot be listed to the end.
bool DeleteSubKeys(HKEY key, const KeyTreeDeleter& deleter)
{
   // A deleted sub-key makes way for the next at the same index. One that comes back there has
   // stayed, whatever its deletion said.
   std::string previous;
   for (DWORD index = 0;;) {
      char name[kNameSize];
      if (const LSTATUS status = EnumSubKey(key, index, name)) {
         return status == ERROR_NO_MORE_ITEMS;
      }
      if (previous == name || !deleter.deleteSubKey(key, name)) {
         index++;
      }
      previous = name;
   }
}

// The components of a key's path as the registry reads them: a run of backslashes between two names
// separates them as one does, and a run at the end is ignored. One at the start stays with the
// first name, for the registry to refuse.
std::vector<std::string_view> SplitKeyPath(std::string_view path)
{
   std::vector<std::string_view> names;
   for (size_t start = 0; start < path.size();) {
      const size_t end = path.find('\\', path.find_first_not_of('\\', start));
      names.push_back(path.substr(start, end - start));
      start = path.find_first_not_of('\\', end);
   }
   if (names.empty()) {
      names.push_back(path);
   }
   return names;
}

bool IsTrustedLinkOwner(PSID owner)
{
   if (IsTrustedOwner(owner)) {
      return true;
   }
   LocalPtr<void> trustedInstaller;
   ConvertStringSidToSidW(kTrustedInstaller, OutPtr(trustedInstaller));
   return trustedInstaller && EqualSid(owner, trustedInstaller.get());
}

// Opens, one component at a time and each as itself, the key that holds the last component of the
// path, and follows a link on the way only when a trusted account owns it: anyone who may create a
// key may make a link, and point a deletion with system rights at any tree. `parent` stays empty
// when that key is the root.
PathWalk OpenParent(HKEY root, std::string_view path, const std::vector<std::string_view>& names,
                    REGSAM view, UniqueKey& parent, RefusedPath& refusal)
{
   for (size_t i = 0; i + 1 < names.size(); i++) {
      const HKEY at = parent ? parent.get() : root;
      const std::string name(names[i]);
      const auto refuse = [&](LSTATUS error) {
         refusal = {std::string(path.substr(0, names[i].data() + names[i].size() - path.data())),
                    error};
         return PathWalk::kRefused;
      };
      UniqueKey next;
      LSTATUS status = Win32U_RegOpenKeyEx(at, name.c_str(), REG_OPTION_OPEN_LINK,
                                           kExamineAccess | view, OutPtr(next));
      if (status == ERROR_SUCCESS && IsRegistryLink(next.get())) {
         ObjectOwner owner;
         status = ReadOwner(next.get(), SE_REGISTRY_KEY, owner);
         if (status == ERROR_SUCCESS) {
            if (!IsTrustedLinkOwner(owner.sid)) {
               return refuse(ERROR_SUCCESS);
            }
            // Opened by its name again, without the option, the link leads to its target.
            status = Win32U_RegOpenKeyEx(at, name.c_str(), 0, kExamineAccess | view, OutPtr(next));
         }
      }
      if (IsNotFound(status)) {
         return PathWalk::kAbsent;
      }
      if (status != ERROR_SUCCESS) {
         return refuse(status);
      }
      parent = std::move(next);
   }
   return PathWalk::kReached;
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
   UniqueKey key;
   return CreateKey(root, keyName, options, KEY_ALL_ACCESS | ViewAccess(use64BitRegistry), key) ==
          ERROR_SUCCESS;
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

bool IsRegistryLink(HKEY key)
{
   DWORD type = REG_NONE;
   return RegQueryValueExW(key, L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) ==
             ERROR_SUCCESS &&
          type == REG_LINK;
}

bool DeleteKeyTree(HKEY root, const char* keyName, const KeyTreeDeleter& deleter)
{
   const std::string_view path = keyName;
   const auto names = SplitKeyPath(path);
   UniqueKey parent;
   RefusedPath refusal;
   switch (OpenParent(root, path, names, deleter.view, parent, refusal)) {
   case PathWalk::kAbsent:
      return true;
   case PathWalk::kRefused:
      deleter.reportRefusedPath(refusal);
      return false;
   case PathWalk::kReached:
      break;
   }

   // A link that someone left in the tree must not take the deletion to what it points to. Opened
   // as it stands, a link has no sub-keys, and it goes itself.
   UniqueKey key;
   if (const LSTATUS status = Win32U_RegOpenKeyEx(
          parent ? parent.get() : root, std::string(names.back()).c_str(), REG_OPTION_OPEN_LINK,
          DELETE | KEY_ENUMERATE_SUB_KEYS | deleter.view, OutPtr(key))) {
      return IsNotFound(status);
   }
   if (!DeleteSubKeys(key.get(), deleter)) {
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
      if (refusal.error == ERROR_SUCCESS) {
         Inst_Log(
            kLogError,
            "Util_DeleteKey: Cannot delete %s: it passes through the registry link %s, which no trusted account owns",
            keyName, refusal.path.c_str());
      } else {
         Inst_Log(
            kLogError,
            "Util_DeleteKey: Cannot delete %s: %s on its path cannot be examined, lasterror %d",
            keyName, refusal.path.c_str(), refusal.error);
      }
   };
   return DeleteKeyTree(root, keyName,
                        {0, Util_DeleteKey, reportFailedDeletion, reportRefusedPath});
}

BOOL Util_DeleteValue(HKEY root, const char* keyName, const char* valueName, BOOL use64BitRegistry)
{
   if (IsNullOrEmpty(keyName)) {
      Inst_Log(kLogError, "Util_DeleteValue: Invalid keyName in DeleteValue");
      return FALSE;
   }
   if (IsNullOrEmpty(valueName)) {
      Inst_Log(kLogError, "Util_DeleteValue: Invalid keyValue in DeleteValue");
      return FALSE;
   }
   UniqueKey key;
   if (OpenKey(root, keyName, KEY_ALL_ACCESS | ViewAccess(use64BitRegistry), key) !=
       ERROR_SUCCESS) {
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
   UniqueKey key;
   if (const LSTATUS status =
          CreateKey(root, keyName, options, KEY_WRITE | ViewAccess(use64BitRegistry), key)) {
      Inst_LogWinCode(kLogError, status, "Util_SetKeyValue: Failed to create key %s", keyName);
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
   wchar_t noClass[] = L"";
   UniqueKey key;
   if (const LSTATUS status = RegCreateKeyExW(root, keyName, 0, noClass, options,
                                              KEY_WRITE | ViewAccess(use64BitRegistry), nullptr,
                                              OutPtr(key), nullptr)) {
      Inst_LogWinCode(kLogError, status, "Util_SetKeyValueW: Failed to create key %S", keyName);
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
