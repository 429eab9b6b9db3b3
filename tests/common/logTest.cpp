#include "common/log.h"

#include <aclapi.h>

#include <cerrno>

#include <gmock/gmock.h>

#include "lib/misc/diagnostics.h"
#include "tests/support/capturedLog.h"
#include "tests/support/fakeHost.h"
#include "tests/support/freshProcess.h"
#include "tests/support/replace.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(FileTimeToLocalFileTime);
DECLARE_IMPORT(GetFileInformationByHandle);
DECLARE_IMPORT(GetSecurityInfo);
DECLARE_IMPORT(GetSystemTimeAsFileTime);

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

void LogAtEveryLevel()
{
   Inst_Log(3, "%x", 3);
   for (uint32_t level = 1; level <= 0x800; level *= 2) {
      Inst_Log(level, "%x", level);
   }
}

TEST(Log, ALineHasLocalTimeZoneTagAndLevel)
{
   const Replace clock(__imp_GetSystemTimeAsFileTime, [](FILETIME* now) {
      const SYSTEMTIME time = {2025, 3, 0, 4, 5, 6, 7, 89};
      SystemTimeToFileTime(&time, now);
   });
   const std::pair<int64_t, std::string> cases[] = {
      {0, "2025-03-04T05:06:07.089Z"},
      {60, "2025-03-04T06:06:07.089+01:00"},
      {-210, "2025-03-04T01:36:07.089-03:30"},
   };
   SessionLog log;
   for (const auto& [minutes, stamp] : cases) {
      const Replace zone(__imp_FileTimeToLocalFileTime, [&](const FILETIME* utc, FILETIME* local) {
         *local = std::bit_cast<FILETIME>(std::bit_cast<int64_t>(*utc) + minutes * 600'000'000);
         return TRUE;
      });
      Inst_LogAlways("%s %S\nsecond\r\n", "é", L"€");
      EXPECT_THAT(log.TakeWhole(), ElementsAre(stamp + "| test| I0: é €", "second"));
   }
}

TEST(Log, TheMaskIsReadFromTheRegistryOnce)
{
   IN_FRESH_PROCESS({
      CapturedLog log;
      {
         const LogLevelSetting level(0xB90);
         const InstLogSession session("name", "tag");
         LogAtEveryLevel();
      }
      EXPECT_THAT(log.Take(),
                  ElementsAre("XX: Inst_SetupLogging: Begin Logging 'name' (LogLevel 0x00000b90)",
                              "G2: 10", "P1: 80", "XX: 100", "XX: 200", "I0: 400", "XX: 800",
                              "XX: Inst_EndLogging: End Logging"));
      const InstLogSession later(nullptr, "tag");
      EXPECT_THAT(log.Take(), ElementsAre(EndsWith("'<unspecified>' (LogLevel 0x00000b90)")));
   });
   IN_FRESH_PROCESS({
      const LogLevelSetting notADword(RegistryValue{REG_BINARY, std::string(4, '\0')});
      SessionLog log;
      LogAtEveryLevel();
      EXPECT_THAT(log.Take(),
                  ElementsAre("XX: 3", "E1: 1", "I1: 2", "E2: 4", "W1: 8", "I2: 20", "I0: 400"));
   });
   IN_FRESH_PROCESS({
      const LogLevelSetting off(0);
      const SessionLog log;
      LogAtEveryLevel();
      EXPECT_FALSE(Exists(log.Path()));
   });
}

TEST(Log, OnlyTheOutermostSessionSetsTheTagAndClosesTheFile)
{
   CapturedLog log;
   Inst_EndLogging();
   Inst_LogAlways("outside");
   {
      const InstLogSession outer(nullptr, "outer");
      EXPECT_FALSE(log.IsOpen());
      {
         const InstLogSession inner(nullptr, "inner");
         Warning("from the %s", "library");
      }
      EXPECT_TRUE(log.IsOpen());
   }
   EXPECT_FALSE(log.IsOpen());
   Inst_LogAlways("after");
   EXPECT_THAT(log.TakeWhole(), ElementsAre(EndsWith("| inst-build-31570429| I0: outside"),
                                            EndsWith("| outer| E1: from the library"),
                                            EndsWith("| inst-build-31570429| I0: after")));
}

