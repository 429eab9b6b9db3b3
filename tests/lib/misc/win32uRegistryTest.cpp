#include "lib/misc/win32uRegistry.h"

#include <gmock/gmock.h>

#include "tests/lib/misc/conversions.h"
#include "tests/lib/misc/wrapperErrors.h"
#include "tests/support/scratch.h"
#include "tests/support/warnings.h"

namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::PrintToString;

// The result of a read: its status, the size that it reported and the bytes that it stored.
using Outcome = std::tuple<LONG, DWORD, std::string>;

// Runs read(buffer, size) on a buffer that ends at a no-access page.
template <typename Read>
Outcome ReadInto(DWORD size, Read read)
{
   const GuardedBuffer buffer(size);
   const LONG status = read(buffer.Data(), &size);
   const std::string_view bytes = buffer.Bytes();
   return {status, size, std::string(bytes.substr(0, bytes.find_last_not_of(buffer.kFiller) + 1))};
}

class Win32URegistry : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(RegCreateKeyW(scratch_.Root(), Wide(scratch_.Path()).c_str(), OutPtr(key_)), 0);
   }

   HKEY Key() const { return key_.get(); }

   Outcome Query(const char* name, DWORD size, DWORD* type = nullptr) const
   {
      return ReadInto(size, [&](char* data, DWORD* dataSize) {
         return Win32U_RegQueryValueEx(Key(), name, nullptr, type, data, dataSize);
      });
   }

   Outcome EnumerateData(DWORD size, DWORD* type) const
   {
      return ReadInto(size, [&](char* data, DWORD* dataSize) {
         char name[16];
         DWORD nameSize = sizeof name;
         return Win32U_RegEnumValue(Key(), 0, name, &nameSize, nullptr, type, data, dataSize);
      });
   }

   const ScratchKey scratch_;
   CapturedWarnings warnings_;

private:
   UniqueKey key_;
};

TEST_F(Win32URegistry, DataIsDeliveredByItsType)
{
   const auto units = RegistryValue::Units;
   const struct {
      RegistryValue stored;
      DWORD size;
      Outcome expected;
   } kCases[] = {
      {units(REG_SZ, L"Aé\0"s), 4, {0, 3, "Aé\0"s}},
      {units(REG_SZ, L"Aé\0"s), 3, {ERROR_MORE_DATA, 3, ""}},
      {units(REG_SZ, L"Aé\0"s), 1, {ERROR_MORE_DATA, 12, ""}}, // too small even to convert
      {units(REG_EXPAND_SZ, L"%é%\0"s), 9, {0, 4, "%é%\0"s}},
      {units(REG_SZ, L"a\0\xDC00"s), 9, {0, 1, "a\0"s}},
      {units(REG_SZ, L""), 1, {0, 0, "\0"s}},
      {units(REG_SZ, L"abc"), 4, {0, 3, "abc\0"s}},
      {units(REG_SZ, L"abc"), 2, {ERROR_MORE_DATA, 3, ""}}, // fills the work buffer
      {{REG_SZ, "a\0\0"s}, 9, {0, 1, "a\0"s}},
      {units(REG_MULTI_SZ, L"a\0é\0\0"s), 6, {0, 5, "a\0é\0\0"s}},
      {units(REG_MULTI_SZ, L"a\0é\0\0"s), 5, {ERROR_MORE_DATA, 5, ""}},
      {units(REG_MULTI_SZ, L"a\0b\0"s), 9, {0, 4, "a\0b\0\0"s}},
      {units(REG_MULTI_SZ, L"\0b\0"s), 9, {0, 0, "\0"s}},
      {RegistryValue::Dword(0x04030201), 4, {0, 4, "\1\2\3\4"}},
      {RegistryValue::Dword(1), 2, {ERROR_MORE_DATA, 4, ""}},
      {RegistryValue::Dword(1), 0, {ERROR_MORE_DATA, 4, ""}},
      {{REG_BINARY, "\0\xDC\xFF"s}, 9, {0, 3, "\0\xDC\xFF"s}},
   };
   for (const auto& [stored, size, expected] : kCases) {
      SCOPED_TRACE(PrintToString(stored) + " into " + PrintToString(size));
      scratch_.Set("", "é", stored);
      DWORD queriedType = ~0u;
      DWORD enumeratedType = ~0u;
      EXPECT_EQ(Query("é", size, &queriedType), expected);
      EXPECT_EQ(EnumerateData(size, &enumeratedType), expected);
      EXPECT_EQ(queriedType, stored.type);
      EXPECT_EQ(enumeratedType, stored.type);
   }
   EXPECT_THAT(warnings_.Take(), ElementsAre());
}

