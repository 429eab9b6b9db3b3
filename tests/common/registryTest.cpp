#include "common/registry.h"

#include <aclapi.h>

#include <optional>

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/capturedLog.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/registryLinks.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(GetSecurityInfo);
DECLARE_IMPORT(RegOpenKeyExW);
DECLARE_IMPORT(RegQueryValueExW);
DECLARE_IMPORT(RegSetValueExW);

namespace {

using namespace std::string_view_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

class Registry : public testing::Test {
protected:
   SessionLog log;
   const ScratchKey key;
   const HKEY root = key.Root();
   const std::string pathText = key.Path();
   const std::wstring widePath = Wide(pathText);
   const char* const path = pathText.c_str();
   const std::string fullPath = "HKEY_CURRENT_USER\\" + pathText;
};

TEST_F(Registry, AKeyIsCreatedFilledAndEmptiedAgain)
{
   EXPECT_FALSE(Util_DoesKeyExist(root, path, TRUE));
   EXPECT_TRUE(Util_CreateKey(root, path, 0, TRUE));
   EXPECT_TRUE(Util_DoesKeyExist(root, path, TRUE));
   EXPECT_TRUE(Util_IsKeyEmpty(root, path, TRUE));

   EXPECT_TRUE(Util_SetKeyValue(root, path, "é", REG_SZ, "€", sizeof "€", 0, TRUE));
   EXPECT_TRUE(Util_CreateKey(root, path, 0, TRUE));
   EXPECT_EQ(key.Get("", "é"), RegistryValue::String("€"));
   EXPECT_FALSE(Util_IsKeyEmpty(root, path, TRUE));

   EXPECT_TRUE(Util_DeleteValue(root, path, "é", TRUE));
   EXPECT_TRUE(Util_IsKeyEmpty(root, path, TRUE));

   const std::wstring sub = widePath + L"\\sub";
   EXPECT_TRUE(Util_SetKeyValueW(root, sub.c_str(), L"w", REG_SZ, L"€", sizeof L"€", 0, TRUE));
   EXPECT_EQ(key.Get("sub", "w"), RegistryValue::String("€"));
   EXPECT_FALSE(Util_IsKeyEmpty(root, path, TRUE));
   EXPECT_THAT(log.Take(), IsEmpty());
}

TEST_F(Registry, EmptyNamesAreRefusedSoThatNoRootIsTouched)
{
   EXPECT_FALSE(Util_CreateKey(root, "", 0, FALSE));
   EXPECT_FALSE(Util_DoesKeyExist(root, nullptr, FALSE));
   EXPECT_FALSE(Util_DeleteValue(root, "", "name", FALSE));
   EXPECT_FALSE(Util_DeleteValue(root, path, "", FALSE));
   EXPECT_FALSE(Util_DeleteKey(root, ""));
   EXPECT_THAT(
      log.Take(),
      ElementsAre("E1: Util_CreateKey: Invalid keyName in Util_CreateKey",
                  "E1: Util_DoesKeyExist: Invalid keyName",
                  "E1: Util_DeleteValue: Invalid keyName in DeleteValue",
                  "E1: Util_DeleteValue: Invalid keyValue in DeleteValue",
                  "E1: Util_IsKeyEmpty: Invalid keyName",
                  "W1: Util_DeleteKey: Deleting a key that isn't empty: \"HKEY_CURRENT_USER\\\"",
                  "E1: Util_DeleteKey: Invalid keyName in DeleteKey"));
}

TEST_F(Registry, FailedChangesLogTheCodeThatTheCallReturned)
{
   EXPECT_TRUE(Util_CreateKey(root, path, REG_OPTION_VOLATILE, FALSE));
   EXPECT_FALSE(Util_DeleteValue(root, path, "none", FALSE));
   EXPECT_FALSE(Util_SetKeyValue(root, path, "bad", REG_SZ, "\xFF", 2, 0, FALSE));
   EXPECT_FALSE(Util_SetKeyValue(root, key.Path("sub").c_str(), "n", REG_SZ, "", 1, 0, FALSE));
   const Replace denied(__imp_RegSetValueExW, [](auto...) { return ERROR_ACCESS_DENIED; });
   EXPECT_FALSE(Util_SetKeyValueW(root, widePath.c_str(), L"n", REG_SZ, L"", 2, 0, FALSE));
   EXPECT_THAT(
      log.Take(),
      testing::IsSupersetOf({
         WithWinCode("E1: Util_DeleteValue: Failed to delete value " + pathText + "\\none", 2),
         WithWinCode("E1: Util_SetKeyValue: Failed to set value: " + fullPath + "\\bad", 13),
         WithWinCode("E1: Util_SetKeyValue: Failed to create key " + key.Path("sub"),
                     ERROR_CHILD_MUST_BE_VOLATILE),
         WithWinCode("E1: Util_SetKeyValueW: Failed to set value: " + fullPath + "\\n", 5),
      }));
}

TEST_F(Registry, ReadingIntoAStringLeavesItEmptyOnFailure)
{
   std::string text = "before";
   EXPECT_FALSE(Util_GetKeyValueString(root, path, "name", &text, TRUE, TRUE));
   EXPECT_EQ(text, "before");
   EXPECT_FALSE(Util_GetKeyValueString(root, path, "name", &text, FALSE, FALSE));
   EXPECT_EQ(text, "");

   key.Set("", "name", RegistryValue::String("中文"));
   EXPECT_TRUE(Util_GetKeyValueString(root, path, "name", &text, TRUE, FALSE));
   EXPECT_EQ(text, "中文");
   EXPECT_FALSE(Util_GetKeyValueString(root, path, "none", &text, FALSE, FALSE));
   EXPECT_EQ(text, "");
   EXPECT_THAT(
      log.Take(),
      ElementsAre(
         "E1: Util_GetKeyValueString: Cannot set both use64BitRegistry and use32BitRegistry to TRUE",
         "I2: Util_GetKeyValueString: (" + fullPath + "\\name) = \"中文\"",
         WithWinCode("I1: Util_GetKeyValueString: Error reading registry value: " + pathText, 2)));
}

TEST_F(Registry, TheViewFlagsSelectOnlyTheOtherView)
{
   std::vector<REGSAM> views;
   const Replace open(__imp_RegOpenKeyExW, [&](HKEY, LPCWSTR, DWORD, REGSAM access, HKEY*) {
      views.push_back(access & ~KEY_READ);
      return ERROR_FILE_NOT_FOUND;
   });
   const auto readBothViews = [&] {
      std::string text;
      Util_GetKeyValueString(root, path, "name", &text, TRUE, FALSE);
      Util_GetKeyValueString(root, path, "name", &text, FALSE, TRUE);
   };
   readBothViews();
   const ReplaceLookup wow64("IsWow64Process2", As<BOOL(HANDLE, USHORT*, USHORT*)>,
                             [](HANDLE, USHORT* machine, USHORT*) {
                                *machine = IMAGE_FILE_MACHINE_I386;
                                return TRUE;
                             });
   readBothViews();
   EXPECT_THAT(views, ElementsAre(0, KEY_WOW64_32KEY, KEY_WOW64_64KEY, 0));
}

TEST_F(Registry, ReadingIntoABufferAlwaysTerminatesOrFails)
{
   const std::pair<RegistryValue, const char*> cases[] = {
      {RegistryValue::String("abc"), "abc"},
      {RegistryValue::String("abcd"), nullptr},
      {{REG_BINARY, "ab"}, "ab"},
      {{REG_BINARY, "abcd"}, nullptr},
      {RegistryValue::Dword('a'), "a"},
   };
   for (const auto& [value, text] : cases) {
      SCOPED_TRACE(testing::PrintToString(value));
      key.Set("", "n", value);
      const GuardedBuffer buffer(4);
      ASSERT_EQ(Util_GetKeyValueString(root, path, "n", buffer.Data(), 4, FALSE, FALSE), !!text);
      if (text) {
         EXPECT_STREQ(buffer.Data(), text);
      } else {
         EXPECT_THAT(log.Take(),
                     Contains(WithWinCode("E1: Util_GetKeyValueString: Cannot query key value " +
                                             fullPath + "\\n",
                                          ERROR_MORE_DATA)));
      }
   }

   char buffer[4];
   EXPECT_FALSE(Util_GetKeyValueString(root, "No\\Key", "n", buffer, 4, FALSE, FALSE));
   EXPECT_THAT(log.Take(), Contains("E1: Util_GetKeyValueString: Cannot open the registry "
                                    "HKEY_CURRENT_USER\\No\\Key: 2"));
}

TEST_F(Registry, WideReadsSplitStringDataAndRefuseOtherTypes)
{
   const struct {
      RegistryValue value;
      std::list<std::wstring> strings;
      std::wstring single;
   } cases[] = {
      {RegistryValue::Units(REG_MULTI_SZ, L"a\0b\0\0c\0\0"sv), {L"a", L"b"}, L""},
      {RegistryValue::Units(REG_MULTI_SZ, L"a\0unterminated"sv), {L"a", L"unterminated"}, L""},
      {RegistryValue::Units(REG_MULTI_SZ, L"\0a\0"sv), {}, L""},
      {RegistryValue::Units(REG_EXPAND_SZ, L"%TMP%\0x"sv), {L"%TMP%"}, L"%TMP%"},
      {{REG_SZ, ""}, {L""}, L""},
   };
   std::list<std::wstring> list = {L"before"};
   std::wstring text = L"before";
   for (const auto& [value, strings, single] : cases) {
      key.Set("", "n", value);
      EXPECT_TRUE(Util_GetKeyValueStringW(root, widePath.c_str(), L"n", &list, FALSE));
      EXPECT_EQ(list, strings);
      EXPECT_TRUE(Util_GetKeyValueStringW(root, widePath.c_str(), L"n", &text, FALSE));
      EXPECT_EQ(text, single);
   }

   key.Set("", "n", RegistryValue::Dword(1));
   EXPECT_FALSE(Util_GetKeyValueStringW(root, widePath.c_str(), L"n", &list, FALSE));
   EXPECT_THAT(list, IsEmpty());
   EXPECT_FALSE(Util_GetKeyValueStringW(root, widePath.c_str(), L"none", &text, FALSE));
   EXPECT_THAT(log.Take(),
               ElementsAre(testing::EndsWith("REG_EXPAND_SZ and REG_SZ (type 4)"),
                           WithWinCode("I1: Util_GetKeyValueStringW: Cannot query key value " +
                                          fullPath + "\\none for size",
                                       2)));
}

TEST_F(Registry, DeletingAKeyTakesItsWholeTree)
{
   key.Set("a\\b", "n", RegistryValue::Dword(1));
   key.AddKey("c");
   EXPECT_TRUE(Util_DeleteKey(root, path));
   EXPECT_FALSE(key.HasKey());
   const std::string warning = "W1: Util_DeleteKey: Deleting a key that isn't empty: ";
   EXPECT_THAT(log.Take(), ElementsAre(warning + '"' + fullPath + '"', warning + "\"\\a\"",
                                       warning + "\"\\b\""));

   EXPECT_TRUE(Util_DeleteKey(root, path));
}

TEST_F(Registry, ASubKeyThatStaysFailsTheDeletionButItsSiblingsGo)
{
   // The last pretends not to exist although it is listed, as a name with a NUL in it does.
   for (const LSTATUS openStatus : {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND}) {
      SCOPED_TRACE(openStatus);
      for (const char* name : {"a", "stuck", "z"}) {
         key.AddKey(name);
      }
      const Replace open(__imp_RegOpenKeyExW,
                         [&, real = __imp_RegOpenKeyExW](HKEY parent, LPCWSTR name, auto... rest) {
                            const bool fail = openStatus != ERROR_SUCCESS && name == L"stuck"sv;
                            return fail ? openStatus : real(parent, name, rest...);
                         });
      const UndeletableKey remove(L"stuck");
      EXPECT_FALSE(Util_DeleteKey(root, path));
      EXPECT_FALSE(key.HasKey("a"));
      EXPECT_TRUE(key.HasKey("stuck"));
      EXPECT_FALSE(key.HasKey("z"));
      EXPECT_THAT(log.Take(),
                  Contains(WithWinCode("E1: Util_DeleteKey: Failed to delete key " + pathText, 5)));
   }
}

TEST_F(Registry, ALinkInATreeIsDeletedItselfAndWhatItPointsToStays)
{
   const ScratchKey tree(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTree");
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTarget");
   target.Set("sub", "n", RegistryValue::Dword(1));
   tree.AddKey("a");
   const RegistryLink inner(tree.Path("a\\link"), target.Path());
   const RegistryLink named("SOFTWARE\\QlTestLink", target.Path());

   EXPECT_TRUE(Util_DeleteKey(HKEY_LOCAL_MACHINE, tree.Path().c_str()));
   EXPECT_FALSE(tree.HasKey());
   EXPECT_FALSE(inner.Exists());
   EXPECT_TRUE(Util_DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestLink"));
   EXPECT_FALSE(named.Exists());
   EXPECT_EQ(target.Get("sub", "n"), RegistryValue::Dword(1));
}

const std::string kOtherUser = "S-1-5-21-1-2-3-1001";
const std::string kTrustedInstaller =
   "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Rules that let nobody but the system change a link, and the tests read and delete it.
const std::string kSystemRules = "D:(A;;KA;;;SY)(A;;KRSD;;;WD)";

// Where the tests plant their links, and what the links point to.
class RegistryLinks : public Registry {
protected:
   const ScratchKey tree{HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTree"};
   const ScratchKey target{HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTarget"};
   const std::string link = tree.Path("link");
   const std::string deep = link + "\\a\\b";

   // Tries each change through the link at `link`, and says which reached the target.
   struct Reached {
      bool deletion;
      bool valueDeletion;
      bool write;
      bool wideWrite;
      bool creation;
   };
   Reached ChangeThroughLink()
   {
      target.Set("a\\b\\c", "n", RegistryValue::Dword(1));
      target.Set("a\\b", "v", RegistryValue::Dword(1));
      tree.AddKey();
      const EmptyNameWatch watch;
      Reached reached = {};
      reached.valueDeletion = Util_DeleteValue(HKEY_LOCAL_MACHINE, deep.c_str(), "v", FALSE);
      reached.write =
         Util_SetKeyValue(HKEY_LOCAL_MACHINE, deep.c_str(), "w", REG_SZ, "x", 2, 0, FALSE);
      EXPECT_EQ(target.Get("a\\b", "w").has_value(), reached.write);
      reached.wideWrite = Util_SetKeyValueW(HKEY_LOCAL_MACHINE, Wide(deep).c_str(), L"ww", REG_SZ,
                                            L"x", sizeof L"x", 0, FALSE);
      EXPECT_EQ(target.Get("a\\b", "ww").has_value(), reached.wideWrite);
      reached.creation = Util_CreateKey(HKEY_LOCAL_MACHINE, (deep + "\\made").c_str(), 0, FALSE);
      EXPECT_EQ(target.HasKey("a\\b\\made"), reached.creation);
      reached.deletion = Util_DeleteKey(HKEY_LOCAL_MACHINE, deep.c_str());
      EXPECT_EQ(target.HasKey("a\\b"), !reached.deletion);
      EXPECT_TRUE(target.HasKey("a"));
      EXPECT_EQ(watch.Count(), 0);
      return reached;
   }

   // The lines of the changes through `path` that were refused; `why` ends them.
   static std::vector<std::string> Refusals(const std::string& path, const std::string& why)
   {
      const std::string key = "HKEY_LOCAL_MACHINE\\" + path;
      return {"E1: Util_DeleteValue: Cannot change " + key + why,
              "E1: Util_SetKeyValue: Cannot change " + key + why,
              "E1: Util_SetKeyValueW: Cannot change " + key + why,
              "E1: Util_CreateKey: Cannot change " + key + "\\made" + why,
              "E1: Util_DeleteKey: Cannot delete " + key + why};
   }
   std::vector<std::string> Untrusted(const std::string& at) const
   {
      return Refusals(deep, ": it passes through the registry link HKEY_LOCAL_MACHINE\\" + at +
                               ", which is not trusted");
   }
};

TEST_F(RegistryLinks, AChangePassesOnlyThroughALinkThatNoneButTheSystemCouldHavePointed)
{
   const std::pair<std::string, bool> securities[] = {
      {"O:SY" + kSystemRules, true},
      {"O:BA" + kSystemRules, true},
      {"O:" + kTrustedInstaller + kSystemRules, true},
      {"O:" + kOtherUser + kSystemRules, false},
      {"O:" + RunningAccountSid() + kSystemRules, false},
      {"O:SYD:(A;;KA;;;SY)(A;;KRSDKW;;;WD)", false},
      {"O:BAD:(A;;KA;;;SY)(A;;KRSD;;;WD)(A;;WO;;;" + kOtherUser + ")", false},
   };
   for (const auto& [security, trusted] : securities) {
      SCOPED_TRACE(security);
      const RegistryLink planted(link, target.Path(), security);
      const Reached reached = ChangeThroughLink();
      EXPECT_EQ(reached.deletion, trusted);
      EXPECT_EQ(reached.valueDeletion, trusted);
      EXPECT_EQ(reached.write, trusted);
      EXPECT_EQ(reached.wideWrite, trusted);
      EXPECT_EQ(reached.creation, trusted);
      const auto lines = log.Take();
      for (const std::string& refusal : Untrusted(link)) {
         EXPECT_EQ(testing::Value(lines, Contains(refusal)), !trusted) << refusal;
      }
   }
}

TEST_F(RegistryLinks, AChainIsJudgedLinkByLinkAndEndsInsideTheRegistry)
{
   const ScratchKey middle(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestMiddle");
   middle.AddKey();
   const std::string second = middle.Path("second");
   struct Case {
      std::string secondSecurity;
      bool reached;
   };
   for (const auto& [secondSecurity, reached] :
        {Case{"O:SY" + kSystemRules, true}, Case{"O:" + kOtherUser + kSystemRules, false}}) {
      SCOPED_TRACE(secondSecurity);
      const RegistryLink first(link, second, "O:SY" + kSystemRules);
      const RegistryLink planted(second, target.Path(), secondSecurity);
      const Reached changes = ChangeThroughLink();
      EXPECT_EQ(changes.deletion, reached);
      EXPECT_EQ(changes.write, reached);
      const auto lines = log.Take();
      for (const std::string& refusal : Untrusted(second)) {
         EXPECT_EQ(testing::Value(lines, Contains(refusal)), !reached) << refusal;
      }
   }

   // A ring, and a target that the registry does not hold, end nowhere.
   {
      const RegistryLink ring(link, link, "O:SY" + kSystemRules);
      EXPECT_FALSE(ChangeThroughLink().write);
      EXPECT_THAT(log.Take(), testing::IsSupersetOf(Refusals(
                                 deep, ": HKEY_LOCAL_MACHINE\\" + link +
                                          " on its path cannot be examined, lasterror 1921")));
   }
   UniqueKey outside;
   ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(link).c_str(), 0, nullptr,
                             REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr,
                             OutPtr(outside), nullptr),
             ERROR_SUCCESS);
   const std::wstring elsewhere = L"\\??\\C:\\" + Wide(target.Path());
   ASSERT_EQ(RegSetValueExW(outside.get(), L"SymbolicLinkValue", 0, REG_LINK,
                            reinterpret_cast<const BYTE*>(elsewhere.data()),
                            elsewhere.size() * sizeof(wchar_t)),
             ERROR_SUCCESS);
   SetOwnSecurity(link, "O:SY" + kSystemRules);
   EXPECT_FALSE(ChangeThroughLink().deletion);
   EXPECT_THAT(log.Take(), Contains("E1: Util_DeleteKey: Cannot delete HKEY_LOCAL_MACHINE\\" +
                                    deep + ": HKEY_LOCAL_MACHINE\\" + link +
                                    " on its path cannot be examined, lasterror 161"));
   EXPECT_EQ(LookUpFunction<LONG NTAPI(HANDLE)>(GetModuleHandleW(L"ntdll.dll"),
                                                "NtDeleteKey")(outside.get()),
             0);
}

TEST_F(RegistryLinks, ALinkThatCannotBeExaminedIsNotFollowed)
{
   {
      const RegistryLink planted(link, target.Path(), "O:" + kOtherUser + kSystemRules);
      // The test that tells a link from a key fails for the link alone.
      const Replace unknown(
         __imp_RegQueryValueExW,
         [real = __imp_RegQueryValueExW](HKEY queried, LPCWSTR name, auto... rest) -> LSTATUS {
            const bool isLink = RegistryKeyName(queried).ends_with(L"\\link");
            return isLink && name == L"SymbolicLinkValue"sv ? ERROR_ACCESS_DENIED
                                                            : real(queried, name, rest...);
         });
      EXPECT_EQ(ChangeThroughLink().deletion, false);
   }
   EXPECT_THAT(log.Take(), testing::IsSupersetOf(
                              Refusals(deep, ": HKEY_LOCAL_MACHINE\\" + link +
                                                " on its path cannot be examined, lasterror 5")));

   const RegistryLink planted(link, target.Path(), "O:SY" + kSystemRules);
   const Replace unreadable(
      __imp_GetSecurityInfo, [real = __imp_GetSecurityInfo](HANDLE object, auto... rest) -> DWORD {
         return RegistryKeyName(object).ends_with(L"\\link") ? ERROR_INVALID_OWNER
                                                             : real(object, rest...);
      });
   EXPECT_EQ(ChangeThroughLink().write, false);
   EXPECT_THAT(log.Take(), testing::IsSupersetOf(Refusals(
                              deep, ": HKEY_LOCAL_MACHINE\\" + link +
                                       " on its path cannot be examined, lasterror 1307")));
}

TEST_F(RegistryLinks, APathThatBeginsWithASeparatorChangesNothing)
{
   tree.Set("sub", "n", RegistryValue::Dword(1));
   const std::string leading = "\\" + tree.Path("sub");
   EXPECT_FALSE(Util_DeleteKey(HKEY_LOCAL_MACHINE, leading.c_str()));
   EXPECT_FALSE(Util_DeleteValue(HKEY_LOCAL_MACHINE, leading.c_str(), "n", FALSE));
   EXPECT_FALSE(
      Util_SetKeyValue(HKEY_LOCAL_MACHINE, leading.c_str(), "w", REG_SZ, "x", 2, 0, FALSE));
   EXPECT_EQ(tree.Get("sub", "n"), RegistryValue::Dword(1));
   EXPECT_FALSE(tree.Get("sub", "w"));
   EXPECT_THAT(log.Take(), Contains("E1: Util_DeleteKey: Cannot delete HKEY_LOCAL_MACHINE\\" +
                                    leading + ": HKEY_LOCAL_MACHINE\\\\" +
                                    "SOFTWARE on its path cannot be examined, lasterror 161"));
}

TEST_F(RegistryLinks, ADeletionDoesNotPassThroughAKeyThatCannotBeExamined)
{
   tree.Set("locked\\a", "n", RegistryValue::Dword(1));
   const std::string locked = tree.Path("locked\\a");
   {
      const LockedKey lock(tree.Path("locked"));
      EXPECT_FALSE(Util_DeleteKey(HKEY_LOCAL_MACHINE, locked.c_str()));
   }
   EXPECT_EQ(tree.Get("locked\\a", "n"), RegistryValue::Dword(1));
   EXPECT_THAT(log.Take(), Contains("E1: Util_DeleteKey: Cannot delete HKEY_LOCAL_MACHINE\\" +
                                    locked + ": HKEY_LOCAL_MACHINE\\" + tree.Path("locked") +
                                    " on its path cannot be examined, lasterror 5"));
}

TEST_F(Registry, TheSystemsOwnLinksAndPathsThatTheRegistryReadsLenientlyStillLeadToTheKey)
{
   const ScratchKey service(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QlTest");
   const std::string lenientPaths[] = {service.Path(), service.Path() + "\\",
                                       "SYSTEM\\CurrentControlSet\\\\Services\\QlTest"};
   for (const std::string& lenient : lenientPaths) {
      service.Set("sub", "n", RegistryValue::Dword(1));
      EXPECT_TRUE(Util_DeleteKey(HKEY_LOCAL_MACHINE, lenient.c_str())) << lenient;
      EXPECT_FALSE(service.HasKey()) << lenient;
   }
}

TEST_F(RegistryLinks, AKeyThatAWalkMakesIsMadeAsItselfAndJudgedLikeOneThatWasFound)
{
   const std::string made = tree.Path("made");
   const std::string below = made + "\\x";
   struct Case {
      std::string security; // of a link put at the missing key's name; none for no link
      bool writtenBelowTarget;
   };
   const Case cases[] = {
      {"", false},
      {"O:SY" + kSystemRules, true},
      {"O:" + kOtherUser + kSystemRules, false},
   };
   for (const Case& planting : cases) {
      SCOPED_TRACE(planting.security);
      tree.AddKey();
      target.AddKey();
      std::optional<RegistryLink> planted;
      BOOL written = FALSE;
      {
         // The link arrives between the open that finds the key missing and its creation.
         const Replace plant(__imp_RegOpenKeyExW, [&, real = __imp_RegOpenKeyExW](
                                                     HKEY parent, LPCWSTR name, auto... rest) {
            const LSTATUS status = real(parent, name, rest...);
            if (status == ERROR_FILE_NOT_FOUND && name == L"made"sv && !planted &&
                !planting.security.empty()) {
               planted.emplace(made, target.Path("made"), planting.security);
            }
            return status;
         });
         written =
            Util_SetKeyValue(HKEY_LOCAL_MACHINE, below.c_str(), "w", REG_SZ, "x", 2, 0, FALSE);
      }
      const bool refused = !planting.security.empty() && !planting.writtenBelowTarget;
      EXPECT_EQ(written, !refused);
      EXPECT_EQ(target.Get("made\\x", "w").has_value(), planting.writtenBelowTarget);
      EXPECT_EQ(target.HasKey("made"), planting.writtenBelowTarget);
      if (planting.security.empty()) {
         EXPECT_EQ(tree.Get("made\\x", "w"), RegistryValue::String("x"));
      }
      EXPECT_EQ(testing::Value(log.Take(),
                               Contains("E1: Util_SetKeyValue: Cannot change HKEY_LOCAL_MACHINE\\" +
                                        below + ": it passes through the registry link " +
                                        "HKEY_LOCAL_MACHINE\\" + made + ", which is not trusted")),
                refused);
      planted.reset();
      EXPECT_TRUE(Util_DeleteKey(HKEY_LOCAL_MACHINE, made.c_str()));
      EXPECT_TRUE(Util_DeleteKey(HKEY_LOCAL_MACHINE, target.Path("made").c_str()));
      log.Take();
   }
}

TEST_F(RegistryLinks, TheKeyReachedIsChangedOnlyAsItselfThoughItOrItsPathBecomesALink)
{
   // Once the walk has found the key to be no link, it or its parent makes way for another
   // account's link, which lets everyone change it.
   for (const std::string swappedPath : {"a", "a\\b"}) {
      SCOPED_TRACE(swappedPath);
      tree.AddKey("a\\b");
      target.AddKey("b");
      std::optional<RegistryLink> swapped;
      BOOL written = TRUE;
      {
         const Replace swap(__imp_RegQueryValueExW, [&, real = __imp_RegQueryValueExW](
                                                       HKEY queried, LPCWSTR name, auto... rest) {
            const LSTATUS status = real(queried, name, rest...);
            if (RegistryKeyName(queried).ends_with(L"QlTestTree\\a\\b") && !swapped) {
               EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(tree.Path("a\\b")).c_str()), 0);
               if (swappedPath == "a") {
                  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(tree.Path("a")).c_str()), 0);
               }
               swapped.emplace(tree.Path(swappedPath), target.Path(swappedPath == "a" ? "" : "b"),
                               "O:" + kOtherUser + "D:(A;;KA;;;WD)");
            }
            return status;
         });
         written = Util_SetKeyValue(HKEY_LOCAL_MACHINE, tree.Path("a\\b").c_str(), "w", REG_SZ, "x",
                                    2, 0, FALSE);
      }
      EXPECT_TRUE(swapped);
      EXPECT_FALSE(written);
      EXPECT_FALSE(target.Get("b", "w"));
      if (swappedPath == "a\\b") {
         EXPECT_THAT(log.Take(), ElementsAre(WithWinCode("E1: Util_SetKeyValue: Failed to create "
                                                         "key " +
                                                            tree.Path("a\\b"),
                                                         ERROR_KEY_DELETED)));
      }
      swapped.reset();
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(tree.Path("a\\b")).c_str());
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(tree.Path("a")).c_str());
      log.Take();
   }
}

