#include "common/resources.h"

#include <gmock/gmock.h>

#include "common/localeText.h"

namespace {

constexpr UINT kPresent = 1000;
constexpr UINT kMissingFromItsBlock = 1001;
constexpr UINT kWithoutBlock = 5000;

TEST(Resources, AMissingStringIsFalseAndEmptiesTheTextOnlyIfItsBlockExists)
{
   std::wstring text = L"before";
   EXPECT_FALSE(LoadResourceStringW(&text, kWithoutBlock));
   EXPECT_FALSE(LoadResourceStringW(&text, kPresent, GetModuleHandleW(L"ntdll.dll")));
   EXPECT_EQ(text, L"before");
   EXPECT_TRUE(LoadResourceStringW(&text, kPresent));
   EXPECT_EQ(text, L"Größe");
   EXPECT_FALSE(LoadResourceStringW(&text, kMissingFromItsBlock));
   EXPECT_EQ(text, L"");
}

TEST(Resources, AnArgumentIsATextAnIdentifierOrNothing)
{
   const std::string inCodePage1252 = "Gr\366\337e";
   EXPECT_EQ(StringFromTextOrId(MAKEINTRESOURCEA(kPresent)), inCodePage1252);
   EXPECT_EQ(StringFromWideTextOrId(MAKEINTRESOURCEW(kPresent)), inCodePage1252);
   EXPECT_EQ(WStringFromTextOrId(MAKEINTRESOURCEW(kPresent)), L"Größe");

   EXPECT_EQ(StringFromTextOrId("text"), "text");
   EXPECT_EQ(StringFromWideTextOrId(L"Größe€ and more"), inCodePage1252);
   EXPECT_EQ(WStringFromTextOrId(L"text"), L"text");

   EXPECT_EQ(StringFromTextOrId(nullptr), "");
   EXPECT_EQ(StringFromWideTextOrId(nullptr), "");
   EXPECT_EQ(WStringFromTextOrId(nullptr), L"");
}

} // namespace
