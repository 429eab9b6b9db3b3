/*
 * Checks that a debug message really is formatted, as the count stored by %n shows, yet leaves no
 * warning.
 */
#include "lib/misc/debug.h"

#include <gmock/gmock.h>

#include "tests/support/warnings.h"

namespace {

TEST(Debug, AMessageIsFormattedButReachesNoLog)
{
   CapturedWarnings warnings;
   int length = 0;
   Debug("sent %d bytes%n\n", 100, &length);
   Debug("cannot be formatted: %.400e\n", 1.0);
   EXPECT_EQ(length, 14);
   EXPECT_THAT(warnings.Take(), testing::IsEmpty());
}

} // namespace
