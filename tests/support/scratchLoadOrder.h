// A load order for a test. For one scope a scratch key stands in for this process's
// HKEY_LOCAL_MACHINE, so the machine's own order is never touched. All text is UTF-8.

#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

class ScratchLoadOrder {
public:
   // There is no GroupOrderList until an entry is set.
   ScratchLoadOrder();
   ~ScratchLoadOrder();

   // A REG_BINARY of exactly these numbers; a well-formed entry begins with its count.
   static RegistryValue Numbers(const std::vector<DWORD>& numbers);

   void SetEntry(const std::string& group, const RegistryValue& entry) const;
   std::optional<RegistryValue> Entry(const std::string& group) const;

   // Makes the service's key, with or without a value Tag.
   void AddService(const std::string& name, std::optional<DWORD> tag) const;

private:
   ScratchKey machine_;
};
