#include <functional>
#include <memory>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "lib/misc/handles.h"
#include "tests/support/installation.h"
#include "tests/support/registryLinks.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(MsiViewExecute);
DECLARE_IMPORT(MsiViewFetch);
DECLARE_IMPORT(RegEnumKeyExW);
DECLARE_IMPORT(RegOpenKeyExW);
DECLARE_IMPORT(realloc);

namespace {

using namespace std::string_view_literals;
using testing::Contains;
using testing::ElementsAre;

constexpr UINT kSuccess = ERROR_SUCCESS;
constexpr UINT kFailure = ERROR_INSTALL_FAILURE;

class RegistryTable : public ActionTest {
protected:
   RegistryTable()
   {
      install.AddTable("QLRegistry64");
      install.AddComponent("Coming", INSTALLSTATE_LOCAL);
      install.AddComponent("ComingByDefault", INSTALLSTATE_DEFAULT);
      install.AddComponent("Going", INSTALLSTATE_ABSENT);
      install.AddComponent("Removed", INSTALLSTATE_REMOVED);
      install.AddComponent("Untouched", INSTALLSTATE_UNKNOWN);
      install.Cost();
   }

   void AddRow(Field root, Field path, Field name, Field value, Field component)
   {
      install.AddRow("QLRegistry64", {++rows, root, path, name, value, component});
   }

   // One by one, since Wine skips rows when a statement deletes several.
   void ClearRows()
   {
      for (; rows > 0; rows--) {
         install.Sql("DELETE FROM `QLRegistry64` WHERE `Registry` = " + std::to_string(rows));
      }
   }

   void AddWrite(const std::string& subKey, const std::string& name, const std::string& value)
   {
      AddRow(2, key.Path(subKey), name, value, "Coming");
   }

   void AddRemoval(const std::string& subKey, const std::string& name)
   {
      AddRow(2, key.Path(subKey), name, "unread", "Going");
   }

