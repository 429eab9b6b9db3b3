#include "actions/registrySecurity.h"

#include <aclapi.h>

#include <algorithm>
#include <cstring>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/keyWalk.h"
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

// Makes the key beside the one to reset, as itself. A key that was there before is neither used,
// since whoever made it chose its rights, nor deleted, since it is not ours; no more is one that
// turns out to be a link. One that it made but cannot examine is not used either, but it is
// deleted with `key`, through its own handle. The name is UTF-8, for the log.
DWORD CreateTemporaryKey(HKEY parent, const std::wstring& name, const std::string& shownName,
                         TemporaryKey& key)
{
   UniqueKey created;
   DWORD disposition = 0;
   if (const LSTATUS status =
          CreateKeyAsItself(parent, name, REG_OPTION_VOLATILE,
                            STANDARD_RIGHTS_REQUIRED | KEY_QUERY_VALUE, created, &disposition)) {
      Inst_LogAlways("%s creation failed, lasterror %d", shownName.c_str(), status);
      return status;
   }
   if (disposition != REG_CREATED_NEW_KEY) {
      Inst_LogAlways(
         "%s was there before: it is neither used nor deleted, and no security is reset",
         shownName.c_str());
      return ERROR_ALREADY_EXISTS;
   }
   LSTATUS error = ERROR_SUCCESS;
   switch (TestForLink(created.get(), &error)) {
   case LinkTest::kPlainKey:
      key.reset(created.release());
      return ERROR_SUCCESS;
   case LinkTest::kLink:
      Inst_LogAlways(
         "%s is a registry link: it is neither used nor deleted, and no security is reset",
         shownName.c_str());
      return ERROR_KEY_DELETED;
   case LinkTest::kUnknown:
      break;
   }
   key.reset(created.release());
   Inst_LogAlways(
      "Cannot examine %s as itself, lasterror %d: it is not used, and no security is reset",
      shownName.c_str(), error);
   return error;
}

// The key to reset, as itself: reached through the handle that examined it, or, for one that could
// not be examined, by its name below its parent.
struct KeyToReset {
   HKEY parent;
   const std::wstring& name;
   HKEY examined; // nullptr when it could not be examined

   LSTATUS Open(REGSAM access, UniqueKey& key) const
   {
      return examined ? ReopenKey(examined, access, key)
                      : OpenKeyAsItself(parent, name, access, key);
   }
};

// The log names the calls that the reset once made by name, for those who search it.
DWORD ApplyDacl(HKEY writable, ACL* dacl)
{
   return SetSecurityInfo(writable, SE_REGISTRY_KEY,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr);
}

// Opens the key with WRITE_OWNER and gives it to the Administrators group through that handle,
// which it keeps.
DWORD GiveToAdministrators(const KeyToReset& key, UniqueKey& owned)
{
   SID_IDENTIFIER_AUTHORITY authority = {SECURITY_NT_AUTHORITY};
   UniqueResource<PSID, FreeSid> administrators;
   if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 OutPtr(administrators))) {
      return LogFailure("SID creation failed, lasterror %d", GetLastError());
   }
   DWORD error = key.Open(WRITE_OWNER, owned);
   if (error == ERROR_SUCCESS) {
      error = SetSecurityInfo(owned.get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                              administrators.get(), nullptr, nullptr, nullptr);
   }
   return error == ERROR_SUCCESS ? error
                                 : LogFailure("SetNamedSecurityInfo failed, lasterror %d", error);
}

// Takes the key for the Administrators with the privilege, and gives it the DACL through a handle
// to that key alone, which it keeps.
DWORD TakeOwnershipAndApplyDacl(const KeyToReset& key, ACL* dacl, UniqueKey& writable)
{
   if (!SetPrivilege(SE_TAKE_OWNERSHIP_NAME, TRUE)) {
      return ERROR_ACCESS_DENIED;
   }
   UniqueKey owned;
   const DWORD ownerError = GiveToAdministrators(key, owned);
   const bool disabled = SetPrivilege(SE_TAKE_OWNERSHIP_NAME, FALSE);
   if (ownerError != ERROR_SUCCESS) {
      return ownerError;
   }
   if (!disabled) {
      return ERROR_ACCESS_DENIED;
   }
   DWORD error = ReopenKey(owned.get(), WRITE_DAC, writable);
   if (error == ERROR_SUCCESS) {
      error = ApplyDacl(writable.get(), dacl);
   }
   Inst_LogAlways("SetNamedSecurityInfo returned %d", error);
   return error;
}

// Gives the key the DACL through a handle to it with WRITE_DAC, which it keeps, and takes ownership
// first only when the key refuses that.
DWORD ResetDacl(const KeyToReset& key, ACL* dacl, UniqueKey& writable)
{
   DWORD error = key.Open(WRITE_DAC, writable);
   if (error == ERROR_SUCCESS) {
      error = ApplyDacl(writable.get(), dacl);
   }
   if (error == ERROR_ACCESS_DENIED) {
      writable.reset();
      return TakeOwnershipAndApplyDacl(key, dacl, writable);
   }
   return error == ERROR_SUCCESS ? error
                                 : LogFailure("SetNamedSecurityInfo failed, lasterror %d", error);
}

