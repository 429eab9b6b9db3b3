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

// The key made beside the one to reset, deleted through its own handle when it goes, which touches
// nothing beyond it. A deletion that fails is logged: the key stays, and the next reset has to
// deal with it.
class TemporaryKey {
public:
   explicit TemporaryKey(std::string shownName) : shownName_(std::move(shownName)) {}
   TemporaryKey(const TemporaryKey&) = delete;
   TemporaryKey& operator=(const TemporaryKey&) = delete;
   ~TemporaryKey() { DeleteAndCloseKey(); }

   HKEY get() const { return key_.get(); }
   const char* ShownName() const { return shownName_.c_str(); }
   void Keep(UniqueKey key) { key_ = std::move(key); }

private:
   void DeleteAndCloseKey()
   {
      if (!key_) {
         return;
      }
      if (const LSTATUS status = DeleteOpenedKey(key_.get())) {
         Inst_LogAlways("RegDeleteKey failed for %s, lasterror %d", shownName_.c_str(), status);
      }
   }

   std::string shownName_; // UTF-8, for the log
   UniqueKey key_;
};

// Deletes a key left at the temporary name (by a reset that ended halfway, a deletion that failed
// or another program) as itself, so that it does not stop every later reset: a key without
// subkeys, or a link, goes alone, and nothing beyond it is touched. ERROR_SUCCESS when none is left
// there now; a leftover that cannot go so stops the reset.
DWORD DeleteLeftover(HKEY parent, const std::wstring& name, const char* shownName)
{
   UniqueKey leftover;
   LSTATUS status = OpenKeyAsItself(parent, name, DELETE | KEY_QUERY_VALUE, leftover);
   if (IsKeyNotFound(status)) {
      return ERROR_SUCCESS;
   }
   DWORD subKeys = 0;
   if (status == ERROR_SUCCESS) {
      status = RegQueryInfoKeyW(leftover.get(), nullptr, nullptr, nullptr, &subKeys, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
   }
   if (status == ERROR_SUCCESS && subKeys != 0) {
      Inst_LogAlways(
         "%s was left over with subkeys: it is neither used nor deleted, and no security is reset",
         shownName);
      return ERROR_ALREADY_EXISTS;
   }
   if (status == ERROR_SUCCESS) {
      status = DeleteOpenedKey(leftover.get());
   }
   if (status != ERROR_SUCCESS) {
      Inst_LogAlways(
         "%s was left over and cannot be deleted, lasterror %d: it is not used, and no security is reset",
         shownName, status);
      return status;
   }
   Inst_LogAlways("%s was left over: it is deleted as itself and made anew", shownName);
   return ERROR_SUCCESS;
}

// Makes the key beside the one to reset, as itself, after deleting one left there before. A key
// that appears at that name meanwhile is neither used, since whoever made it chose its rights, nor
// deleted; no more is one that turns out to be a link. One that it made but cannot examine is not
// used either, but it is deleted with `key`.
DWORD CreateTemporaryKey(HKEY parent, const std::wstring& name, TemporaryKey& key)
{
   const char* shownName = key.ShownName();
   if (const DWORD error = DeleteLeftover(parent, name, shownName)) {
      return error;
   }
   UniqueKey created;
   DWORD disposition = 0;
   if (const LSTATUS status =
          CreateKeyAsItself(parent, name, REG_OPTION_VOLATILE,
                            STANDARD_RIGHTS_REQUIRED | KEY_QUERY_VALUE, created, &disposition)) {
      Inst_LogAlways("%s creation failed, lasterror %d", shownName, status);
      return status;
   }
   if (disposition != REG_CREATED_NEW_KEY) {
      Inst_LogAlways(
         "%s was there before: it is neither used nor deleted, and no security is reset",
         shownName);
      return ERROR_ALREADY_EXISTS;
   }
   LSTATUS error = ERROR_SUCCESS;
   switch (TestForLink(created.get(), &error)) {
   case LinkTest::kPlainKey:
      key.Keep(std::move(created));
      return ERROR_SUCCESS;
   case LinkTest::kLink:
      Inst_LogAlways(
         "%s is a registry link: it is neither used nor deleted, and no security is reset",
         shownName);
      return ERROR_KEY_DELETED;
   case LinkTest::kUnknown:
      break;
   }
   key.Keep(std::move(created));
   Inst_LogAlways(
      "Cannot examine %s as itself, lasterror %d: it is not used, and no security is reset",
      shownName, error);
   return error;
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

// The key to reset, opened anew as itself below its parent, which the walk holds, for each step:
// never from another handle to it by an empty name, which some Vista systems did not survive for a
// link without its value. A key that could be examined must still be no link each time; one that
// could not is examined only after its reset.
struct KeyToReset {
   HKEY parent;
   const std::wstring& name;
   const char* keyName; // UTF-8, for the log
   bool examined;

   LSTATUS Open(REGSAM access, UniqueKey& key) const
   {
      if (!examined) {
         return OpenKeyAsItself(parent, name, access, key);
      }
      UniqueKey opened;
      if (const LSTATUS status = OpenKeyAsItself(parent, name, access | KEY_QUERY_VALUE, opened)) {
         return status;
      }
      if (const DWORD error = RefuseLink(opened.get(), keyName)) {
         return error;
      }
      key = std::move(opened);
      return ERROR_SUCCESS;
   }
};

// The log names the calls that the reset once made by name, for those who search it.
DWORD ApplyDacl(HKEY writable, ACL* dacl)
{
   return SetSecurityInfo(writable, SE_REGISTRY_KEY,
                          DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, dacl, nullptr);
}

// Opens the key with WRITE_OWNER and gives it to the Administrators group through that handle.
DWORD GiveToAdministrators(const KeyToReset& key)
{
   SID_IDENTIFIER_AUTHORITY authority = {SECURITY_NT_AUTHORITY};
   UniqueResource<PSID, FreeSid> administrators;
   if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                 OutPtr(administrators))) {
      return LogFailure("SID creation failed, lasterror %d", GetLastError());
   }
   UniqueKey owned;
   DWORD error = key.Open(WRITE_OWNER, owned);
   if (error == ERROR_SUCCESS) {
      error = SetSecurityInfo(owned.get(), SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION,
                              administrators.get(), nullptr, nullptr, nullptr);
   }
   return error == ERROR_SUCCESS ? error
                                 : LogFailure("SetNamedSecurityInfo failed, lasterror %d", error);
}

