#include "common/reboot.h"

#include <gmock/gmock.h>

#include "common/registry.h"
#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(RegCreateKeyExW);
DECLARE_IMPORT(RegSetValueExW);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Not;

class Reboot : public testing::Test {
protected:
   std::optional<RegistryValue> List() const { return maker.Get("NeedReboot", "Components"); }

   // Only a volatile key refuses a lasting sub-key.
   bool IsVolatile(const std::string& subKey) const
   {
      return !Util_CreateKey(maker.Root(), (maker.Path(subKey) + "\\probe").c_str(),
                             REG_OPTION_NON_VOLATILE, FALSE);
   }

   SessionLog log;
   const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
};

TEST_F(Reboot, TheNarrowFormAppendsEvenWhatIsListed)
{
   EXPECT_TRUE(Util_SetReboot("svc%sé"));
   EXPECT_EQ(List(), RegistryValue::String("svc%sé"));
   EXPECT_FALSE(IsVolatile(""));
   EXPECT_TRUE(IsVolatile("NeedReboot"));

   log.Take();
   EXPECT_TRUE(Util_SetReboot("svc%sé"));
   EXPECT_EQ(List(), RegistryValue::String("svc%sé;svc%sé"));
   EXPECT_THAT(log.Take(), IsSupersetOf({"W1: Util_SetReboot: Reboot needed by [svc%sé]",
                                         "I1: Util_SetReboot:   List of components [svc%sé;svc%sé]",
                                         "I1: Util_SetReboot: Reboot requested by svc%sé"}));
}

TEST_F(Reboot, TheWideFormSkipsOnlyAnExactEntry)
{
   for (const wchar_t* name : {L"svcA", L"svcB", L"vcA", L"svc", L"SVCA", L"svcA", L"SVCA"}) {
      log.Take();
      EXPECT_TRUE(Util_SetRebootW(name));
   }
   EXPECT_EQ(List(), RegistryValue::String("svcA;svcB;vcA;svc;SVCA"));
   EXPECT_THAT(
      log.Take(),
      ElementsAre("I1: Util_SetRebootW: Skipping reboot request as it is already being registered",
                  "W1: Util_SetRebootW: Reboot requested by 'SVCA'"));
   EXPECT_FALSE(IsVolatile(""));
   EXPECT_TRUE(IsVolatile("NeedReboot"));
}

TEST_F(Reboot, AComponentNeedsAName)
{
   EXPECT_FALSE(Util_SetReboot(nullptr));
   EXPECT_FALSE(Util_SetReboot(""));
   EXPECT_FALSE(Util_SetRebootW(L""));
   EXPECT_FALSE(maker.HasKey());
   EXPECT_THAT(
      log.Take(),
      ElementsAre(
         "E1: Util_SetReboot: Null parameter detected.",
         "E1: Util_SetReboot: Empty string detected",
         "E1: Util_SetRebootW: Util_SetReboot() null or empty component name string detected"));
}

TEST_F(Reboot, ARequestThatCannotBeRecordedFails)
{
   {
      const Replace lastingKeysDenied(
         __imp_RegCreateKeyExW,
         [real = __imp_RegCreateKeyExW](HKEY root, auto name, DWORD reserved, auto keyClass,
                                        DWORD options, auto... rest) {
            return options == REG_OPTION_VOLATILE
                      ? real(root, name, reserved, keyClass, options, rest...)
                      : ERROR_ACCESS_DENIED;
         });
      EXPECT_FALSE(Util_SetReboot("svc"));
      EXPECT_FALSE(Util_SetRebootW(L"svc"));
   }
   const Replace denied(__imp_RegSetValueExW, [](auto...) { return ERROR_ACCESS_DENIED; });
   EXPECT_FALSE(Util_SetReboot("svc"));
   EXPECT_FALSE(Util_SetRebootW(L"svc"));
   EXPECT_THAT(log.Take(), Not(Contains(HasSubstr("Reboot requested"))));
}

} // namespace
