// Registry links, and keys that cannot be deleted, for the tests of what deletes keys. Paths are
// UTF-8 and lie under HKEY_LOCAL_MACHINE.

#pragma once

#include <string>

#include "tests/support/replace.h"

// A volatile link at the path to the target, deleted itself, never through it, at the end of the
// scope.
class RegistryLink {
public:
   RegistryLink(std::string path, const std::string& target);
   RegistryLink(const RegistryLink&) = delete;
   RegistryLink& operator=(const RegistryLink&) = delete;
   ~RegistryLink();

   // Whether the link itself is still there.
   bool Exists() const;

private:
   std::string path_;
};

// While it lives, the deletion of any key whose last component is `name` fails with access denied,
// as on Windows for a key that one may not delete.
class UndeletableKey {
public:
   explicit UndeletableKey(std::wstring name);

private:
   ReplaceLookup deletion_;
};
