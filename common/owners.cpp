#include "common/owners.h"

#include <aclapi.h>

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
