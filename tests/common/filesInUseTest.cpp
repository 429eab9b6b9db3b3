#include "common/filesInUse.h"

#include <restartmanager.h>

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(LoadLibraryExW);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::StartsWith;

const std::string kError = "E1: Util_StopFilesInUse: ";
const std::string kReturning = "I1: Util_StopFilesInUse: Util_StopFilesInUse returning ";

class FilesInUse : public testing::Test {
protected:
   static constexpr DWORD kSession = 0;

   DWORD Note(const char* step, DWORD session)
   {
      EXPECT_EQ(session, kSession);
      steps += step;
      SetLastError(ERROR_INVALID_HANDLE); // the Restart Manager does not report through this
      return failing == step ? ERROR_SEM_TIMEOUT : ERROR_SUCCESS;
   }

   BOOL Stop()
   {
      steps.clear();
      return Util_StopFilesInUse(2, names);
   }

   SessionLog log;
   const wchar_t* names[2] = {L"first", L"second"};
   std::string steps;
   std::string failing;

   const ReplaceLookup start{"RmStartSession", As<decltype(RmStartSession)>,
                             [this](DWORD* session, DWORD flags, wchar_t* key) {
                                EXPECT_EQ(flags, 0u);
                                EXPECT_EQ(std::wstring(key, 33), std::wstring(33, L'\0'));
                                const DWORD result = Note("start ", kSession);
                                *session = result == ERROR_SUCCESS ? kSession : *session;
                                return result;
                             }};
   const ReplaceLookup add{"RmRegisterResources", As<decltype(RmRegisterResources)>,
                           [this](DWORD session, UINT files, auto*, UINT programs, auto*,
                                  UINT services, auto* serviceNames) {
                              EXPECT_EQ(std::tie(files, programs, services),
                                        std::tuple(0u, 0u, 2u));
                              EXPECT_EQ(serviceNames, names);
                              return Note("register ", session);
                           }};
   const ReplaceLookup shutDown{"RmShutdown", As<decltype(RmShutdown)>,
                                [this](DWORD session, ULONG flags, auto) {
                                   EXPECT_EQ(flags, 0u);
                                   return Note("shut-down ", session);
                                }};
   const ReplaceLookup end{"RmEndSession", As<decltype(RmEndSession)>,
                           [this](DWORD session) { return Note("end", session); }};
};

TEST_F(FilesInUse, ShutsTheServicesDownWithinASession)
{
   EXPECT_TRUE(Stop());
   EXPECT_EQ(steps, "start register shut-down end");
   EXPECT_THAT(log.Take(),
               ElementsAre(StartsWith("I1: Util_LoadLibrary: Loaded library Rstrtmgr.dll"),
                           StartsWith("I1: Util_FreeLibrary: "), kReturning + "success"));
}

TEST_F(FilesInUse, AFailedStepShowsItsOwnCodeAndTheSessionStillEnds)
{
   const std::tuple<const char*, const char*, const char*, BOOL> cases[] = {
      {"start ", "RmStartSession failed", "start ", FALSE},
      {"register ", "RmRegisterSession failed", "start register end", FALSE},
      {"shut-down ", "RmShutdown failed", "start register shut-down end", FALSE},
      {"end", "RmEndSession failed", "start register shut-down end", TRUE},
   };
   for (const auto& [step, line, taken, result] : cases) {
      failing = step;
      EXPECT_EQ(Stop(), result);
      EXPECT_EQ(steps, taken);
      EXPECT_THAT(log.Take(), Contains(WithWinCode(kError + line, ERROR_SEM_TIMEOUT)));
   }
}

TEST_F(FilesInUse, AMissingFunctionFailsItsStep)
{
   const std::tuple<std::string, const char*, BOOL> cases[] = {
      {"RmStartSession", "", FALSE},
      {"RmRegisterResources", "start end", FALSE},
      {"RmShutdown", "start register end", FALSE},
      {"RmEndSession", "start register shut-down ", TRUE},
   };
   for (const auto& [function, taken, result] : cases) {
      const ReplaceLookup missing(function);
      EXPECT_EQ(Stop(), result);
      EXPECT_EQ(steps, taken);
      EXPECT_THAT(log.Take(), Contains(kError + "Failed to get " + function + " function pointer"));
   }
}

TEST_F(FilesInUse, NeedsServicesAndTheLibrary)
{
   Replace load(__imp_LoadLibraryExW, FAIL_WITH(ERROR_MOD_NOT_FOUND));
   EXPECT_FALSE(Util_StopFilesInUse(0, names));
   EXPECT_FALSE(Stop());
   EXPECT_THAT(log.Take(),
               ElementsAre("I1: Util_StopFilesInUse: Number of services to stop is zero",
                           kReturning + "failure", StartsWith("E1: Util_LoadLibrary: "),
                           kReturning + "failure"));
}

} // namespace
