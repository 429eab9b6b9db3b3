#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/installation.h"

namespace {

using namespace std::string_view_literals;
using testing::ElementsAre;
using testing::StartsWith;

class PropertiesFile : public ActionTest {
protected:
   // Returns the assignments that were logged.
   std::vector<std::string> ReadBeside(const std::string& package)
   {
      install.Set("OriginalDatabase", package);
      EXPECT_EQ(Run(QLReadInProperties), 0u);
      constexpr std::string_view kSetting = "I1: MsiUtil_SetProperty: Setting property ";
      std::vector<std::string> assignments;
      for (const std::string& line : log.Take()) {
         if (line.starts_with(kSetting)) {
            assignments.push_back(line.substr(kSetting.size()));
         }
      }
      return assignments;
   }

   const ScratchDir dir;
};

TEST_F(PropertiesFile, EveryLineButCommentsAndNamelessOnesSetsAProperty)
{
   dir.AddFile("setup.txt", "NAME=1\r\n"
                            "  ; COMMENT=1\r\n"
                            "\r\n"
                            "\t OTHER =  two words; %s \r\r\n"
                            " = nameless\n"
                            "X=a=b\n"
                            "CLEARED\n"
                            "NAME=日本");
   install.Set("CLEARED", "before");
   EXPECT_THAT(
      ReadBeside(dir.Path("setup.msi")),
      ElementsAre("NAME = 1", "OTHER = two words; %s", "X = a", "CLEARED = ", "NAME = 日本"));
   EXPECT_EQ(install.Get("NAME"), "日本");
   EXPECT_EQ(install.Get("CLEARED"), "");
}

TEST_F(PropertiesFile, ALineThatIsNotTextCostsOnlyItself)
{
   dir.AddFile("setup.txt", "BAD=\xFF\n\xC3=1\n\0\nGOOD=1\n"sv);
   install.Set("BAD", "before");
   ReadBeside(dir.Path("setup.msi"));
   EXPECT_EQ(install.Get("BAD"), "before");
   EXPECT_EQ(install.Get("GOOD"), "1");
}

TEST_F(PropertiesFile, AByteOrderMarkAtTheStartIsNoPartOfTheFirstName)
{
   dir.AddFile("setup.txt", "\xEF\xBB\xBF"
                            "FIRST=1\n");
   dir.AddFile("mark.txt", "\xEF\xBB\xBF");
   EXPECT_THAT(ReadBeside(dir.Path("setup.msi")), ElementsAre("FIRST = 1"));
   EXPECT_THAT(ReadBeside(dir.Path("mark.msi")), ElementsAre());
}

TEST_F(PropertiesFile, EveryLowerCaseExtensionInThePackagesPathIsReplaced)
{
   dir.AddFile("é.txt\\a.txt", "A=replaced");
   dir.AddFile("é.txt\\a.MSI", "A=kept");
   dir.AddFile("empty.txt");
   EXPECT_THAT(ReadBeside(dir.Path("é.msi\\a.msi")), ElementsAre("A = replaced"));
   EXPECT_THAT(ReadBeside(dir.Path("é.msi\\a.MSI")), ElementsAre("A = kept"));
   EXPECT_THAT(ReadBeside(dir.Path("empty.msi")), ElementsAre());
}

TEST_F(PropertiesFile, AMissingFileOrPackagePathIsNoError)
{
   install.Set("OriginalDatabase", dir.Path("setup.msi"));
   EXPECT_EQ(Run(QLReadInProperties), 0u);
   EXPECT_THAT(log.Take().back(), StartsWith("I2: Util_FileExists: Did not find"));

   install.Set("OriginalDatabase", "");
   EXPECT_EQ(Run(QLReadInProperties), 0u);
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("Reading in properties", "OriginalDatabase property was empty."));
}

using Decoupling = ActionTest;

TEST_F(Decoupling, TheRunningProductIsDetachedAndOnlyAFailureStopsTheInstallation)
{
   const ScratchKey product(HKEY_CLASSES_ROOT,
                            "Installer\\Products\\87654321CBA90FED21436587A9CBED0F");
   EXPECT_EQ(Run(QLDecoupleChildInstaller), 0u);
   EXPECT_FALSE(product.HasKey());

   product.Set("", "Clients", RegistryValue::Units(REG_MULTI_SZ, L"PARENT\0\0"sv));
   EXPECT_EQ(Run(QLDecoupleChildInstaller), 0u);
   EXPECT_EQ(product.Get("", "Clients"), RegistryValue::Units(REG_MULTI_SZ, L":\0"sv));

   log.Take();
   install.Set("ProductCode", "");
   EXPECT_EQ(Run(QLDecoupleChildInstaller), UINT{ERROR_INSTALL_FAILURE});
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("Unparenting Nested Install", "Error unnesting this installer."));
}

} // namespace
