// Registry links, and keys that cannot be deleted, for the tests of what deletes keys. Paths are
// UTF-8 and lie under HKEY_LOCAL_MACHINE unless a root is given.

#pragma once

#include <string>

#include "tests/support/replace.h"

// The full name of the key that the handle stands for, as in "\REGISTRY\MACHINE\SOFTWARE".
std::wstring RegistryKeyName(HANDLE key);

// Parts of the security of the key that the handle stands for, in their string form; "unreadable"
// when they cannot be read.
std::string SecurityText(HKEY key, SECURITY_INFORMATION parts);

// The SID of the account that runs the tests, in its string form.
std::string RunningAccountSid();

// Gives the key itself, a link and not what it points to, the owner and the DACL that the SDDL text
// holds (either may be left out), as whoever made it may.
void SetOwnSecurity(const std::string& path, const std::string& sddl);

// A volatile link at the path to the target, deleted itself, never through it, at the end of the
// scope. `security` is as for SetOwnSecurity; a DACL must let everyone delete the link, or it
// stays.
class RegistryLink {
public:
   RegistryLink(std::string path, const std::string& target, const std::string& security = {});
   // A link below any root, to a target in the registry's own terms, as in
   // "\Registry\User\S-1-5-21-…\Software". An empty target leaves the link without its value, so
   // that it reads as a plain key.
   RegistryLink(HKEY root, std::string path, const std::wstring& nativeTarget,
                const std::string& security = {});
   RegistryLink(const RegistryLink&) = delete;
   RegistryLink& operator=(const RegistryLink&) = delete;
   ~RegistryLink();

   // Whether the link itself is still there.
   bool Exists() const;

private:
   HKEY root_;
   std::string path_;
};

// While it lives, the key itself refuses to be examined or opened, though its owner may still
// change its DACL: the tests own the keys that they make. The DACL that it had comes back at the
// end.
class LockedKey {
public:
   explicit LockedKey(std::string path);
   LockedKey(const LockedKey&) = delete;
   LockedKey& operator=(const LockedKey&) = delete;
   ~LockedKey();

private:
   std::string path_;
   std::string dacl_;
};

// While it lives, the deletion of any key whose last component is `name` fails with access denied,
// as on Windows for a key that one may not delete.
class UndeletableKey {
public:
   explicit UndeletableKey(std::wstring name);

private:
   ReplaceLookup deletion_;
};

// While it lives, counts the opens, creations and deletions of a key by an empty name below
// another, which reach that key again from itself: for a link without its value, some Vista systems
// did not survive that.
class EmptyNameWatch {
public:
   EmptyNameWatch();

   int Count() const { return count_; }

private:
   int count_ = 0;
   Replace open_;
   Replace create_;
   Replace deletion_;
};
