/*
 * Checks the nanosecond timer and the description of the running Windows. Timer tests feed made-up
 * frequencies and counts, in a fresh process each time because the first frequency is kept. The
 * description tests use a fixture that answers the version, product and processor queries from a
 * System value and sends registry access to a scratch key. They then compare the numbers, names
 * and detailed data that come out. The last test leaves the system as it is and compares the
 * description with what Windows itself reports.
 */
#include "lib/misc/hostinfoWindows.h"

#include <map>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/freshProcess.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(GetNativeSystemInfo);
DECLARE_IMPORT(GetProductInfo);
DECLARE_IMPORT(QueryPerformanceCounter);
DECLARE_IMPORT(QueryPerformanceFrequency);
DECLARE_IMPORT(RegOpenKeyExW);
DECLARE_IMPORT(VerifyVersionInfoW);

namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::HasSubstr;
using testing::StartsWith;

// The first call in a process decides the frequency.
uint64_t ReadTimer(int64_t frequency, int64_t count)
{
   const Replace rate(__imp_QueryPerformanceFrequency, [&](LARGE_INTEGER* value) {
      value->QuadPart = frequency;
      return TRUE;
   });
   const Replace counter(__imp_QueryPerformanceCounter, [&](LARGE_INTEGER* value) {
      value->QuadPart = count;
      return TRUE;
   });
   return Hostinfo_SystemTimerNS();
}

// A value is scaled by multiplying and then shifting right. The multiplier keeps its top bit set
// for the best precision: from 10 MHz to nanoseconds the factor is 100, stored as 100 * 2^25 =
// 3,355,443,200 with a shift of 25. It is rounded to nearest, as for one third, but in the last
// row rounding up would give 2^32, which does not fit in 32 bits, so it stays at FFFFFFFF.
TEST(HostinfoTimer, TheScaleIsANormalisedMultiplierAndAShift)
{
   const struct {
      uint64_t from;
      uint64_t to;
      uint32_t multiplier;
      uint32_t shift;
   } cases[] = {
      {10'000'000, 1'000'000'000, 3'355'443'200, 25},
      {1'000'000'000, 1'000'000'000, 0x80000000, 31},
      {3, 1, 0xAAAAAAAB, 33},
      {1, 0xFFFFFFFF, 0xFFFFFFFF, 0},
      {1ull << 32, 1, 0x80000000, 63},
      {(1ull << 40) + 1, 1ull << 40, 0xFFFFFFFF, 32},
   };
   HostinfoScale scale = {};
   for (const auto& [from, to, multiplier, shift] : cases) {
      EXPECT_TRUE(HostinfoScaleFactor(from, to, &scale));
      EXPECT_THAT(scale, FieldsAre(multiplier, shift)) << from << " to " << to;
   }
   // A factor of 2^32 would need a multiplier of 33 bits even without a shift.
   EXPECT_FALSE(HostinfoScaleFactor(1, 1ull << 32, &scale));
   // Here the factor is too small: even with a shift of 63 the exact multiplier would lie just
   // below 2^31.
   EXPECT_FALSE(HostinfoScaleFactor((1ull << 32) + 1, 1, &scale));
}

