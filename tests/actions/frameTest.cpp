#include "actions/frame.h"

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/fakeHost.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(malloc);

namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

UINT WINAPI SayHello(MSIHANDLE)
{
   return RunAction([] {
      Inst_LogAlways("hello");
      return ERROR_INSTALL_USEREXIT;
   });
}

class Frame : public ActionTest {
protected:
   ~Frame() override { Inst_SetHostLogging(false); }

   const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
};

TEST_F(Frame, TheHostGetsACopyOnlyWhileTheSwitchKeyExists)
{
   const FakeHost host;
   const ScratchKey otherView(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Qelvar, Inc.");
   otherView.AddKey("QlxLog");
   EXPECT_EQ(Run(SayHello), UINT{ERROR_INSTALL_USEREXIT});
   EXPECT_THAT(log.TakeWhole(), ElementsAre(EndsWith("| Parvix-build-31570429| I0: hello")));
   EXPECT_THAT(host.Requests(), IsEmpty());

   maker.AddKey("QlxLog");
   Run(SayHello);
   const std::vector<std::string> lines = log.TakeWhole();
   ASSERT_EQ(lines.size(), 1u);

   RegDeleteKeyA(maker.Root(), maker.Path("QlxLog").c_str());
   Run(SayHello);
   EXPECT_THAT(host.Requests(), ElementsAre("guest.log.text ==INSTLOG " + lines[0]));
}

TEST_F(Frame, WithoutAHypervisorTheActionGoesOnAndTheLogSaysSo)
{
   maker.AddKey("QlxLog");
   EXPECT_EQ(Run(SayHello), UINT{ERROR_INSTALL_USEREXIT});
   EXPECT_THAT(log.Take(), ElementsAre("I0: hello", "Failed to send above log message to host"));
}

TEST_F(Frame, RunningOutOfMemoryEndsTheSessionAndFailsTheInstallation)
{
   install.AddTable("QLRegistry64");
   install.AddRow("QLRegistry64", {1, 2, "Key", "Name", "Value", "Component"});

   // The string for the first column read, while the database, the view and a row are open.
   constexpr size_t kComponentBuffer = 74;
   const Replace exhausted(__imp_malloc, [real = __imp_malloc](size_t size) {
      return size == kComponentBuffer ? nullptr : real(size);
   });
   EXPECT_EQ(Run(QLRemoveRegistryValues64), UINT{ERROR_INSTALL_FAILURE});
   EXPECT_THAT(TakeOwnLines(), ElementsAre("QLRemoveRegistryValues64 running",
                                           "ERROR: The action was abandoned: std::bad_alloc"));
}

} // namespace