   const ScratchKey key{HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTest"};
   int rows = 0;
};

TEST_F(RegistryTable, TheFormOfAValueChoosesItsType)
{
   const std::string longText(5000, 'x');
   install.Set("HASH", "#5");
   install.Set("TILDE", "PROGRA~1");
   install.Set("LONG", longText);
   const std::pair<std::string, RegistryValue> cases[] = {
      {"text é", RegistryValue::String("text é")},
      {"", RegistryValue::String("")},
      {"[LONG]", RegistryValue::String(longText)},
      {"[HASH]", RegistryValue::String("#5")},
      {"#1#2", RegistryValue::Dword(12)},
      {"#-[HASH]", RegistryValue::Dword(-5)},
      {"#x10", RegistryValue::Dword(0)},
      {"a[~]b", RegistryValue::Units(REG_MULTI_SZ, L"a\0b\0"sv)},
      {"a[~]b[~]", RegistryValue::Units(REG_MULTI_SZ, L"a\0b\0\0"sv)},
      {"[TILDE]", RegistryValue::Units(REG_MULTI_SZ, L"PROGRA\0001\0"sv)},
   };
   for (size_t i = 0; i < std::size(cases); i++) {
      AddWrite("", std::to_string(i), cases[i].first);
   }
   EXPECT_EQ(Run(QLWriteRegistryValues64), kSuccess);
   for (size_t i = 0; i < std::size(cases); i++) {
      EXPECT_EQ(key.Get("", std::to_string(i)), cases[i].second) << cases[i].first;
   }
}

TEST_F(RegistryTable, MarkersInTheNameMakeARowOneAboutItsKey)
{
   install.Set("SUB", "plus");
   AddWrite("[SUB]", "+", "");
   AddWrite("star", "*", "x");
   AddWrite("default", "", "x");
   AddWrite("minus", "-", "x");
   EXPECT_EQ(Run(QLWriteRegistryValues64), kSuccess);

   EXPECT_TRUE(key.HasKey("plus"));
   EXPECT_EQ(key.Get("plus", "+"), std::nullopt);
   EXPECT_EQ(key.Get("star", "*"), RegistryValue::String("x"));
   EXPECT_EQ(key.Get("default", ""), RegistryValue::String("x"));
   EXPECT_FALSE(key.HasKey("minus"));
   const std::string creating = "Creating HKEY_LOCAL_MACHINE\\SOFTWARE\\QlTest\\";
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("QLWriteRegistryValues64 running",
                           creating + "plus -> + = ", creating + "star -> * = x",
                           creating + "default ->  = x", "QLWriteRegistryValues64 ended"));
}

TEST_F(RegistryTable, TheRootCodeAndTheComponentsStateSelectWhatIsTouched)
{
   const ScratchKey classes(HKEY_CLASSES_ROOT, "QlTest");
   const ScratchKey user;
   const ScratchKey users(HKEY_USERS, ".Default\\QlTest");
   const std::pair<int, const ScratchKey*> roots[] = {
      {0, &classes}, {1, &user}, {3, &users}, {-1, &key}, {7, &key}};
   for (const auto& [code, place] : roots) {
      AddRow(code, place->Path(std::to_string(code)), "*", "", "Coming");
   }
   // A "+" row is only written and a "-" row only removed.
   const struct {
      std::string component;
      bool written, removed;
   } states[] = {
      {"Coming", true, false},  {"ComingByDefault", true, false}, {"Going", false, true},
      {"Removed", false, true}, {"Untouched", false, false},
   };
   for (const auto& state : states) {
      key.AddKey("old " + state.component);
      AddRow(2, key.Path("new " + state.component), "+", "", state.component);
      AddRow(2, key.Path("old " + state.component), "-", "", state.component);
   }

   EXPECT_EQ(Run(QLWriteRegistryValues64), kSuccess);
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
   for (const auto& [code, place] : roots) {
      EXPECT_TRUE(place->HasKey(std::to_string(code))) << code;
   }
   for (const auto& [component, written, removed] : states) {
      EXPECT_EQ(key.HasKey("new " + component), written) << component;
      EXPECT_EQ(key.HasKey("old " + component), !removed) << component;
   }
}

TEST_F(RegistryTable, ABadRowEndsTheWriteAndLeavesNothingOfItself)
{
   install.Set("LONG", std::string(256, 'x'));
   MsiSetPropertyW(install.Handle(), L"BROKEN", L"\xDC00");
   const std::string bad = key.Path("bad");
   const struct {
      Field root, path, name, value, component;
      std::string line;
   } cases[] = {
      {2, bad, "n", "v", std::string(73, 'c'), "Failed to retrieve Component_ string: 234"},
      {2, bad, "n", "v", "Nope", "Failed to retrieve component state: 1607, Nope"},
      {nullptr, bad, "n", "v", "Coming", "Failed to retrieve Root: 0"},
      {2, bad + std::string(240, 'k'), "n", "v", "Coming", "Failed to retrieve Key: 234"},
      {2, bad + "\\[LONG]", "n", "v", "Coming", "Failed to retrieve Key: 234"},
      {2, bad + "\\[BROKEN]", "n", "v", "Coming", "Failed to retrieve Key: 1627"},
      {2, bad, "[LONG]", "v", "Coming", "Failed to retrieve Name: 234"},
      {2, bad, "n", "[BROKEN]", "Coming", "Failed to retrieve Value: 1627"},
      {2, bad, "n", L"\xDC00", "Coming", "Failed to retrieve Value: 1113"},
      {2, "[UNSET]", "n", "v", "Coming", "Failed to create key: 0, (-2147483646)"},
      {2, "\\" + bad, "+", "#[UNSET]1", "Coming", "Failed to set value: 0, #[UNSET]1"},
   };
   for (const auto& [root, path, name, value, component, line] : cases) {
      SCOPED_TRACE(line);
      ClearRows();
      AddWrite("earlier", "n", "v");
      key.Set("earlier", "n", RegistryValue::Dword(0));
      AddRow(root, path, name, value, component);
      AddWrite("later", "n", "v");

      EXPECT_EQ(Run(QLWriteRegistryValues64), kFailure);
      EXPECT_THAT(TakeOwnLines(), Contains(line));
      EXPECT_EQ(key.Get("earlier", "n"), RegistryValue::String("v"));
      EXPECT_FALSE(key.HasKey("bad"));
      EXPECT_FALSE(key.HasKey("later"));
   }
}

TEST_F(RegistryTable, OnlyAMissingTableIsNoFailureOfTheWrite)
{
   EXPECT_EQ(QLWriteRegistryValues64(0), kFailure);
   EXPECT_EQ(QLRemoveRegistryValues64(0), kSuccess);
   {
      const Replace execute(__imp_MsiViewExecute, [](auto...) { return ERROR_FUNCTION_FAILED; });
      EXPECT_EQ(Run(QLWriteRegistryValues64), kFailure);
   }
   install.Sql("DROP TABLE `QLRegistry64`");
   EXPECT_EQ(Run(QLWriteRegistryValues64), kSuccess);
   EXPECT_THAT(TakeOwnLines(), testing::IsSupersetOf({"Failed to get active database.",
                                                      "Failed to execute view: 1627",
                                                      "Failed to open database view: 1615"}));
}

TEST_F(RegistryTable, RemovalTakesValuesEmptiedKeysAndMarkedTrees)
{
   const RegistryValue one = RegistryValue::Dword(1);
   for (const char* subKey : {"emptied", "shared", "star\\a\\b", "minus\\é", "plus"}) {
      key.Set(subKey, "n", one);
   }
   key.Set("shared", "other", one);
   key.Set("default", "", one);
   AddRemoval("emptied", "n");
   AddRemoval("shared", "n");
   AddRemoval("star", "*");
   AddRemoval("minus", "-");
   AddRemoval("plus", "+");
   AddRemoval("default", "");
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);

