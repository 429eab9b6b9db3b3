#include "common/nestedProduct.h"

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(RegSetValueExW);

namespace {

using namespace std::string_view_literals;
using testing::Contains;

const std::string kCode = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
const std::string kPacked = "87654321CBA90FED21436587A9CBED0F";

class NestedProduct : public testing::Test {
protected:
   SessionLog log;
   const ScratchKey product{HKEY_CLASSES_ROOT, "Installer\\Products\\" + kPacked};
   const RegistryValue nested = RegistryValue::Units(REG_MULTI_SZ, L"PARENT;x\0\0"sv);
};

TEST_F(NestedProduct, ACodeIsPackedOnlyWhenItAndTheBufferAreLongEnough)
{
   const GuardedBuffer out(33);
   EXPECT_FALSE(Util_MungeProductCode(kCode.c_str(), out.Data(), 32));
   EXPECT_FALSE(Util_MungeProductCode(kCode.substr(0, 36).c_str(), out.Data(), 33));
   EXPECT_EQ(out.Bytes(), std::string(33, GuardedBuffer::kFiller));
   EXPECT_TRUE(Util_MungeProductCode(kCode.c_str(), out.Data(), 33));
   EXPECT_EQ(out.Data(), kPacked);
}

TEST_F(NestedProduct, DetachingMakesTheProductItsOwnClient)
{
   product.Set("", "Clients", nested);
   EXPECT_TRUE(MsiUtil_IsMsiNested(kCode, nullptr));
   EXPECT_TRUE(MsiUtil_UnnestMsi(kCode));
   EXPECT_EQ(product.Get("", "Clients"), RegistryValue::Units(REG_MULTI_SZ, L":\0"sv));
   EXPECT_TRUE(product.HasKey("SourceList"));
   EXPECT_THAT(log.Take(), Contains("I1: MsiUtil_UnnestMsi: Successfully decoupled " + kCode +
                                    " from parent installer PARENT;x"));
}

TEST_F(NestedProduct, AProductWithoutAKnownParentIsLeftAlone)
{
   const auto expectNothingDone = [&](const std::string& code, const std::string& reason) {
      EXPECT_TRUE(MsiUtil_UnnestMsi(code));
      EXPECT_FALSE(product.HasKey("SourceList"));
      EXPECT_THAT(log.Take(), Contains("E1: MsiUtil_IsMsiNested: " + reason));
   };
   expectNothingDone("{short}", "Error munging ProductCode");
   expectNothingDone(kCode, "MSI reg info for " + product.Path() + " does not exist");
   product.AddKey();
   expectNothingDone(kCode, "Error getting registry key " + product.Path() + " for value Clients");
   product.Set("", "Clients", RegistryValue::Units(REG_MULTI_SZ, L":\0\0"sv));
   expectNothingDone(kCode, "MSI reg info for " + kCode + " indicates it is not nested");
}

TEST_F(NestedProduct, DetachingFailsWithoutACodeOrWhenTheWriteFails)
{
   EXPECT_FALSE(MsiUtil_UnnestMsi(""));
   product.Set("", "Clients", nested);
   const Replace denied(__imp_RegSetValueExW, [](auto...) { return ERROR_ACCESS_DENIED; });
   EXPECT_FALSE(MsiUtil_UnnestMsi(kCode));
   EXPECT_THAT(log.Take(),
               Contains("E1: MsiUtil_UnnestMsi: Failed to write " + product.Path() + "\\Clients"));
}

} // namespace
