#include "actions/registrySecurity.h"

#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "lib/misc/handles.h"
#include "tests/support/installation.h"
#include "tests/support/registryLinks.h"
#include "tests/support/replace.h"
#include "tests/support/securityDescriptor.h"

DECLARE_IMPORT(AdjustTokenPrivileges);
DECLARE_IMPORT(RegCreateKeyExW);
DECLARE_IMPORT(RegQueryValueExW);
DECLARE_IMPORT(SetSecurityInfo);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

const std::string kMaker = "SOFTWARE\\Qelvar, Inc.";
const std::string kPlanted = "D:(A;;KA;;;WD)";
const std::string kPlantedMeanwhile =
   kMaker + "~tmp was there before: it is neither used nor deleted, and no security is reset";
const std::string kLeftOverDeleted =
   kMaker + "~tmp was left over: it is deleted as itself and made anew";
const std::string kLeftOverWithSubkeys =
   kMaker +
   "~tmp was left over with subkeys: it is neither used nor deleted, and no security is reset";

UniqueKey Open(const std::string& path, REGSAM access = KEY_ALL_ACCESS)
{
   UniqueKey key;
   EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, access, OutPtr(key)),
             ERROR_SUCCESS);
   return key;
}

UniqueKey OpenAsItself(const std::string& path)
{
   UniqueKey key;
   EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), REG_OPTION_OPEN_LINK,
                           READ_CONTROL, OutPtr(key)),
             ERROR_SUCCESS);
   return key;
}

// Parts of a key's security in their string form: by default its access rules.
std::string Rules(const std::string& path, SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION)
{
   return SecurityText(Open(path, READ_CONTROL).get(), parts);
}

std::string Owner(const std::string& path)
{
   return Rules(path, OWNER_SECURITY_INFORMATION);
}

// Makes a key that is open to everyone.
void Plant(const std::string& path)
{
   UniqueKey key;
   RegCreateKeyW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), OutPtr(key));
   const LocalPtr<void> descriptor = DescriptorFromSddl(Wide(kPlanted).c_str());
   RegSetKeySecurity(Open(path).get(), DACL_SECURITY_INFORMATION, descriptor.get());
   ASSERT_EQ(Rules(path), kPlanted);
}

bool MayTakeOwnership()
{
   UniqueHandle token;
   OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, OutPtr(token));
   PRIVILEGE_SET privileges = {1, PRIVILEGE_SET_ALL_NECESSARY, {}};
   LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &privileges.Privilege[0].Luid);
   BOOL enabled = FALSE;
   return PrivilegeCheck(token.get(), &privileges, &enabled) && enabled;
}

class RegistrySecurity : public ActionTest {
protected:
   RegistrySecurity() { install.Set("VersionNT", "501"); }

   // The rules that a new key gets.
   std::string DefaultRules() const
   {
      maker.AddKey("New");
      return Rules(maker.Path("New"));
   }

   const ScratchKey maker{HKEY_LOCAL_MACHINE, kMaker};
   const ScratchKey temporary{HKEY_LOCAL_MACHINE, kMaker + "~tmp"};
};

TEST_F(RegistrySecurity, BothKeysGetTheRulesOfANewKeyWhateverWasPlanted)
{
   install.Set("PRODUCT_REG_NAME", "Büro 中");
   for (const std::string& path : {maker.Path(), maker.Path("Büro 中"), maker.Path("Other")}) {
      Plant(path);
   }
   EXPECT_EQ(Run(QLResetRegSecurity), 0u);

   EXPECT_NE(Rules(maker.Path()), kPlanted);
   EXPECT_EQ(Rules(maker.Path("Büro 中")), DefaultRules());
   EXPECT_EQ(Rules(maker.Path("Other")), kPlanted);
   EXPECT_FALSE(temporary.HasKey());
   EXPECT_FALSE(maker.HasKey("Büro 中~tmp"));
}

TEST_F(RegistrySecurity, AbsentKeysAreNoFailureAndAreNotCreated)
{
   EXPECT_EQ(Run(QLResetRegSecurity), 0u);
   EXPECT_FALSE(maker.HasKey());
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("--- CA exec: QLResetRegSecurity",
                           "Reseting security for HKLM\\" + kMaker, kMaker + " not present",
                           "Reseting security for HKLM\\" + kMaker + "\\Quillara",
                           kMaker + "\\Quillara not present"));

   install.Set("Version9X", "1");
   EXPECT_EQ(QLResetRegSecurity(install.Handle()), 0u);
   EXPECT_THAT(TakeOwnLines(), IsEmpty());
}

