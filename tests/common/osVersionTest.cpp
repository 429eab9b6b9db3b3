#include "common/osVersion.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(GetSystemMetrics);
DECLARE_IMPORT(GetVersionExA);

namespace {

using testing::ElementsAre;

constexpr BYTE kClient = VER_NT_WORKSTATION;
constexpr BYTE kServer = VER_NT_SERVER;
constexpr DWORD kWin9x = VER_PLATFORM_WIN32_WINDOWS;

TEST(OsVersion, EveryVersionHasItsTypeAndOnlyNewOnesAreLogged)
{
   const std::pair<WindowsVersion, int> cases[] = {
      {{4, 0, 0, 0, kWin9x}, 1},
      {{4, 10, 0, 0, kWin9x}, 2},
      {{4, 90, 0, 0, kWin9x}, 3},
      {{5, 0, 0, 0, kWin9x}, 10},
      {{6, 1, 0, 0, 3}, 10},
      {{3, 51}, 4},
      {{5, 0}, 5},
      {{5, 1}, 6},
      {{5, 3}, 7},
      {{6, 0}, 8},
      {{6, 1, kServer}, 8},
      {{6, 1}, 9},
      {{6, 3}, 9},
      {{6, 2, kServer}, 10},
      {{10, 0}, 10},
   };
   SessionLog log;
   for (const auto& [version, type] : cases) {
      const PretendWindows windows(version);
      EXPECT_EQ(Util_GetOSType(), type) << version.major << "." << version.minor;
   }
   EXPECT_THAT(log.Take(),
               ElementsAre("I1: Util_GetOSType: NT OS Type is unknown: Major: 6 Minor: 2",
                           "I1: Util_GetOSType: NT OS Type is unknown: Major: 10 Minor: 0"));
}

TEST(OsVersion, TheTypeFallsBackToThePlainRecordButTheStringDoesNot)
{
   const PretendWindows windows({6, 1});
   const Replace plainOnly(__imp_GetVersionExA, [real = __imp_GetVersionExA](OSVERSIONINFOA* info) {
      return info->dwOSVersionInfoSize == sizeof *info && real(info);
   });
   EXPECT_EQ(Util_GetOSType(), kOSVista);
   EXPECT_EQ(Util_GetSystemVersionString(), "");

   const Replace failing(__imp_GetVersionExA, FAIL_WITH(ERROR_GEN_FAILURE));
   EXPECT_EQ(Util_GetOSType(), kOSUnknown);
}

TEST(OsVersion, TheStringNamesVersionEditionAndBitness)
{
   constexpr WORD kX86 = 0, kItanium = 6, kX64 = 9, kArm64 = 12;
   const struct {
      WindowsVersion version;
      WORD architecture;
      DWORD product;
      bool r2;
      std::string tokens;
   } cases[] = {
      {{6, 1}, kX64, 1, false, "WIN7:WINDOWS 7:ULTIMATE EDITION:BIT=64:"},
      {{6, 0}, kX86, 5, false, "VISTA:WINDOWS VISTA:BIT=32:"},
      {{6, 0, kServer}, kArm64, 57, false, "WIN2008:WINDOWS SERVER 2008:CORE:"},
      {{6, 1, kServer},
       kX64,
       13,
       false,
       "WIN2008:WINDOWS SERVER 2008 R2:STANDARD EDITION (CORE INSTALLATION):CORE:BIT=64:"},
      {{10, 0}, kX64, 10, false, "ENTERPRISE EDITION:BIT=64:"},
      {{5, 2, kServer, 0x82},
       kX64,
       0,
       true,
       "WIN2003:WINDOWS SERVER 2003 R2:DATACENTER X64 EDITION:"},
      {{5, 2, kServer, 0x2000},
       kX86,
       0,
       false,
       "WIN2003:WINDOWS STORAGE SERVER 2003:STANDARD EDITION:"},
      {{5, 2, kServer, 0x2002}, kX86, 0, false, "WIN2003:WINDOWS SERVER 2003:ENTERPRISE EDITION:"},
      {{5, 2, kServer}, kItanium, 0, false, "WIN2003:WINDOWS SERVER 2003:"},
      {{5, 2, kClient}, kX64, 0, false, "XP:WINDOWS XP PROFESSIONAL X64 EDITION:"},
      {{5, 1, kClient, 0x200}, kX86, 0, false, "XP:WINDOWS XP HOME EDITION:"},
      {{5, 0, kClient, 0x80}, kX86, 0, false, "WIN2000:WINDOWS 2000 PROFESSIONAL:"},
      {{5, 0, kServer, 0x2}, kX86, 0, false, "WIN2000:WINDOWS 2000 ADVANCED SERVER:"},
      {{5, 3}, kX86, 0, false, ""},
   };
   SessionLog log;
   for (const auto& row : cases) {
      const PretendWindows windows(row.version);
      const Replace r2(__imp_GetSystemMetrics, [&](int index) { return index == 89 && row.r2; });
      const ReplaceLookup system(
         "GetNativeSystemInfo", As<decltype(GetNativeSystemInfo)>,
         [&](SYSTEM_INFO* info) { info->wProcessorArchitecture = row.architecture; });
      const ReplaceLookup product("GetProductInfo", As<decltype(GetProductInfo)>,
                                  [&](DWORD, DWORD, DWORD, DWORD, DWORD* type) {
                                     *type = row.product;
                                     return TRUE;
                                  });
      EXPECT_EQ(Util_GetSystemVersionString(), ":" + row.tokens + "SPMAJ=2:SPMIN=1:BUILD=1234:");
   }
   EXPECT_THAT(log.Take(),
               ElementsAre("I1: Util_GetSystemVersionString: Unknown OS: 10.0 Type: 1"));

   const PretendWindows nt4({4, 0});
   EXPECT_EQ(Util_GetSystemVersionString(), "");
}

TEST(OsVersion, TheStringDoesWithoutTheCallsThatOldSystemsLack)
{
   const ReplaceLookup system("GetNativeSystemInfo");
   const ReplaceLookup product("GetProductInfo");
   EXPECT_EQ(Util_GetSystemVersionString(), ":WIN7:WINDOWS 7:BIT=64:SPMAJ=1:SPMIN=0:BUILD=7601:");
}

TEST(OsVersion, Wow64IsAskedOfTheNewerCallFirst)
{
   EXPECT_FALSE(Util_IsWow64());
   const ReplaceLookup older("IsWow64Process", As<decltype(IsWow64Process)>,
                             [](HANDLE, BOOL* wow64) { return *wow64 = TRUE; });
   EXPECT_FALSE(Util_IsWow64());
   const ReplaceLookup noNewer("IsWow64Process2");
   EXPECT_TRUE(Util_IsWow64());
   const ReplaceLookup noOlder("IsWow64Process");
   EXPECT_FALSE(Util_IsWow64());
}

} // namespace