   EXPECT_FALSE(key.HasKey("emptied"));
   EXPECT_EQ(key.Get("shared", "n"), std::nullopt);
   EXPECT_EQ(key.Get("shared", "other"), one);
   EXPECT_FALSE(key.HasKey("star"));
   EXPECT_FALSE(key.HasKey("minus"));
   EXPECT_EQ(key.Get("plus", "n"), one);
   EXPECT_EQ(key.Get("default", ""), one);
   const std::string base = "HKEY_LOCAL_MACHINE\\SOFTWARE\\QlTest\\";
   EXPECT_THAT(TakeOwnLines(),
               testing::IsSupersetOf(
                  {"Deleting value " + base + "emptied -> n",
                   "Deleting empty key " + base + "emptied", "Deleting entire key " + base + "star",
                   "Warning: Deleting a key that isn't empty: \"" + base + "star\""}));
}

TEST_F(RegistryTable, RemovalGoesOnPastAKeyThatStaysAndStopsAtABadRow)
{
   for (const char* subKey : {"tree\\a", "tree\\stuck", "tree\\z", "later"}) {
      key.AddKey(subKey);
   }
   AddRemoval("tree", "*");
   AddRow(nullptr, key.Path(), "*", "", "Going");
   AddRemoval("later", "*");
   const UndeletableKey denied(L"stuck");
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);

   EXPECT_FALSE(key.HasKey("tree\\a"));
   EXPECT_FALSE(key.HasKey("tree\\z"));
   EXPECT_TRUE(key.HasKey("later"));
   EXPECT_THAT(TakeOwnLines(), testing::IsSupersetOf(
                                  {"Failed to delete key stuck: 5", "Failed to delete subkey stuck",
                                   "Failed to delete key SOFTWARE\\QlTest\\tree: 5",
                                   "Failed to retrieve Root: 0"}));
}

