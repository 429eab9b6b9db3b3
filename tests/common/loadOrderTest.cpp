#include "common/loadOrder.h"

#include <algorithm>
#include <random>

#include <gmock/gmock.h>

#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"
#include "tests/support/scratchLoadOrder.h"

DECLARE_IMPORT(RegQueryValueExW);
DECLARE_IMPORT(RegSetValueExW);

namespace {

using testing::ElementsAre;
using testing::EndsWith;

constexpr auto Numbers = ScratchLoadOrder::Numbers;
constexpr char kGroup[] = "Gruppe ж";
constexpr wchar_t kWideGroup[] = L"Gruppe ж";

const std::string kServices = "SYSTEM\\CurrentControlSet\\services\\";
const std::string kNotListed =
   "I0: INFO: Tag 9 not found in GroupOrderList Gruppe ж, skipping list update";

class LoadOrder : public testing::Test {
protected:
   LoadOrder()
   {
      order.AddService("Five", 5);
      order.AddService("Untagged", std::nullopt);
   }

   static LSTATUS PlaceNine() { return AddServiceToLoadOrderByTag(kWideGroup, L"Five", 9); }
   static LSTATUS RemoveNine() { return RemoveServiceFromLoadOrderByTag(kWideGroup, 9); }

   SessionLog log;
   const ScratchLoadOrder order;
};

TEST_F(LoadOrder, PlacesAndRemovesATag)
{
   const struct {
      std::vector<DWORD> before, placed, removed;
   } cases[] = {
      {{0}, {1, 9}, {0}},
      {{3, 4, 5, 6}, {4, 4, 5, 9, 6}, {3, 4, 5, 6}},
      {{2, 4, 5}, {3, 4, 5, 9}, {2, 4, 5}},
      {{2, 4, 6}, {3, 4, 6, 9}, {2, 4, 6}},
      {{3, 9, 5, 6}, {3, 5, 9, 6}, {2, 5, 6}},
      {{3, 5, 6, 9}, {3, 5, 9, 6}, {2, 5, 6}},
      {{4, 9, 5, 5, 9}, {4, 5, 9, 5, 9}, {3, 5, 5, 9}},
      // The count is no tag.
      {{5, 1, 2, 3, 4, 6}, {6, 1, 2, 3, 4, 6, 9}, {5, 1, 2, 3, 4, 6}},
   };
   for (const auto& [before, placed, removed] : cases) {
      SCOPED_TRACE(testing::PrintToString(before));
      order.SetEntry(kGroup, Numbers(before));
      EXPECT_EQ(PlaceNine(), 0);
      EXPECT_EQ(order.Entry(kGroup), Numbers(placed));

      order.SetEntry(kGroup, Numbers(before));
      EXPECT_EQ(RemoveNine(), 0);
      EXPECT_EQ(order.Entry(kGroup), Numbers(removed));
   }
}

TEST_F(LoadOrder, AFailedPlacementLeavesTheTagWhereItWas)
{
   const RegistryValue entry = Numbers({2, 9, 5});
   order.SetEntry(kGroup, entry);
   EXPECT_EQ(AddServiceToLoadOrderByTag(kWideGroup, L"Missing", 9), 2);
   EXPECT_EQ(AddServiceToLoadOrderByTag(kWideGroup, L"Untagged", 9), 2);
   {
      // Refuses the entry with the tag in it, and would let the shorter one through.
      Replace write(__imp_RegSetValueExW,
                    [real = __imp_RegSetValueExW](HKEY key, auto name, DWORD, DWORD type, auto data,
                                                  DWORD size) {
                       return size == 12 ? ERROR_DISK_FULL : real(key, name, 0, type, data, size);
                    });
      EXPECT_EQ(PlaceNine(), 112);
   }
   EXPECT_EQ(order.Entry(kGroup), entry);
   EXPECT_THAT(log.Take(),
               ElementsAre("I0: ERROR: Can't open group order list " + kServices + "Missing (2)",
                           "I0: ERROR: No Tag value for " + kServices + "Untagged (2)",
                           "I0: ERROR: Failed to set GroupOrderList Gruppe ж (112)"));
}

TEST_F(LoadOrder, AGroupNeedsAnEntry)
{
   const std::string removalFailed = "I0: ERROR: RemoveServiceFromLoadOrderByTag failed with (2).";
   EXPECT_EQ(PlaceNine(), 2);
   EXPECT_THAT(log.Take(), ElementsAre("I0: ERROR: Can't open GroupOrderList (2)", removalFailed));

   order.SetEntry("Other", Numbers({0}));
   EXPECT_EQ(PlaceNine(), 2);
   EXPECT_THAT(log.Take(),
               ElementsAre("I0: ERROR: Can't open GroupOrderList Gruppe ж (2)",
                           "I0: ERROR: Read of load order group failed (2)", removalFailed));
   EXPECT_EQ(order.Entry(kGroup), std::nullopt);
}

TEST_F(LoadOrder, SaysWhatIsWrongWithAnEntry)
{
   const std::pair<RegistryValue, std::string> cases[] = {
      {{REG_BINARY, ""}, "The GroupOrderList appears to have a malformed length: 0"},
      {{REG_BINARY, "123456"}, "The GroupOrderList appears to have a malformed length: 6"},
      {Numbers({3, 9, 5}),
       "The GroupOrderList's first field is malformed, was 3 expected 2 based on length 12"},
   };
   for (const auto& [entry, line] : cases) {
      order.SetEntry(kGroup, entry);
      EXPECT_EQ(RemoveNine(), 13);
      EXPECT_THAT(log.Take(), ElementsAre("I0: ERROR: " + line,
                                          "I0: ERROR: Read of load order group failed (13)"));
   }
}

TEST_F(LoadOrder, AnEntryThatChangesWhileItIsReadIsLeftAlone)
{
   const struct {
      RegistryValue changed;
      LSTATUS status;
      const char* line;
   } cases[] = {
      {Numbers({1, 9}), 170, "The GroupOrderList length changed during reads: new 8 vs old 12"},
      {Numbers({3, 9, 5, 6}), 234, "Can't open GroupOrderList Gruppe ж with len 12 (234)"},
   };
   for (const auto& test : cases) {
      order.SetEntry(kGroup, Numbers({2, 9, 5}));
      Replace read(__imp_RegQueryValueExW,
                   [&, real = __imp_RegQueryValueExW](HKEY key, LPCWSTR name, auto... rest) {
                      const LSTATUS status = real(key, name, rest...);
                      // The walk to the key asks each key on the way whether it is a link.
                      if (name != std::wstring_view(L"SymbolicLinkValue")) {
                         order.SetEntry(kGroup, test.changed);
                      }
                      return status;
                   });
      Replace write(__imp_RegSetValueExW,
                    [&, real = __imp_RegSetValueExW](HKEY key, auto name, DWORD, DWORD type,
                                                     auto data, DWORD size) {
                       EXPECT_EQ(std::string(data, data + size), test.changed.bytes);
                       return real(key, name, 0, type, data, size);
                    });
      EXPECT_EQ(RemoveNine(), test.status);
      EXPECT_THAT(log.Take(), ElementsAre(EndsWith(test.line), testing::_));
   }
}

TEST_F(LoadOrder, RandomEntriesAreEditedOnlyWhenTheyAreWellFormed)
{
   std::mt19937 random(20240);
   int wellFormed = 0;
   for (int round = 0; round < 300; round++) {
      std::vector<DWORD> numbers(1 + random() % 8);
      std::ranges::generate(numbers, [&] { return 4 + random() % 6; });
      const DWORD count = numbers.size() - 1;
      const DWORD counts[] = {count, count, count, count + 1, count - 1, count + 0x40000000};
      numbers[0] = counts[random() % std::size(counts)];
      const size_t cut = random() % 4 == 0 ? 1 + random() % 3 : 0;
      RegistryValue entry = Numbers(numbers);
      entry.bytes.resize(entry.bytes.size() - cut);
      SCOPED_TRACE(testing::PrintToString(entry));

      order.SetEntry(kGroup, entry);
      if (cut != 0 || numbers[0] != count) {
         EXPECT_EQ(PlaceNine(), 13);
         EXPECT_EQ(RemoveNine(), 13);
         EXPECT_EQ(order.Entry(kGroup), entry);
         continue;
      }
      // Once all nines are gone, the other tags stand in their order.
      wellFormed++;
      EXPECT_EQ(PlaceNine(), 0);
      std::vector<DWORD> others(numbers.begin() + 1, numbers.end());
      for (size_t nines = std::max<size_t>(std::erase(others, 9u), 1); nines > 0; nines--) {
         EXPECT_EQ(RemoveNine(), 0);
      }
      others.insert(others.begin(), others.size());
      EXPECT_EQ(order.Entry(kGroup), Numbers(others));
   }
   EXPECT_THAT(wellFormed, testing::AllOf(testing::Gt(50), testing::Lt(250)));
}

TEST_F(LoadOrder, RemovesAServiceByItsOwnTag)
{
   order.AddService("Fiveж", 9);
   order.SetEntry(kGroup, Numbers({2, 5, 9}));
   EXPECT_EQ(RemoveServiceFromLoadOrder(kWideGroup, "Fiveж"), 0);
   EXPECT_EQ(RemoveServiceFromLoadOrder(kWideGroup, "Fiveж"), 0);
   EXPECT_EQ(RemoveServiceFromLoadOrder(kWideGroup, "Missing"), 2);
   EXPECT_EQ(RemoveServiceFromLoadOrder(kWideGroup, "Untagged"), 2);
   EXPECT_EQ(RemoveServiceFromLoadOrder(kWideGroup, "Five\xFF"), ERROR_NO_UNICODE_TRANSLATION);
   EXPECT_EQ(order.Entry(kGroup), Numbers({1, 5}));
   EXPECT_THAT(
      log.Take(),
      ElementsAre(kNotListed, "I0: ERROR: Can't open service key " + kServices + "Missing (2)",
                  "I0: ERROR: Can't open Tag value for service key " + kServices + "Untagged (2)",
                  EndsWith(" (1113)")));
}

} // namespace