TEST(HostinfoTimer, ScalesLargeCountsExactlyAndKeepsItsFirstFrequency)
{
   // At 10 MHz a tick lasts 100 ns, so 7 ticks give 700. The second call claims 1 Hz, but the
   // factor of 100 must stay. Its result still fits in 64 unsigned bits, while the product before
   // the shift does not, so the multiplication needs more than 64 bits.
   IN_FRESH_PROCESS({
      EXPECT_EQ(ReadTimer(10'000'000, 7), 700u);
      EXPECT_EQ(ReadTimer(1, 123'456'789'012'345'678), 12'345'678'901'234'567'800u);
   });
}

TEST(HostinfoTimer, RoundsHalfUp)
{
   // At 4 GHz a tick lasts a quarter of a nanosecond: 5 ticks are 1.25 and give 1, 6 ticks are 1.5
   // and give 2.
   IN_FRESH_PROCESS({
      EXPECT_EQ(ReadTimer(4'000'000'000, 5), 1u);
      EXPECT_EQ(ReadTimer(4'000'000'000, 6), 2u);
   });
}

TEST(HostinfoTimer, AnUnusableFrequencyEndsTheProcess)
{
   EXPECT_PANIC(ReadTimer(0, 1), "VERIFY lib/misc/hostinfoWindows:246 \n");
}

constexpr bool kClient = false;
constexpr bool kServer = true;

// What the imitated system answers. The build is not part of any replaced query: it reaches the
// code under test only through the registry value that Describe writes.
struct System {
   DWORD major;
   DWORD minor;
   bool server;
   DWORD productType; // 0: the query fails
   int build;
   WORD architecture = PROCESSOR_ARCHITECTURE_AMD64;
   // The answer to every VerifyVersionInfoW question that is not about the product type alone.
   bool servicePack = false;
};

// Runs Hostinfo_DescribeOS against an imitated system. Describe writes the build into the scratch
// registry key first, while DescribeWithRegistryAsItIs leaves the key alone, for tests that set up
// their own values or none. The replacements last for one description only, but registry values
// stay until the test overwrites them, and os_ holds the latest result.
class HostinfoOS : public testing::Test {
protected:
   bool Describe(const System& system)
   {
      SetVersionValue("CurrentBuild", RegistryValue::String(std::to_string(system.build)));
      return DescribeWithRegistryAsItIs(system);
   }

   bool DescribeWithRegistryAsItIs(const System& system)
   {
      // This function is looked up by name at run time and has no import to replace. The build
      // number is left unset in the structure, so a build in the description has to come from the
      // registry.
      const ReplaceLookup version("RtlGetVersion", As<LONG(OSVERSIONINFOW*)>, [&](auto* info) {
         info->dwMajorVersion = system.major;
         info->dwMinorVersion = system.minor;
         return 0;
      });
      const Replace verify(__imp_VerifyVersionInfoW, [&](auto*, DWORD members, auto) {
         // Asked about the product type alone, the system confirms being a workstation unless it
         // is a server.
         return members == VER_PRODUCT_TYPE ? !system.server : system.servicePack;
      });
      // A failing query still leaves a valid product type behind. Code that ignored the return
      // value would name an Enterprise edition, and the tests with type 0 would notice.
      const Replace product(__imp_GetProductInfo, [&](auto, auto, auto, auto, DWORD* type) {
         *type = system.productType != 0 ? system.productType : PRODUCT_ENTERPRISE;
         return system.productType != 0;
      });
      const Replace processor(__imp_GetNativeSystemInfo, [&](SYSTEM_INFO* info) {
         info->wProcessorArchitecture = system.architecture;
      });
      // The machine's own version key is shared with the tests that run beside this one.
      const Replace open(__imp_RegOpenKeyExW, [&, real = __imp_RegOpenKeyExW](
                                                 HKEY, const wchar_t* path, auto... rest) {
         return real(machine_.Root(), Wide(machine_.Path(Narrow(path))).c_str(), rest...);
      });
      return Hostinfo_DescribeOS(&os_);
   }

   void SetVersionValue(const char* name, const RegistryValue& value) const
   {
      machine_.Set("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name, value);
   }

   using Editions = std::map<std::string, std::vector<DWORD>>;

   // Tries every product type: those that are not listed must give the plain name.
   void ExpectEditions(System system, const std::string& plainName, const Editions& editions)
   {
      for (system.productType = 0; system.productType <= 170; system.productType++) {
         const auto edition = std::ranges::find_if(editions, [&](const auto& candidate) {
            return std::ranges::count(candidate.second, system.productType) != 0;
         });
         ASSERT_TRUE(DescribeWithRegistryAsItIs(system));
         // The comma ends the name. Without it, a plain Windows 7 would also match Windows 7
         // Ultimate.
         EXPECT_THAT(os_.longName,
                     StartsWith((edition != editions.end() ? edition->first : plainName) + ","))
            << system.productType;
      }
   }

   ScratchKey machine_;
   HostinfoOSDescription os_ = {};
};

TEST_F(HostinfoOS, EveryVersionGetsItsNumbersAndNames)
{
   constexpr WORD kX64 = PROCESSOR_ARCHITECTURE_AMD64;
   constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL;
   constexpr WORD kArm = PROCESSOR_ARCHITECTURE_ARM64;
   // clang-format off
   const std::pair<System, std::string> cases[] = {
      {{6, 1, kClient, 0, 7600, kX86}, "9 20 windows7: Windows 7, 32-bit (Build 7600)"},
      {{6, 1, kClient, 1, 7601, kX64, true},
       "9 20 windows7-64: Windows 7 Ultimate, 64-bit Service Pack 1 (Build 7601)"},
      {{6, 1, kServer, 17, 7600},
       "9 21 windows7srv-64: Windows Web Server 2008 R2 Edition, 64-bit (Build 7600)"},
      {{6, 1, kServer, 0, 7600}, "9 21 windows7-64: Windows 7, 64-bit (Build 7600)"},
      {{6, 2, kClient, 48, 9200, kArm}, "10 22 windows8: Windows 8 Pro, 32-bit (Build 9200)"},
      {{6, 3, kClient, 0, 9600}, "10 22 windows8-64: Windows 8.1, 64-bit (Build 9600)"},
      {{6, 2, kServer, 0, 9200}, "10 23 windows8srv-64: Windows Server 2012, 64-bit (Build 9200)"},
      {{6, 4, kClient, 0, 9841, kX86}, "11 24 windows9: Windows 10, 32-bit (Build 9841.5)"},
      {{10, 0, kClient, 48, 21999}, "11 24 windows9-64: Windows 10 Pro, 64-bit (Build 21999.5)"},
      {{10, 0, kClient, 48, 22000}, "12 26 windows11-64: Windows 11 Pro, 64-bit (Build 22000.5)"},
      {{11, 0, kClient, 101, 1, kArm}, "12 26 windows11: Windows 11 Home, 32-bit (Build 1.5)"},
      {{10, 0, kServer, 4, 14393, kArm},
       "11 25 windows9srv-64: Windows Server 2016, 64-bit (Build 14393.5)"},
      {{10, 0, kServer, 8, 17763},
       "11 25 windows2019srv-64: Windows Server 2019, 64-bit (Build 17763.5)"},
      {{10, 0, kServer, 8, 20347},
       "11 25 windowsUnknown-64: Windows Unknown, 64-bit (Build 20347.5)"},
      {{11, 0, kServer, 8, 20347},
       "12 27 windowsUnknown-64: Windows Unknown, 64-bit (Build 20347.5)"},
      {{10, 0, kServer, 8, 20348},
       "12 27 windows2019srvNext-64: Windows Server 2022, 64-bit (Build 20348.5)"},
      {{10, 0, kServer, 8, 25000},
       "12 27 windows2022srvNext-64: Windows Server 2025, 64-bit (Build 25000.5)"},
   };
   // clang-format on
   SetVersionValue("UBR", RegistryValue::Dword(5));
   // The expected text joins family, variant, short name and long name. The revision 5 is in the
   // registry for all rows but appears only from version 6.4 on. Build 22000 turns Windows 10 into
   // Windows 11, while major version 11 does so with any build. Server names follow the build
   // alone: 20347 is unknown even with major version 11, though that does raise the family from 11
   // to 12.
   for (const auto& [system, expected] : cases) {
      ASSERT_TRUE(Describe(system));
      EXPECT_EQ(std::to_string(os_.family) + " " + std::to_string(os_.variant) + " " +
                   os_.shortName + ": " + os_.longName,
                expected);
   }
}

TEST_F(HostinfoOS, ServerReleasesEndWhereTheyShould)
{
   // These builds sit next to the limits, together with the table above: 14393 starts 2016, 17763
   // starts 2019, which ends at 19042, and 20348 starts 2022, which ends at 24999. The gap from
   // 19043 to 20347 has no name.
   const std::pair<int, const char*> cases[] = {
      {14392, "Unknown"}, {17762, "2016"}, {19042, "2019"}, {19043, "Unknown"}, {24999, "2022"}};
   for (const auto& [build, name] : cases) {
      ASSERT_TRUE(Describe({10, 0, kServer, 8, build}));
      EXPECT_THAT(os_.longName, HasSubstr(name));
   }
}

TEST_F(HostinfoOS, TheProductTypeChoosesTheEdition)
{
   // The edition follows the product type, even against the kind of system: this one says it is a
   // client, yet type 7 gives it a server name.
   ExpectEditions({6, 1, kClient, 0, 0}, "Windows 7",
                  {{"Windows 7 Ultimate", {1}},
                   {"Windows 7 Home Basic", {2}},
                   {"Windows 7 Home Premium", {3}},
                   {"Windows 7 Enterprise", {4}},
                   {"Windows 7 Professional", {6, 16}},
                   {"Windows 7 Starter", {11}},
                   {"Windows Server 2008 R2 Standard Edition", {7, 13, 36, 40}},
                   {"Windows Server 2008 R2 Datacenter Edition", {8, 12, 37, 39}},
                   {"Windows Server 2008 R2 Enterprise Edition", {10, 14, 38, 41}},
                   {"Windows Web Server 2008 R2 Edition", {17, 29}},
                   {"Windows Server 2008 R2 Foundation Edition", {33}}});
   // The other way round, a server with product type 4 is called Windows 8.1 Enterprise. The
   // server flag decides only the plain name.
   ExpectEditions({6, 3, kServer, 0, 0}, "Windows Server R2 2012",
                  {{"Windows 8.1 Enterprise", {4}},
                   {"Windows 8.1 Pro", {6, 16, 48}},
                   {"Windows Server 2012 R2 Standard Edition", {7, 13, 36, 40}},
                   {"Windows Server 2012 R2 Datacenter Edition", {8, 12, 37, 39}},
                   {"Windows Server 2012 R2 Essentials Edition", {9, 50}},
                   {"Windows Server 2012 R2 Enterprise Edition", {10, 14, 38, 41}},
                   {"Windows Server 2012 R2 Storage Server", {20, 21, 22, 23}},
                   {"Windows Server 2012 R2 Foundation Edition", {33}},
                   {"Windows MultiPoint Server 2012.1 Standard", {76}},
                   {"Windows MultiPoint Server 2012.1 Premium", {77}}});
   // No build is in the registry here, so it counts as 0 and the name stays Windows 10, not 11.
   ExpectEditions({10, 0, kClient, 0, 0}, "Windows 10",
                  {{"Windows 10 Enterprise", {4, 27, 70, 72, 84, 125, 126, 129, 130}},
                   {"Windows 10 Pro", {48, 49}},
                   {"Windows 10 Home", {98, 99, 100, 101}},
                   {"Windows 10 Education", {121, 122}},
                   {"Windows 10 IoT Core", {123}},
                   {"Windows 10 Pro for Workstations", {161, 162}}});
}

TEST_F(HostinfoOS, TheDetailedDataFollowsTheLastDescription)
{
   const auto fields = [] {
      std::vector<std::string> lines;
      // The order of the fields is kept, since the first check below depends on it.
      for (const auto& [name, value] : Hostinfo_DetailedData()) {
         lines.push_back(std::string(name) + "=" + value);
      }
      return lines;
   };
   SetVersionValue("UBR", RegistryValue::Dword(3803));
   ASSERT_TRUE(Describe({10, 0, kClient, 48, 19045}));
   EXPECT_THAT(fields(),
               ElementsAre("architecture=X86", "bitness=64", "buildNumber=19045",
                           "cpeString=", "distroAddlVersion=", "distroName=", "distroVersion=10.0",
                           "familyName=", "kernelVersion=19045.3803",
                           "prettyName=Windows 10 Pro, 64-bit (Build 19045.3803)"));

   // The revision 3803 is still in the registry, but version 6.3 must not show it in its kernel
   // version.
   ASSERT_TRUE(Describe({6, 3, kClient, 0, 9600, PROCESSOR_ARCHITECTURE_INTEL}));
   const auto windows8 = fields();
   EXPECT_THAT(windows8,
               testing::IsSupersetOf({"bitness=32", "distroVersion=6.3", "kernelVersion=9600"}));

   // Versions 6.0 and 10.1 are not described. Such a failure must leave the detailed data of the
   // last success in place.
   EXPECT_FALSE(Describe({6, 0, kClient, 1, 6002}));
   EXPECT_FALSE(Describe({10, 1, kClient, 1, 30000}));
   EXPECT_EQ(fields(), windows8);
}

TEST_F(HostinfoOS, ABuildOrRevisionThatCannotBeReadIsZero)
{
   // A build must be a short string of digits: 12x is no number, and the sixteen digits are
   // refused although their value is 1. The bytes of the number '7' would read as the text 7 if
   // the value's type were not checked. Only the low 16 bits are kept, so 65543 becomes 65543 -
   // 65536 = 7.
   const std::pair<RegistryValue, const char*> cases[] = {
      {RegistryValue::String("12x"), "(Build 0.0)"},
      {RegistryValue::String("0000000000000001"), "(Build 0.0)"},
      {RegistryValue::Dword('7'), "(Build 0.0)"},
      {RegistryValue::String("65543"), "(Build 7.0)"},
   };
   // A revision has to be a number, so this string counts as 0 in all four cases.
   SetVersionValue("UBR", RegistryValue::String("9"));
   for (const auto& [build, expected] : cases) {
      SetVersionValue("CurrentBuild", build);
      ASSERT_TRUE(DescribeWithRegistryAsItIs({10, 0, kClient, 0, 0}));
      EXPECT_THAT(os_.longName, testing::EndsWith(expected));
   }
}

TEST_F(HostinfoOS, TheRealSystemIsDescribedAsWindowsReportsIt)
{
   OSVERSIONINFOEXW real = {};
   real.dwOSVersionInfoSize = sizeof real;
   // Asks the system directly, with no replacement in force, for the values to compare with.
   LookUpFunction<LONG(void*)>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")(&real);

   ASSERT_TRUE(Hostinfo_DescribeOS(&os_));
   // Workstations have even variants and servers odd ones, as the table of versions above shows.
   EXPECT_EQ(os_.variant % 2 == 0, real.wProductType == VER_NT_WORKSTATION);
   // The expected text takes for granted a 64-bit Windows whose service pack, if it has one, is
   // the first.
   EXPECT_THAT(os_.longName,
               HasSubstr(real.wServicePackMajor != 0 ? ", 64-bit Service Pack 1 (Build "
                                                     : ", 64-bit (Build "));
}

} // namespace
