// Tests of the DLL as a file, loaded the way the installer loads it.

#include <winternl.h>

#include <map>
#include <span>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/boxAnswerer.h"
#include "tests/support/installation.h"

namespace {

using testing::HasSubstr;

// Built as it ships, with a runtime of its own.
const std::wstring kDllPath = Wide(FixturePath("..\\shipped\\qlactions.dll"));

class Dll : public ActionTest {
protected:
   const std::wstring path = kDllPath;
   const UniqueModule dll{LoadLibraryW(path.c_str())};
};

// The number of handles of each type that the process holds.
std::map<std::wstring, int> OpenHandles()
{
   const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
   const auto listHandles =
      LookUpFunction<decltype(NtQuerySystemInformation)>(ntdll, "NtQuerySystemInformation");
   const auto describe = LookUpFunction<decltype(NtQueryObject)>(ntdll, "NtQueryObject");
   constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
   std::vector<ULONG_PTR> buffer(1024);
   NTSTATUS status = 0;
   while ((status = listHandles(SystemHandleInformation, buffer.data(),
                                buffer.size() * sizeof buffer[0], nullptr)) ==
          kInfoLengthMismatch) {
      buffer.resize(buffer.size() * 2);
   }
   EXPECT_EQ(status, 0);

   std::map<std::wstring, int> counts;
   const auto* list = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
   for (const SYSTEM_HANDLE_ENTRY& entry : std::span(list->Handle, status == 0 ? list->Count : 0)) {
      if (entry.OwnerPid != GetCurrentProcessId()) {
         continue;
      }
      ULONG_PTR type[64] = {};
      const auto* name = reinterpret_cast<const UNICODE_STRING*>(type);
      const bool known = describe(ULongToHandle(entry.HandleValue), ObjectTypeInformation, type,
                                  sizeof type, nullptr) == 0;
      counts[known ? std::wstring(name->Buffer, name->Length / sizeof(wchar_t)) : L"?"]++;
   }
   return counts;
}

TEST(DllUnload, LeavesTheProcessWithTheHandlesThatItHad)
{
   // The first load also brings in the DLLs that it needs, and they keep what they open.
   FreeLibrary(LoadLibraryW(kDllPath.c_str()));
   const auto before = OpenHandles();
   ASSERT_THAT(before, testing::Contains(testing::Key(L"File")));
   for (int i = 0; i < 3; i++) {
      const HMODULE dll = LoadLibraryW(kDllPath.c_str());
      ASSERT_TRUE(dll);
      ASSERT_TRUE(FreeLibrary(dll));
      ASSERT_EQ(GetModuleHandleW(kDllPath.c_str()), nullptr);
   }
   EXPECT_EQ(OpenHandles(), before);
}

TEST_F(Dll, AnActionTakesItsTextsFromTheDllAndNotFromTheHostProgram)
{
   const Action validate = LookUpFunction<UINT(MSIHANDLE)>(dll.get(), "QLValidateINSTALLDIR");
   ASSERT_TRUE(validate);
   BoxAnswerer user;
   install.Set("INSTALLDIR", "\\\\server\\share");
   EXPECT_EQ(Run(validate), 0u);
   EXPECT_THAT(user.Take(),
               testing::ElementsAre(testing::Field(
                  &ShownBox::text, "You may not install this product on a network drive.")));
}

TEST_F(Dll, ItDescribesItselfAndAsksOnlyForTheRightsOfItsCaller)
{
   std::string information(GetFileVersionInfoSizeW(path.c_str(), nullptr), '\0');
   ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, information.size(), information.data()));
   void* description = nullptr;
   UINT length = 0;
   ASSERT_TRUE(VerQueryValueW(information.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                              &description, &length));
   EXPECT_STREQ(static_cast<wchar_t*>(description), L"Installer Utility DLL");

   const HRSRC resource =
      FindResourceW(dll.get(), ISOLATIONAWARE_MANIFEST_RESOURCE_ID, RT_MANIFEST);
   ASSERT_TRUE(resource);
   const std::string manifest(static_cast<char*>(LockResource(LoadResource(dll.get(), resource))),
                              SizeofResource(dll.get(), resource));
   EXPECT_THAT(manifest, HasSubstr("<description>Installer Utility DLL</description>"));
   EXPECT_THAT(manifest, HasSubstr("level=\"asInvoker\""));
}

} // namespace