TEST_F(RegistryTable, ATreeDeletionWhoseKeyHasAnEmptyComponentFailsAndDeletesNothing)
{
   key.Set("sub", "n", RegistryValue::Dword(1));
   key.AddKey("later");
   const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"[UNSET]", ""},
      {key.Path("[UNSET]"), key.Path() + "\\"},
      {"\\" + key.Path(), "\\" + key.Path()},
      {key.Path("[UNSET]\\sub"), key.Path() + "\\\\sub"},
   };
   for (const char* marker : {"*", "-"}) {
      for (const auto& [path, formatted] : cases) {
         SCOPED_TRACE(marker + path);
         ClearRows();
         AddRow(2, path, marker, "", "Going");
         AddRemoval("later", "*");
         EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
         EXPECT_THAT(TakeOwnLines(),
                     ElementsAre("QLRemoveRegistryValues64 running",
                                 "Cannot delete entire key HKEY_LOCAL_MACHINE\\" + formatted +
                                    " of row 1: its path has an empty component",
                                 "QLRemoveRegistryValues64 ended"));
         EXPECT_EQ(key.Get("sub", "n"), RegistryValue::Dword(1));
         EXPECT_TRUE(key.HasKey("later"));
      }
   }
}

TEST_F(RegistryTable, ATreeDeletionDeletesLinksAndNotWhatTheyPointTo)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTarget");
   target.Set("sub", "n", RegistryValue::Dword(1));
   key.AddKey("tree");
   const RegistryLink inner(key.Path("tree\\link"), target.Path());
   const RegistryLink named(key.Path("named"), target.Path());
   AddRemoval("tree", "*");
   AddRemoval("named", "-");
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);

   EXPECT_FALSE(key.HasKey("tree"));
   EXPECT_FALSE(inner.Exists());
   EXPECT_FALSE(named.Exists());
   EXPECT_EQ(target.Get("sub", "n"), RegistryValue::Dword(1));
}

TEST_F(RegistryTable, EveryRowPassesOnlyThroughLinksThatNoneButTheSystemCouldHavePointed)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTarget");
   const std::string base = "HKEY_LOCAL_MACHINE\\" + key.Path();
   // The tests read and delete the link; only the second may point it elsewhere.
   const std::pair<std::string, bool> securities[] = {
      {"O:SYD:(A;;KA;;;SY)(A;;KRSD;;;WD)", true},
      {"O:SYD:(A;;KA;;;SY)(A;;KRSDKW;;;WD)", false},
      {"O:S-1-5-21-1-2-3-1001D:(A;;KA;;;SY)(A;;KRSD;;;WD)", false},
      {"O:" + RunningAccountSid() + "D:(A;;KA;;;SY)(A;;KRSD;;;WD)", false},
   };
   for (const auto& [security, trusted] : securities) {
      SCOPED_TRACE(security);
      const auto refusal = [&, trusted = trusted](const std::string& change) {
         const std::string line = "Cannot " + change + " of row 1: it passes through the " +
                                  "registry link " + base + "\\link, which is not trusted";
         return testing::Value(TakeOwnLines(), Contains(line)) == !trusted;
      };
      key.AddKey();
      const RegistryLink link(key.Path("link"), target.Path(), security);

      ClearRows();
      target.AddKey("w");
      AddWrite("link\\w", security, "written");
      AddWrite("written" + security, "w", "written");
      EXPECT_EQ(Run(QLWriteRegistryValues64), trusted ? kSuccess : kFailure);
      EXPECT_EQ(target.Get("w", security).has_value(), trusted);
      EXPECT_EQ(key.HasKey("written" + security), trusted);
      EXPECT_EQ(testing::Value(TakeOwnLines(), Contains("Failed to set value: 0, written")),
                !trusted);

      // A removal of a value, then of a tree; each refusal ends the removal.
      for (const char* name : {"n", "-"}) {
         ClearRows();
         target.Set("a", "n", RegistryValue::Dword(1));
         key.AddKey("later");
         AddRemoval("link\\a", name);
         AddRemoval("later", "*");
         EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
         EXPECT_EQ(target.Get("a", "n").has_value(), !trusted) << name;
         EXPECT_EQ(target.HasKey("a"), !trusted) << name;
         EXPECT_EQ(key.HasKey("later"), !trusted) << name;
         EXPECT_TRUE(refusal(name == "n"sv ? "delete value " + base + "\\link\\a -> n"
                                           : "delete " + base + "\\link\\a"))
            << name;
      }
   }
}

