#include "actions/registrySecurity.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/msiAccess.h"
#include "common/registry.h"
#include "common/text.h"
#include "lib/misc/handles.h"
#include "lib/misc/product.h"

namespace {

constexpr char kTemporarySuffix[] = "~tmp";
constexpr size_t kObjectNameSize = 272; // in bytes, with the NUL
constexpr unsigned kVersionNTVista = 600;
constexpr int kCannotResetSecurityMessage = 26000;

// What the named-security calls put before a key's path; nullptr for a root that they cannot name.
// The reset works through handles, but refuses the roots and the lengths that these names limit, as
// it always has.
const char* ObjectNamePrefix(HKEY root)
{
   const std::pair<HKEY, const char*> prefixes[] = {
      {HKEY_LOCAL_MACHINE, "MACHINE\\"},
      {HKEY_CURRENT_USER, "CURRENT_USER\\"},
      {HKEY_CLASSES_ROOT, "CLASSES_ROOT\\"},
      {HKEY_CURRENT_CONFIG, "CURRENT_CONFIG\\"},
      {HKEY_USERS, "USERS\\"},
   };
   const auto* row = std::ranges::find(prefixes, root, [](const auto& r) { return r.first; });
   return row != std::end(prefixes) ? row->second : nullptr;
}

bool IsNotFound(DWORD error)
{
   return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The format takes the error.
DWORD LogFailure(const char* format, DWORD error)
{
   Inst_LogAlways(format, error);
   return error;
}

// TRUE when the privilege of the process token has that state afterwards.
BOOL SetPrivilege(const wchar_t* name, BOOL enable)
{
   LUID luid = {};
   if (!LookupPrivilegeValueW(nullptr, name, &luid)) {
      LogFailure("Lookprivilege failed, lasterror %d", GetLastError());
      return FALSE;
   }
   UniqueHandle token;
   if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                         OutPtr(token))) {
      LogFailure("OpenProcessToken failed, lasterror %d", GetLastError());
      return FALSE;
   }

   // Turning the privilege off yields its other attributes, which are to be kept.
   TOKEN_PRIVILEGES off = {1, {{luid, 0}}};
   TOKEN_PRIVILEGES previous = {};
   DWORD size = 0;
   if (!AdjustTokenPrivileges(token.get(), FALSE, &off, sizeof previous, &previous, &size)) {
      LogFailure("AdjustTokenPrivilege failed, lasterror %d", GetLastError());
      return FALSE;
   }
   const DWORD others = previous.Privileges[0].Attributes & ~SE_PRIVILEGE_ENABLED;
   TOKEN_PRIVILEGES wanted = {1, {{luid, enable ? others | SE_PRIVILEGE_ENABLED : others}}};

   // The call succeeds for a privilege that the token does not hold; only the last error tells.
   SetLastError(ERROR_SUCCESS);
   AdjustTokenPrivileges(token.get(), FALSE, &wanted, 0, nullptr, nullptr);
   if (const DWORD error = GetLastError()) {
      LogFailure("AdjustTokenPrivilege failed, lasterror %d", error);
      return FALSE;
   }
   return TRUE;
}

void DeleteAndCloseKey(HKEY key)
{
   RegDeleteKeyW(key, L"");
   RegCloseKey(key);
}

using TemporaryKey = UniqueResource<HKEY, DeleteAndCloseKey>;

// Whoever left the key may have made it a link, whose target must not go in its place.
LSTATUS DeleteWithoutFollowingLink(HKEY root, const std::wstring& name)
{
   UniqueKey key;
   if (const LSTATUS status =
          RegOpenKeyExW(root, name.c_str(), REG_OPTION_OPEN_LINK, DELETE, OutPtr(key))) {
      return status;
   }
   return DeleteOpenedKey(key.get());
}

// A key that was there before is never used: whoever made it would choose the rights.
LSTATUS CreateTemporaryKey(HKEY root, const std::wstring& name, TemporaryKey& key)
{
   if (const LSTATUS status = DeleteWithoutFollowingLink(root, name);
       status != ERROR_SUCCESS && !IsNotFound(status)) {
      return status;
   }
   UniqueKey opened;
   DWORD disposition = 0;
   if (const LSTATUS status =
          RegCreateKeyExW(root, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                          STANDARD_RIGHTS_REQUIRED, nullptr, OutPtr(opened), &disposition)) {
      return status;
   }
   if (disposition != REG_CREATED_NEW_KEY) {
      return ERROR_ALREADY_EXISTS;
   }
   key.reset(opened.release());
   return ERROR_SUCCESS;
}

// Another handle to the very key that `key` stands for: no name is looked up again, so nothing that
// took the key's place meanwhile, a link included, is reached.
LSTATUS Reopen(HKEY key, REGSAM access, UniqueKey& reopened)
{
   return RegOpenKeyExW(key, L"", REG_OPTION_OPEN_LINK, access, OutPtr(reopened));
}

// The log names the calls that the reset once made by name, for those who search it.
DWORD ApplyDacl(HKEY key, ACL* dacl)
{
   UniqueKey writable;
   if (const LSTATUS status = Reopen(key, WRITE_DAC, writable)) {
      return status;
   }
   return SetSecurityInfo(writable.get(), SE_REGISTRY_KEY,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr);
}

DWORD GiveToAdministrators(HKEY key)
{
   SID_IDENTIFIER_AUTHORITY authority = {SECURITY_NT_AUTHORITY};
   UniqueResource<PSID, FreeSid> administrators;
   if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 OutPtr(administrators))) {
      return LogFailure("SID creation failed, lasterror %d", GetLastError());
   }
   UniqueKey ownable;
   DWORD error = Reopen(key, WRITE_OWNER, ownable);
   if (error == ERROR_SUCCESS) {
      error = SetSecurityInfo(ownable.get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                              administrators.get(), nullptr, nullptr, nullptr);
   }
   return error == ERROR_SUCCESS ? error
                                 : LogFailure("SetNamedSecurityInfo failed, lasterror %d", error);
}