TEST_F(RegistrySecurity, AFailureStopsTheInstallationOnlyBeforeVista)
{
   Plant(maker.Path());
   Plant(maker.Path("Quillara"));
   temporary.AddKey("keeps it from being deleted");

   install.Set("VersionNT", "600");
   EXPECT_EQ(Run(QLResetRegSecurity), 0u);
   EXPECT_THAT(TakeOwnLines(), ElementsAre(testing::_, testing::_, kLeftOverWithSubkeys,
                                           "ERROR: Failed to set default ACL on HKLM\\" + kMaker));
   EXPECT_EQ(install.Get("ERROR_RESET_REG_SECURITY_KEY"), "");

   install.Set("VersionNT", "502");
   EXPECT_EQ(Run(QLResetRegSecurity), UINT{ERROR_INSTALL_FAILURE});
   EXPECT_EQ(install.Get("ERROR_RESET_REG_SECURITY_KEY"), kMaker);
   EXPECT_THAT(install.Messages(), ElementsAre(PostedMessage{0x01000030, {"26000"}}));
   EXPECT_EQ(Rules(maker.Path("Quillara")), kPlanted);
}

TEST_F(RegistrySecurity, AFailureOfTheProductsKeyNamesThatKey)
{
   maker.AddKey("Quillara");
   maker.AddKey("Quillara~tmp\\keeps it from being deleted");
   EXPECT_EQ(Run(QLResetRegSecurity), UINT{ERROR_INSTALL_FAILURE});
   EXPECT_EQ(install.Get("ERROR_RESET_REG_SECURITY_KEY"), maker.Path("Quillara"));
}

TEST_F(RegistrySecurity, AKeyLeftAtTheTemporaryNameIsDeletedAsItselfUnlessItHasSubkeys)
{
   // A leftover that was used would give the maker's key its own rules, and a link there to a key
   // that does not exist would make the temporary key under another parent.
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   enum class LeftOver {
      kNothing,
      kKey,
      kLinkToNothing,
      kLinkToKey,
      kKeyWithSubkeys,
      kUndeletableKey,
   };
   const struct {
      LeftOver left;
      DWORD result;
      std::vector<std::string> lines;
   } cases[] = {
      {LeftOver::kNothing, ERROR_SUCCESS, {}},
      {LeftOver::kKey, ERROR_SUCCESS, {kLeftOverDeleted}},
      {LeftOver::kLinkToNothing, ERROR_SUCCESS, {kLeftOverDeleted}},
      {LeftOver::kLinkToKey, ERROR_SUCCESS, {kLeftOverDeleted}},
      {LeftOver::kKeyWithSubkeys, ERROR_ALREADY_EXISTS, {kLeftOverWithSubkeys}},
      {LeftOver::kUndeletableKey,
       ERROR_ACCESS_DENIED,
       {kMaker + "~tmp was left over and cannot be deleted, lasterror 5: it is not used, and no "
                 "security is reset"}},
   };
   for (const auto& [left, result, lines] : cases) {
      SCOPED_TRACE(static_cast<int>(left));
      Plant(maker.Path());
      std::optional<RegistryLink> link;
      std::optional<UndeletableKey> undeletable;
      if (left == LeftOver::kKey || left == LeftOver::kUndeletableKey) {
         Plant(temporary.Path());
         temporary.Set("", "n", RegistryValue::Dword(1));
      } else if (left == LeftOver::kKeyWithSubkeys) {
         Plant(temporary.Path("sub"));
      } else if (left == LeftOver::kLinkToKey) {
         Plant(target.Path());
      }
      if (left == LeftOver::kLinkToNothing || left == LeftOver::kLinkToKey) {
         link.emplace(temporary.Path(), target.Path());
      }
      if (left == LeftOver::kUndeletableKey) {
         undeletable.emplace(L"Qelvar, Inc.~tmp");
      }
      EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), result);
      undeletable.reset();

      const bool reset = result == ERROR_SUCCESS;
      EXPECT_EQ(Rules(kMaker), reset ? DefaultRules() : kPlanted);
      EXPECT_EQ(link ? link->Exists() : temporary.HasKey(), !reset);
      EXPECT_EQ(temporary.HasKey("sub"), left == LeftOver::kKeyWithSubkeys);
      EXPECT_EQ(target.HasKey(), left == LeftOver::kLinkToKey);
      if (target.HasKey()) {
         EXPECT_EQ(Rules(target.Path()), kPlanted);
      }
      EXPECT_EQ(TakeOwnLines(), lines);
      link.reset();
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(temporary.Path("sub")).c_str());
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(temporary.Path()).c_str());
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(target.Path()).c_str());
   }
}

