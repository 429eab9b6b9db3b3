#include <windows.h>

#include <setupapi.h>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/installation.h"
#include "tests/support/scratchLoadOrder.h"
#include "tests/support/scratchService.h"
#include "tests/support/serviceWatch.h"

DECLARE_IMPORT(ControlService);
DECLARE_IMPORT(CreateServiceW);
DECLARE_IMPORT(DeleteService);
DECLARE_IMPORT(InstallHinfSectionW);

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr UINT kSuccess = ERROR_SUCCESS;
constexpr UINT kFailure = ERROR_INSTALL_FAILURE;
constexpr auto Numbers = ScratchLoadOrder::Numbers;

constexpr char kBegin[] = "--- QLInstallKernelDriver()";
constexpr char kTagNotPlaced[] = "WARNING: Ignoring failure to insert load order tag";

class Drivers : public ActionTest {
protected:
   Drivers()
   {
      watch.SleepForReal();
      for (const int number : {25030, 25031}) {
         install.AddRow("Error", {number, "[2]"});
      }
   }

   // Takes the fields from the start type on.
   UINT Install(const std::string& fields)
   {
      return Run(QLInstallKernelDriver, "Qlж;Shown;Says;" + driverPath + ";" + fields);
   }

   std::optional<RegistryValue> RebootList() const { return maker.Get("NeedReboot", "Components"); }

   const std::string driverPath = FixturePath("qldriver.sys");
   const ScratchKey maker{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
   ServiceWatch watch;
   const ScratchService service{"Qlж", ScratchService::kAbsent};
};

TEST_F(Drivers, InstallsStartsAndRemovesADriver)
{
   EXPECT_EQ(Install("3;2;1"), kSuccess);
   EXPECT_THAT(TakeOwnLines(), ElementsAre(kBegin, "Installing Qlж"));
   EXPECT_EQ(service.Config(), (ServiceConfig{SERVICE_KERNEL_DRIVER,
                                              SERVICE_DEMAND_START,
                                              SERVICE_ERROR_SEVERE,
                                              driverPath,
                                              "",
                                              {},
                                              "Shown",
                                              "Says"}));
   EXPECT_EQ(service.State(), SERVICE_RUNNING);

   EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж"), kSuccess);
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("QLUninstallKernelDriver running", "CustomActionData = Qlж",
                           "QLUninstallKernelDriver Done"));
   EXPECT_FALSE(service.Exists());

   EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж"), kSuccess);
   EXPECT_EQ(RebootList(), std::nullopt);
   EXPECT_THAT(install.Messages(), IsEmpty());
}

TEST_F(Drivers, StopsAndReconfiguresARunningServiceAndNoOther)
{
   const ScratchService old("Qlж");
   const ScratchService shorter("Ql");
   old.Start();
   shorter.Start();
   EXPECT_EQ(Run(QLInstallKernelDriver, "Qlж;Shown;;C:\\new.exe;4;0;0;Groupж;a,b;16"), kSuccess);
   EXPECT_EQ(service.Config(), (ServiceConfig{SERVICE_WIN32_OWN_PROCESS,
                                              SERVICE_DISABLED,
                                              SERVICE_ERROR_IGNORE,
                                              "C:\\new.exe",
                                              "Groupж",
                                              {"a", "b"},
                                              "Shown",
                                              ""}));
   EXPECT_EQ(service.State(), SERVICE_STOPPED);
   EXPECT_EQ(shorter.State(), SERVICE_RUNNING);
   EXPECT_EQ(RebootList(), std::nullopt);
}

TEST_F(Drivers, BadDataFailsAndTouchesNoService)
{
   const ScratchService old("Qlж");
   const ServiceConfig before = old.Config();
   for (const wchar_t* data : {L"", L";Shown;;C:\\new", L"Qlж;;;C:\\new", L"Qlж;Shown;Says",
                               L"Qlж\xD800;Shown;;C:\\new"}) {
      MsiSetPropertyW(install.Handle(), L"CustomActionData", data);
      EXPECT_EQ(Run(QLInstallKernelDriver), kFailure);
      EXPECT_EQ(TakeOwnLines().back(), "ERROR: Invalid CustomActionData for QLInstallKernelDriver");
   }
   for (const wchar_t* data : {L";0;1;Group", L"Qlж\xD800"}) {
      MsiSetPropertyW(install.Handle(), L"CustomActionData", data);
      EXPECT_EQ(Run(QLUninstallKernelDriver), kFailure);
      EXPECT_EQ(TakeOwnLines().back(), "Invalid CustomActionData for QLUninstallKernelDriver");
   }
   EXPECT_EQ(old.Config(), before);
   EXPECT_THAT(install.Messages(), IsEmpty());
}

