#include "tests/support/registryLinks.h"

#include <gtest/gtest.h>

#include "lib/misc/handles.h"
#include "tests/support/scratch.h"

namespace {

using NtDeleteKeyFunction = LONG NTAPI(HANDLE key);
using NtQueryKeyFunction = LONG NTAPI(HANDLE key, int infoClass, void* info, ULONG size,
                                      ULONG* needed);

constexpr int kKeyNameInformation = 3;
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);

template <typename Function>
Function* LookUpNative(const char* name)
{
   return reinterpret_cast<Function*>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

UniqueKey OpenLink(const std::string& path, REGSAM access)
{
   UniqueKey link;
   RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), REG_OPTION_OPEN_LINK, access,
                 OutPtr(link));
   return link;
}

// The full name of the key, as in "\REGISTRY\MACHINE\SOFTWARE".
std::wstring KeyName(HANDLE key)
{
   static NtQueryKeyFunction* const query = LookUpNative<NtQueryKeyFunction>("NtQueryKey");
   struct {
      ULONG length;
      wchar_t name[1024];
   } info = {};
   ULONG needed = 0;
   if (query(key, kKeyNameInformation, &info, sizeof info, &needed) != 0) {
      ADD_FAILURE() << "NtQueryKey failed";
      return {};
   }
   return std::wstring(info.name, info.length / sizeof(wchar_t));
}

} // namespace

RegistryLink::RegistryLink(std::string path, const std::string& target) : path_(std::move(path))
{
   UniqueKey link;
   EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(path_).c_str(), 0, nullptr,
                             REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr,
                             OutPtr(link), nullptr),
             ERROR_SUCCESS);
   const std::wstring native = L"\\Registry\\Machine\\" + Wide(target);
   EXPECT_EQ(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                            reinterpret_cast<const BYTE*>(native.data()),
                            native.size() * sizeof(wchar_t)),
             ERROR_SUCCESS);
}

RegistryLink::~RegistryLink()
{
   if (const UniqueKey link = OpenLink(path_, DELETE)) {
      LookUpNative<NtDeleteKeyFunction>("NtDeleteKey")(link.get());
   }
}

bool RegistryLink::Exists() const
{
   const UniqueKey link = OpenLink(path_, KEY_QUERY_VALUE);
   DWORD type = REG_NONE;
   return link &&
          RegQueryValueExW(link.get(), L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr) ==
             ERROR_SUCCESS &&
          type == REG_LINK;
}

UndeletableKey::UndeletableKey(std::wstring name)
   : deletion_("NtDeleteKey", As<NtDeleteKeyFunction>,
               [name = L"\\" + std::move(name),
                real = LookUpNative<NtDeleteKeyFunction>("NtDeleteKey")](HANDLE key) {
                  return KeyName(key).ends_with(name) ? kStatusAccessDenied : real(key);
               })
{
}