TEST_F(RegistrySecurity, ATemporaryKeyThatCannotBeDeletedIsLoggedAndGoesAtTheNextReset)
{
   Plant(maker.Path());
   {
      const UndeletableKey undeletable(L"Qelvar, Inc.~tmp");
      EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), 0u);
      EXPECT_TRUE(temporary.HasKey());
      EXPECT_THAT(TakeOwnLines(),
                  ElementsAre("RegDeleteKey failed for " + kMaker + "~tmp, lasterror 5"));
   }
   EXPECT_EQ(Rules(kMaker), DefaultRules());
   Plant(maker.Path());
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), 0u);
   EXPECT_FALSE(temporary.HasKey());
   EXPECT_EQ(Rules(kMaker), DefaultRules());
   EXPECT_THAT(TakeOwnLines(), ElementsAre(kLeftOverDeleted));
}

TEST_F(RegistrySecurity, AKeyThatIsALinkIsNotResetAndFails)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   Plant(target.Path());
   maker.AddKey();
   const RegistryLink link(maker.Path("Quillara"), target.Path());
   EXPECT_EQ(Run(QLResetRegSecurity), UINT{ERROR_INSTALL_FAILURE});

   EXPECT_EQ(Rules(target.Path()), kPlanted);
   EXPECT_TRUE(link.Exists());
   EXPECT_EQ(install.Get("ERROR_RESET_REG_SECURITY_KEY"), maker.Path("Quillara"));
   EXPECT_THAT(TakeOwnLines(),
               testing::IsSupersetOf(
                  {maker.Path("Quillara") + " is a registry link, its security is not reset",
                   "ERROR: Failed to set default ACL on HKLM\\" + maker.Path("Quillara")}));
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, maker.Path("Quillara").c_str()),
             DWORD{ERROR_KEY_DELETED});
}

TEST_F(RegistrySecurity, ATemporaryKeyPlantedAtTheLastMomentIsNeitherUsedNorDeleted)
{
   // Planted between the walk and the creation. The last case is a creation that reports a link as
   // a key that it made, which no sound registry does: such a key is no more used.
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   enum class Planted {
      kKey,
      kLink,
      kLinkSaidToBeNew
   };
   const std::pair<Planted, std::string> cases[] = {
      {Planted::kKey, kPlantedMeanwhile},
      {Planted::kLink, kPlantedMeanwhile},
      {Planted::kLinkSaidToBeNew,
       kMaker +
          "~tmp is a registry link: it is neither used nor deleted, and no security is reset"},
   };
   for (const auto& [planting, line] : cases) {
      SCOPED_TRACE(static_cast<int>(planting));
      Plant(maker.Path());
      std::optional<RegistryLink> link;
      bool planted = false;
      const Replace race(__imp_RegCreateKeyExW,
                         [&, real = __imp_RegCreateKeyExW](auto... args) -> LSTATUS {
                            if (std::exchange(planted, true)) {
                               return real(args...);
                            }
                            if (planting == Planted::kKey) {
                               Plant(temporary.Path());
                            } else {
                               link.emplace(temporary.Path(), target.Path());
                            }
                            const LSTATUS status = real(args...);
                            if (planting == Planted::kLinkSaidToBeNew) {
                               *std::get<8>(std::tuple(args...)) = REG_CREATED_NEW_KEY;
                            }
                            return status;
                         });
      const bool reportedNew = planting == Planted::kLinkSaidToBeNew;
      EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()),
                reportedNew ? DWORD{ERROR_KEY_DELETED} : DWORD{ERROR_ALREADY_EXISTS});
      ASSERT_TRUE(planted);
      EXPECT_EQ(Rules(kMaker), kPlanted);
      EXPECT_TRUE(link ? link->Exists() : temporary.HasKey());
      EXPECT_FALSE(target.HasKey());
      EXPECT_THAT(TakeOwnLines(), ElementsAre(line));
      link.reset();
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(temporary.Path()).c_str());
   }
}

