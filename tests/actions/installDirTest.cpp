#include <map>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/boxAnswerer.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(GetDiskFreeSpaceExW);
DECLARE_IMPORT(GetDriveTypeA);
DECLARE_IMPORT(GetDriveTypeW);
DECLARE_IMPORT(LoadStringW);
DECLARE_IMPORT(MsiGetProductInfoW);

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr uint64_t kTerabyte = 1'000'000'000'000;

// On a machine with these drives.
class DriveSelection : public ActionTest {
protected:
   struct Drive {
      UINT type = DRIVE_NO_ROOT_DIR;
      uint64_t available = 0;
   };

   UINT Select(const std::string& requiredSpace, const std::string& directory)
   {
      install.Set("REQUIRED_SPACE", requiredSpace);
      install.Set("INSTALLDIR", directory);
      return Run(QLAutoSelectInstallDrive);
   }

   Drive& DriveAt(const auto* root) { return drives[toupper(root[0])]; }

   std::map<int, Drive> drives = {{'A', {DRIVE_REMOVABLE, 9 * kTerabyte}},
                                  {'C', {DRIVE_FIXED, 1000}},
                                  {'D', {DRIVE_FIXED, 2000}},
                                  {'Z', {DRIVE_FIXED, kTerabyte}}};
   const Replace typeA{__imp_GetDriveTypeA, [this](auto root) { return DriveAt(root).type; }};
   const Replace typeW{__imp_GetDriveTypeW, [this](auto root) { return DriveAt(root).type; }};
   const Replace space{__imp_GetDiskFreeSpaceExW,
                       [this](auto root, ULARGE_INTEGER* available, auto, auto) {
                          available->QuadPart = DriveAt(root).available;
                          return TRUE;
                       }};
};

TEST_F(DriveSelection, TheDirectoryMovesToTheFirstFixedDriveWithMoreThanEnoughRoom)
{
   install.Cost();
   const struct {
      const char* required;
      char given;
      char chosen;
   } cases[] = {
      {"999", 'C', 'C'},      {"999", 'D', 'D'},  {"999", 'd', 'd'},           {"999", 'A', 'C'},
      {" +1,000x", 'C', 'D'}, {"1000", 'c', 'D'}, {"4,294,967,297", 'C', 'Z'},
   };
   for (const auto& [required, given, chosen] : cases) {
      const std::string rest = ":\\日本 %s\\";
      ASSERT_EQ(MsiU_SetTargetPath(install.Handle(), "INSTALLDIR", (given + rest).c_str()), 0u);
      EXPECT_EQ(Select(required, given + rest), 0u);
      EXPECT_EQ(install.Get("INSTALLDIR"), chosen + rest) << required << " from " << given;
   }
   EXPECT_THAT(install.Messages(), IsEmpty());
}

TEST_F(DriveSelection, ALowerCaseLetterIsTriedFirstAndAgainAtItsPlace)
{
   install.Cost();
   ASSERT_EQ(MsiU_SetTargetPath(install.Handle(), "INSTALLDIR", "c:\\dir\\"), 0u);
   EXPECT_EQ(Select("1000", "c:\\dir\\"), 0u);
   EXPECT_EQ(install.Get("INSTALLDIR"), "D:\\dir\\");
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("AutoSelect installation drive.", "Adding C to fixed drive list.",
                           "Adding D to fixed drive list.", "Adding Z to fixed drive list.",
                           "Drive c has 1000", "Drive C has 1000", "Drive D has 2000"));
}

TEST_F(DriveSelection, WithoutRoomAnywhereTheInstallationStops)
{
   for (const char* required : {"1000000000000", "-5", "18446744073709551617"}) {
      EXPECT_EQ(Select(required, "D:\\dir\\"), UINT{ERROR_DISK_FULL}) << required;
      EXPECT_EQ(install.Get("INSTALLDIR"), "D:\\dir\\");
      EXPECT_THAT(TakeOwnLines(),
                  ElementsAre("AutoSelect installation drive.", "Adding C to fixed drive list.",
                              "Adding Z to fixed drive list.", "Drive D has 2000",
                              "Drive C has 1000", "Drive Z has 1000000000000",
                              "Not enough disk space to proceed!"));
   }
   const PostedMessage posted = {UINT{INSTALLMESSAGE_ERROR} | MB_ICONEXCLAMATION, {"26002"}};
   EXPECT_THAT(install.Messages(), ElementsAre(posted, posted, posted));
}

