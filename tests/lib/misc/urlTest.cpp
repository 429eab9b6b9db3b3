#include "lib/misc/url.h"

#include <set>

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/race.h"

namespace {

std::optional<std::string> Url(uint32_t id, bool withParameters)
{
   const HeapPtr<char> url(Url_Get(id, withParameters));
   return url ? std::optional<std::string>(url.get()) : std::nullopt;
}

TEST(Url, RacingThreadsGetTheKnownPagesAndNoOthers)
{
   const std::set<uint32_t> withBuild = {5, 7, 27, 99, 238, 708, 724, 829, 847, 1075, 1361};
   const std::set<uint32_t> plain = {2,    4,    10,   19,   34,   43,   46,   98,   151,  152,
                                     154,  161,  448,  549,  707,  754,  828,  846,  860,  1056,
                                     1070, 1071, 1076, 1077, 1078, 1148, 1150, 1392, 1393, 1421};
   Race([&](int) {
      for (uint32_t id = 0; id < 1500; id++) {
         std::optional<std::string> url;
         if (plain.contains(id) || withBuild.contains(id)) {
            url = "http://" QL_INFO_HOST "/info?id=" + std::to_string(id);
         }
         EXPECT_EQ(Url(id, false), url);
         EXPECT_EQ(Url(id, true), withBuild.contains(id) ? *url + "&build=31570429" : url);
      }
   });
}

} // namespace