TEST_F(RegistrySecurity, ALinkWithoutItsValueIsResetAsItselfAndNeverReopenedFromItself)
{
   // It reads as a plain key: only its own rules change.
   maker.AddKey();
   const RegistryLink valueless(HKEY_LOCAL_MACHINE, maker.Path("Quillara"), L"", "O:SY" + kPlanted);
   const EmptyNameWatch reopens;
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, maker.Path("Quillara").c_str()), 0u);
   EXPECT_EQ(reopens.Count(), 0);
   EXPECT_EQ(SecurityText(OpenAsItself(maker.Path("Quillara")).get(), DACL_SECURITY_INFORMATION),
             DefaultRules());
   EXPECT_FALSE(maker.HasKey("Quillara~tmp"));
}

TEST_F(RegistrySecurity, ALinkThatCannotBeExaminedOrTakenIsNotResetAndFails)
{
   // Whoever plants a link chooses its rights: here no one may look at it or take it, but all may
   // delete it, so that the test can.
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   Plant(target.Path());
   SetOwnSecurity(target.Path(), "O:S-1-5-21-1-2-3-1002");
   maker.AddKey();
   const RegistryLink link(maker.Path("Quillara"), target.Path(),
                           "O:S-1-5-21-1-2-3-1001D:P(A;;SD;;;WD)");
   EXPECT_EQ(Run(QLResetRegSecurity), UINT{ERROR_INSTALL_FAILURE});

   EXPECT_EQ(Rules(target.Path()), kPlanted);
   EXPECT_EQ(Owner(target.Path()), "O:S-1-5-21-1-2-3-1002");
   EXPECT_EQ(install.Get("ERROR_RESET_REG_SECURITY_KEY"), maker.Path("Quillara"));
   EXPECT_THAT(TakeOwnLines(),
               testing::IsSupersetOf(
                  {"Cannot examine " + maker.Path("Quillara") +
                      " as itself, lasterror 5: it is reset first and examined then",
                   std::string("SetNamedSecurityInfo failed, lasterror 5"),
                   "ERROR: Failed to set default ACL on HKLM\\" + maker.Path("Quillara")}));
}

TEST_F(RegistrySecurity, ALinkThatCannotBeExaminedIsTakenItselfAndThenRefused)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   Plant(target.Path());
   const std::string owner = Owner(target.Path());
   maker.AddKey();
   const std::string product = maker.Path("Quillara");
   const RegistryLink link(product, target.Path(), "O:S-1-5-21-1-2-3-1001D:P(A;;WOSD;;;WD)");
   EXPECT_EQ(Run(QLResetRegSecurity), UINT{ERROR_INSTALL_FAILURE});

   EXPECT_EQ(Rules(target.Path()), kPlanted);
   EXPECT_EQ(Owner(target.Path()), owner);
   EXPECT_TRUE(link.Exists());
   EXPECT_EQ(install.Get("ERROR_RESET_REG_SECURITY_KEY"), product);
   EXPECT_THAT(TakeOwnLines(),
               testing::IsSupersetOf({std::string("SetNamedSecurityInfo returned 0"),
                                      product + " is a registry link, its security is not reset",
                                      "ERROR: Failed to set default ACL on HKLM\\" + product}));
}

TEST_F(RegistrySecurity, TheProductsKeyIsReachedOnlyThroughTrustedLinks)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   Plant(target.Path());
   Plant(target.Path("Sub"));
   maker.AddKey();
   install.Set("PRODUCT_REG_NAME", "Vendor\\Sub");
   const std::string product = maker.Path("Vendor\\Sub");
   const std::string rules = "D:(A;;KA;;;SY)(A;;KRSD;;;WD)";
   for (const std::string& owner : {std::string("S-1-5-21-1-2-3-1001"), std::string("SY")}) {
      SCOPED_TRACE(owner);
      const RegistryLink link(maker.Path("Vendor"), target.Path(), "O:" + owner + rules);
      const bool trusted = owner == "SY";
      EXPECT_EQ(Run(QLResetRegSecurity), trusted ? 0u : UINT{ERROR_INSTALL_FAILURE});
      EXPECT_EQ(Rules(target.Path("Sub")) == kPlanted, !trusted);
      EXPECT_EQ(testing::Value(TakeOwnLines(),
                               Contains(product + " passes through the registry link " +
                                        "HKEY_LOCAL_MACHINE\\" + maker.Path("Vendor") +
                                        ", which is not trusted: its security is not reset")),
                !trusted);
   }
}