TEST_F(RegistryTable, ARowBehindTheSystemsOwnLinksStillWorks)
{
   // Wine's link to the classes of 32-bit programs belongs to the Administrators, and only they may
   // change it; the users' entry only passes on.
   {
      UniqueKey link;
      ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Classes",
                              REG_OPTION_OPEN_LINK, KEY_QUERY_VALUE | READ_CONTROL, OutPtr(link)),
                ERROR_SUCCESS);
      DWORD type = REG_NONE;
      EXPECT_EQ(
         RegQueryValueExW(link.get(), L"SymbolicLinkValue", nullptr, &type, nullptr, nullptr),
         ERROR_SUCCESS);
      EXPECT_EQ(type, REG_LINK);
      EXPECT_EQ(SecurityText(link.get(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
                "O:BAD:(A;CIIO;GR;;;BU)(A;;KA;;;BA)");
   }
   const std::pair<std::string, std::string> places[] = {
      {"SYSTEM\\CurrentControlSet\\Services\\QlTest",
       "SYSTEM\\CurrentControlSet\\Services\\QlTest"},
      {"SOFTWARE\\Wow6432Node\\Classes\\QlTest", "SOFTWARE\\Classes\\Wow6432Node\\QlTest"},
   };
   for (const auto& [path, reachedPath] : places) {
      SCOPED_TRACE(path);
      const ScratchKey reached(HKEY_LOCAL_MACHINE, reachedPath);
      ClearRows();
      AddRow(2, path, "n", "#1", "Coming");
      AddRow(2, path, "n", "", "Going");
      EXPECT_EQ(Run(QLWriteRegistryValues64), kSuccess);
      EXPECT_EQ(reached.Get("", "n"), RegistryValue::Dword(1));
      EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
      EXPECT_FALSE(reached.HasKey());
   }
}

TEST_F(RegistryTable, AKeyOnlyRowPassesOnlyThroughATrustedLinkAlsoToAKeyThatExists)
{
   const ScratchKey target(HKEY_LOCAL_MACHINE, "SOFTWARE\\QlTestTarget");
   target.AddKey("k");
   key.AddKey();
   const std::string base = "HKEY_LOCAL_MACHINE\\" + key.Path();
   const std::string rules = "D:(A;;KA;;;SY)(A;;KRSD;;;WD)";
   for (const bool trusted : {true, false}) {
      const RegistryLink link(key.Path("link"), target.Path(),
                              (trusted ? "O:SY" : "O:S-1-5-21-1-2-3-1001") + rules);
      for (const std::string name : {"", "+", "*"}) {
         SCOPED_TRACE(name + (trusted ? " trusted" : " untrusted"));
         ClearRows();
         AddWrite("link\\k", name, "");
         AddWrite("link\\new", name, "");
         AddWrite("later", "+", "");
         EXPECT_EQ(Run(QLWriteRegistryValues64), trusted ? kSuccess : kFailure);
         EXPECT_EQ(target.HasKey("new"), trusted);
         EXPECT_EQ(key.HasKey("later"), trusted);
         const auto lines = log.Take();
         EXPECT_THAT(lines, Contains("I0: Creating " + base + "\\link\\k -> " + name + " = "));
         EXPECT_EQ(testing::Value(lines, Contains("E1: Util_CreateKey: Cannot change " + base +
                                                  "\\link\\k: it passes through the registry " +
                                                  "link " + base + "\\link, which is not trusted")),
                   !trusted);
         EXPECT_EQ(testing::Value(lines, Contains("I0: Failed to create key: 0, (-2147483646)" +
                                                  key.Path("link\\k"))),
                   !trusted);
         RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(target.Path("new")).c_str());
         RegDeleteKeyW(HKEY_LOCAL_MACHINE, Wide(key.Path("later")).c_str());
      }
   }
}

