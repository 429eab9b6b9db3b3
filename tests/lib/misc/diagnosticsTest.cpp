/*
 * Checks the exact text with which each kind of failed check ends the process, and which messages
 * reach a bound warning sink. Panics are observed through EXPECT_PANIC, warnings through
 * CapturedWarnings.
 */
#include "lib/misc/diagnostics.h"

#include <gmock/gmock.h>

#include "tests/support/freshProcess.h"
#include "tests/support/warnings.h"

namespace {

using testing::ElementsAre;

TEST(Diagnostics, FailedChecksExitWithOneDebuggerLine)
{
   constexpr PanicSite site = {"lib/some/file", 42};
   Verify(true, site);
   EXPECT_PANIC(Verify(false, site), "VERIFY lib/some/file:42 \n");
   EXPECT_PANIC(PanicNotImplemented(site), "NOT_IMPLEMENTED lib/some/file:42 \n");
   EXPECT_PANIC(PanicNotReached(site), "NOT_REACHED lib/some/file:42 \n");
   EXPECT_PANIC(PanicBufferTooSmall(site), "lib/some/file:42 Buffer too small\n");
}

TEST(Diagnostics, PanicCutsALongMessage)
{
   EXPECT_PANIC(Panic("%s", std::string(5000, 'x').c_str()), std::string(1031, 'x'));
}

TEST(Diagnostics, OnlyWarningsReachTheSinkAndOnlyWhileItIsBound)
{
   // No sink is bound yet, so this message must not turn up in the list below.
   Warning("lost %d", 1);
   CapturedWarnings warnings;
   Warning("kept %s %d", "text", 2);
   // Address 1 cannot be read, so formatting this message would crash the test.
   Log("never formatted %s", reinterpret_cast<const char*>(1));
   EXPECT_THAT(warnings.Take(), ElementsAre("kept text 2"));
}

} // namespace