TEST_F(RegistryLinks, ALinkWithoutItsValueIsNeverReopenedFromItself)
{
   // It reads as a plain key, so the changes are meant for the link itself, which Wine refuses.
   tree.AddKey();
   const RegistryLink valueless(HKEY_LOCAL_MACHINE, link, L"");
   const EmptyNameWatch watch;
   Util_SetKeyValue(HKEY_LOCAL_MACHINE, link.c_str(), "w", REG_SZ, "x", 2, 0, FALSE);
   Util_DeleteValue(HKEY_LOCAL_MACHINE, link.c_str(), "w", FALSE);
   Util_CreateKey(HKEY_LOCAL_MACHINE, (link + "\\made\\deeper").c_str(), 0, FALSE);
   EXPECT_EQ(watch.Count(), 0);
   EXPECT_FALSE(tree.HasKey("link\\made"));
   EXPECT_THAT(log.Take(), Contains(WithWinCode("E1: Util_SetKeyValue: Failed to set value: "
                                                "HKEY_LOCAL_MACHINE\\" +
                                                   link + "\\w",
                                                ERROR_ACCESS_DENIED)));
}

TEST_F(RegistryLinks, AUsersOwnLinkIsFollowedOnlyIntoThatUsersClasses)
{
   // A user may change the hive of its classes as a whole, but not all of its own hive: on Windows
   // only administrators may change its Software\Policies, for which "own" stands here.
   const std::string me = RunningAccountSid();
   const std::string mine = "O:" + me + "D:(A;;KA;;;" + me + ")(A;;KA;;;SY)";
   const std::string userMayChange = "O:SYD:(A;;KA;;;SY)(A;CI;KA;;;" + me + ")";
   const ScratchKey classes(HKEY_USERS, me + "_Classes\\QlTestClasses");
   classes.AddKey();
   key.AddKey("own");
   target.AddKey();
   const std::string userLink = key.Path("link");
   const std::wstring users = L"\\registry\\USER\\";
   const std::wstring toClasses = users + Wide(me) + L"_CLASSES\\QlTestClasses";
   const std::wstring toOwn = users + Wide(me) + L"\\" + Wide(key.Path("own"));
   struct Case {
      std::wstring target;
      std::string security;
      const ScratchKey* leadsTo; // nothing for a place that the test does not make
      std::string reached;       // below that key, by the link and "x"
      std::string via = "x";     // what follows the link on the way there
   };
   const Case cases[] = {
      {toClasses, mine, &classes, "x"},
      {toClasses, userMayChange, &classes, "x"},
      {users + Wide(me) + L"_Classes", mine, &classes, "x", "QlTestClasses\\x"},
      // The user's own hive, like every other place, is reached only by the rule of trust.
      {toOwn, "O:SY" + kSystemRules, &key, "own\\x"},
      {toOwn, mine, &key, ""},
      {toOwn, userMayChange, &key, ""},
      {L"\\Registry\\Machine\\" + Wide(target.Path()), mine, &target, ""},
      {users + Wide(kOtherUser) + L"_Classes\\QlTestClasses", mine, nullptr, ""},
      {users + Wide(kOtherUser) + L"\\Software", mine, nullptr, ""},
      // Into the classes, but another account's link, or one that a third account may change.
      {toClasses, "O:" + kOtherUser + "D:(A;;KA;;;" + me + ")(A;;KA;;;SY)", &classes, ""},
      {toClasses, mine + "(A;;KW;;;" + kOtherUser + ")", &classes, ""},
   };
   for (const Case& planting : cases) {
      SCOPED_TRACE(Narrow(planting.target) + " " + planting.security);
      const bool followed = !planting.reached.empty();
      // Where a refused link would have led, so that its value is seen to stay.
      const std::string place = followed                   ? planting.reached
                                : planting.leadsTo == &key ? "own\\x"
                                                           : "x";
      if (planting.leadsTo) {
         planting.leadsTo->Set(place, "v", RegistryValue::Dword(1));
      }
      const std::string through = userLink + "\\" + planting.via;
      const RegistryLink planted(HKEY_CURRENT_USER, userLink, planting.target, planting.security);
      // HKEY_USERS\<SID> is the same hive.
      EXPECT_EQ(Util_SetKeyValue(HKEY_CURRENT_USER, through.c_str(), "w", REG_SZ, "x", 2, 0, FALSE),
                followed);
      EXPECT_EQ(
         Util_SetKeyValue(HKEY_USERS, (me + "\\" + through).c_str(), "u", REG_SZ, "x", 2, 0, FALSE),
         followed);
      EXPECT_EQ(Util_DeleteValue(HKEY_CURRENT_USER, through.c_str(), "v", FALSE), followed);
      const auto lines = log.Take();
      for (const std::string function : {"Util_SetKeyValue", "Util_DeleteValue"}) {
         EXPECT_EQ(testing::Value(
                      lines, Contains("E1: " + function + ": Cannot change HKEY_CURRENT_USER\\" +
                                      through + ": it passes through the registry link " +
                                      "HKEY_CURRENT_USER\\" + userLink + ", which is not trusted")),
                   !followed)
            << function;
      }
      if (planting.leadsTo) {
         EXPECT_EQ(planting.leadsTo->Get(place, "w").has_value(), followed);
         EXPECT_EQ(planting.leadsTo->Get(place, "u").has_value(), followed);
         EXPECT_EQ(planting.leadsTo->Get(place, "v").has_value(), !followed);
         EXPECT_TRUE(
            Util_DeleteKey(planting.leadsTo->Root(), planting.leadsTo->Path(place).c_str()));
      }
      log.Take();
   }
}

