#include "tests/support/registryLinks.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include "lib/misc/handles.h"
#include "tests/support/scratch.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(RegCreateKeyExW);
DECLARE_IMPORT(RegDeleteKeyW);
DECLARE_IMPORT(RegOpenKeyExW);

namespace {

using NtDeleteKeyFunction = LONG NTAPI(HANDLE key);
using NtQueryKeyFunction = LONG NTAPI(HANDLE key, int infoClass, void* info, ULONG size,
                                      ULONG* needed);

constexpr int kKeyNameInformation = 3;
constexpr char kUnreadable[] = "unreadable"; // what SecurityText gives when it cannot read
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);

template <typename Function>
Function* LookUpNative(const char* name)
{
   return reinterpret_cast<Function*>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

UniqueKey OpenLink(const std::string& path, REGSAM access, HKEY root = HKEY_LOCAL_MACHINE)
{
   UniqueKey link;
   RegOpenKeyExW(root, Wide(path).c_str(), REG_OPTION_OPEN_LINK, access, OutPtr(link));
   return link;
}

void ApplySddl(HKEY key, const std::string& sddl)
{
   const LocalPtr<void> descriptor = DescriptorFromSddl(Wide(sddl).c_str());
   ASSERT_TRUE(descriptor) << sddl;
   SECURITY_INFORMATION parts = 0;
   PSID owner = nullptr;
   BOOL present = FALSE;
   BOOL defaulted = FALSE;
   ACL* dacl = nullptr;
   if (GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted) && owner) {
      parts |= OWNER_SECURITY_INFORMATION;
   }
   if (GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted) && present) {
      parts |= DACL_SECURITY_INFORMATION;
   }
   EXPECT_EQ(RegSetKeySecurity(key, parts, descriptor.get()), ERROR_SUCCESS) << sddl;
}

} // namespace

std::wstring RegistryKeyName(HANDLE key)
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

std::string SecurityText(HKEY key, SECURITY_INFORMATION parts)
{
   char descriptor[4096];
   DWORD size = sizeof descriptor;
   LocalPtr<char> text;
   if (RegGetKeySecurity(key, parts, descriptor, &size) == ERROR_SUCCESS) {
      ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts,
                                                           OutPtr(text), nullptr);
   }
   return text ? text.get() : kUnreadable;
}

std::string RunningAccountSid()
{
   UniqueHandle token;
   OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, OutPtr(token));
   alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
   DWORD size = 0;
   LocalPtr<char> text;
   EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, user, sizeof user, &size) &&
               ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, OutPtr(text)));
   return text ? text.get() : "";
}

void SetOwnSecurity(const std::string& path, const std::string& sddl)
{
   const UniqueKey key = OpenLink(path, WRITE_OWNER | WRITE_DAC);
   ASSERT_TRUE(key) << path;
   ApplySddl(key.get(), sddl);
}

RegistryLink::RegistryLink(std::string path, const std::string& target, const std::string& security)
   : RegistryLink(HKEY_LOCAL_MACHINE, std::move(path), L"\\Registry\\Machine\\" + Wide(target),
                  security)
{
}

RegistryLink::RegistryLink(HKEY root, std::string path, const std::wstring& nativeTarget,
                           const std::string& security)
   : root_(root), path_(std::move(path))
{
   UniqueKey link;
   EXPECT_EQ(RegCreateKeyExW(root_, Wide(path_).c_str(), 0, nullptr,
                             REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr,
                             OutPtr(link), nullptr),
             ERROR_SUCCESS);
   if (!nativeTarget.empty()) {
      EXPECT_EQ(RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                               reinterpret_cast<const BYTE*>(nativeTarget.data()),
                               nativeTarget.size() * sizeof(wchar_t)),
                ERROR_SUCCESS);
   }
   if (!security.empty()) {
      ApplySddl(link.get(), security);
   }
}

RegistryLink::~RegistryLink()
{
   if (const UniqueKey link = OpenLink(path_, DELETE, root_)) {
      LookUpNative<NtDeleteKeyFunction>("NtDeleteKey")(link.get());
   }
}

bool RegistryLink::Exists() const
{
   const UniqueKey link = OpenLink(path_, KEY_QUERY_VALUE, root_);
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
                  return RegistryKeyName(key).ends_with(name) ? kStatusAccessDenied : real(key);
               })
{
}

LockedKey::LockedKey(std::string path)
   : path_(std::move(path)),
     dacl_(SecurityText(OpenLink(path_, READ_CONTROL).get(), DACL_SECURITY_INFORMATION))
{
   EXPECT_NE(dacl_, kUnreadable) << path_;
   SetOwnSecurity(path_, "D:P");
}

LockedKey::~LockedKey()
{
   if (dacl_ != kUnreadable) {
      SetOwnSecurity(path_, dacl_);
   }
}

EmptyNameWatch::EmptyNameWatch()
   : open_(__imp_RegOpenKeyExW,
           [this, real = __imp_RegOpenKeyExW](HKEY parent, LPCWSTR name, auto... rest) {
              count_ += !name || !*name;
              return real(parent, name, rest...);
           }),
     create_(__imp_RegCreateKeyExW,
             [this, real = __imp_RegCreateKeyExW](HKEY parent, LPCWSTR name, auto... rest) {
                count_ += !name || !*name;
                return real(parent, name, rest...);
             }),
     deletion_(__imp_RegDeleteKeyW, [this, real = __imp_RegDeleteKeyW](HKEY parent, LPCWSTR name) {
        count_ += !name || !*name;
        return real(parent, name);
     })
{
}
