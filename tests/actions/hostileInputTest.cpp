// Every action must answer anything with one of its own result codes, and tidy up after itself.
// Each also opens and closes its own part of the log.

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/freshProcess.h"
#include "tests/support/installation.h"
#include "tests/support/scratchService.h"
#include "tests/support/serviceWatch.h"
#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(MessageBoxW);

namespace {

using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;

struct Export {
   const char* name;
   Action action;
   UINT otherResult; // than success
};

void PrintTo(const Export& entry, std::ostream* out)
{
   *out << entry.name;
}

#define EXPORT(action, otherResult) \
   Export                           \
   {                                \
#action, action, otherResult  \
   }

constexpr UINT kNone = ERROR_SUCCESS;
constexpr Export kExports[] = {
   EXPORT(QLAppSearch, kNone),
   EXPORT(QLAppTerminate, kNone),
   EXPORT(QLAutoSelectInstallDrive, ERROR_DISK_FULL),
   EXPORT(QLCleanupTrayIcons, kNone),
   EXPORT(QLDecoupleChildInstaller, ERROR_INSTALL_FAILURE),
   EXPORT(QLDeleteFilesAndFolders, ERROR_INSTALL_FAILURE),
   EXPORT(QLDetectRunningVM, kNone),
   EXPORT(QLDetectWin2003R2, kNone),
   EXPORT(QLDisplayWarnings, kNone),
   EXPORT(QLInstallInfKernelDriver, kNone),
   EXPORT(QLInstallKernelDriver, ERROR_INSTALL_FAILURE),
   EXPORT(QLIsRepairSafe, ERROR_INSTALL_USEREXIT),
   EXPORT(QLMessageBox, kNone),
   EXPORT(QLReadInProperties, kNone),
   EXPORT(QLRegSvr, kNone),
   EXPORT(QLRemoveRegistryValues64, kNone),
   EXPORT(QLResetRegSecurity, ERROR_INSTALL_FAILURE),
   EXPORT(QLServiceFailureConfig, ERROR_INSTALL_FAILURE),
   EXPORT(QLSetQLSysVer, kNone),
   EXPORT(QLSetRealVersionNT, kNone),
   EXPORT(QLStopRunningServices, kNone),
   EXPORT(QLUninstallInfKernelDriver, kNone),
   EXPORT(QLUninstallKernelDriver, ERROR_INSTALL_FAILURE),
   EXPORT(QLUnregSvr, kNone),
   EXPORT(QLValidateINSTALLDIR, ERROR_INSTALL_FAILURE),
   EXPORT(QLWriteRegistryValues64, ERROR_INSTALL_FAILURE),
};

// As a format, this would write through and read from whatever lies on the stack.
constexpr char kFormatText[] = "%n%s%n%S%n%s%n%S%n%s%n%S%n%s%n%S%";
constexpr char kOrdinaryName[] = "QlHostile";

const std::pair<const char*, std::wstring> kTexts[] = {
   {"empty", L""},
   {"overlong", std::wstring(70'000, L'x')},
   {"ill-formed", L"a\xD800z\xDC00"},
   {"format", Wide(kFormatText)},
};

// Puts the text in place of every "@".
std::wstring Fill(std::wstring_view pattern, const std::wstring& text)
{
   std::wstring filled;
   for (const wchar_t unit : pattern) {
      filled += unit == L'@' ? text : std::wstring(1, unit);
   }
   return filled;
}

// Shapes of CustomActionData that carry the text past each parser's first checks.
constexpr const wchar_t* kDataPatterns[] = {
   L"@",
   L"@;@;@;@;@;@;@;@;@;@;@;@",
   L"@;0;1;@",
   L"QlHostile;@;@;@;3;1;0;@;@;1;@;@",
   L"QlHostile;restart;reboot;runCommand;@;@;@;@",
   L"file;@;folder;@",
};

constexpr const wchar_t* kProperties[] = {
   L"AllowNetworkPath", L"CheckINSTALLDIR",  L"ErrCaption",          L"INSTALLDIR",  L"MSGBOX_DATA",
   L"OriginalDatabase", L"PRODUCT_REG_NAME", L"ProductCode",         L"ProductName", L"QLX",
   L"QL_AppTerminate",  L"REQUIRED_SPACE",   L"StopRunningServices", L"UILevel",     L"Version9X",
   L"VersionNT",        L"VersionNT64",
};

// Values that open the way to the other properties, and carry the text further themselves.
constexpr std::pair<const wchar_t*, const wchar_t*> kOpeners[] = {
   {L"CheckINSTALLDIR", L""}, {L"INSTALLDIR", L"C:\\@"}, {L"MSGBOX_DATA", L"1;0;@"},
   {L"QL_AppTerminate", L""}, {L"REQUIRED_SPACE", L"1"}, {L"StopRunningServices", L"2;@;@"},
   {L"UILevel", L"5"},
};

class HostileInput : public testing::TestWithParam<Export> {
protected:
   void Run(MSIHANDLE handle)
   {
      EXPECT_THAT(GetParam().action(handle), AnyOf(UINT{ERROR_SUCCESS}, GetParam().otherResult));
      EXPECT_FALSE(log.IsOpen());
      EXPECT_THAT(log.Take(), testing::Each(Not(HasSubstr("The action was abandoned"))));
   }

   void RunWithProperties(const std::wstring& text)
   {
      const Installation install;
      const auto set = [&](const wchar_t* name, const wchar_t* pattern) {
         EXPECT_EQ(MsiSetPropertyW(install.Handle(), name, Fill(pattern, text).c_str()), 0u);
      };
      for (const wchar_t* name : kProperties) {
         set(name, L"@");
      }
      Run(install.Handle());
      for (const auto& [name, pattern] : kOpeners) {
         set(name, pattern);
      }
      for (const wchar_t* pattern : kDataPatterns) {
         set(L"CustomActionData", pattern);
         Run(install.Handle());
      }
   }

   // A bad row ends a walk, so each column has its turn at being the only bad one.
   void RunWithRows(const std::wstring& text, int turn)
   {
      const auto at = [&](int badTurn, Field otherwise) {
         return turn == badTurn ? text : otherwise;
      };
      Installation install;
      install.AddComponent("Coming", INSTALLSTATE_LOCAL);
      install.AddComponent("Going", INSTALLSTATE_ABSENT);
      install.Cost();
      install.Set("UILevel", "5");
      install.Set("MSGBOX_DATA", "1");
      install.AddRow("Error", {1, text});
      MsiSetPropertyW(install.Handle(), L"TEXT", text.c_str());

      install.AddTable("QLAppSearch");
      install.AddRow("QLAppSearch", {at(0, "FOUND"), at(1, "notepad"), 1});
      install.AddRow("QLAppSearch", {"PATH", text, 2});
      install.AddRow("QLAppSearch", {"STATE", text, 3});
      install.AddTable("QLDisplayWarnings");
      install.AddRow("QLDisplayWarnings", {at(0, "TEXT"), 1});
      install.AddTable("QLRegistry64");
      int row = 0;
      for (const char* component : {"Coming", "Going"}) {
         const std::wstring path = Wide(key.Path()) + L"\\" + (turn == 0 ? text : L"Key");
         install.AddRow("QLRegistry64",
                        {++row, 1, path, at(1, "Name"), at(2, "[TEXT]"), at(3, component)});
      }
      Run(install.Handle());
   }

   CapturedLog log;
   const ScratchKey key;
   const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
   const ScratchService formatService{kFormatText, ScratchService::kAbsent};
   const ScratchService ordinaryService{kOrdinaryName};
   const ServiceWatch services;
   const Replace user{__imp_MessageBoxW, [](auto...) { return IDOK; }};
   const PretendWindows windows{{6, 0}}; // QLStopRunningServices does nothing on newer ones.
};

TEST_P(HostileInput, GivesOneOfItsResultsAndLeavesNothingOpen)
{
   for (const MSIHANDLE invalid : {0u, 0xBADu}) {
      Run(invalid);
      EXPECT_EQ(MsiCloseAllHandles(), 0u);
   }
   for (const auto& [kind, text] : kTexts) {
      SCOPED_TRACE(kind);
      RunWithProperties(text);
      for (int turn = 0; turn < 4; turn++) {
         RunWithRows(text, turn);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Every, HostileInput, testing::ValuesIn(kExports));

TEST(EveryAction, OpensAndClosesASessionOfNoNameInTheLog)
{
   IN_FRESH_PROCESS({
      const LogLevelSetting level(kLogSessionBegin | kLogSessionEnd);
      const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
      const Replace user{__imp_MessageBoxW, [](auto...) { return IDOK; }};
      CapturedLog log;
      for (const Export& entry : kExports) {
         entry.action(0);
         const std::vector<std::string> lines = log.Take();
         ASSERT_GE(lines.size(), 2u) << entry.name;
         EXPECT_EQ(lines.front(),
                   "XX: Inst_SetupLogging: Begin Logging '<unspecified>' (LogLevel 0x00000300)")
            << entry.name;
         EXPECT_EQ(lines.back(), "XX: Inst_EndLogging: End Logging") << entry.name;
      }
   });
}

} // namespace
