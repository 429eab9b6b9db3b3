#include "common/msiAccess.h"

#include <gmock/gmock.h>

#include "tests/support/guardedBuffer.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(MsiCreateRecord);
DECLARE_IMPORT(MsiFormatRecordW);

namespace {

using testing::Contains;
using testing::ElementsAre;

constexpr MSIHANDLE kInvalidHandle = 0xBAD;

class MsiAccess : public testing::Test {
protected:
   Installation install;
   SessionLog log;
   const MSIHANDLE handle = install.Handle();
};

TEST_F(MsiAccess, AReaderFillsTheBufferOrTellsASizeThatIsEnough)
{
   const struct {
      std::string value;
      DWORD room;
      UINT result;
      DWORD size;
   } cases[] = {
      {"abcde", 6, ERROR_SUCCESS, 5},     {"€€", 7, ERROR_SUCCESS, 6},
      {"€€", 6, ERROR_MORE_DATA, 6},      {"abc", 0, ERROR_MORE_DATA, 12},
      {"abcdef", 6, ERROR_MORE_DATA, 24},
   };
   for (const auto& [value, room, result, expectedSize] : cases) {
      install.Set("P", value);
      const GuardedBuffer buffer(room);
      DWORD size = room;
      EXPECT_EQ(MsiU_GetProperty(handle, "P", buffer.Data(), &size), result) << value;
      EXPECT_EQ(size, expectedSize) << value;
      EXPECT_EQ(buffer.Bytes(),
                result == ERROR_SUCCESS ? value + '\0' : std::string(room, GuardedBuffer::kFiller));
   }
}

TEST_F(MsiAccess, PropertiesAreSetAndReadWithALineEach)
{
   EXPECT_TRUE(MsiUtil_SetProperty(handle, "P", " -7é😀"));
   EXPECT_EQ(install.Get("P"), " -7é😀");
   EXPECT_EQ(MsiUtil_GetPropertyInt(handle, "P"), -7);
   EXPECT_EQ(MsiUtil_GetPropertyStringW(handle, L"P"), L" -7é😀");
   EXPECT_EQ(MsiUtil_GetPropertyString(handle, "UNSET"), "");
   install.Set("LONG", std::string(4096, 'x'));
   EXPECT_EQ(MsiUtil_GetPropertyStringW(handle, L"LONG"), std::wstring(4096, L'x'));
   EXPECT_THAT(log.Take(),
               ElementsAre("I1: MsiUtil_SetProperty: Setting property P =  -7é😀",
                           "I1: MsiUtil_GetPropertyString: Getting Property P =  -7é😀",
                           "I1: MsiUtil_GetPropertyStringW: Getting Property P =  -7é😀",
                           "I1: MsiUtil_GetPropertyString: Getting Property UNSET = ",
                           "I1: MsiUtil_GetPropertyStringW: Getting Property LONG = [...]"));
}

TEST_F(MsiAccess, AnInvalidHandleGivesEmptyValuesAndTheInstallersCode)
{
   EXPECT_EQ(MsiUtil_GetPropertyString(kInvalidHandle, "P"), "");
   EXPECT_EQ(MsiUtil_GetPropertyStringW(kInvalidHandle, L"P"), L"");
   EXPECT_FALSE(MsiUtil_SetProperty(kInvalidHandle, "P", "v"));
   EXPECT_THAT(
      log.Take(),
      ElementsAre(
         WithWinCode("E1: MsiUtil_GetPropertyString: MsiGetProperty failed for property P", 6),
         WithWinCode("I1: MsiUtil_GetPropertyStringW: MsiGetProperty failed for property P", 6),
         "I1: MsiUtil_SetProperty: Setting property P = v",
         WithWinCode("E1: MsiUtil_SetProperty: Failed to set property", 6)));
}

TEST_F(MsiAccess, IllFormedTextFailsAndChangesNothing)
{
   install.Set("P", "kept");
   EXPECT_FALSE(MsiUtil_SetProperty(handle, "P", "\xFF"));
   EXPECT_EQ(install.Get("P"), "kept");

   MsiSetPropertyW(handle, L"P", L"a\xD800z");
   EXPECT_EQ(MsiUtil_GetPropertyStringW(handle, L"P"), L"a\xD800z");
   EXPECT_EQ(MsiUtil_GetPropertyString(handle, "P"), "");
   EXPECT_THAT(log.Take(),
               Contains(WithWinCode("E1: MsiUtil_GetPropertyString: Failed to get property P",
                                    ERROR_NO_UNICODE_TRANSLATION)));
}

TEST_F(MsiAccess, FormattingGivesResultsOfAnyLength)
{
   install.Set("P", "é");
   EXPECT_EQ(MsiUtil_FormatString(handle, "plain"), "plain");
   EXPECT_EQ(MsiUtil_FormatString(handle, "a[P]b"), "aéb");
   EXPECT_THAT(log.Take(), ElementsAre("I1: MsiUtil_FormatString: FormatString received: plain",
                                       "I1: MsiUtil_FormatString: FormatString received: a[P]b",
                                       "I1: MsiUtil_FormatString: Formatted string: aéb"));

   for (const std::string& value : {std::string(), std::string(2047, 'x'), std::string(2048, 'x'),
                                    Narrow(std::wstring(1000, L'€')), std::string(70000, 'x')}) {
      install.Set("P", value);
      EXPECT_EQ(MsiUtil_FormatString(handle, "[P]"), value) << value.size();
   }
}

TEST_F(MsiAccess, AFailedFormattingIsNotAnEmptyText)
{
   EXPECT_EQ(MsiUtil_FormatString(handle, "[P]\xFF"), std::nullopt);
   const Replace format(__imp_MsiFormatRecordW, [](auto...) { return ERROR_INVALID_HANDLE; });
   EXPECT_EQ(MsiUtil_FormatString(handle, "[P]"), std::nullopt);
   const Replace noRecord(__imp_MsiCreateRecord, FAIL_WITH(ERROR_OUTOFMEMORY));
   EXPECT_EQ(MsiUtil_FormatString(handle, "[P]"), std::nullopt);
   EXPECT_THAT(log.Take(),
               Contains("E1: MsiUtil_FormatString: Failed to create record for formatted string"));
}

TEST_F(MsiAccess, MessagesCarryTheirNumberAndArguments)
{
   MsiUtil_PostMessageEx(handle, 0x01000030, 7, "dss", 5, nullptr, "é");
   MsiUtil_PostMessageEx(handle, 0x01000030, 8, "xs", "unread");
   MsiUtil_PostErrorMessage(handle, 9);
   MsiUtil_PostWarningMessage(handle, MB_YESNO, 10);
   EXPECT_THAT(install.Messages(),
               ElementsAre(PostedMessage{0x01000030, {"7", "5", "", "é"}},
                           PostedMessage{0x01000030, {"8", "", ""}},
                           PostedMessage{0x01000030, {"9"}}, PostedMessage{0x02000004, {"10"}}));
   EXPECT_THAT(log.Take(), testing::IsSupersetOf(
                              {"I1: MsiUtil_PostMessageEx: Invalid input, skipping xs specifiers",
                               "I1: MsiUtil_PostErrorMessage: Posting error message 9",
                               "I1: MsiUtil_PostWarningMessage: Posting warning message 10",
                               "I1: MsiUtil_PostMessageEx: MsiProcessMessage returned: 0"}));
}

} // namespace
