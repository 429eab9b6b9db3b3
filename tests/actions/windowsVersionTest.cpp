/*
 * Runs three installer actions that work out the Windows version and compares the properties and
 * log lines they leave with expected ones. System calls are swapped through their import pointers,
 * so the outcome does not depend on the machine running the tests. The table-driven tests reuse
 * one installation for all their rows, so a property keeps its value from row to row unless it is
 * set again.
 */
#include "tests/support/windowsVersion.h"

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(GetSystemMetrics);
DECLARE_IMPORT(RegOpenKeyExA);

namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::StartsWith;

// The redirect below matches this text exactly, final backslash included, and the expected log
// lines repeat it.
const std::string kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";

class VersionActions : public ActionTest {
protected:
   // Runs QLSetRealVersionNT with a scratch key in the place of Windows' own, and returns the lines
   // between its first and its last.
   std::vector<std::string> SetRealVersion(const std::optional<RegistryValue>& major,
                                           const std::optional<RegistryValue>& minor)
   {
      // A missing value is left unwritten. With neither written, the action reports that it
      // couldn't open the key.
      const ScratchKey key;
      if (major) {
         key.Set("", "CurrentMajorVersionNumber", *major);
      }
      if (minor) {
         key.Set("", "CurrentMinorVersionNumber", *minor);
      }
      // The real pointer is captured before the swap, so the lambda can call it without calling
      // itself. Other keys still reach the real registry.
      const Replace open(__imp_RegOpenKeyExA, [&, real = __imp_RegOpenKeyExA](
                                                 HKEY root, const char* path, auto... rest) {
         return root == HKEY_LOCAL_MACHINE && path == kVersionKey
                   ? real(key.Root(), key.Path().c_str(), rest...)
                   : real(root, path, rest...);
      });
      EXPECT_EQ(Run(QLSetRealVersionNT), ERROR_SUCCESS);
      const auto lines = TakeOwnLines();
      EXPECT_EQ(lines.at(0), "QLSetRealVersionNT running");
      EXPECT_EQ(lines.back(), "QLSetRealVersionNT Done");
      return {lines.begin() + 1, lines.end() - 1};
   }
};

TEST_F(VersionActions, OnlyServer2003IsAskedWhetherItIsR2)
{
   struct Case {
      const char* version;
      const char* version64;
      int metric;
      const char* result;
      const char* lastLine;
   };
   // Version 502 in either property is enough, and any non-zero metric counts, as 7 does. For 601
   // the metric of 1 is ignored and no verdict line follows the heading.
   const Case cases[] = {
      {"502", "", 1, "1", "Win2003 R2 found."},
      {"", "502", 7, "1", "Win2003 R2 found."},
      {"502", "502", 0, "", "Win2003 R2 not found."},
      {"601", "601", 1, "", "Win2003 R2 detection"},
   };
   for (const Case& c : cases) {
      install.Set("VersionNT", c.version);
      install.Set("VersionNT64", c.version64);
      // The rows that expect an empty result prove that the action clears an old value.
      install.Set("WIN2003R2", "stale");
      const Replace metrics(__imp_GetSystemMetrics,
                            [&](int index) { return index == 89 ? c.metric : 0; });
      EXPECT_EQ(Run(QLDetectWin2003R2), ERROR_SUCCESS);
      EXPECT_EQ(install.Get("WIN2003R2"), c.result);
      EXPECT_EQ(TakeOwnLines().back(), c.lastLine);
   }
}

TEST_F(VersionActions, TheRegistrysVersionReplacesThePropertiesThatAreSet)
{
   // The result is major * 100 + minor, so 10 and 5 give 1005. VersionNT64 follows only from
   // "603"; an empty value or "-1" stays.
   const std::tuple<DWORD, DWORD, const char*, const char*, const char*> cases[] = {
      {10, 0, "603", "1000", "1000"},
      {10, 5, "", "1005", ""},
      {99, 99, "-1", "9999", "-1"},
   };
   for (const auto& [major, minor, before64, after, after64] : cases) {
      install.Set("VersionNT64", before64);
      EXPECT_THAT(SetRealVersion(RegistryValue::Dword(major), RegistryValue::Dword(minor)),
                  ElementsAre());
      EXPECT_EQ(install.Get("VersionNT"), after);
      EXPECT_EQ(install.Get("VersionNT64"), after64);
   }
}

TEST_F(VersionActions, AVersionThatIsMissingOrImplausibleChangesNothing)
{
   using Value = std::optional<RegistryValue>;
   const auto number = RegistryValue::Dword;
   const std::string noMajor = "Couldn't query " + kVersionKey + "#CurrentMajorVersionNumber";
   const std::string noMinor = "Couldn't query " + kVersionKey + "#CurrentMinorVersionNumber";
   // Both values are read before either range is checked: major 6 without a minor reports the
   // missing minor. The major is then judged first, so 9 with 100 names the major. A wrong type or
   // size counts as unreadable, and -1 wraps to the largest DWORD, hence "> 99".
   const std::tuple<Value, Value, std::string> cases[] = {
      {{}, {}, "Couldn't open " + kVersionKey},
      {{}, number(0), noMajor},
      {RegistryValue{REG_BINARY, number(10).bytes}, number(0), noMajor},
      {RegistryValue{REG_DWORD, "\x0A"}, number(0), noMajor},
      {number(6), {}, noMinor},
      {number(10), RegistryValue{REG_DWORD, std::string(8, '\0')}, noMinor},
      {number(9), number(100), "Registry Major Version < 10, ignoring"},
      {number(100), number(100), "Registry Major Version > 99, ignoring"},
      {number(-1), number(0), "Registry Major Version > 99, ignoring"},
      {number(10), number(100), "Registry Minor Version > 99, ignoring"},
   };
   install.Set("VersionNT", "603");
   install.Set("VersionNT64", "603");
   for (const auto& [major, minor, line] : cases) {
      EXPECT_THAT(SetRealVersion(major, minor), ElementsAre(line));
      EXPECT_EQ(install.Get("VersionNT"), "603");
      EXPECT_EQ(install.Get("VersionNT64"), "603");
   }
}

TEST_F(VersionActions, TheSystemVersionIsSetInCapitals)
{
   const PretendWindows xp({5, 1});
   EXPECT_EQ(Run(QLSetQLSysVer), ERROR_SUCCESS);
   const std::string version = install.Get("QLSYSVER");
   EXPECT_THAT(version, AllOf(StartsWith(":XP:"), EndsWith(":SPMAJ=2:SPMIN=1:BUILD=1234:")));
   // The matchers above leave the middle of the string unchecked; this covers all of it.
   EXPECT_TRUE(std::ranges::none_of(version, islower)) << version;
   EXPECT_THAT(TakeOwnLines(), ElementsAre("Checking System Version", "Done System Version"));
}

} // namespace
