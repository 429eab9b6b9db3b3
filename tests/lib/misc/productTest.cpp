#include "lib/misc/product.h"

#include <gmock/gmock.h>

#include "tests/support/race.h"

namespace {

TEST(Product, RacingThreadsGetOneRegistryKeyPath)
{
   const void* paths[kRacingThreads] = {};
   Race([&](int thread) { paths[thread] = Product_GetRegistryKeyPath(); });

   const char* path = Product_GetRegistryKeyPath();
   EXPECT_STREQ(path, R"(SOFTWARE\Qelvar, Inc.\Quillara)");
   EXPECT_THAT(paths, testing::Each(static_cast<const void*>(path)));
}

} // namespace