TEST_F(RegistrySecurity, AKeyThatCannotBeToldFromALinkIsNotReset)
{
   Plant(maker.Path());
   Plant(maker.Path("Quillara"));
   const Replace unknown(
      __imp_RegQueryValueExW,
      [real = __imp_RegQueryValueExW](HKEY key, LPCWSTR name, auto... rest) -> LSTATUS {
         const bool product = RegistryKeyName(key).ends_with(L"\\Quillara");
         return product && name == std::wstring_view(L"SymbolicLinkValue")
                   ? ERROR_INVALID_HANDLE
                   : real(key, name, rest...);
      });
   EXPECT_EQ(Run(QLResetRegSecurity), UINT{ERROR_INSTALL_FAILURE});
   EXPECT_EQ(Rules(maker.Path("Quillara")), kPlanted);
   EXPECT_NE(Rules(maker.Path()), kPlanted);
   EXPECT_THAT(TakeOwnLines(), Contains("Cannot examine " + maker.Path("Quillara") +
                                        " as itself, lasterror 6: its security is not reset"));
}

TEST_F(RegistrySecurity, ATemporaryKeyThatCannotBeToldFromALinkIsNotUsedButGoes)
{
   Plant(maker.Path());
   const Replace unknown(
      __imp_RegQueryValueExW,
      [real = __imp_RegQueryValueExW](HKEY key, LPCWSTR name, auto... rest) -> LSTATUS {
         return RegistryKeyName(key).ends_with(L"~tmp") ? ERROR_INVALID_HANDLE
                                                        : real(key, name, rest...);
      });
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), DWORD{ERROR_INVALID_HANDLE});
   EXPECT_EQ(Rules(kMaker), kPlanted);
   EXPECT_FALSE(temporary.HasKey());
   EXPECT_THAT(TakeOwnLines(), ElementsAre("Cannot examine " + kMaker +
                                           "~tmp as itself, lasterror 6: it is not used, and no "
                                           "security is reset"));
}

TEST_F(RegistrySecurity, ALinkPutInPlaceOfTheKeyAfterItWasExaminedIsNotFollowed)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest");
   Plant(target.Path());
   const std::string owner = Owner(target.Path());
   maker.AddKey("Quillara");
   std::optional<RegistryLink> link;
   bool swapped = false;
   const Replace race(__imp_RegCreateKeyExW, [&, real = __imp_RegCreateKeyExW](auto... args) {
      if (!std::exchange(swapped, true)) {
         EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(maker.Path("Quillara")).c_str()),
                   ERROR_SUCCESS);
         link.emplace(maker.Path("Quillara"), target.Path());
      }
      return real(args...);
   });
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, maker.Path("Quillara").c_str()),
             DWORD{ERROR_KEY_DELETED});
   ASSERT_TRUE(link && link->Exists());
   EXPECT_EQ(Rules(target.Path()), kPlanted);
   EXPECT_EQ(Owner(target.Path()), owner);
}