// The memory runs out for the conversion of the first name listed below the key "a".
class ExhaustedListing {
public:
   ExhaustedListing() = default;
   ExhaustedListing(const ExhaustedListing&) = delete;
   ExhaustedListing& operator=(const ExhaustedListing&) = delete;

private:
   bool armed_ = false;
   Replace list_{
      __imp_RegEnumKeyExW, [this, real = __imp_RegEnumKeyExW](HKEY key, DWORD index, auto... rest) {
         const LSTATUS status = real(key, index, rest...);
         armed_ = status == ERROR_SUCCESS && RegistryKeyName(key).ends_with(L"QlTest\\a");
         return status;
      }};
   Replace allocate_{__imp_realloc, [this, real = __imp_realloc](void* block, size_t size) {
                        return std::exchange(armed_, false) ? nullptr : real(block, size);
                     }};
};

// While it lives, the opens of keys that `refuses` names are denied.
template <typename Refuses>
std::shared_ptr<void> DenyOpens(Refuses refuses)
{
   return std::make_shared<Replace>(
      __imp_RegOpenKeyExW,
      [refuses, real = __imp_RegOpenKeyExW](HKEY parent, LPCWSTR name, DWORD options, REGSAM access,
                                            HKEY* opened) -> LSTATUS {
         return name && refuses(std::wstring_view(name), access)
                   ? ERROR_ACCESS_DENIED
                   : real(parent, name, options, access, opened);
      });
}

TEST_F(RegistryTable, ARemovalThatCannotBeMadeIsLoggedWithItsCodeAndTheRemovalGoesOn)
{
   const std::string base = "HKEY_LOCAL_MACHINE\\" + key.Path();
   const std::string valueRow = "Cannot delete value " + base + "\\a -> n of row 1: ";
   const std::string treeRow = "Cannot delete " + base + "\\a of row 1: ";
   const std::string unlisted = treeRow + "the subkeys of " + base + "\\a cannot be listed, ";
   const struct {
      std::string name;
      std::function<std::shared_ptr<void>()> fail;
      std::string line;
   } cases[] = {
      // The key opens on the way, and then not for the change.
      {"n",
       [] {
          return DenyOpens([](std::wstring_view name, REGSAM access) {
             return name == L"a" && (access & KEY_SET_VALUE) != 0;
          });
       },
       valueRow + base + "\\a cannot be opened, lasterror 5"},
      {"*",
       [] {
          return DenyOpens([](std::wstring_view name, REGSAM access) {
             return name == L"a" && (access & DELETE) != 0;
          });
       },
       treeRow + base + "\\a cannot be opened, lasterror 5"},
      {"*",
       [] {
          return std::make_shared<Replace>(
             __imp_RegEnumKeyExW,
             [real = __imp_RegEnumKeyExW](HKEY listed, DWORD index, auto... rest) -> LSTATUS {
                return RegistryKeyName(listed).ends_with(L"QlTest\\a")
                          ? ERROR_ACCESS_DENIED
                          : real(listed, index, rest...);
             });
       },
       unlisted + "lasterror 5"},
      {"*", [] { return std::make_shared<ExhaustedListing>(); }, unlisted + "lasterror 13"},
   };
   for (const auto& [name, fail, line] : cases) {
      SCOPED_TRACE(line);
      ClearRows();
      key.Set("a", "n", RegistryValue::Dword(1));
      key.AddKey("a\\sub");
      key.AddKey("later");
      AddRemoval("a", name);
      AddRemoval("later", "*");
      {
         const auto failing = fail();
         EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
      }
      EXPECT_THAT(TakeOwnLines(), Contains(line));
      EXPECT_EQ(key.Get("a", "n"), RegistryValue::Dword(1));
      EXPECT_FALSE(key.HasKey("later"));
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(key.Path("a")).c_str());
   }

   // A name that is not well-formed UTF-16 cannot be converted either.
   ClearRows();
   key.AddKey("a");
   UniqueKey unnamed;
   ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (Wide(key.Path("a")) + L"\\\xD800").c_str(), 0,
                             nullptr, REG_OPTION_VOLATILE, KEY_READ, nullptr, OutPtr(unnamed),
                             nullptr),
             ERROR_SUCCESS);
   AddRemoval("a", "-");
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
   EXPECT_THAT(TakeOwnLines(), Contains(unlisted + "lasterror 13"));
   EXPECT_TRUE(key.HasKey("a"));
}