TEST(Log, ErrorCodesGetTheirTextsAndTheCallersErrorsStay)
{
   SessionLog log;
   errno = EDOM;
   SetLastError(ERROR_BUSY);
   Inst_LogErrno(kLogError, ENOENT, "a\n");
   Inst_LogErrno(kLogError, 0, "b");
   Inst_LogPosixCode(kLogError, -1, "c");
   Inst_LogLastError(kLogError, ERROR_ACCESS_DENIED, "d");
   Inst_LogLastError(kLogError, 0, "e");
   Inst_LogWinCode(kLogError, 0, "f");
   Inst_LogWinCode(kLogError, 0xE0001234, "g");
   Inst_LogWinCode(kLogProgress, 5, "filtered");
   EXPECT_EQ(GetLastError(), DWORD{ERROR_BUSY});
   EXPECT_EQ(errno, EDOM);

   EXPECT_THAT(log.Take(),
               ElementsAre("E1: a| posix code 2 (No such file or directory)",
                           "E1: b| posix code 0 (code was erased)",
                           "E1: c| posix code -1 (Unknown error)",
                           "E1: d| winerror code 5 (Access denied.)",
                           "E1: e| winerror code 0 (code was erased)",
                           "E1: f| winerror code 0 (Success.)", "E1: g| winerror code 3758101044"));
   EXPECT_EQ(Inst_GetErrorMessage(0xE0001234), L"Unknown error code: 0xe0001234");
}

TEST(Log, ALongLineIsCutAtAWholeCharacterAndAnnounced)
{
   constexpr char kNotice[] = "The following message is truncated:";
   SessionLog log;
   Inst_LogAlways("");
   const size_t room = 2045 - log.TakeWhole().at(0).size();

   const std::string fits(room, 'x');
   Inst_LogAlways("%s", fits.c_str());
   EXPECT_THAT(log.TakeWhole(), ElementsAre(SizeIs(2045)));
   Inst_LogAlways("%sx", fits.c_str());
   Inst_LogWinCode(kLogError, 5, "%s", fits.c_str());
   Inst_LogAlways("%s€", fits.c_str() + 2);
   EXPECT_THAT(log.TakeWhole(),
               ElementsAre(kNotice, SizeIs(2045), kNotice, SizeIs(2045), kNotice, SizeIs(2043)));
}

TEST(Log, ATagThatFillsTheLineReplacesIt)
{
   CapturedLog log;
   const InstLogSession session(nullptr, std::string(2040, 't').c_str());
   Inst_LogAlways("lost");
   EXPECT_THAT(log.TakeWhole(), ElementsAre("Serious format error in logging code"));
}

TEST(Log, TheHostGetsTheTruncationNoticeButNotWordOfItsOwnRefusal)
{
   SessionLog log;
   FakeHost host;
   host.ReplyWith([](const std::string&) { return "0 "; });
   Inst_SetHostLogging(true);
   Inst_LogAlways("%3000s", "");
   Inst_SetHostLogging(false);

   const std::vector<std::string> lines = log.TakeWhole();
   ASSERT_THAT(lines, ElementsAre("The following message is truncated:", SizeIs(2045),
                                  "Failed to send above log message to host"));
   const std::string command = "guest.log.text ==INSTLOG ";
   EXPECT_THAT(host.Requests(), ElementsAre(command + lines[0], command + lines[1]));
}

TEST(Log, ASessionNamesItsOwnFilesAndANameThatDoesNotFitIsNotCut)
{
   const CapturedLog log;
   const ScratchDir elsewhere;
   const std::string fallback = elsewhere.Path("fallback.log");
   const auto logTo = [&](const std::string& name, const char* line) {
      Inst_SetupLogging(nullptr, "tag", name.c_str(), fallback.c_str());
      Inst_LogAlways(line);
      Inst_EndLogging();
   };
   logTo("qlinst.log.own", "first");
   EXPECT_THAT(ReadBytes(log.Path() + ".own"), EndsWith("I0: first\r\n"));
   logTo(std::string(2048, 'x'), "lost");
   EXPECT_FALSE(Exists(fallback));
   logTo("no such folder\\own.log", "second");
   EXPECT_THAT(ReadBytes(fallback), EndsWith("I0: second\r\n"));
   EXPECT_FALSE(Exists(log.Path()));

   // A path of MAX_PATH units or more is refused before Windows sees it, which would take it here.
   const std::string folder = log.Path().substr(0, log.Path().rfind('\\') + 1);
   const std::string longName(MAX_PATH + 10 - folder.size(), 'y');
   logTo(longName, "third");
   EXPECT_THAT(ReadBytes(fallback),
               HasSubstr("| E1: InstCreateLogFile: Unable to log to intended file " + folder +
                         longName + "| posix code 38 ("));
   EXPECT_THAT(ReadBytes(fallback), EndsWith("I0: third\r\n"));
}

// A log whose fallback file goes to a current folder of its own.
class LogWithFallback : public CapturedLog {
public:
   LogWithFallback() { SetCurrentDirectoryW(Wide(current_.Path()).c_str()); }
   ~LogWithFallback() { SetCurrentDirectoryW(L"C:\\"); }