// ERROR_SUCCESS when the key opened as itself is a plain key; every other answer refuses the reset.
DWORD RefuseLink(HKEY key, const char* keyName)
{
   LSTATUS error = ERROR_SUCCESS;
   switch (TestForLink(key, &error)) {
   case LinkTest::kPlainKey:
      return ERROR_SUCCESS;
   case LinkTest::kLink:
      Inst_LogAlways("%s is a registry link, its security is not reset", keyName);
      return ERROR_KEY_DELETED;
   case LinkTest::kUnknown:
      break;
   }
   Inst_LogAlways("Cannot examine %s as itself, lasterror %d: its security is not reset", keyName,
                  error);
   return error;
}

// A key that could not be examined before its reset is examined through the handle that reset it:
// if it turns out to be a link, the link's own rights have changed, and not those of what it points
// to, but the reset fails all the same.
DWORD ExamineAfterReset(HKEY reset, const char* keyName)
{
   UniqueKey examinable;
   if (const LSTATUS status = ReopenKey(reset, KEY_QUERY_VALUE, examinable)) {
      Inst_LogAlways("Cannot examine %s as itself after its reset, lasterror %d", keyName, status);
      return status;
   }
   return RefuseLink(examinable.get(), keyName);
}

DWORD NotPresent(const char* keyName)
{
   Inst_LogAlways("%s not present", keyName);
   return ERROR_SUCCESS;
}

// The walk to the key's parent. ERROR_SUCCESS when it got there, ERROR_FILE_NOT_FOUND when the key
// is not there, and why it could not otherwise.
DWORD OpenParent(HKEY root, const char* keyName, const std::wstring& wideName, WalkedKey& parent,
                 std::wstring& lastName)
{
   const KeyWalkResult walk = OpenParentForChange(root, wideName, {}, parent, lastName);
   const std::string stoppedAt = WideToUtf8Replacing(walk.stoppedAt).value_or("?");
   switch (walk.end) {
   case KeyWalkEnd::kReached:
      return ERROR_SUCCESS;
   case KeyWalkEnd::kAbsent:
      return ERROR_FILE_NOT_FOUND;
   case KeyWalkEnd::kFailed:
   case KeyWalkEnd::kRefused:
      break;
   }
   if (walk.error == ERROR_SUCCESS) {
      Inst_LogAlways(
         "%s passes through the registry link %s, which is not trusted: its security is not reset",
         keyName, stoppedAt.c_str());
      return ERROR_CANT_ACCESS_FILE;
   }
   Inst_LogAlways(
      "%s cannot be reached: %s on its path cannot be examined, lasterror %d: its security is not reset",
      keyName, stoppedAt.c_str(), walk.error);
   return walk.error;
}

bool ResetMachineKey(const std::string& keyName)
{
   Inst_LogAlways("Reseting security for HKLM\\%s", keyName.c_str());
   const DWORD error = ResetRegKeySecurity(HKEY_LOCAL_MACHINE, keyName.c_str());
   return error == ERROR_SUCCESS || IsKeyNotFound(error);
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
   if (!prefix || IsNullOrEmpty(keyName) || strlen(prefix) + strlen(keyName) >= kObjectNameSize ||
       strlen(keyName) + strlen(kTemporarySuffix) >= kObjectNameSize) {
      return ERROR_INVALID_PARAMETER;
   }
   const auto wideName = Utf8ToWide(keyName);
   if (!wideName) {
      return ERROR_INVALID_PARAMETER;
   }

   // Looked at as it stands, and changed through handles to it only: the new rights must not go
   // through a link to another key, nor to whatever is put in the key's place meanwhile.
   WalkedKey parent;
   std::wstring name;
   if (const DWORD error = OpenParent(root, keyName, *wideName, parent, name)) {
      return IsKeyNotFound(error) ? NotPresent(keyName) : error;
   }
   UniqueKey examined;
   const LSTATUS opened = OpenKeyAsItself(parent.get(), name, KEY_QUERY_VALUE, examined);
   if (IsKeyNotFound(opened)) {
      return NotPresent(keyName);
   }
   if (opened == ERROR_ACCESS_DENIED) {
      Inst_LogAlways(
         "Cannot examine %s as itself, lasterror %d: it is reset first and examined then", keyName,
         opened);
   } else if (opened != ERROR_SUCCESS) {
      Inst_LogAlways("Cannot examine %s as itself, lasterror %d: its security is not reset",
                     keyName, opened);
      return opened;
   } else if (const DWORD linkError = RefuseLink(examined.get(), keyName)) {
      return linkError;
   }

   // A new key beside it shows what their parent hands down.
   TemporaryKey temporary;
   if (const DWORD error =
          CreateTemporaryKey(parent.get(), std::wstring(name).append(L"~tmp"),
                             std::string(keyName).append(kTemporarySuffix), temporary)) {
      return error;
   }
   ACL* dacl = nullptr;
   LocalPtr<void> descriptor;
   if (const DWORD error =
          GetSecurityInfo(temporary.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, &dacl, nullptr, OutPtr(descriptor))) {
      return LogFailure("GetSecurityInfo failed, lasterror %d", error);
   }
   UniqueKey reset;
   if (const DWORD error = ResetDacl({parent.get(), name, examined.get()}, dacl, reset)) {
      return error;
   }
   return examined ? ERROR_SUCCESS : ExamineAfterReset(reset.get(), keyName);
}

extern "C" UINT WINAPI QLResetRegSecurity(MSIHANDLE install)
{
   return CatchExceptions([&]() -> UINT {
      // The Windows 95 family has no registry security, and gets no logging session either.
      if (MsiUtil_GetPropertyInt(install, "Version9X") != 0) {
         return ERROR_SUCCESS;
      }
      return RunAction([&] { return ResetRegSecurity(install); });
   });
}
