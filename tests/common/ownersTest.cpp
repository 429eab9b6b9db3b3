#include "common/owners.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "tests/support/registryLinks.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(GetSecurityInfo);

namespace {

const std::string kOtherUser = "S-1-5-21-1-2-3-1001";
const std::string kTrustedInstaller =
   "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A key whose security the test may set and read whatever it says, through the one handle.
class JudgedKey {
public:
   JudgedKey()
   {
      key_.AddKey();
      EXPECT_EQ(RegOpenKeyExW(key_.Root(), Wide(key_.Path()).c_str(), 0,
                              READ_CONTROL | WRITE_DAC | WRITE_OWNER, OutPtr(handle_)),
                ERROR_SUCCESS);
   }
   ~JudgedKey() { Secure("O:BAD:(A;;KA;;;WD)"); }

   void Secure(const std::string& sddl) const
   {
      LocalPtr<void> descriptor;
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
         sddl.c_str(), SDDL_REVISION_1, OutPtr(descriptor), nullptr));
      EXPECT_EQ(RegSetKeySecurity(handle_.get(),
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  descriptor.get()),
                ERROR_SUCCESS);
   }

   LinkTrust Judge(DWORD* error) const
   {
      return JudgeLink(handle_.get(), SE_REGISTRY_KEY, kRegistryLinkChangeRights, error);
   }

   LinkTrust JudgeInHiveOf(const std::string& user, DWORD* error) const
   {
      LocalPtr<void> sid;
      EXPECT_TRUE(ConvertStringSidToSidA(user.c_str(), OutPtr(sid))) << user;
      return JudgeUserLink(handle_.get(), sid.get(), error);
   }

private:
   const ScratchKey key_{HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestJudged"};
   UniqueKey handle_;
};

TEST(Owners, ALinkIsTrustedOnlyWhenASystemAccountOwnsItAndNoOtherMayChangeIt)
{
   const JudgedKey key;
   const std::pair<std::string, LinkTrust> cases[] = {
      {"O:SYD:(A;;KA;;;SY)(A;;KR;;;WD)", LinkTrust::kTrusted},
      {"O:BAD:(A;;KA;;;BA)(A;OICIIO;KA;;;WD)(D;;KA;;;WD)", LinkTrust::kTrusted},
      {"O:" + kTrustedInstaller + "D:(A;;KA;;;" + kTrustedInstaller + ")", LinkTrust::kTrusted},
      {"O:" + kOtherUser + "D:(A;;KA;;;SY)", LinkTrust::kUntrusted},
      {"O:" + RunningAccountSid() + "D:(A;;KA;;;SY)", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;;0x2;;;WD)", LinkTrust::kUntrusted}, // KEY_SET_VALUE
      {"O:SYD:(A;;KA;;;SY)(A;;WD;;;BU)", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;;WO;;;" + kOtherUser + ")", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;;GW;;;WD)", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;;GA;;;WD)", LinkTrust::kUntrusted},
      // An entry that passes on applies to the link as well, unless it only passes on.
      {"O:SYD:(A;;KA;;;SY)(A;CI;KA;;;WD)", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;OI;0x2;;;WD)", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;ID;KA;;;BU)", LinkTrust::kUntrusted},
      {"O:SYD:(A;;KA;;;SY)(A;CIIO;KA;;;WD)", LinkTrust::kTrusted},
   };
   for (const auto& [security, trust] : cases) {
      SCOPED_TRACE(security);
      key.Secure(security);
      DWORD error = ERROR_SUCCESS;
      EXPECT_EQ(key.Judge(&error), trust);
   }
}

TEST(Owners, AUsersOwnLinkIsTrustedOnlyWhenNoneButThatUserAndTheSystemMayChangeIt)
{
   const JudgedKey key;
   const std::string user = kOtherUser;
   const std::string third = "S-1-5-21-1-2-3-1002";
   const std::pair<std::string, LinkTrust> cases[] = {
      {"O:" + user + "D:(A;;KA;;;" + user + ")(A;;KA;;;SY)", LinkTrust::kTrusted},
      {"O:SYD:(A;CI;KA;;;" + user + ")(A;CIIO;KA;;;WD)", LinkTrust::kTrusted},
      {"O:" + third + "D:(A;;KA;;;" + user + ")", LinkTrust::kUntrusted},
      {"O:" + user + "D:(A;;KA;;;" + user + ")(A;;KA;;;" + third + ")", LinkTrust::kUntrusted},
      {"O:" + user + "D:(A;;KA;;;" + user + ")(A;CI;WD;;;BU)", LinkTrust::kUntrusted},
   };
   for (const auto& [security, trust] : cases) {
      SCOPED_TRACE(security);
      key.Secure(security);
      DWORD error = ERROR_SUCCESS;
      EXPECT_EQ(key.JudgeInHiveOf(user, &error), trust);
      // The rule for every other link still refuses what the user owns or may change.
      EXPECT_EQ(key.Judge(&error), LinkTrust::kUntrusted);
   }
}

// Wine keeps no null DACL: it reads back as an empty one.
TEST(Owners, ALinkWithoutADaclIsNotTrusted)
{
   const JudgedKey key;
   key.Secure("O:SYD:(A;;KA;;;SY)");
   const Replace noDacl(
      __imp_GetSecurityInfo,
      [real = __imp_GetSecurityInfo](HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION parts,
                                     PSID* owner, PSID* group, PACL* dacl, auto... rest) {
         const DWORD result = real(object, type, parts, owner, group, dacl, rest...);
         *dacl = nullptr;
         return result;
      });
   DWORD error = ERROR_SUCCESS;
   EXPECT_EQ(key.Judge(&error), LinkTrust::kUntrusted);
}

TEST(Owners, ASecurityThatCannotBeReadDecidesNothing)
{
   const JudgedKey key;
   DWORD error = ERROR_SUCCESS;
   {
      const Replace refused(__imp_GetSecurityInfo, [](auto...) { return ERROR_ACCESS_DENIED; });
      EXPECT_EQ(key.Judge(&error), LinkTrust::kUnreadable);
      EXPECT_EQ(error, ERROR_ACCESS_DENIED);
   }
   const Replace ownerless(__imp_GetSecurityInfo,
                           [real = __imp_GetSecurityInfo](HANDLE object, SE_OBJECT_TYPE type,
                                                          SECURITY_INFORMATION parts, PSID* owner,
                                                          auto... rest) {
                              const DWORD result = real(object, type, parts, owner, rest...);
                              *owner = nullptr;
                              return result;
                           });
   EXPECT_EQ(key.Judge(&error), LinkTrust::kUnreadable);
   EXPECT_EQ(error, ERROR_INVALID_OWNER);
}

TEST(Owners, TheSystemAccountsAreTheLocalSystemTheAdministratorsAndTrustedInstaller)
{
   const std::pair<std::string, bool> cases[] = {
      {"SY", true},  {"BA", true},        {kTrustedInstaller, true},    {"BU", false},
      {"WD", false}, {kOtherUser, false}, {RunningAccountSid(), false},
   };
   for (const auto& [text, expected] : cases) {
      LocalPtr<void> sid;
      ASSERT_TRUE(ConvertStringSidToSidA(text.c_str(), OutPtr(sid))) << text;
      EXPECT_EQ(IsSystemAccount(sid.get()), expected) << text;
   }
}

} // namespace