TEST_F(Win32URegistry, DamagedTextIsInvalidData)
{
   const auto tooLong = [](int measured, int size) {
      return "Win32UGetRegistryStringLength: Unexpected size of a UTF-16 string: " +
             PrintToString(measured) + " bytes exceeds buffer of " + PrintToString(size) +
             " bytes.\n";
   };
   const struct {
      RegistryValue stored;
      DWORD size;
      std::string warning;
   } kCases[] = {
      {RegistryValue::Units(REG_SZ, L"\xDC41\0"s), 9,
       "Win32UCodeSetUtf16leToUtf8: Failed to convert the UTF-16 string to UTF-8: A\\xDC.\n"},
      {RegistryValue::Units(REG_MULTI_SZ, L"a\0b"s), 9, tooLong(8, 6)},
      {RegistryValue::Units(REG_MULTI_SZ, L"a\0b"s), 2, tooLong(8, 6)}, // fills the work buffer
      {{REG_SZ, "a\0b"s}, 9, tooLong(4, 3)},
      {{REG_MULTI_SZ, "a\0\0"s}, 9, tooLong(4, 3)},
   };
   for (const auto& [stored, size, warning] : kCases) {
      scratch_.Set("", "", stored);
      EXPECT_EQ(Query(nullptr, size), Outcome(ERROR_INVALID_DATA, size, ""));
      EXPECT_THAT(warnings_.Take(), ElementsAre(warning));
   }
}

TEST_F(Win32URegistry, AQueryWithoutDataGivesTheSizeToAllocate)
{
   scratch_.Set("", "text", RegistryValue::String("Aé"));
   scratch_.Set("", "number", RegistryValue::Dword(1));
   for (const auto& [name, expected] : {std::pair("text", 12u), {"number", 4u}}) {
      DWORD size = 99;
      EXPECT_EQ(Win32U_RegQueryValueEx(Key(), name, nullptr, nullptr, nullptr, &size), 0);
      EXPECT_EQ(size, expected);
   }

   char data[8];
   EXPECT_EQ(Win32U_RegQueryValueEx(Key(), "text", nullptr, nullptr, nullptr, nullptr), 0);
   EXPECT_EQ(Win32U_RegQueryValueEx(Key(), "text", nullptr, nullptr, data, nullptr),
             ERROR_INVALID_PARAMETER);
   EXPECT_EQ(Query("missing", 8), Outcome(ERROR_FILE_NOT_FOUND, 0, ""));
}

TEST_F(Win32URegistry, RandomDataNeverLeavesTheBufferAndArrivesWellFormed)
{
   RandomText random;
   int delivered = 0;
   for (int round = 0; round < 1000; round++) {
      RegistryValue stored =
         RegistryValue::Units(round % 2 ? REG_SZ : REG_MULTI_SZ, random.Utf16());
      stored.bytes.append(random.Below(4), '\0');
      scratch_.Set("", "", stored);
      SCOPED_TRACE(PrintToString(stored));

      const DWORD enough = std::max<DWORD>(2 * stored.bytes.size(), 1);
      ASSERT_THAT(std::get<LONG>(Query("", enough)), testing::AnyOf(0, ERROR_INVALID_DATA));

      const auto [status, size, bytes] = Query("", random.Below(enough));
      if (status != ERROR_SUCCESS) {
         ASSERT_EQ(bytes, "");
         continue;
      }
      delivered++;
      ASSERT_EQ(bytes.substr(size), "\0"s);
      ASSERT_TRUE(stored.bytes.starts_with(WindowsToUtf16(CP_UTF8, bytes.substr(0, size)).value()));
   }
   EXPECT_GT(delivered, 100);
}

TEST_F(Win32URegistry, OnlyTextIsConvertedOnItsWayIn)
{
   const struct {
      DWORD type;
      std::string data;
      std::string stored;
   } kCases[] = {
      {REG_SZ, "a\0"s, "a\0\0\0"s},
      {REG_SZ, "", ""},
      {REG_EXPAND_SZ, "😀\0"s, Utf16Bytes(L"😀\0"s)},
      {REG_MULTI_SZ, "a\0é\0\0"s, Utf16Bytes(L"a\0é\0\0"s)},
      {REG_BINARY, kMalformed, kMalformed},
   };
   for (const auto& [type, data, stored] : kCases) {
      const GuardedBuffer buffer(data);
      EXPECT_EQ(Win32U_RegSetValueEx(Key(), "é", 0, type, buffer.Data(), buffer.Size()), 0);
      EXPECT_EQ(scratch_.Get("", "é"), RegistryValue(type, stored));
   }

   EXPECT_EQ(Win32U_RegSetValueEx(Key(), "bad", 0, REG_SZ, kMalformed, sizeof kMalformed),
             ERROR_INVALID_DATA);
   EXPECT_EQ(scratch_.Get("", "bad"), std::nullopt);
   EXPECT_EQ(Win32U_RegDeleteValue(Key(), "é"), 0);
   EXPECT_EQ(scratch_.Get("", "é"), std::nullopt);
}