TEST_F(Drivers, AFailedInstallationPostsAnError)
{
   EXPECT_EQ(Install("99;1;1"), kFailure);
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre(kBegin, "Installing Qlж", "ERROR: Failed to install service: Qlж"));
   EXPECT_THAT(install.Messages(), ElementsAre(PostedMessage{0x01000030, {"25030", "Qlж"}}));
   EXPECT_EQ(RebootList(), std::nullopt);
}

TEST_F(Drivers, AFailedStartBecomesARebootRequest)
{
   EXPECT_EQ(Install("4;1;1"), kSuccess);
   EXPECT_THAT(TakeOwnLines(), Contains("WARNING: Failed to start service: Qlж"));
   EXPECT_EQ(RebootList(), RegistryValue::String("Qlж"));
}

TEST_F(Drivers, ARemovalThatFailsOrMustWaitBecomesARebootRequest)
{
   const ScratchService old("Qlж");
   {
      Replace remove(__imp_DeleteService, FAIL_WITH(ERROR_ACCESS_DENIED));
      EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж"), kSuccess);
      EXPECT_THAT(TakeOwnLines(), Contains("WARNING: Failed to uninstall service"));
      EXPECT_EQ(RebootList(), RegistryValue::String("KernelDriverUninstall"));
   }
   const UniqueService held = old.Open();
   DeleteService(held.get());
   EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж"), kSuccess);
   EXPECT_EQ(RebootList(), RegistryValue::String("KernelDriverUninstall;KernelDriverUninstall"));
   EXPECT_THAT(install.Messages(), ElementsAre(PostedMessage{0x02000030, {"25031", "Qlж"}}));
}

class DriverTags : public Drivers {
protected:
   DriverTags()
   {
      order.AddService("Five", 5);
      order.SetEntry("Groupж", Numbers({2, 5, 6}));
   }

   const ScratchLoadOrder order;

   // Wine hands out no tags.
   const Replace create{__imp_CreateServiceW, [real = __imp_CreateServiceW](auto... args) {
                           const SC_HANDLE created = real(args...);
                           if (DWORD* tag = std::get<DWORD*>(std::tuple(args...)); created && tag) {
                              *tag = 9;
                           }
                           return created;
                        }};
};

TEST_F(DriverTags, PlacesTheTagOfANewService)
{
   const std::pair<std::string, std::vector<DWORD>> cases[] = {
      {"0;Five", {3, 5, 9, 6}},
      {";Five", {3, 5, 0, 6}},
      {"1;", {2, 5, 6}},
   };
   for (const auto& [tagFields, entry] : cases) {
      const ScratchService fresh("Qlж", ScratchService::kAbsent);
      order.SetEntry("Groupж", Numbers({2, 5, 6}));
      EXPECT_EQ(Install("3;1;0;Groupж;;;" + tagFields), kSuccess);
      EXPECT_EQ(order.Entry("Groupж"), Numbers(entry)) << tagFields;
      EXPECT_THAT(TakeOwnLines(), testing::Not(Contains(kTagNotPlaced)));
   }
   EXPECT_EQ(Install("3;1;0;Groupж;;;;Missing"), kSuccess);
   EXPECT_EQ(TakeOwnLines().back(), kTagNotPlaced);
}

TEST_F(DriverTags, PlacesTheStoredTagOfAReconfiguredServiceOrNone)
{
   const ScratchService old("Qlж", ScratchService::kDriver);
   for (const std::optional<DWORD> none : {std::optional<DWORD>(), {0}}) {
      order.AddService("Qlж", none);
      EXPECT_EQ(Install("3;1;0;Groupж;;;1;Five"), kSuccess);
      EXPECT_THAT(TakeOwnLines(), ElementsAre(kBegin, "Installing Qlж", kTagNotPlaced));
      EXPECT_EQ(order.Entry("Groupж"), Numbers({2, 5, 6}));
   }
   order.AddService("Qlж", 7);
   EXPECT_EQ(Install("3;1;0;Groupж;;;1;Five"), kSuccess);
   EXPECT_EQ(order.Entry("Groupж"), Numbers({3, 5, 7, 6}));
}