TEST_F(RegistryLinks, ATargetIsReadWithoutRegardToCaseAndMayLeadIntoTheHivesOfUsers)
{
   key.AddKey("own");
   target.AddKey();
   tree.AddKey();
   const std::pair<std::wstring, const ScratchKey*> targets[] = {
      {L"\\REGISTRY\\MACHINE\\" + Wide(target.Path()), &target},
      {L"\\registry\\user\\" + Wide(RunningAccountSid() + "\\" + key.Path()), &key},
   };
   for (const auto& [native, reached] : targets) {
      SCOPED_TRACE(Narrow(native));
      const RegistryLink planted(HKEY_LOCAL_MACHINE, link, native, "O:SY" + kSystemRules);
      EXPECT_TRUE(Util_SetKeyValue(HKEY_LOCAL_MACHINE, (link + "\\own").c_str(), "w", REG_SZ, "x",
                                   2, 0, FALSE));
      EXPECT_EQ(reached->Get("own", "w"), RegistryValue::String("x"));
   }
   EXPECT_THAT(log.Take(), IsEmpty());
}

TEST_F(Registry, ANameThatCannotBeConvertedIsLoggedAndChangesNothing)
{
   EXPECT_FALSE(Util_DeleteValue(root, "\xFF", "n", FALSE));
   EXPECT_FALSE(Util_DeleteKey(root, "\xFF"));
   const auto lines = log.Take();
   EXPECT_THAT(lines, Contains(testing::AllOf(testing::StartsWith("E1: Util_DeleteValue: Cannot"),
                                              testing::EndsWith("converted, lasterror 1113"))));
   EXPECT_THAT(lines, Contains(testing::AllOf(testing::StartsWith("E1: Util_DeleteKey: Cannot"),
                                              testing::EndsWith("converted, lasterror 1113"))));
}

} // namespace
