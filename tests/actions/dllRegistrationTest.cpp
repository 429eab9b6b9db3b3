#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/installation.h"
#include "tests/support/runningProgram.h"

namespace {

using testing::ElementsAre;

class DllRegistration : public ActionTest {
protected:
   const ScratchKey key{HKEY_CLASSES_ROOT, "Quillara.Sample"};
   const ScratchDir scratch;
   const std::string folder = scratch.Path();
   const std::string x = CopyFixture("qlsample.dll", scratch, "x.dll");
   const std::string y = CopyFixture("qlsample.dll", scratch, "%s 库.dll");
};

TEST_F(DllRegistration, EveryListedDllIsTriedInOrder)
{
   EXPECT_EQ(Run(QLRegSvr, folder + ";x.dll;C:;absent.dll;" + folder + ";%s 库.dll;"),
             ERROR_SUCCESS);
   EXPECT_EQ(key.Get("", ""), RegistryValue::String(y));
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("File to be registered " + x, "File to be registered C:\\absent.dll",
                           "File to be registered " + y));

   // The installer's folder properties end in a backslash.
   EXPECT_EQ(Run(QLUnregSvr, folder + "\\;x.dll"), ERROR_SUCCESS);
   EXPECT_FALSE(key.HasKey());
   EXPECT_THAT(TakeOwnLines(), ElementsAre("File to be unregistered " + folder + "\\\\x.dll"));
}

TEST_F(DllRegistration, AnEmptyFieldEndsTheList)
{
   const std::string entry = folder + ";x.dll";
   for (const std::string& data : {folder, folder + ";;" + entry, ";x.dll;" + entry, {}}) {
      EXPECT_EQ(Run(QLRegSvr, data), ERROR_SUCCESS);
   }
   EXPECT_FALSE(key.HasKey());
   EXPECT_THAT(TakeOwnLines(), ElementsAre("ERROR: The CustomActionData property has no data."));
}

} // namespace