TEST_F(DriveSelection, WithoutASizeOrADriveLetterTheDirectoryIsLeftAlone)
{
   install.Cost();
   const std::string noSize =
      "Failed to retrieve size of installation; autoselect drive is turned off.";
   const std::string disabled = "; autoselection of installation drive is disabled.";
   const std::string noLetter = "INSTALLDIR has no drive letter" + disabled;
   const std::string cases[][3] = {
      {"", "A:\\dir\\", noSize},
      {"x5", "A:\\dir\\", noSize},
      {"5", "", "INSTALLDIR property was empty" + disabled},
      {"5", "\\\\server\\share\\", noLetter},
      {"5", "Apps\\", noLetter},
      {"5", "1:\\", noLetter},
      {"5", "A", noLetter},
   };
   for (const auto& [required, directory, line] : cases) {
      EXPECT_EQ(Select(required, directory), 0u);
      EXPECT_EQ(install.Get("INSTALLDIR"), directory);
      EXPECT_THAT(TakeOwnLines(), ElementsAre("AutoSelect installation drive.", line));
   }
}

TEST_F(DriveSelection, ATargetPathThatCannotBeSetIsOnlyLogged)
{
   // Before costing there are no target paths.
   EXPECT_EQ(Select("5", "C:\\dir\\"), 0u);
   EXPECT_EQ(TakeOwnLines().back(), "MsiSetTargetPath failed 267");
}

class RepairCheck : public ActionTest {
protected:
   RepairCheck() { install.Set("ProductName", kName); }

   void RegisterSource(std::wstring_view folder)
   {
      product.AddKey();
      userData.Set("InstallProperties", "InstallSource",
                   RegistryValue::Units(REG_SZ, std::wstring(folder) + L'\0'));
   }

   void ExpectRefusal(const std::string& text, const std::vector<std::string>& lines)
   {
      install.Set("AbortInstall", "");
      EXPECT_EQ(Run(QLIsRepairSafe), UINT{ERROR_INSTALL_USEREXIT});
      EXPECT_EQ(install.Get("AbortInstall"), "1");
      EXPECT_THAT(user.Take(), ElementsAre(ShownBox{text, kName}));
      EXPECT_THAT(TakeOwnLines(), ElementsAreArray(lines));
   }

   static constexpr char kName[] = "製品 %s%n";
   const std::string packedCode = "87654321CBA90FED21436587A9CBED0F";
   const ScratchKey product{HKEY_LOCAL_MACHINE,
                            "SOFTWARE\\Classes\\Installer\\Products\\" + packedCode};
   const ScratchKey userData{
      HKEY_LOCAL_MACHINE,
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\S-1-5-18\\Products\\" +
         packedCode};
   const ScratchDir dir;
   BoxAnswerer user;
};

TEST_F(RepairCheck, ARepairNeedsItsSourceToExist)
{
   RegisterSource(Wide(dir.Path("日本\\")));
   ExpectRefusal("Rather than using the Repair option in Add/Remove Programs, run the original "
                 "製品 %s%n installer again to repair this application.",
                 {"Installer Source directory doesn't exist"});

   dir.AddFolder("日本");
   install.Set("AbortInstall", "");
   EXPECT_EQ(Run(QLIsRepairSafe), 0u);
   EXPECT_EQ(install.Get("AbortInstall"), "");
   EXPECT_THAT(user.Take(), IsEmpty());
   EXPECT_THAT(TakeOwnLines(), ElementsAre("OK to repair"));
}

TEST_F(RepairCheck, ASourceThatCannotBeDeterminedRefusesTheRepair)
{
   const std::string text = "Setup failed to get required information to repair this product.";
   ExpectRefusal(text, {"Failed to get the length for sourcelocation: 1605"});

   RegisterSource(L"C:\\\xD800");
   ExpectRefusal(text, {});

   RegisterSource(L"C:\\");
   {
      const Replace grown(__imp_MsiGetProductInfoW, [](auto, auto, wchar_t* buffer, auto) {
         return buffer ? ERROR_MORE_DATA : ERROR_SUCCESS;
      });
      ExpectRefusal(text, {"Failed getting sourcelocation return value 234"});
   }

   install.Set("ProductCode", "");
   ExpectRefusal(text, {});
}

class DirectoryValidation : public ActionTest {
protected:
   // Returns BadINSTALLDIR.
   std::string Validate(const std::string& directory)
   {
      install.Set("INSTALLDIR", directory);
      install.Set("BadINSTALLDIR", "");
      EXPECT_EQ(Run(QLValidateINSTALLDIR), 0u);
      return install.Get("BadINSTALLDIR");
   }

   const ScratchDir dir;
   BoxAnswerer user;
};

TEST_F(DirectoryValidation, ARejectionIsExplainedToTheUser)
{
   const std::string file = dir.AddFile("é %s");
   const std::string cases[][3] = {
      {"", "Failed to get the installation path",
       "Setup could not determine the drive letter for this installation path.  Please specify "
       "another installation path."},
      {"\\\\server\\share", "Can't install on a remote drive",
       "You may not install this product on a network drive."},
      {"C:\\a;b", "Install path contains a semi-colon",
       "The installation path may not contain a ';' character.  Please select an installation "
       "directory without this character."},
      {"C:\\" + std::string(297, 'x'), "Install dir path too long: 300",
       "The installation path must have less than 255 characters.  This path has 300 characters."},
      {file, "INSTALLDIR path not writable: " + file,
       "The installation directory is not writable. Please select another location or adjust its "
       "Access Control List."},
   };
   for (const auto& [directory, line, text] : cases) {
      EXPECT_EQ(Validate(directory), "1");
      EXPECT_THAT(TakeOwnLines(), ElementsAre("Validating installation directory", line));
      EXPECT_THAT(user.Take(),
                  ElementsAre(ShownBox{text, Installation::kProductName, MB_ICONEXCLAMATION}));
   }
}