TEST_F(RegistryTable, AValueRowWhosePathBeginsWithASeparatorChangesNothing)
{
   key.Set("sub", "n", RegistryValue::Dword(1));
   AddRow(2, "\\" + key.Path("sub"), "n", "", "Going");
   AddRemoval("later", "*");
   key.AddKey("later");
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
   EXPECT_EQ(key.Get("sub", "n"), RegistryValue::Dword(1));
   EXPECT_TRUE(key.HasKey("later"));
   EXPECT_THAT(TakeOwnLines(),
               Contains("Cannot delete value HKEY_LOCAL_MACHINE\\\\" + key.Path("sub") +
                        " -> n of row 1: HKEY_LOCAL_MACHINE\\\\SOFTWARE on its path cannot be "
                        "examined, lasterror 161"));
}

TEST_F(RegistryTable, ADeletionDoesNotPassThroughAKeyThatCannotBeExamined)
{
   key.Set("locked\\a", "n", RegistryValue::Dword(1));
   key.AddKey("later");
   AddRemoval("locked\\a", "*");
   AddRemoval("later", "*");
   {
      const LockedKey lock(key.Path("locked"));
      EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
   }
   EXPECT_EQ(key.Get("locked\\a", "n"), RegistryValue::Dword(1));
   EXPECT_TRUE(key.HasKey("later"));
   const std::string base = "HKEY_LOCAL_MACHINE\\" + key.Path();
   EXPECT_THAT(TakeOwnLines(), Contains("Cannot delete " + base + "\\locked\\a of row 1: " + base +
                                        "\\locked on its path cannot be examined, lasterror 5"));
}

TEST_F(RegistryTable, AFailedFetchIsLoggedAndFailsOnlyTheWrite)
{
   AddWrite("earlier", "n", "v");
   AddWrite("later", "n", "v");
   AddRemoval("later", "-");
   int fetches = 0;
   const Replace fetch(__imp_MsiViewFetch, [&, real = __imp_MsiViewFetch](auto... args) {
      return ++fetches == 2 ? UINT{ERROR_FUNCTION_FAILED} : real(args...);
   });
   EXPECT_EQ(Run(QLWriteRegistryValues64), kFailure);
   EXPECT_THAT(TakeOwnLines(), Contains("Failed to fetch a record: 1627"));
   EXPECT_TRUE(key.HasKey("earlier"));
   EXPECT_FALSE(key.HasKey("later"));

   key.AddKey("later");
   fetches = 0;
   EXPECT_EQ(Run(QLRemoveRegistryValues64), kSuccess);
   EXPECT_THAT(TakeOwnLines(), Contains("Failed to fetch a record: 1627"));
   EXPECT_TRUE(key.HasKey("later"));
}

} // namespace
