#include "common/owners.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// The TrustedInstaller service, which owns much of the system's own registry and files.
constexpr wchar_t kTrustedInstaller[] =
   L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool IsTrustedInstaller(PSID sid)
{
   LocalPtr<void> trustedInstaller;
   ConvertStringSidToSidW(kTrustedInstaller, OutPtr(trustedInstaller));
   return trustedInstaller && EqualSid(sid, trustedInstaller.get());
}

// The accounts that may change a link that is to be followed.
using MayChange = bool (*)(PSID sid, PSID user);

// Whether the entry lets an account that may not change the link change the object itself. An
// entry that also passes on to children applies to the object too.
bool GrantsChangeToOthers(const ACE_HEADER* ace, ACCESS_MASK changeRights, MayChange mayChange,
                          PSID user)
{
   if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0) {
      return false;
   }
   switch (ace->AceType) {
   case ACCESS_ALLOWED_ACE_TYPE:
   case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
      // Both have the layout of the plain entry.
      const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
      return (allowed->Mask & changeRights) != 0 &&
             !mayChange(const_cast<DWORD*>(&allowed->SidStart), user);
   }
   case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
   case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
   case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      // Their SID is not read: whatever they grant counts as granted to another.
      return (reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace)->Mask & changeRights) != 0;
   default:
      return false; // denials, audits and labels grant nothing
   }
}

LinkTrust JudgeLinkBy(HANDLE link, SE_OBJECT_TYPE type, ACCESS_MASK changeRights,
                      MayChange mayChange, PSID user, DWORD* error)
{
   PSID owner = nullptr;
   ACL* dacl = nullptr;
   LocalPtr<void> descriptor;
   *error = GetSecurityInfo(link, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, OutPtr(descriptor));
   if (*error == ERROR_SUCCESS && !owner) {
      *error = ERROR_INVALID_OWNER;
   }
   if (*error != ERROR_SUCCESS) {
      return LinkTrust::kUnreadable;
   }
   // No DACL at all lets everyone do everything.
   if (!mayChange(owner, user) || !dacl) {
      return LinkTrust::kUntrusted;
   }
   for (DWORD i = 0; i < dacl->AceCount; i++) {
      void* ace = nullptr;
      if (!GetAce(dacl, i, &ace)) {
         *error = GetLastError();
         return LinkTrust::kUnreadable;
      }
      if (GrantsChangeToOthers(static_cast<const ACE_HEADER*>(ace), changeRights, mayChange,
                               user)) {
         return LinkTrust::kUntrusted;
      }
   }
   return LinkTrust::kTrusted;
}

} // namespace

bool IsRunningAccount(PSID sid)
{
   UniqueHandle token;
   if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, OutPtr(token))) {
      OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, OutPtr(token));
   }
   alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
   DWORD size = 0;
   return token && GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size) &&
          EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, sid);
}

DWORD ReadOwner(HANDLE object, SE_OBJECT_TYPE type, ObjectOwner& owner)
{
   owner.sid = nullptr;
   if (const DWORD error = GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, nullptr,
                                           nullptr, nullptr, nullptr, OutPtr(owner.descriptor))) {
      return error;
   }
   BOOL defaulted = FALSE;
   if (!GetSecurityDescriptorOwner(owner.descriptor.get(), &owner.sid, &defaulted)) {
      return GetLastError();
   }
   return owner.sid ? ERROR_SUCCESS : ERROR_INVALID_OWNER;
}

bool IsTrustedOwner(PSID owner)
{
   return IsWellKnownSid(owner, WinLocalSystemSid) ||
          IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsRunningAccount(owner);
}

bool IsSystemAccount(PSID sid)
{
   return IsValidSid(sid) &&
          (IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsTrustedInstaller(sid));
}

LinkTrust JudgeLink(HANDLE link, SE_OBJECT_TYPE type, ACCESS_MASK changeRights, DWORD* error)
{
   return JudgeLinkBy(
      link, type, changeRights, [](PSID sid, PSID) { return IsSystemAccount(sid); }, nullptr,
      error);
}

LinkTrust JudgeUserLink(HANDLE link, PSID user, DWORD* error)
{
   return JudgeLinkBy(
      link, SE_REGISTRY_KEY, kRegistryLinkChangeRights,
      [](PSID sid, PSID hiveUser) { return IsSystemAccount(sid) || EqualSid(sid, hiveUser); }, user,
      error);
}