TEST_F(DirectoryValidation, ThePackageChoosesTheDirectoryTheCaptionAndWhetherANetworkWillDo)
{
   EXPECT_EQ(Validate(dir.Path()), "0");
   EXPECT_THAT(user.Take(), IsEmpty());

   install.Set("CheckINSTALLDIR", "\\\\server\\share");
   install.Set("ErrCaption", "エラー");
   install.Set("AllowNetworkPath", "0");
   EXPECT_EQ(Validate(dir.Path()), "1");
   EXPECT_THAT(user.Take(), ElementsAre(testing::Field(&ShownBox::caption, "エラー")));

   install.Set("AllowNetworkPath", "2");
   EXPECT_EQ(Validate("C:\\a;b"), "0");
}

TEST_F(DirectoryValidation, ADirectoryThatCannotBeReadIsNoDirectory)
{
   // A checked directory that cannot be read does not hand the check on to INSTALLDIR.
   for (const wchar_t* property : {L"CheckINSTALLDIR", L"INSTALLDIR"}) {
      install.Set("CheckINSTALLDIR", "");
      install.Set("INSTALLDIR", dir.Path());
      ASSERT_EQ(MsiSetPropertyW(install.Handle(), property, L"C:\\a;b\xD800"), 0u);
      EXPECT_EQ(Run(QLValidateINSTALLDIR), 0u);
      EXPECT_EQ(install.Get("BadINSTALLDIR"), "1");
      EXPECT_THAT(TakeOwnLines(), ElementsAre("Validating installation directory",
                                              "Failed to get the installation path"));
      EXPECT_THAT(user.Take(), ElementsAre(testing::Field(&ShownBox::text,
                                                          testing::StartsWith("Setup could not"))));
   }
}

TEST_F(DirectoryValidation, ADirectoryStaysRejectedWhenItsMessageCannotBeLoaded)
{
   const Replace noStrings(__imp_LoadStringW, FAIL_WITH(ERROR_RESOURCE_NAME_NOT_FOUND));
   EXPECT_EQ(Validate("C:\\a;b"), "1");
   EXPECT_EQ(Validate("C:\\" + std::string(300, 'x')), "1");
   EXPECT_THAT(user.Take(), IsEmpty());
}

// A string table holds blocks of 16 strings, each behind its length.
std::wstring ReadString(HMODULE module, WORD language, UINT id)
{
   const HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
   if (!block) {
      return {};
   }
   const auto* entry = static_cast<const wchar_t*>(LockResource(LoadResource(module, block)));
   for (UINT before = id % 16; before > 0; before--) {
      entry += 1 + *entry;
   }
   return {entry + 1, *entry};
}

std::wstring Placeholders(const std::wstring& text)
{
   std::wstring found;
   for (size_t at = text.find('%'); at != text.npos; at = text.find('%', at + 1)) {
      found += text.substr(at, 2);
   }
   return found;
}

TEST(Strings, TheDllHasEveryTextInSevenLanguagesWithTheSamePlaceholders)
{
   const UniqueModule dll(LoadLibraryW(Wide(FixturePath("..\\qlactions.dll")).c_str()));
   ASSERT_TRUE(dll);
   const std::pair<WORD, std::wstring_view> networkDriveTexts[] = {
      {1033, L"You may not install this product on a network drive."},
      {7, L"Dieses Produkt kann nicht auf einem Netzlaufwerk installiert werden."},
      {10, L"No puede instalar el producto en una unidad de red."},
      {12, L"Vous ne pouvez pas installer ce produit sur un disque réseau."},
      {16, L"Non è possibile installare questo prodotto su un'unità di rete."},
      {17, L"この製品はネットワーク ドライブにはインストールできません。"},
      {2052, L"您不能在网络驱动器上安装该产品。"},
   };
   std::set<std::wstring> texts;
   for (const auto& [language, networkDriveText] : networkDriveTexts) {
      EXPECT_EQ(ReadString(dll.get(), language, 15), networkDriveText);
      for (UINT id = 13; id <= 19; id++) {
         const std::wstring text = ReadString(dll.get(), language, id);
         EXPECT_TRUE(!text.empty() && texts.insert(text).second) << language << " " << id;
         EXPECT_EQ(Placeholders(text), id == 16 ? L"%d" : id == 18 ? L"%s" : L"") << Narrow(text);
      }
   }
}

} // namespace
