#include "lib/registrywin32/registryWin32.h"

#include <gmock/gmock.h>

#include "tests/support/freshProcess.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(RegCloseKey);
DECLARE_IMPORT(RegCreateKeyExW);
DECLARE_IMPORT(RegOpenKeyExW);
DECLARE_IMPORT(RegSetValueExW);
DECLARE_IMPORT(_strdup);

namespace {

using namespace std::string_view_literals;
using testing::ElementsAre;

constexpr bool kKeep = false;
constexpr bool kOverwrite = true;

struct ScopedPath : RegistryWin32Path {
   explicit ScopedPath(const std::string& subKey)
   {
      EXPECT_TRUE(RegistryWin32_PathInit(this, HKEY_LOCAL_MACHINE, subKey.c_str()));
   }
   ScopedPath(const ScopedPath&) = delete;
   ~ScopedPath() { RegistryWin32_PathClear(this); }
};

class RegistryWin32 : public testing::Test {
protected:
   RegistryWin32CopyResult Copy(bool overwrite, bool ownView = true) const
   {
      return RegistryWin32_CopyFromPathToPath(&source_, &target_, overwrite, ownView);
   }

   ScratchKey key_{HKEY_LOCAL_MACHINE, ScratchKey().Path()};
   ScopedPath source_{key_.Path("source")};
   ScopedPath target_{key_.Path("tärget")};
};

TEST_F(RegistryWin32, ValuesArriveByteForByteWithTheirTerminatorsButSubKeysDoNot)
{
   const std::pair<std::string, RegistryValue> values[] = {
      {"", RegistryValue::String("default")},
      {"téxt", RegistryValue::String("é中😀")},
      {"empty", RegistryValue::String("")},
      {"expand", RegistryValue::Units(REG_EXPAND_SZ, L"%TEMP%\0"sv)},
      {"list", RegistryValue::Units(REG_MULTI_SZ, L"a\0bé\0\0"sv)},
      {"empty list", RegistryValue::Units(REG_MULTI_SZ, L"\0"sv)},
      {"number", RegistryValue::Dword(0xFF0000FF)},
      {"longest data", {REG_BINARY, std::string(512, '\xFF')}},
      {std::string(79, 'n'), RegistryValue::String(std::string(511, 't'))},
   };
   for (const auto& [name, value] : values) {
      key_.Set("source", name, value);
   }
   key_.AddKey("source\\below");

   ASSERT_EQ(Copy(kKeep), kRegistryCopied);
   for (const auto& [name, value] : values) {
      EXPECT_EQ(key_.Get("tärget", name), value) << name;
   }
   EXPECT_FALSE(key_.HasKey("tärget\\below"));
}

TEST_F(RegistryWin32, AnExistingTargetIsWrittenToOnlyWhenAllowed)
{
   EXPECT_EQ(Copy(kKeep), kRegistryCopyFailed);
   EXPECT_FALSE(key_.HasKey("tärget"));

   key_.AddKey("source");
   EXPECT_EQ(Copy(kKeep), kRegistryCopied);
   EXPECT_TRUE(key_.HasKey("tärget"));

   key_.Set("source", "shared", RegistryValue::Dword(1));
   key_.Set("tärget", "shared", RegistryValue::Dword(2));
   key_.Set("tärget", "own", RegistryValue::Dword(3));
   EXPECT_EQ(Copy(kKeep), kRegistryTargetExists);
   EXPECT_EQ(key_.Get("tärget", "shared"), RegistryValue::Dword(2));

   EXPECT_EQ(Copy(kOverwrite), kRegistryCopied);
   EXPECT_EQ(key_.Get("tärget", "shared"), RegistryValue::Dword(1));
   EXPECT_EQ(key_.Get("tärget", "own"), RegistryValue::Dword(3));
}

TEST_F(RegistryWin32, AValueThatCannotBeReadStopsTheCopyWhereItIs)
{
   const std::pair<std::string, RegistryValue> cases[] = {
      {std::string(80, 'n'), RegistryValue::Dword(1)},
      {"data", {REG_BINARY, std::string(513, 'x')}},
      {"text", RegistryValue::String(std::string(512, 't'))},
      {"malformed", RegistryValue::Units(REG_SZ, L"\xDC00\0"sv)},
   };
   for (const auto& [name, value] : cases) {
      const ScratchKey round(key_.Root(), key_.Path());
      key_.Set("source", "a", RegistryValue::Dword(1));
      key_.Set("source", name, value);
      EXPECT_EQ(Copy(kKeep), kRegistryCopyFailed) << name;
      EXPECT_TRUE(key_.Get("tärget", "a"));
      EXPECT_FALSE(key_.Get("tärget", name));
   }
}

TEST_F(RegistryWin32, AFailureToCreateWriteOrCloseIsPassedOn)
{
   key_.Set("source", "a", RegistryValue::Dword(1));
   const auto expectFailure = [&] {
      EXPECT_EQ(Copy(kOverwrite), kRegistryCopyFailed);
      EXPECT_EQ(RegistryWin32_SetStringValue(target_.root, target_.path, "b", "text"),
                ERROR_ACCESS_DENIED);
   };
   {
      const Replace create(__imp_RegCreateKeyExW, [](auto...) { return ERROR_ACCESS_DENIED; });
      expectFailure();
   }
   {
      const Replace set(__imp_RegSetValueExW, [](auto...) { return ERROR_ACCESS_DENIED; });
      expectFailure();
   }
   for (const int failing : {0, 1}) {
      int closed = 0;
      const Replace close(__imp_RegCloseKey, [&, real = __imp_RegCloseKey](HKEY key) {
         real(key);
         return closed++ % 2 == failing ? ERROR_INVALID_HANDLE : ERROR_SUCCESS;
      });
      EXPECT_EQ(Copy(kOverwrite), kRegistryCopyFailed);
      EXPECT_EQ(closed, 2);
   }
}

TEST_F(RegistryWin32, KeysAreOpenedWithTheRightsAndInTheViewThatWereAsked)
{
   key_.AddKey("source");
   std::vector<REGSAM> asked;
   const Replace open(__imp_RegOpenKeyExW, [&, real = __imp_RegOpenKeyExW](
                                              HKEY root, auto path, auto, REGSAM access, auto key) {
      asked.push_back(access);
      return real(root, path, 0, KEY_READ, key);
   });
   const Replace create(__imp_RegCreateKeyExW,
                        [&](auto, auto, auto, auto, auto, REGSAM access, auto...) {
                           asked.push_back(access);
                           return ERROR_ACCESS_DENIED;
                        });
   Copy(kKeep, true);
   Copy(kKeep, false);
   RegistryWin32_KeyExists(&source_);
   EXPECT_THAT(asked, ElementsAre(0x20019, 0x20006, 0x20219, 0x20206, 0xF003F));
}

TEST_F(RegistryWin32, WritingAStringCreatesItsKey)
{
   EXPECT_FALSE(RegistryWin32_KeyExists(&target_));
   EXPECT_EQ(RegistryWin32_SetStringValue(target_.root, target_.path, "nämé", "中"), ERROR_SUCCESS);
   EXPECT_TRUE(RegistryWin32_KeyExists(&target_));
   EXPECT_EQ(key_.Get("tärget", "nämé"), RegistryValue::String("中"));
}

TEST_F(RegistryWin32, APathRecordOwnsItsTextAndSurvivesAFailedCopy)
{
   ASSERT_TRUE(RegistryWin32_PathCopy(&source_, &target_));
   ASSERT_TRUE(RegistryWin32_PathCopy(&target_, &target_));
   EXPECT_NE(target_.path, source_.path);
   EXPECT_EQ(target_.path, key_.Path("source"));
   {
      const Replace noMemory(__imp__strdup, FAIL_WITH(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_FALSE(RegistryWin32_PathCopy(&source_, &target_));
   }
   EXPECT_STREQ(target_.path, source_.path);

   const RegistryWin32Path user = {HKEY_CURRENT_USER, nullptr};
   ASSERT_TRUE(RegistryWin32_PathCopy(&user, &target_));
   EXPECT_EQ(target_.path, nullptr);
   EXPECT_STREQ(RegistryWin32_RootName(&source_), "HKEY_LOCAL_MACHINE");
   EXPECT_PANIC(RegistryWin32_RootName(&target_),
                "NOT_IMPLEMENTED lib/registrywin32/registryWin32:58 \n");
}

} // namespace