// Opens the key with WRITE_DAC and gives it the DACL through that handle.
DWORD OpenAndApplyDacl(const KeyToReset& key, ACL* dacl)
{
   UniqueKey writable;
   const DWORD error = key.Open(WRITE_DAC, writable);
   return error == ERROR_SUCCESS ? ApplyDacl(writable.get(), dacl) : error;
}

// Takes the key for the Administrators with the privilege, and then gives it the DACL.
DWORD TakeOwnershipAndApplyDacl(const KeyToReset& key, ACL* dacl)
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
   const DWORD error = OpenAndApplyDacl(key, dacl);
   Inst_LogAlways("SetNamedSecurityInfo returned %d", error);
   return error;
}

// Gives the key the DACL, and takes ownership first only when the key refuses that.
DWORD ResetDacl(const KeyToReset& key, ACL* dacl)
{
   const DWORD error = OpenAndApplyDacl(key, dacl);
   if (error == ERROR_ACCESS_DENIED) {
      return TakeOwnershipAndApplyDacl(key, dacl);
   }
   return error == ERROR_SUCCESS ? error
                                 : LogFailure("SetNamedSecurityInfo failed, lasterror %d", error);
}

// A key that could not be examined before its reset is examined after it, as itself below its
// parent: if it turns out to be a link, the link's own rights have changed, and not those of what
// it points to, but the reset fails all the same.
DWORD ExamineAfterReset(const KeyToReset& key)
{
   UniqueKey examinable;
   if (const LSTATUS status = OpenKeyAsItself(key.parent, key.name, KEY_QUERY_VALUE, examinable)) {
      Inst_LogAlways("Cannot examine %s as itself after its reset, lasterror %d", key.keyName,
                     status);
      return status;
   }
   return RefuseLink(examinable.get(), key.keyName);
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
   TemporaryKey temporary(std::string(keyName).append(kTemporarySuffix));
   if (const DWORD error =
          CreateTemporaryKey(parent.get(), std::wstring(name).append(L"~tmp"), temporary)) {
      return error;
   }
   ACL* dacl = nullptr;
   LocalPtr<void> descriptor;
   if (const DWORD error =
          GetSecurityInfo(temporary.get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, &dacl, nullptr, OutPtr(descriptor))) {
      return LogFailure("GetSecurityInfo failed, lasterror %d", error);
   }
   const KeyToReset key = {parent.get(), name, keyName, examined != nullptr};
   if (const DWORD error = ResetDacl(key, dacl)) {
      return error;
   }
   return key.examined ? ERROR_SUCCESS : ExamineAfterReset(key);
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