   std::string FallbackPath() const { return current_.Path("qlparvix.log"); }

   void LogALine() const
   {
      const InstLogSession session(nullptr, "tag");
      Inst_LogAlways("the line");
   }

   void ExpectTheLineInTheFallbackOnly() const
   {
      EXPECT_THAT(ReadBytes(Path()), IsEmpty());
      const std::string text = ReadBytes(FallbackPath());
      EXPECT_THAT(text, HasSubstr("| E1: InstCreateLogFile: Unable to log to intended file " +
                                  Path() + "| posix code 13 (Permission denied)\r\n"));
      EXPECT_THAT(text, EndsWith("| tag| I0: the line\r\n"));
   }

private:
   ScratchDir current_;
};

TEST(Log, AFileThatCannotBeOpenedIsReportedInTheFallback)
{
   const LogWithFallback log;
   CreateDirectoryW(Wide(log.Path()).c_str(), nullptr);
   log.LogALine();
   log.ExpectTheLineInTheFallbackOnly();
}

bool IsIntendedFile(HANDLE file)
{
   wchar_t path[MAX_PATH];
   const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH, 0);
   return std::wstring_view(path, std::min<DWORD>(length, MAX_PATH)).ends_with(L"\\qlinst.log");
}

// Gives the intended file an owner; Wine reports every file as the user's.
Replace OwnedBy(const wchar_t* sddl)
{
   return Replace(__imp_GetSecurityInfo,
                  [sddl, real = __imp_GetSecurityInfo](
                     HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts, PSID* owner,
                     PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
                     if (!IsIntendedFile(object)) {
                        return real(object, type, parts, owner, group, dacl, sacl, descriptor);
                     }
                     *descriptor = DescriptorFromSddl(sddl).release();
                     return DWORD{ERROR_SUCCESS};
                  });
}

// A user can create files in the temporary folder of SYSTEM, as whom deferred actions run.
TEST(Log, AFileThatAnotherUserCouldHavePlantedIsNotUsed)
{
   const ScratchDir elsewhere;
   const std::string planted = elsewhere.AddFile("planted");
   const auto link = [&](const std::string& path) {
      ASSERT_TRUE(CreateHardLinkW(Wide(path).c_str(), Wide(planted).c_str(), nullptr));
   };
   {
      const LogWithFallback log;
      link(log.Path());
      log.LogALine();
      log.ExpectTheLineInTheFallbackOnly();
   }
   {
      // Wine makes no symbolic links, so the file passes for one.
      const LogWithFallback log;
      const Replace reparsePoint(
         __imp_GetFileInformationByHandle,
         [real = __imp_GetFileInformationByHandle](HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
            const BOOL read = real(file, info);
            if (IsIntendedFile(file)) {
               info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            }
            return read;
         });
      log.LogALine();
      log.ExpectTheLineInTheFallbackOnly();
   }
   for (const wchar_t* sddl : {L"O:BU", L"O:S-1-5-21-1-2-3-1001", L"G:SY"}) {
      SCOPED_TRACE(Narrow(sddl));
      const LogWithFallback log;
      const Replace owner = OwnedBy(sddl);
      log.LogALine();
      log.ExpectTheLineInTheFallbackOnly();
   }
   {
      // The fallback file is held to the same rule.
      const LogWithFallback log;
      link(log.Path());
      link(log.FallbackPath());
      log.LogALine();
   }
   EXPECT_THAT(ReadBytes(planted), IsEmpty());
}

TEST(Log, AFileOfTheSystemOrTheAdministratorsIsUsed)
{
   for (const wchar_t* sddl : {L"O:SY", L"O:BA"}) {
      SCOPED_TRACE(Narrow(sddl));
      const LogWithFallback log;
      const Replace owner = OwnedBy(sddl);
      log.LogALine();
      EXPECT_THAT(ReadBytes(log.Path()), EndsWith("| tag| I0: the line\r\n"));
      EXPECT_FALSE(Exists(log.FallbackPath()));
   }
}

TEST(Log, WithoutAUsableTemporaryFolderTheLineIsLostAndTheNextTriesAgain)
{
   CapturedLog log;
   const InstLogSession session(nullptr, "test");
   wchar_t folder[MAX_PATH];
   GetEnvironmentVariableW(L"TMP", folder, MAX_PATH);

   SetEnvironmentVariableW(L"TMP", L"C:\\\xD800");
   Inst_LogAlways("lost");
   SetEnvironmentVariableW(L"TMP", folder);
   EXPECT_THAT(log.Take(), IsEmpty());

   Inst_LogAlways("written");
   EXPECT_THAT(log.Take(), ElementsAre("I0: written"));
}

} // namespace