TEST_F(DriverTags, OnlyAOneTakesTheTagOutAndAFailureThereIsIgnored)
{
   order.AddService("Qlж", 6);
   for (const std::string flag : {"2", "yes", ""}) {
      EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж;1;" + flag + ";Groupж"), kSuccess);
      EXPECT_EQ(order.Entry("Groupж"), Numbers({2, 5, 6})) << flag;
   }
   EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж;0;1;Groupж"), kSuccess);
   EXPECT_EQ(order.Entry("Groupж"), Numbers({1, 5}));

   const ScratchService old("Qlж");
   EXPECT_EQ(Run(QLUninstallKernelDriver, "Qlж;0;1;Other"), kSuccess);
   EXPECT_THAT(TakeOwnLines(),
               Contains("WARNING: Ignoring failure to reload load order tag").Times(1));
   EXPECT_FALSE(old.Exists());
}

TEST_F(Drivers, InfSectionsInstallAndRemoveADriver)
{
   const ScratchService driver("QlTestInf", ScratchService::kAbsent);
   const ScratchDir folder;
   const std::string inf = folder.AddFile("with blank ж\\test.inf", R"(
[Version]
Signature = "$Windows NT$"
[Add]
[Add.Services]
AddService = QlTestInf,,Service
[Service]
ServiceType = 1
StartType = 3
ErrorControl = 1
ServiceBinary = )" + driverPath + R"(
[Remove]
[Remove.Services]
DelService = QlTestInf
)");

   EXPECT_EQ(Run(QLInstallInfKernelDriver, "QlTestInf;Add;128;" + inf), kSuccess);
   EXPECT_THAT(TakeOwnLines(), ElementsAre("QLInstallInfKernelDriver: INFO: Enter",
                                           "InstallOrUninstallByInfSection: INFO: --- (QlTestInf)",
                                           "InstallOrUninstallByInfSection: INFO: Done",
                                           "QLInstallInfKernelDriver: INFO: Done"));
   driver.Start();

   // The section does not stop the driver, so it goes only if the action has.
   EXPECT_EQ(Run(QLUninstallInfKernelDriver, "QlTestInf;Remove;128;" + inf), kSuccess);
   const std::vector<std::string> lines = TakeOwnLines();
   EXPECT_EQ(lines.front(), "QLUninstallInfKernelDriver: INFO: Enter");
   EXPECT_EQ(lines.back(), "QLUninstallInfKernelDriver: INFO: Done");
   EXPECT_THAT(driver.State(), testing::AnyOf(0, SERVICE_STOPPED));
   EXPECT_FALSE(driver.Exists() && DeleteService(driver.Open().get())) << "it was not deleted";
   EXPECT_EQ(RebootList(), std::nullopt);
}

TEST_F(Drivers, TheInfSectionRunsEvenWhenTheServiceDoesNotStop)
{
   const ScratchService old("Qlж");
   old.Start();
   Replace control(__imp_ControlService, FAIL_WITH(ERROR_INVALID_SERVICE_CONTROL));
   std::string command;
   Replace run(__imp_InstallHinfSectionW,
               [&](HWND, HINSTANCE, const wchar_t* text, int) { command = Narrow(text); });

   EXPECT_EQ(Run(QLInstallInfKernelDriver, "Qlж;Sec%s;132;C:\\a b.inf;extra"), kSuccess);
   EXPECT_EQ(command, "Sec%s 132 C:\\a b.inf");
   EXPECT_THAT(log.Take(),
               testing::IsSupersetOf(
                  {"I1: Inst_StopService: Stopping dependents, if any",
                   "I0: InstallOrUninstallByInfSection: WARNING: - Failed to stop Qlж service"}));
   EXPECT_EQ(RebootList(), RegistryValue::String("Qlж"));
}

} // namespace