TEST_F(Win32URegistry, ValueNamesAreEnumerated)
{
   const auto name = [&](DWORD index, DWORD size) {
      return ReadInto(size, [&](char* buffer, DWORD* bufferSize) {
         return Win32U_RegEnumValue(Key(), index, buffer, bufferSize, nullptr, nullptr, nullptr,
                                    nullptr);
      });
   };
   const std::string longest = Narrow(std::wstring(16383, L'é'));
   scratch_.Set("", longest, RegistryValue::Dword(1));
   const DWORD length = longest.size();
   EXPECT_TRUE(name(0, length + 1) == Outcome(0, length, longest + '\0'));
   EXPECT_EQ(name(0, length), Outcome(ERROR_MORE_DATA, length, ""));
   EXPECT_EQ(name(1, 9), Outcome(ERROR_NO_MORE_ITEMS, 9, ""));
}

TEST_F(Win32URegistry, KeysAreCreatedOpenedEnumeratedAndDeleted)
{
   UniqueKey key;
   DWORD disposition = 0;
   EXPECT_EQ(
      Win32U_RegCreateKeyEx(Key(), "日本", 0, "é", 0, KEY_READ, nullptr, OutPtr(key), &disposition),
      0);
   EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
   EXPECT_TRUE(scratch_.HasKey("日本"));
   EXPECT_EQ(Win32U_RegOpenKeyEx(Key(), "日本", 0, KEY_READ, OutPtr(key)), 0);
   key.reset();

   const auto className = [&](DWORD nameSize, DWORD classSize) {
      return ReadInto(classSize, [&](char* buffer, DWORD* size) {
         return Win32U_RegEnumKeyEx(Key(), 0, GuardedBuffer(nameSize).Data(), &nameSize, nullptr,
                                    buffer, size, nullptr);
      });
   };
   EXPECT_EQ(className(7, 3), Outcome(0, 2, "é\0"s));
   EXPECT_EQ(className(7, 2), Outcome(ERROR_MORE_DATA, 2, ""));
   EXPECT_EQ(className(6, 9), Outcome(ERROR_MORE_DATA, 9, ""));

   const auto name = [&](char* buffer, DWORD* size) {
      return Win32U_RegEnumKeyEx(Key(), 0, buffer, size, nullptr, nullptr, nullptr, nullptr);
   };
   EXPECT_EQ(ReadInto(7, name), Outcome(0, 6, "日本\0"s));
   EXPECT_EQ(Win32U_RegDeleteKey(Key(), "日本"), 0);
   EXPECT_EQ(ReadInto(7, name), Outcome(ERROR_NO_MORE_ITEMS, 7, ""));

   scratch_.AddKey(std::string(254, 'z'));
   EXPECT_EQ(ReadInto(512, name), Outcome(0, 254, std::string(254, 'z') + '\0'));
   scratch_.AddKey(std::string(255, 'a'));
   EXPECT_EQ(ReadInto(512, name), Outcome(ERROR_MORE_DATA, 512, ""));
}

TEST_F(Win32URegistry, AMalformedNameIsNotTakenForTheKeyItselfOrItsDefaultValue)
{
   scratch_.Set("", "", RegistryValue::Dword(1));
   HKEY key = nullptr;
   const LONG statuses[] = {
      Win32U_RegCreateKeyEx(Key(), kMalformed, 0, "", 0, KEY_READ, nullptr, &key, nullptr),
      Win32U_RegCreateKeyEx(Key(), "new", 0, kMalformed, 0, KEY_READ, nullptr, &key, nullptr),
      Win32U_RegOpenKeyEx(Key(), kMalformed, 0, KEY_READ, &key),
      Win32U_RegQueryValueEx(Key(), kMalformed, nullptr, nullptr, nullptr, nullptr),
      Win32U_RegSetValueEx(Key(), kMalformed, 0, REG_SZ, "", 1),
      Win32U_RegDeleteValue(Key(), kMalformed),
      Win32U_RegDeleteKey(Key(), kMalformed),
   };
   EXPECT_THAT(statuses, testing::Each(ERROR_INVALID_DATA));
   EXPECT_EQ(key, nullptr);
   EXPECT_FALSE(scratch_.HasKey("new"));
   EXPECT_EQ(scratch_.Get("", ""), RegistryValue::Dword(1));
}

} // namespace
