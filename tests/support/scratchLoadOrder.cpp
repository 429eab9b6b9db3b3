#include "tests/support/scratchLoadOrder.h"

#include <gtest/gtest.h>

#include "lib/misc/handles.h"

namespace {

constexpr char kGroupOrderKey[] = "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";

} // namespace

ScratchLoadOrder::ScratchLoadOrder()
{
   UniqueKey key;
   RegCreateKeyW(machine_.Root(), Wide(machine_.Path()).c_str(), OutPtr(key));
   EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, key.get()), ERROR_SUCCESS);
}

ScratchLoadOrder::~ScratchLoadOrder()
{
   RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
}

RegistryValue ScratchLoadOrder::Numbers(const std::vector<DWORD>& numbers)
{
   RegistryValue value = {REG_BINARY, {}};
   for (const DWORD number : numbers) {
      value.bytes += RegistryValue::Dword(number).bytes;
   }
   return value;
}

void ScratchLoadOrder::SetEntry(const std::string& group, const RegistryValue& entry) const
{
   machine_.Set(kGroupOrderKey, group, entry);
}

std::optional<RegistryValue> ScratchLoadOrder::Entry(const std::string& group) const
{
   return machine_.Get(kGroupOrderKey, group);
}

void ScratchLoadOrder::AddService(const std::string& name, std::optional<DWORD> tag) const
{
   const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
   machine_.AddKey(key);
   if (tag) {
      machine_.Set(key, "Tag", RegistryValue::Dword(*tag));
   }
}