DWORD TakeOwnershipAndApplyDacl(HKEY key, ACL* dacl)
{
   if (!SetPrivilege(SE_TAKE_OWNERSHIP_NAME, TRUE)) {
      return ERROR_ACCESS_DENIED;
   }
   const DWORD ownerError = GiveToAdministrators(key);
   const bool disabled = SetPrivilege(SE_TAKE_OWNERSHIP_NAME, FALSE);
   if (ownerError != ERROR_SUCCESS) {
      return ownerError;
   }
   if (!disabled) {
      return ERROR_ACCESS_DENIED;
   }
   const DWORD error = ApplyDacl(key, dacl);
   Inst_LogAlways("SetNamedSecurityInfo returned %d", error);
   return error;
}

bool ResetMachineKey(const std::string& keyName)
{
   Inst_LogAlways("Reseting security for HKLM\\%s", keyName.c_str());
   const DWORD error = ResetRegKeySecurity(HKEY_LOCAL_MACHINE, keyName.c_str());
   return error == ERROR_SUCCESS || IsNotFound(error);
}

// Returns the key that could not be reset, if any.
std::optional<std::string> ResetProductKeys(MSIHANDLE install)
{
   if (!ResetMachineKey(kMakerKey)) {
      return kMakerKey;
   }
   const std::string product = MsiUtil_GetPropertyString(install, "PRODUCT_REG_NAME");
   // Appended in place, since GCC 12 wrongly sees the operator+ form write out of bounds.
   const std::string productKey =
      std::string(kMakerKey).append("\\").append(product.empty() ? Product_GetName() : product);
   return ResetMachineKey(productKey) ? std::nullopt : std::optional(productKey);
}

UINT ResetRegSecurity(MSIHANDLE install)
{
   Inst_LogAlways("--- CA exec: QLResetRegSecurity");
   const unsigned versionNT = MsiUtil_GetPropertyInt(install, "VersionNT");
   const auto failedKey = ResetProductKeys(install);
   if (!failedKey) {
      return ERROR_SUCCESS;
   }
   Inst_LogAlways("ERROR: Failed to set default ACL on HKLM\\%s", failedKey->c_str());
   if (versionNT >= kVersionNTVista) {
      return ERROR_SUCCESS;
   }
   MsiUtil_SetProperty(install, "ERROR_RESET_REG_SECURITY_KEY", *failedKey);
   MsiUtil_PostErrorMessage(install, kCannotResetSecurityMessage);
   return ERROR_INSTALL_FAILURE;
}

} // namespace

DWORD ResetRegKeySecurity(HKEY root, const char* keyName)
{
   const char* prefix = ObjectNamePrefix(root);
   if (!prefix || IsNullOrEmpty(keyName) || strlen(prefix) + strlen(keyName) >= kObjectNameSize) {
      return ERROR_INVALID_PARAMETER;
   }
   const std::string temporaryName = keyName + std::string(kTemporarySuffix);
   const auto wideName = Utf8ToWide(keyName);
   const auto wideTemporaryName = Utf8ToWide(temporaryName);
   if (!wideName || !wideTemporaryName) {
      return ERROR_INVALID_PARAMETER;
   }

   // Looked at as it stands, and changed through this handle only: the new rights must not go
   // through a link to another key, nor to whatever is put in the key's place meanwhile.
   UniqueKey key;
   if (const LSTATUS status = RegOpenKeyExW(root, wideName->c_str(), REG_OPTION_OPEN_LINK,
                                            KEY_QUERY_VALUE, OutPtr(key))) {
      if (IsNotFound(status)) {
         Inst_LogAlways("%s not present", keyName);
         return ERROR_SUCCESS;
      }
      Inst_LogAlways("Cannot examine %s as itself, lasterror %d: its security is not reset",
                     keyName, status);
      return status;
   }
   if (IsRegistryLink(key.get())) {
      Inst_LogAlways("%s is a registry link, its security is not reset", keyName);
      return ERROR_CANT_ACCESS_FILE;
   }

   // A new key beside it shows what their parent hands down.
   TemporaryKey temporary;
   if (const LSTATUS status = CreateTemporaryKey(root, *wideTemporaryName, temporary)) {
      Inst_LogAlways("%s creation failed, lasterror %d", temporaryName.c_str(), status);
      return status;
   }
   ACL* dacl = nullptr;
   LocalPtr<void> descriptor;
   if (const DWORD error =
          GetSecurityInfo(temporary.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, &dacl, nullptr, OutPtr(descriptor))) {
      return LogFailure("GetSecurityInfo failed, lasterror %d", error);
   }

   const DWORD error = ApplyDacl(key.get(), dacl);
   if (error == ERROR_ACCESS_DENIED) {
      return TakeOwnershipAndApplyDacl(key.get(), dacl);
   }
   return error == ERROR_SUCCESS ? error
                                 : LogFailure("SetNamedSecurityInfo failed, lasterror %d", error);
}

extern "C" UINT WINAPI QLResetRegSecurity(MSIHANDLE install)
{
   return CatchExceptions([&]() -> UINT {
      // The Windows 95 family has no registry security, and gets no logging session either.
      if (MsiUtil_GetPropertyInt(install, "Version9X") != 0) {
         return ERROR_SUCCESS;
      }
      return RunAction("QLResetRegSecurity", [&] { return ResetRegSecurity(install); });
   });
}
