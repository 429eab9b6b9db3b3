// Tests of the DLL as a file, loaded the way the installer loads it.

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/boxAnswerer.h"
#include "tests/support/installation.h"

namespace {

using testing::HasSubstr;

class Dll : public ActionTest {
protected:
   const std::wstring path = Wide(FixturePath("..\\qlactions.dll"));
   const UniqueModule dll{LoadLibraryW(path.c_str())};
};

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