TEST_F(RegistrySecurity, TheRulesAreResetFirstAndTheKeyIsTakenOnlyWhenTheyRefuseThat)
{
   // Wine grants WRITE_OWNER by the rules alone, not by the privilege, and gives the owner the
   // right to change them, as Windows does. A key that cannot be examined is reset before it is
   // examined.
   const std::string other = "O:S-1-5-21-1-2-3-1001";
   const std::string unexamined =
      "Cannot examine " + kMaker + " as itself, lasterror 5: it is reset first and examined then";
   const std::string takenLine = "SetNamedSecurityInfo returned 0";
   constexpr SECURITY_INFORMATION kOwner = OWNER_SECURITY_INFORMATION;
   constexpr SECURITY_INFORMATION kDacl =
      DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION;
   struct Case {
      std::string rules;
      DWORD result;
      std::vector<SECURITY_INFORMATION> changes;
      std::vector<std::string> lines;
   };
   const Case cases[] = {
      {"D:P(A;;KRWDSD;;;WD)", ERROR_SUCCESS, {kDacl}, {}},
      {"D:P(A;;WDSD;;;WD)", ERROR_SUCCESS, {kDacl}, {unexamined}},
      {"D:P(A;;KRWOSD;;;WD)", ERROR_SUCCESS, {kOwner, kDacl}, {takenLine}},
      {"D:P(A;;WOSD;;;WD)", ERROR_SUCCESS, {kOwner, kDacl}, {unexamined, takenLine}},
      {"D:P(A;;KRSD;;;WD)", ERROR_ACCESS_DENIED, {}, {"SetNamedSecurityInfo failed, lasterror 5"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.rules);
      maker.AddKey();
      SetOwnSecurity(maker.Path(), other + c.rules);
      std::vector<SECURITY_INFORMATION> changed;
      const Replace watch(__imp_SetSecurityInfo, [&, real = __imp_SetSecurityInfo](
                                                    HANDLE key, SE_OBJECT_TYPE type,
                                                    SECURITY_INFORMATION what, auto... rest) {
         changed.push_back(what);
         return real(key, type, what, rest...);
      });
      const EmptyNameWatch reopens;
      EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), c.result);
      EXPECT_EQ(reopens.Count(), 0);

      const bool taken = c.changes.size() == 2;
      EXPECT_EQ(changed, c.changes);
      EXPECT_EQ(Owner(maker.Path()), taken ? "O:BA" : other);
      EXPECT_EQ(Rules(maker.Path()) == DefaultRules(), c.result == ERROR_SUCCESS);
      EXPECT_FALSE(MayTakeOwnership());
      EXPECT_EQ(TakeOwnLines(), c.lines);
   }
}

TEST_F(RegistrySecurity, OwnershipIsTakenWithAPrivilegeThatIsDroppedAgain)
{
   maker.AddKey();
   for (const DWORD ownerResult : {ERROR_SUCCESS, ERROR_INVALID_OWNER}) {
      bool owned = false;
      const Replace set(
         __imp_SetSecurityInfo,
         [&](HANDLE key, SE_OBJECT_TYPE, SECURITY_INFORMATION what, PSID owner, auto...) -> DWORD {
            EXPECT_THAT(Narrow(RegistryKeyName(key)), testing::EndsWith("\\Qelvar, Inc."));
            EXPECT_EQ(MayTakeOwnership(), what == OWNER_SECURITY_INFORMATION);
            if (what != OWNER_SECURITY_INFORMATION) {
               EXPECT_EQ(what, 0x20000004u);
               return owned ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
            }
            owned = IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
            return ownerResult;
         });
      EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), ownerResult);
      EXPECT_FALSE(MayTakeOwnership());
      EXPECT_FALSE(temporary.HasKey());
   }
   EXPECT_THAT(TakeOwnLines(), ElementsAre("SetNamedSecurityInfo returned 0",
                                           "SetNamedSecurityInfo failed, lasterror 1307"));
}

TEST_F(RegistrySecurity, WithoutThePrivilegeAccessStaysDenied)
{
   maker.AddKey();
   const Replace denied(__imp_SetSecurityInfo, [](auto...) { return ERROR_ACCESS_DENIED; });
   const Replace notHeld(__imp_AdjustTokenPrivileges, [](auto...) {
      SetLastError(ERROR_NOT_ALL_ASSIGNED);
      return TRUE;
   });
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, kMaker.c_str()), DWORD{ERROR_ACCESS_DENIED});
   EXPECT_THAT(TakeOwnLines(), ElementsAre("AdjustTokenPrivilege failed, lasterror 1300"));
}

TEST_F(RegistrySecurity, NamesThatCannotBeUsedAreRefused)
{
   const std::pair<HKEY, std::string> cases[] = {
      {nullptr, kMaker},
      {HKEY_PERFORMANCE_DATA, kMaker},
      {HKEY_LOCAL_MACHINE, ""},
      {HKEY_LOCAL_MACHINE, "\xFF"},
      {HKEY_LOCAL_MACHINE, maker.Path(std::string(242, 'x'))},
   };
   for (const auto& [root, path] : cases) {
      EXPECT_EQ(ResetRegKeySecurity(root, path.c_str()), DWORD{ERROR_INVALID_PARAMETER}) << path;
   }
   const std::string longest = maker.Path(std::string(241, 'x'));
   EXPECT_EQ(ResetRegKeySecurity(HKEY_LOCAL_MACHINE, longest.c_str()), 0u);
   EXPECT_THAT(TakeOwnLines(), Contains(longest + " not present"));
}

} // namespace
